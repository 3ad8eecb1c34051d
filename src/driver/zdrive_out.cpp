#include "zdrive_out.h"

#include <cstring>
#include <new>
#include <string>
#include "zcheck.h"
#include "zgeneral.h"
#include "zident.h"

namespace {
const char fcode_name[] = "z_ui16 Z_perem::fcode(z_pchr f_in,z_pchr f_out,z_ui8 flg)";

// What each warning is about: the kind of failure whose reason the platform layer
// keeps, or none, and what the user can do.
struct Kind {
  // Compared whole with the caller's text, trailing blank and double blanks included; a message
  // that matches no row is shown without a reason.
  const char *mes;
  bool system;
  Zplat_act act;
  const char *advice;
};
const Kind KINDS[] = {
    {"Can't open ", true, ZPLAT_OPEN, nullptr},
    {"Can't read at any offset ", false, ZPLAT_READ,
     "A pipe or a terminal, which a test or refresh cannot read at any offset: save it to a file first"},
    {"Can't read ", true, ZPLAT_READ, nullptr},
    {"Can't create ", true, ZPLAT_CREATE, nullptr},
    {"Can't write ", true, ZPLAT_WRITE, nullptr},
    {"Whole output kept in ", false, ZPLAT_WRITE,
     "The copy into the output failed part way; this file holds all of the new bytes"},
    {"No memory for  buf ", true, ZPLAT_MEMORY, nullptr},
    {"No memory for output ", true, ZPLAT_MEMORY, nullptr},
    {"File too long ", false, ZPLAT_READ,
     "A pipe, or an output that is not a file, is held in memory whole: up to 2,147,483,008 bytes to encode, "
     "an image of 4,294,966,272 and 255 more to decode (use files)"},
    {"One file at a time, not also ", false, ZPLAT_OPEN,
     "-c and -d take one input and one output name (a * that matches more files gives more): "
     "for many files use a loop, see man vx"},
    {"One image at a time, not also ", false, ZPLAT_OPEN,
     "-r takes one image and the name of its fresh image (vx -t tests many)"},
    {"Existing file kept ", false, ZPLAT_CREATE, nullptr},
    {"Not a vx image ", false, ZPLAT_READ,
     "No header block or length at any depth, and no block that decodes: not made by vx -c, or damaged past "
     "recognition"},
};

const char NOT_THE_ORIGINAL[] =
    "It is not the file this image was made of (another length, or most of its bytes other than those restored), "
    "which -d replaces; -df replaces it";

bool failed = false;
Zrun_failure first_failure;
std::string create_advice;
Zplat_expect expected;
std::vector<z_ui64> same_digests;
bool original = false;
const z_ui32 PIECE = 1u << 20;

// Whether the new image in the open temporary of `out` carries the digests of the
// image it replaces.
bool same_bytes(Zplat_out &out) {
  z_ui64 len = 0;
  Zident id;
  if (std::fflush(out.f) != 0 || !zplat_measure(out.f, len)) return false;
  zident_is_image(out.f, len, &id);
  return id.headers && id.digests == same_digests;
}

// Whether the existing target of `out` is a damaged copy of the restored bytes in its
// temporary: as long, and at most half of its bytes differ (bit rot, bad sectors,
// a scratch), not another file under the name.
bool damaged_copy(Zplat_out &out) {
  z_ui64 len = 0, had = 0, differ = 0;
  std::FILE *old = zplat_open_input(out.target.c_str());
  bool same = old && std::fflush(out.f) == 0 && zplat_measure(out.f, len) && zplat_measure(old, had) && len == had;
  std::vector<z_ui8> a(PIECE), b(PIECE);
  for (z_ui64 off = 0; same && off < len; off += PIECE) {
    const z_ui32 n = static_cast<z_ui32>(len - off < PIECE ? len - off : PIECE);
    same = zplat_read_at(out.f, a.data(), off, n) && zplat_read_at(old, b.data(), off, n);
    if (same && std::memcmp(a.data(), b.data(), n) != 0)
      for (z_ui32 i = 0; i < n; ++i) differ += a[i] != b[i];
  }
  if (old) std::fclose(old);
  return same && 2 * differ <= len;
}

std::string reason_for(const char *mes, const char *why) {
  if (why) return why;
  for (const Kind &k : KINDS) {
    if (std::strcmp(k.mes, mes) != 0) continue;
    std::string r = k.system ? zplat_reason(k.act) : std::string();
    std::string advice = k.advice ? k.advice : "";
    if (k.system && k.act == ZPLAT_CREATE && !create_advice.empty()) advice = create_advice;
    // Behind the system's reason, the advice goes on in lower case.
    if (!advice.empty() && !r.empty() && advice[0] >= 'A' && advice[0] <= 'Z')
      advice[0] = static_cast<char>(advice[0] - 'A' + 'a');
    if (!advice.empty()) r = r.empty() ? advice : r + ": " + advice;
    return r;
  }
  return std::string();
}

void report_findings(const Zrun_findings &f, const char *f_out) {
  std::string missing;
  if (f.unreadable)
    missing = zrun_count(f.unreadable, "byte", "bytes") + " unreadable (in " +
              zrun_count(f.unreadable_ranges, "range", "ranges") + ")";
  if (f.cut_off) missing += (missing.empty() ? "" : " and ") + zrun_count(f.cut_off, "byte", "bytes") + " cut off";
  if (!missing.empty()) zplat_note((missing + ", decoded as erasures").c_str());
  if (!f.realigned.empty()) zplat_note(zrun_realigned_text(f).c_str());
  if (zrun_lost(f)) zplat_note(zrun_lost_text(f, f_out).c_str());
}
}  // namespace

