#include "zlocate.h"

#include "zgeom.h"

namespace {
// An image cut short keeps its depth: its bytes from the end of those received to
// the end of its rows are missing.
void cut_short(Zlocated &at, z_ui64 received) {
  const z_ui64 whole = static_cast<z_ui64>(ZGEOM_COLUMN) * at.head.depth;
  if (whole <= received || at.head.depth <= received / ZGEOM_COLUMN) return;
  at.missing.add(received, whole);
  at.cut_off = whole - received;
}
}  // namespace

Zlocated zlocate(const Zlocate_steps &steps, const Zhead_image &img, const Zlocate_view &view) {
  Zlocated at;
  at.head = steps.header(img);
  if (zalign_wanted(at.head)) at.align = steps.alignment(img, at.head);
  if (!at.align.empty()) {
    // The image as it was: what is gone is missing, and so is what lies beyond
    // the bytes received; its header looked for again through the places.
    Z_missing missing, gone;
    if (img.missing) missing = *img.missing;
    at.align.add_gone(gone);
    at.align.add_gone(missing);
    const z_ui64 cut = at.align.add_cut(img.size, missing);
    Zhead_image through = view ? view(at.align, missing) : zalign_view(img, at.align);
    through.size = zgeom_image_size(at.head.length);
    through.missing = &missing;
    const Zhead again = steps.header(through);
    if (zalign_confirmed(at.head, again)) {
      at.head = again;
      at.missing = missing;
      at.gone = gone.bytes();
      at.cut_off = cut;
      return at;
    }
    at.align = Zalign();
  }
  if (img.missing) at.missing = *img.missing;
  cut_short(at, img.size);
  return at;
}
