// Property checks of the fuzz targets: a violated one prints where and aborts,
// which libFuzzer records as a finding together with the input.
#ifndef FUZZ_CHECK_H
#define FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sanitizer/common_interface_defs.h>

// The message also goes where the sanitizers report (a target run with
// -close_fd_mask=2 has no standard error of its own).
#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      char fuzz_msg_[512];                                                              \
      std::snprintf(fuzz_msg_, sizeof fuzz_msg_, "%s:%d: check failed: %s", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, "%s\n", fuzz_msg_);                                         \
      __sanitizer_report_error_summary(fuzz_msg_);                                      \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

// Reads the fuzz input front to back; past its end every value is zero, so any
// input, however short, describes a complete case.
class FuzzReader {
 public:
  FuzzReader(const std::uint8_t *d, std::size_t n) : d_(d), n_(n) {}
  std::uint8_t u8() { return pos_ < n_ ? d_[pos_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
  // A value in 0..n-1 (n > 0).
  std::uint32_t below(std::uint32_t n) { return n <= 256 ? u8() % n : (n <= 65536 ? u16() % n : u32() % n); }
  std::size_t left() const { return pos_ < n_ ? n_ - pos_ : 0; }
  const std::uint8_t *rest() const { return d_ + (pos_ < n_ ? pos_ : n_); }

 private:
  const std::uint8_t *d_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

#endif