void zdrive_report_findings(const Zrun_findings &f, const char *f_out) {
  // Told once the output is in place: memory refused for a note does not undo that.
  try {
    report_findings(f, f_out);
  } catch (const std::bad_alloc &) {
  }
}

z_ui16 zdrive_warn(const char *mes, const char *file, const char *why) {
  const std::string reason = reason_for(mes, why);
  // Later warnings are still shown but don't displace the first, so "Whole output kept in " never
  // hides the failed write before it.
  if (!failed) {
    failed = true;
    first_failure = Zrun_failure{mes, file, reason};
  }
  zwarning_because(reason.c_str(), fcode_name, mes, file, "", "", 0, 0);
  return Z_FAIL;
}

z_ui16 zdrive_out_of_memory(const char *f_in, Zrun_findings &found) {
  found = Zrun_findings();
  zplat_memory_refused();
  return zdrive_warn("No memory for  buf ", f_in);
}

void zdrive_begin_run(const char *advice) {
  failed = false;
  first_failure = Zrun_failure();
  create_advice = advice ? advice : "";
  expected = Zplat_expect();
  same_digests.clear();
  original = false;
  zplat_forget_reasons();
}

bool zdrive_failure(Zrun_failure &f) {
  if (failed) f = first_failure;
  return failed;
}

void zdrive_expect(const Zplat_expect &e, const std::vector<z_ui64> &digests, bool damaged_original) {
  expected = e;
  same_digests = digests;
  original = damaged_original;
}

bool zdrive_out_open(Zplat_out &o, const char *path, std::FILE *input) {
  return zplat_out_open(o, path, input, &expected);
}

z_ui16 zdrive_commit(Zplat_out &out, const char *f_out, bool doubtful) {
  // An image replaced only by an image of the same bytes: nothing changes but damage.
  if (!same_digests.empty() && out.existed && !same_bytes(out)) {
    zplat_out_abandon(out);
    return zdrive_warn("Existing file kept ", f_out,
                       "It is a vx image of other bytes (its digest differs from the input's); -cf replaces it");
  }
  // A restore replaces a file that is no image when it is the damaged original.
  if (original && !doubtful && out.existed && !damaged_copy(out)) {
    zplat_out_abandon(out);
    return zdrive_warn("Existing file kept ", f_out, NOT_THE_ORIGINAL);
  }
  // A doubtful restore (status 3: a block lost, a guessed length, a digest that
  // differs) does not destroy an existing file.
  const bool put = doubtful ? zplat_out_commit_beside(out) : zplat_out_commit(out);
  const char *beside = zplat_out_beside(out);
  if (!put) {
    const std::string kept = zplat_out_kept(out) ? zplat_out_kept(out) : "";
    zplat_out_abandon(out);
    zdrive_warn("Can't write ", beside ? beside : f_out);
    if (!kept.empty()) zdrive_warn("Whole output kept in ", kept.c_str());
    return Z_FAIL;
  }
  // The output is in place: memory refused for the warning does not undo that.
  try {
    if (beside) zwarning(fcode_name, "Existing file kept, output in ", beside, "", "", 0, 0);
  } catch (const std::bad_alloc &) {
  }
  return 0;
}

const char *zdrive_put_name(const Zplat_out &out, const char *f_out) {
  return zplat_out_beside(out) ? zplat_out_beside(out) : f_out;
}
