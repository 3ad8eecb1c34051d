#include "zcopies.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "zband.h"
#include "zdrive_out.h"
#include "zdrive_keep.h"
#include "zident.h"
#include "zplat.h"

namespace {
// Bytes compared and copied at a time between a copy and its fresh image.
const z_ui32 PIECE = 1u << 20;

// Whether the file `name` is a vx image, by the one test of it (zident.h).
bool is_image(const char *name) {
  std::FILE *f = zplat_open_input(name);
  if (!f) return false;
  z_ui64 len = 0;
  const bool image = zplat_in_positional(f) && zplat_measure(f, len) && len > 0 && zident_is_image(f, len);
  std::fclose(f);
  return image;
}

// The copies, open for reading at any offset; false after a warning.
bool open_copies(int k, char *const *names, std::vector<Zband_copy> &copies) {
  for (int i = 0; i < k; ++i) {
    std::FILE *in = zplat_open_input(names[i]);
    if (!in) return zdrive_warn("Can't open ", names[i]), false;
    z_ui64 len = 0;
    copies.push_back(Zband_copy{in, 0, names[i]});
    if (!zplat_in_positional(in) || !zplat_measure(in, len)) return zdrive_warn("Can't read at any offset ", names[i]), false;
    copies.back().len = len;
  }
  return true;
}

void close_copies(std::vector<Zband_copy> &copies) {
  for (Zband_copy &c : copies)
    if (c.in) std::fclose(c.in);
  copies.clear();
}

// Whether the copy holds the len bytes of the fresh image f, and only them.
bool same_as(const Zband_copy &c, std::FILE *f, z_ui64 len) {
  if (c.len != len) return false;
  std::vector<z_ui8> a(PIECE), b(PIECE);
  for (z_ui64 off = 0; off < len; off += PIECE) {
    const z_ui32 n = static_cast<z_ui32>(len - off < PIECE ? len - off : PIECE);
    if (!zplat_read_at(c.in, a.data(), off, n) || !zplat_read_at(f, b.data(), off, n)) return false;
    if (std::memcmp(a.data(), b.data(), n) != 0) return false;
  }
  return true;
}

// Puts the len bytes of the fresh image f in place of copy c, by the output rules
// (atomically, owner and mode kept); the copy's input is closed first. false after
// a warning.
bool put_in_place(Zband_copy &c, std::FILE *f, z_ui64 len) {
  Zplat_out out;
  // The copy read, and no file that took its name meanwhile.
  Zplat_expect same;
  same.set = zplat_identify(c.in, same.id);
  if (!zplat_out_open(out, c.name, c.in, &same) || !zplat_out_positional(out)) {
    zplat_out_abandon(out);
    return zdrive_warn("Can't create ", c.name), false;
  }
  std::vector<z_ui8> buf(PIECE);
  for (z_ui64 off = 0; off < len; off += PIECE) {
    const z_ui32 n = static_cast<z_ui32>(len - off < PIECE ? len - off : PIECE);
    const bool read = zplat_read_at(f, buf.data(), off, n);
    if (!read || !zplat_out_write_at(out, buf.data(), off, n)) {
      zplat_out_abandon(out);
      return zdrive_warn(read ? "Can't write " : "Can't read a scratch copy for ", c.name), false;
    }
  }
  std::fclose(c.in);
  c.in = nullptr;
  return zdrive_commit(out, c.name, false) == 0;
}

void report(const char *name, const Zrun_findings &f, const std::string &verdict) {
  zplat_report((std::string(name) + ": " + zrun_findings_text(f) + "; " + verdict).c_str());
}

void report_failed(Zrun &run, int k, char *const *names) {
  zdrive_failure(run.failure);
  run.end = ZRUN_WARNED;
  for (int i = 0; i < k; ++i)
    zplat_report((std::string(names[i]) + ": " + zrun_failure_text(run.failure, names[i]) + "; not refreshed").c_str());
}
}  // namespace

