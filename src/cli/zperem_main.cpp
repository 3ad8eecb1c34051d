// vx: protects a file with an interleaved Reed-Solomon code, and restores it.
// Exit status: 0 output written; 1 usage text shown; 2 a warning (nothing written);
// 3 output written, but some data blocks could not be corrected. A test or
// refresh (-t, -r): 0 clean or refreshed, 2 a warning, 3 something lost, 4
// damaged and everything correctable (zhealth.h).
#include <string>
#include "zdrive_out.h"
#include "zhealth.h"
#include "zperem.h"
#include "zperem_cli.h"
#include "zplat.h"

int main(int argc, char **argv) {
  static Z_perem z;
  static z_ui8 flg;
  static std::string fo;
  static z_pchr pfo;

  argv = zplat_arguments(argc, argv);
  flg = zperem_mode(argc, argv);
  if (flg == ZPEREM_USAGE) {
    zperem_usage();
    return 1;
  }
  if (flg == ZPEREM_TEST || flg == ZPEREM_REFRESH) {
    // One image a run: a second name after -t (a third after -r) is no image to
    // test, and a name given by mistake must not become an output.
    const int names = flg == ZPEREM_TEST ? 1 : 2;
    if (argc > 2 + names) {
      zdrive_warn("One image at a time, not also ", argv[2 + names]);
      return ZHEALTH_WARNING;
    }
    if (flg == ZPEREM_TEST) return zhealth_run(z, argv[2], nullptr);
    return zhealth_run(z, argv[2], argc >= 4 ? argv[3] : argv[2]);
  }
  if (argc >= 4) {
    pfo = argv[3];
  } else {
    fo = flg == ZPEREM_CODE ? zperem_name_code(argv[2]) : zperem_name_decode(argv[2]);
    pfo = &fo[0];
  }
  --flg;
  if (z.fcode(argv[2], pfo, flg) != 0) return 2;
  z_ui64 corrected, failed;
  z.get_stat(corrected, failed);
  return flg != 0 && z.incomplete() ? 3 : 0;
}
