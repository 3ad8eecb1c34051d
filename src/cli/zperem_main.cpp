// vx: protects a file with an interleaved Reed-Solomon code, and restores it.
// Exit status: 0 output written; 1 usage text shown; 2 a warning (nothing written);
// 3 output written, but some data blocks could not be corrected.
#include <string>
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
  if (flg == 0) {
    zperem_usage();
    return 1;
  }
  if (argc >= 4) {
    pfo = argv[3];
  } else {
    fo = flg == 1 ? zperem_name_code(argv[2]) : zperem_name_decode(argv[2]);
    pfo = &fo[0];
  }
  --flg;
  if (z.fcode(argv[2], pfo, flg) != 0) return 2;
  z_ui64 corrected, failed;
  z.get_stat(corrected, failed);
  return flg != 0 && z.incomplete() ? 3 : 0;
}