int zcopies_split(Z_perem &, int n, char *const *names, bool refreshing, Zrun &run) {
  // A name given twice is one file, not two copies of one.
  auto named_before = [&](int k) {
    for (int i = 0; i < k; ++i)
      if (std::strcmp(names[i], names[k]) == 0) return true;
    return false;
  };
  // A second name that is no image makes the names an input and its output whatever
  // the first is: it is looked at first, and the first (whose header search may read
  // much of it) only when it is one.
  if (n < 2 || named_before(1) || !is_image(names[1])) return 1;
  int k = 0;
  while (k < n && !named_before(k) && (k == 1 || is_image(names[k]))) ++k;
  // One image at most: the names are an input and its output, as without copies.
  if (k <= 1) return 1;
  if (k >= n - 1) return k;
  // A name before the last that is no image: neither a copy nor the output.
  run.mode = refreshing ? ZRUN_REFRESH : ZRUN_DECODE;
  run.end = ZRUN_WARNED;
  zdrive_begin_run();
  const std::string why = std::string(names[k]) +
                          " is no vx image: the copies of one image come first, and only the last name may be "
                          "the output";
  zdrive_warn("One image at a time, not also ", names[k], why.c_str());
  zdrive_failure(run.failure);
  return 0;
}

Zrun zcopies_decode(Z_perem &z, int k, char *const *names, const char *f_out, const char *create_advice,
                    bool forced) {
  Zrun run;
  run.mode = ZRUN_DECODE;
  zdrive_begin_run(create_advice);
  std::vector<Zband_copy> copies;
  std::FILE *const progress = z.get_progress();  // the run may turn it off
  if (open_copies(k, names, copies) && zdrive_keep(ZKEEP_DECODE, copies[0].in, copies[0].len, f_out, forced) &&
      zband_decode_copies(z, copies, f_out, nullptr, run.found) == 0)
    run.decoded = true;
  close_copies(copies);
  z.set_progress(progress);
  if (zdrive_failure(run.failure)) {
    run.end = ZRUN_WARNED;
    run.decoded = false;
  }
  return run;
}

Zrun zcopies_refresh(Z_perem &z, int k, char *const *names) {
  Zrun run;
  run.mode = ZRUN_REFRESH;
  zdrive_begin_run();
  z.set_progress(zplat_is_terminal(stdout) ? stdout : nullptr);
  std::vector<Zband_copy> copies;
  Zplat_scratch plain, fresh;
  Zplat_out restored, image;
  bool ok = open_copies(k, names, copies);
  if (ok && !(zplat_scratch_open(plain) && zplat_scratch_open(fresh)))
    ok = zdrive_warn("Can't create a scratch copy for ", names[0]) == 0;
  if (ok) {
    zplat_out_over_scratch(restored, plain);
    ok = zband_decode_copies(z, copies, names[0], &restored, run.found) == 0;
  }
  if (!ok) {
    close_copies(copies);
    zplat_scratch_close(plain);
    zplat_scratch_close(fresh);
    report_failed(run, k, names);
    return run;
  }
  run.decoded = true;
  if (zrun_lost(run.found)) {
    for (int i = 0; i < k; ++i) report(names[i], run.found, "data lost, left as it is");
  } else {
    // The fresh image of the pooled restore, made once, in place of every copy that
    // differs from it.
    z_ui64 len = 0, flen = 0;
    Z_perem coder;
    coder.set_threads(z.get_threads());
    coder.set_progress(nullptr);
    zplat_out_over_scratch(image, fresh);
    ok = zplat_measure(plain.f, len) && zband_code_into(coder, plain.f, len, names[0], image, names[0]) == 0 &&
         zplat_measure(fresh.f, flen);
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (!ok) break;
      if (same_as(copies[i], fresh.f, flen)) {
        report(names[i], run.found, "clean");
        continue;
      }
      if (put_in_place(copies[i], fresh.f, flen)) {
        report(names[i], run.found, "refreshed");
        continue;
      }
      ok = false;
      zdrive_failure(run.failure);
      run.end = ZRUN_WARNED;
      report(names[i], run.found, "not refreshed: " + zrun_failure_text(run.failure, nullptr));
    }
    if (!ok && run.end != ZRUN_WARNED) report_failed(run, k, names);
  }
  close_copies(copies);
  zplat_scratch_close(plain);
  zplat_scratch_close(fresh);
  return run;
}
