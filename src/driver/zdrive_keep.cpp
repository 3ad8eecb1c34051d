#include "zdrive_keep.h"

#include <string>
#include <vector>
#include "zdrive_out.h"
#include "zident.h"
#include "zplat.h"
#include "zrun.h"

namespace {
const char KEPT[] = "Existing file kept ";

// "-cf replaces it", with the option's letter.
std::string force_hint(Zkeep_run run) {
  const char *opt = run == ZKEEP_CODE ? "-cf" : run == ZKEEP_DECODE ? "-df" : "-rf";
  return std::string(opt) + " replaces it";
}

bool refuse(Zkeep_run run, const char *f_out, const std::string &what) {
  zdrive_warn(KEPT, f_out, (what + "; " + force_hint(run)).c_str());
  return false;
}

// What the test of an existing file that is not the input says against the run;
// empty when the run may replace it. `digests` gets what an encoding's new image
// must carry to replace it; `original` whether a restore replaces a file that is
// no image (the damaged original), which the output then checks.
std::string objection(Zkeep_run run, std::FILE *in, std::FILE *t, z_ui64 in_len, std::vector<z_ui64> &digests,
                      bool &original) {
  if (run == ZKEEP_REFRESH)
    return "It is another file than the image: -r writes the fresh image to a new name or over the image itself";
  z_ui64 len = 0;
  if (!t || !zplat_measure(t, len)) return "It cannot be read, so vx cannot tell what it holds";
  Zident id;
  const bool image = zident_is_image(t, len, &id);
  if (!id.sure) return "vx cannot tell whether it is a vx image (parts of it cannot be read), so it counts as one";
  if (run == ZKEEP_DECODE && image)
    return "It is a vx image, which -d never replaces with restored bytes (give another output name)";
  if (run == ZKEEP_DECODE) {
    // Whether it is the damaged original shows once the bytes are restored (a
    // restore that ends with status 3 goes beside it anyway).
    original = true;
    return std::string();
  }
  // -c typed for -d: the input is the image.
  if (!image && in && in_len > 0 && zident_has_header(in, in_len))
    return "It is not a vx image, and -c replaces only an image of the same bytes (the input is a vx image: -d "
           "restores the file it was made of)";
  if (!image)
    return "It is not a vx image, and -c replaces only an image of the same bytes (for several files use a loop, "
           "see man vx)";
  bool carried = id.headers;
  for (z_ui64 d : id.digests) carried = carried && d != 0;
  if (!carried) return "It is a vx image without a digest, which cannot show that it holds the same bytes";
  if (in_len > 0 && id.length != in_len)
    return "It is a vx image of other bytes (" + zrun_count(id.length, "byte", "bytes") + "; the input has " +
           zrun_count(in_len, "byte", "bytes") + ")";
  digests = id.digests;
  return std::string();
}
}  // namespace

bool zdrive_keep(Zkeep_run run, std::FILE *in, z_ui64 len, const char *f_out, bool forced) {
  std::FILE *t = nullptr;
  Zplat_expect e;
  const Zplat_existing there = zplat_existing(f_out, t, e.id);
  e.set = there != ZPLAT_OTHER;
  e.missing = there == ZPLAT_NOTHING;
  std::vector<z_ui64> digests;
  bool original = false;
  std::string why;
  // The input itself is replaced as ever; so is whatever the force form names.
  if (there == ZPLAT_FILE && !forced && !(t && in && zplat_same_file(in, t)))
    why = objection(run, in, t, len, digests, original);
  if (t) std::fclose(t);
  if (there == ZPLAT_FILE && !e.id.known) e.set = false;  // unreadable, forced: whatever it is
  if (!why.empty()) return refuse(run, f_out, why);
  zdrive_expect(e, digests, original);
  return true;
}

bool zdrive_forced(const char *option) { return option[0] == '-' && option[1] && (option[2] == 'f' || option[2] == 'F'); }
