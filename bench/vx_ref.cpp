// vx built with the one-column-at-a-time path, as the reference the bulk engine is
// measured against. Same command line and output as vx.
#include <string>
#include "zdrive.h"
#include "zperem.h"
#include "zperem_cli.h"

int main(int argc, char **argv) {
  static Z_perem z;
  static std::string fo;
  z_ui8 flg = zperem_mode(argc, argv);
  if (flg == 0) {
    zperem_usage();
    return 1;
  }
  z.set_threads(0);
  z_pchr pfo = argv[argc >= 4 ? 3 : 2];
  if (argc < 4) {
    fo = flg == 1 ? zperem_name_code(argv[2]) : zperem_name_decode(argv[2]);
    pfo = &fo[0];
  }
  return zrun_status(zdrive_fcode(z, argv[2], pfo, static_cast<z_ui8>(flg - 1)));
}
