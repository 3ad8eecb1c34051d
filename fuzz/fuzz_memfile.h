// What the streaming targets share: a memory file to stream through (memfd: real
// reads at offsets, no disk), and the image of a plain text as vx codes it.
#ifndef FUZZ_MEMFILE_H
#define FUZZ_MEMFILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>
#include "fuzz_check.h"
#include "zperem.h"

// A memory file, open for reading and writing through a FILE.
struct Memfile {
  std::FILE *f = nullptr;
  std::string path;  // /proc/self/fd/N: the very file, written at its offset
  explicit Memfile(const char *name) {
    const int fd = memfd_create(name, 0);
    FUZZ_CHECK(fd >= 0);
    f = fdopen(fd, "w+b");
    FUZZ_CHECK(f != nullptr);
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  void fill(const std::vector<z_ui8> &b) {
    FUZZ_CHECK(ftruncate(fileno(f), 0) == 0);
    FUZZ_CHECK(b.empty() || pwrite(fileno(f), b.data(), b.size(), 0) == static_cast<ssize_t>(b.size()));
    FUZZ_CHECK(lseek(fileno(f), 0, SEEK_SET) == 0);
  }
  std::vector<z_ui8> contents() {
    const off_t n = lseek(fileno(f), 0, SEEK_END);
    std::vector<z_ui8> b(static_cast<std::size_t>(n));
    FUZZ_CHECK(n == 0 || pread(fileno(f), b.data(), b.size(), 0) == n);
    return b;
  }
};

// The image of `plain`, coded on one thread.
inline std::vector<z_ui8> fuzz_image_of(const std::vector<z_ui8> &plain) {
  static Z_perem enc;
  enc.set_threads(1);
  enc.set_progress(nullptr);
  std::vector<z_ui8> buf(plain);
  buf.resize(plain.size() + 5);
  FUZZ_CHECK(enc.code(buf.data(), static_cast<z_ui32>(plain.size())) == 0);
  z_pui8 out;
  z_ui32 n;
  enc.get_out(out, n);
  return std::vector<z_ui8>(out, out + n);
}

#endif
