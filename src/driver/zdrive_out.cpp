#include "zdrive_out.h"

#include <string>
#include "zcheck.h"
#include "zgeneral.h"

namespace {
const char fcode_name[] = "z_ui16 Z_perem::fcode(z_pchr f_in,z_pchr f_out,z_ui8 flg)";
}  // namespace

void zdrive_report_digest(const Z_perem &z) {
  z_ui64 corrected, failed;
  z.get_stat(corrected, failed);
  if (z.digest_differs() && failed == 0 && !z.length_guessed())
    zplat_note("every block decoded, but the restored bytes differ from the digest the image carries");
}

z_ui16 zdrive_warn(const char *mes, const char *file) {
  zwarning(fcode_name, mes, file, "", "", 0, 0);
  return Z_FAIL;
}

z_ui16 zdrive_commit(Z_perem &z, Zplat_out &out, const char *f_out, bool decoding) {
  // A failed restore (status 3: a block lost, a guessed length, a digest that
  // differs) does not destroy an existing file.
  const bool put = decoding && z.incomplete() ? zplat_out_commit_beside(out) : zplat_out_commit(out);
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
