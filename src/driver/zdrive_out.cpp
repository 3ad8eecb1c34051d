#include "zdrive_out.h"

#include <string>
#include "zcheck.h"
#include "zgeneral.h"

namespace {
const char fcode_name[] = "z_ui16 Z_perem::fcode(z_pchr f_in,z_pchr f_out,z_ui8 flg)";

bool failed = false;
Zrun_failure first_failure;
}  // namespace

void zdrive_report_digest(const Zrun_findings &f) {
  if (f.digest_differs && f.lost == 0 && !f.guessed)
    zplat_note("every block decoded, but the restored bytes differ from the digest the image carries");
}

z_ui16 zdrive_warn(const char *mes, const char *file) {
  if (!failed) {
    failed = true;
    first_failure = Zrun_failure{mes, file, ""};
  }
  zwarning(fcode_name, mes, file, "", "", 0, 0);
  return Z_FAIL;
}

void zdrive_forget_failure() {
  failed = false;
  first_failure = Zrun_failure();
}

bool zdrive_failure(Zrun_failure &f) {
  if (failed) f = first_failure;
  return failed;
}

z_ui16 zdrive_commit(Zplat_out &out, const char *f_out, bool doubtful) {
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
  if (beside) zwarning(fcode_name, "Existing file kept, output in ", beside, "", "", 0, 0);
  return 0;
}
