#include "zhealth.h"

#include <cstdio>
#include <string>
#include "zband.h"
#include "zdrive_out.h"
#include "zplat.h"

namespace {
// 12288 -> "12,288": the counts of a summary line are read by people too.
std::string with_commas(z_ui64 n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string count(z_ui64 n, const char *one, const char *many) { return with_commas(n) + " " + (n == 1 ? one : many); }

bool something_lost(const Zband_findings &f) { return f.lost > 0 || f.guessed || f.digest_differs; }

bool damaged(const Zband_findings &f) {
  return f.corrected > 0 || f.corrected_blocks > 0 || f.unreadable > 0 || f.cut_off > 0 || f.appended > 0 ||
         f.padding > 0 || f.header_rebuilt;
}

int status_of(const Zband_findings &f) {
  if (something_lost(f)) return ZHEALTH_LOST;
  return damaged(f) ? ZHEALTH_DAMAGED : ZHEALTH_CLEAN;
}

// "<name>: <n> bytes corrected in <n> blocks, <n> blocks lost, <n> bytes unreadable",
// what else was found, the digest, and after a semicolon what became of it.
std::string summary(const char *name, const Zband_findings &f, const std::string &verdict) {
  std::string s = std::string(name) + ": " + count(f.corrected, "byte", "bytes") + " corrected in " +
                  count(f.corrected_blocks, "block", "blocks") + ", " + count(f.lost, "block", "blocks") + " lost, " +
                  count(f.unreadable, "byte", "bytes") + " unreadable";
  if (f.cut_off) s += ", " + count(f.cut_off, "byte", "bytes") + " cut off";
  if (f.appended) s += ", " + count(f.appended, "byte", "bytes") + " appended";
  if (f.padding) s += ", " + count(f.padding, "byte", "bytes") + " of padding damaged";
  if (f.header_rebuilt) s += ", header block uncorrectable";
  if (f.guessed) s += ", length guessed";
  if (f.digest_differs)
    s += ", digest differs";
  else if (f.digest_carried)
    s += ", digest matches";
  else
    s += f.header_rebuilt || f.guessed ? ", digest unknown" : ", no digest";
  return s + "; " + verdict;
}

// The input of a test: open, and readable at any offset, which bounded memory needs.
std::FILE *open_image(const char *f_in, z_ui64 &len) {
  std::FILE *in = zplat_open_input(f_in);
  if (!in) {
    zdrive_warn("Can't open ", f_in);
    return nullptr;
  }
  if (!zplat_in_positional(in) || !zplat_measure(in, len)) {
    std::fclose(in);
    zdrive_warn("Can't read at any offset ", f_in);
    return nullptr;
  }
  return in;
}

// A refresh of an image the test found damaged: decoded once more, coded afresh
// into f_out as it goes, and put in place only when this decode too lost nothing.
// The status; `found` becomes what this decode found.
int refresh(Z_perem &z, std::FILE *&in, z_ui64 len, const char *f_in, const char *f_out, bool watched,
            Zband_findings &found, std::string &verdict) {
  verdict = "not refreshed";
  Zplat_out out;
  if (!zplat_out_open(out, f_out, in) || !zplat_out_positional(out)) {
    zplat_out_abandon(out);
    zdrive_warn("Can't create ", f_out);
    return ZHEALTH_WARNING;
  }
  // Progress lines of the coding now; the decoding has shown its own.
  zplat_end_progress();
  Z_perem coder;
  coder.set_threads(z.get_threads());
  coder.set_progress(watched ? stdout : nullptr);
  z.set_progress(nullptr);
  const Zband_fresh fresh{&out, f_out, &coder};
  Zband_findings again;
  if (zband_examine(z, in, len, f_in, &fresh, again) != 0) return ZHEALTH_WARNING;
  found = again;
  if (something_lost(found)) {
    zplat_out_abandon(out);
    verdict = "data lost, left as it is";
    return ZHEALTH_LOST;
  }
  // The image read is done with before anything takes its place.
  std::fclose(in);
  in = nullptr;
  if (zdrive_commit(z, out, f_out, false) != 0) return ZHEALTH_WARNING;
  verdict = "refreshed";
  if (std::string(f_out) != f_in) verdict += std::string(" into ") + f_out;
  return ZHEALTH_CLEAN;
}
}  // namespace

int zhealth_run(Z_perem &z, const char *f_in, const char *f_out) {
  z_ui64 len = 0;
  std::FILE *in = open_image(f_in, len);
  if (!in) return ZHEALTH_WARNING;
  // Refused before the test when no fresh image could be written at any offset.
  if (f_out && !zplat_out_positional_path(f_out)) {
    std::fclose(in);
    zdrive_warn("Can't create ", f_out);
    return ZHEALTH_WARNING;
  }
  const bool watched = zplat_is_terminal(stdout);
  z.set_progress(watched ? stdout : nullptr);
  Zband_findings found;
  if (zband_examine(z, in, len, f_in, nullptr, found) != 0) {
    std::fclose(in);
    return ZHEALTH_WARNING;
  }
  int status = status_of(found);
  std::string verdict = status == ZHEALTH_CLEAN ? "clean" : status == ZHEALTH_LOST ? "data lost" : "refresh advised";
  if (f_out && status == ZHEALTH_LOST) verdict += ", left as it is";
  if (f_out && status == ZHEALTH_DAMAGED) status = refresh(z, in, len, f_in, f_out, watched, found, verdict);
  if (in) std::fclose(in);
  zplat_report(summary(f_in, found, verdict).c_str());
  return status;
}
