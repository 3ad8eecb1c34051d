#include "zhealth.h"

#include <cstdio>
#include <string>
#include "zband.h"
#include "zdrive_out.h"
#include "zplat.h"

namespace {
// "<name>: <what was found>; <what became of it>".
std::string summary(const char *name, const Zrun_findings &f, const std::string &verdict) {
  return std::string(name) + ": " + zrun_findings_text(f) + "; " + verdict;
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
// `found` becomes what this decode found; false after a warning.
bool refresh(Z_perem &z, std::FILE *&in, z_ui64 len, const char *f_in, const char *f_out, bool watched,
             Zrun_findings &found, std::string &verdict) {
  verdict = "not refreshed";
  Zplat_out out;
  if (!zplat_out_open(out, f_out, in) || !zplat_out_positional(out)) {
    zplat_out_abandon(out);
    zdrive_warn("Can't create ", f_out);
    return false;
  }
  // Progress lines of the coding now; the decoding has shown its own.
  zplat_end_progress();
  Z_perem coder;
  coder.set_threads(z.get_threads());
  coder.set_progress(watched ? stdout : nullptr);
  z.set_progress(nullptr);
  const Zband_fresh fresh{&out, f_out, &coder};
  Zrun_findings again;
  // The bytes that stood in the test are the ones to code afresh.
  z.prefer_readings(z.standing_readings());
  const z_ui16 rc = zband_examine(z, in, len, f_in, &fresh, again);
  z.prefer_readings({});
  if (rc != 0) return false;
  found = again;
  if (zrun_lost(found)) {
    zplat_out_abandon(out);
    verdict = "data lost, left as it is";
    return true;
  }
  // Coded from other bytes than those that stood: no copy of the image.
  if (found.fresh_wrong) {
    zplat_out_abandon(out);
    return true;
  }
  // The image read is done with before anything takes its place.
  std::fclose(in);
  in = nullptr;
  if (zdrive_commit(out, f_out, false) != 0) return false;
  verdict = "refreshed";
  if (std::string(f_out) != f_in) verdict += std::string(" into ") + f_out;
  return true;
}
}  // namespace

Zrun zhealth_run(Z_perem &z, const char *f_in, const char *f_out) {
  Zrun run;
  run.mode = f_out ? ZRUN_REFRESH : ZRUN_TEST;
  zdrive_begin_run();
  z_ui64 len = 0;
  std::FILE *in = open_image(f_in, len);
  // Refused before the test when no fresh image could be written at any offset.
  if (in && f_out && !zplat_out_positional_path(f_out)) {
    std::fclose(in);
    in = nullptr;
    const std::string why = zplat_reason(ZPLAT_CREATE);  // kept when the name could not be looked at
    zdrive_warn("Can't create ", f_out, why.empty() ? "Not a file: a fresh image is written into a file" : nullptr);
  }
  const bool watched = zplat_is_terminal(stdout);
  z.set_progress(watched ? stdout : nullptr);
  if (in && zband_examine(z, in, len, f_in, nullptr, run.found) != 0) {
    std::fclose(in);
    in = nullptr;
  }
  if (!in) {
    zdrive_failure(run.failure);
    run.end = ZRUN_WARNED;
    zplat_report((std::string(f_in) + ": " + zrun_failure_text(run.failure, f_in) + "; " +
                  (f_out ? "not refreshed" : "not tested")).c_str());
    return run;
  }
  run.decoded = true;
  if (zrun_no_image(run.found)) {
    std::fclose(in);
    zplat_report((std::string(f_in) + ": " + ZRUN_NO_IMAGE_TEXT + "; not a vx image" + (f_out ? ", left as it is" : ""))
                     .c_str());
    return run;
  }
  const bool lost = zrun_lost(run.found), damaged = zrun_damaged(run.found);
  std::string verdict = lost ? "data lost" : damaged ? "refresh advised" : "clean";
  if (f_out && lost) verdict += ", left as it is";
  if (f_out && !lost && damaged && !refresh(z, in, len, f_in, f_out, watched, run.found, verdict)) {
    zdrive_failure(run.failure);
    run.end = ZRUN_WARNED;
    verdict += ": " + zrun_failure_text(run.failure, nullptr);
  }
  if (in) std::fclose(in);
  zplat_report(summary(f_in, run.found, verdict).c_str());
  return run;
}

Zrun zhealth_refuse(const char *f_in, bool refreshing, const char *mes, const char *file) {
  Zrun run;
  run.mode = refreshing ? ZRUN_REFRESH : ZRUN_TEST;
  run.end = ZRUN_WARNED;
  zdrive_begin_run();
  zdrive_warn(mes, file);
  zdrive_failure(run.failure);
  zplat_report((std::string(f_in) + ": " + zrun_failure_text(run.failure, f_in) + "; " +
                (refreshing ? "not refreshed" : "not tested")).c_str());
  return run;
}
