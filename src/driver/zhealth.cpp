#include "zhealth.h"

#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include "zband.h"
#include "zdrive_keep.h"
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
  // A directory opens on some systems, and has no bytes to read.
  if (!zplat_in_stream(in) && !zplat_measure(in, len)) {
    std::fclose(in);
    zdrive_warn("Can't read ", f_in);
    return nullptr;
  }
  if (!zplat_in_positional(in) || !zplat_measure(in, len)) {
    std::fclose(in);
    zdrive_warn("Can't read at any offset ", f_in);
    return nullptr;
  }
  return in;
}

// Puts the fresh image that the one decode of a refresh made of a damaged image
// that lost nothing in place of f_out; false after a warning.
bool put_in_place(Zband_fresh &fresh, std::FILE *&in, const char *f_out) {
  if (fresh.state != ZBAND_FRESH_WRITTEN) {
    zplat_out_abandon(*fresh.out);
    zdrive_warn(fresh.failed_mes ? fresh.failed_mes : "Can't write ", fresh.failed_file ? fresh.failed_file : f_out);
    return false;
  }
  // The image read is done with before anything takes its place.
  std::fclose(in);
  in = nullptr;
  return zdrive_commit(*fresh.out, f_out, false) == 0;
}

// The summary line of a test or refresh that a warning stopped.
void stopped(Zrun &run, const char *f_in, const char *f_out) {
  zdrive_failure(run.failure);
  run.end = ZRUN_WARNED;
  zplat_report((std::string(f_in) + ": " + zrun_failure_text(run.failure, f_in) + "; " +
                (f_out ? "not refreshed" : "not tested")).c_str());
}

// The test or refresh of the image f_in, opened into `in` (and closed here, unless
// an exception leaves it to the caller).
void examine(Z_perem &z, const char *f_in, const char *f_out, bool forced, Zrun &run, std::FILE *&in) {
  z_ui64 len = 0;
  in = open_image(f_in, len);
  // Refused before the test when no fresh image could be written at any offset.
  if (in && f_out && !zplat_out_positional_path(f_out)) {
    std::fclose(in);
    in = nullptr;
    const std::string why = zplat_reason(ZPLAT_CREATE);  // kept when the name could not be looked at
    zdrive_warn("Can't create ", f_out, why.empty() ? "Not a file: a fresh image is written into a file" : nullptr);
  }
  // The fresh image goes over the image itself or to a new name; it never replaces a
  // file that took the image's name meanwhile.
  if (in && f_out && !zdrive_keep(ZKEEP_REFRESH, in, len, f_out, forced)) {
    std::fclose(in);
    in = nullptr;
  }
  const bool watched = zplat_is_terminal(stdout);
  z.set_progress(watched ? stdout : nullptr);
  // A refresh decodes once: the fresh image is coded as the bands go, from the
  // first sign of damage on, into a temporary beside f_out.
  Zplat_out out;
  Z_perem coder;
  if (!z.codec_ready() || !coder.codec_ready()) throw std::bad_alloc();
  coder.set_threads(z.get_threads());
  coder.set_progress(nullptr);
  Zband_fresh fresh{&out, f_out, &coder, [&]() {
                      if (zdrive_out_open(out, f_out, in) && zplat_out_positional(out)) return true;
                      zplat_out_abandon(out);
                      return false;
                    }};
  fresh.replaces_input = f_out && std::string(f_out) == f_in;
  bool stop = in && zband_examine(z, in, len, f_in, f_out ? &fresh : nullptr, run.found) != 0;
  if (in && !stop && zband_unread(run.found, len)) {
    run.found = Zrun_findings();
    stop = zdrive_warn("Can't read ", f_in) != 0;
  }
  if (stop) {
    zplat_out_abandon(out);
    std::fclose(in);
    in = nullptr;
  }
  if (!in) {
    stopped(run, f_in, f_out);
    return;
  }
  run.decoded = true;
  if (zrun_no_image(run.found)) {
    zplat_out_abandon(out);
    std::fclose(in);
    in = nullptr;
    zplat_report((std::string(f_in) + ": " + ZRUN_NO_IMAGE_TEXT + "; not a vx image" + (f_out ? ", left as it is" : ""))
                     .c_str());
    return;
  }
  const bool lost = zrun_lost(run.found), damaged = zrun_damaged(run.found);
  std::string verdict = lost ? "data lost" : damaged ? "refresh advised" : "clean";
  if (f_out && lost) verdict += ", left as it is";
  if (f_out && !lost && damaged) {
    // The line of a refresh that goes through is made before: once the fresh image
    // is in place, nothing may fail.
    std::string refreshed = "refreshed";
    if (std::string(f_out) != f_in) refreshed += std::string(" into ") + f_out;
    refreshed = summary(f_in, run.found, refreshed);
    if (put_in_place(fresh, in, f_out)) {
      zplat_report(refreshed.c_str());
      return;
    }
    zdrive_failure(run.failure);
    run.end = ZRUN_WARNED;
    verdict = "not refreshed: " + zrun_failure_text(run.failure, nullptr);
  } else {
    // Begun on damage that turned out to cost a block, or not at all.
    zplat_out_abandon(out);
  }
  if (in) std::fclose(in);
  in = nullptr;
  zplat_report(summary(f_in, run.found, verdict).c_str());
}
}  // namespace

Zrun zhealth_run(Z_perem &z, const char *f_in, const char *f_out, bool forced) {
  Zrun run;
  run.mode = f_out ? ZRUN_REFRESH : ZRUN_TEST;
  zdrive_begin_run();
  // Memory that no check could see refused: the fresh image begun is abandoned on
  // the way out, and the image stays as it is.
  std::FILE *in = nullptr;
  try {
    examine(z, f_in, f_out, forced, run, in);
    return run;
  } catch (const std::bad_alloc &) {
    zdrive_out_of_memory(f_in, run.found);
  } catch (const std::system_error &) {
    zdrive_out_of_memory(f_in, run.found);
  }
  if (in) std::fclose(in);
  run.decoded = false;
  stopped(run, f_in, f_out);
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
