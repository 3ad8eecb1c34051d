// vx: protects a file with an interleaved Reed-Solomon code, and restores it. The
// exit status of every run comes from zrun_status (zrun.h).
#include <string>
#include "zdrive.h"
#include "zhealth.h"
#include "zperem.h"
#include "zperem_cli.h"
#include "zplat.h"
#include "zrun.h"

int main(int argc, char **argv) {
  static Z_perem z;
  static z_ui8 flg;
  static std::string fo;
  static z_pchr pfo;

  argv = zplat_arguments(argc, argv);
  flg = zperem_mode(argc, argv);
  Zrun run;
  if (flg == ZPEREM_USAGE) {
    zperem_usage();
    run.end = ZRUN_SHOWN_USAGE;
    return zrun_status(run);
  }
  if (flg == ZPEREM_TEST || flg == ZPEREM_REFRESH) {
    // One image a run: a second name after -t (a third after -r) is no image to
    // test, and a name given by mistake must not become an output.
    const int names = flg == ZPEREM_TEST ? 1 : 2;
    if (argc > 2 + names) {
      zdrive_forget_failure();
      zdrive_warn("One image at a time, not also ", argv[2 + names]);
      run.end = ZRUN_WARNED;
      return zrun_status(run);
    }
    run = zhealth_run(z, argv[2], flg == ZPEREM_TEST ? nullptr : argc >= 4 ? argv[3] : argv[2]);
    return zrun_status(run);
  }
  if (argc >= 4) {
    pfo = argv[3];
  } else {
    fo = flg == ZPEREM_CODE ? zperem_name_code(argv[2]) : zperem_name_decode(argv[2]);
    pfo = &fo[0];
  }
  --flg;
  run = zdrive_fcode(z, argv[2], pfo, flg);
  return zrun_status(run);
}
