// vx: protects a file with an interleaved Reed-Solomon code, and restores it. The
// exit status of every run comes from zrun_status (zrun.h).
#include <new>
#include <string>
#include <system_error>
#include "zcopies.h"
#include "zdrive.h"
#include "zdrive_keep.h"
#include "zhealth.h"
#include "zperem.h"
#include "zperem_cli.h"
#include "zplat.h"
#include "zrun.h"

namespace {
// Whether a default output name lies in other directories than its input: the
// dots of directory names became "_" too.
bool moved_directories(const char *in, const std::string &out) {
  const std::string a = in;
  return a.substr(0, zplat_directory_length(in)) != out.substr(0, zplat_directory_length(out.c_str()));
}

// vx -t with one name or more: each image tested, one summary line each; the
// status is the one that says most (zrun_worse).
int test_images(Z_perem &z, int n, char **names) {
  int status = zrun_status(zhealth_run(z, names[0], nullptr));
  for (int i = 1; i < n; ++i) status = zrun_worse(status, zrun_status(zhealth_run(z, names[i], nullptr)));
  return status;
}

// A default name that the system takes for a device (nul.txt on Windows) would
// send the bytes there; a name given explicitly is the user's own.
int refuse_device_name(const char *name) {
  zdrive_begin_run();
  zdrive_warn("Can't create ", name,
              "The default output name is a device on Windows (NUL, CON, PRN, AUX, COM1-9, LPT1-9, with any "
              "extension): give the output name");
  Zrun run;
  run.end = ZRUN_WARNED;
  return zrun_status(run);
}

// One run of vx, as the command line asks.
int run_vx(int argc, char **argv) {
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
  if (flg == ZPEREM_TEST) return test_images(z, argc - 2, argv + 2);
  // The force form (-cf, -df, -rf) replaces whatever file is under the output's name.
  const bool forced = zdrive_forced(argv[1]);
  // Names that are images of one file are its copies, restored together; a last
  // name that is no image is the output.
  // The force form of two names (-df IN OUT, -rf IN OUT) names an input and the output it replaces.
  if ((flg == ZPEREM_DECODE || flg == ZPEREM_REFRESH) && argc >= 4 && !(forced && argc == 4)) {
    const int k = zcopies_split(z, argc - 2, argv + 2, flg == ZPEREM_REFRESH, run);
    if (k == 0) return zrun_status(run);
    if (k >= 2 && flg == ZPEREM_REFRESH) {
      if (k < argc - 2) return zrun_status(zhealth_refuse(argv[2], true, "One image at a time, not also ", argv[2 + k]));
      return zrun_status(zcopies_refresh(z, k, argv + 2));
    }
    if (k >= 2) {
      if (k < argc - 2) return zrun_status(zcopies_decode(z, k, argv + 2, argv[2 + k], nullptr, forced));
      fo = zperem_name_decode(argv[2]);
      if (zplat_names_device(fo.c_str())) return refuse_device_name(fo.c_str());
      return zrun_status(zcopies_decode(z, k, argv + 2, fo.c_str(), nullptr, forced));
    }
  }
  // One input and one output: a further name (a glob that matched more files) is
  // neither, and taking the second for the output would cost a file.
  if (argc > 4) {
    if (flg == ZPEREM_REFRESH) return zrun_status(zhealth_refuse(argv[2], true, "One image at a time, not also ", argv[4]));
    zdrive_begin_run();
    zdrive_warn("One file at a time, not also ", argv[4]);
    run.end = ZRUN_WARNED;
    return zrun_status(run);
  }
  if (flg == ZPEREM_REFRESH) return zrun_status(zhealth_run(z, argv[2], argc >= 4 ? argv[3] : argv[2], forced));
  const char *advice = nullptr;
  if (argc >= 4) {
    pfo = argv[3];
  } else {
    fo = flg == ZPEREM_CODE ? zperem_name_code(argv[2]) : zperem_name_decode(argv[2]);
    pfo = &fo[0];
    if (moved_directories(argv[2], fo))
      advice = "The default output name has \"_\" for every \".\" of the path, in the names of directories too: "
               "give the output name";
    if (zplat_names_device(pfo)) return refuse_device_name(pfo);
  }
  --flg;
  run = zdrive_fcode(z, argv[2], pfo, flg, advice, forced);
  return zrun_status(run);
}
}  // namespace

// Memory refused where no step below could tell (a std::bad_alloc, a thread that
// could not start, before a run or between its steps): status 2, and whatever was
// begun is abandoned as the stack unwinds.
int main(int argc, char **argv) {
  try {
    return run_vx(argc, argv);
  } catch (const std::bad_alloc &) {
  } catch (const std::system_error &) {
  }
  Zrun run;
  zdrive_out_of_memory(argc > 2 ? argv[2] : "", run.found);
  run.end = ZRUN_WARNED;
  return zrun_status(run);
}
