// The command line helpers on arbitrary arguments: the input is split at zero
// bytes into argv[1..]. zperem_mode must follow its rule, and the default output
// names must have the lengths and contents their rules give, whatever the length
// of the name.
#include <cstring>
#include <string>
#include <vector>
#include "fuzz_check.h"
#include "zperem.h"
#include "zperem_cli.h"

namespace {
z_ui8 expected_mode(const std::vector<std::string> &args) {
  if (args.size() < 3 || args[1].empty() || args[1][0] != '-' || args[1].size() < 2) return 0;
  switch (args[1][1]) {
    case 'c':
    case 'C':
      return 1;
    case 'd':
    case 'D':
      return 2;
    case 't':
    case 'T':
      return 3;
    case 'r':
    case 'R':
      return 4;
    default:
      return 0;
  }
}

void check_names(const std::string &arg) {
  const std::string &in = arg;
  const std::size_t len = in.size();

  const std::string fo = zperem_name_code(arg.c_str());
  std::string want = in;
  for (char &c : want)
    if (c == '.') c = '_';
  want += ".vx";
  FUZZ_CHECK(fo.size() == len + 3);
  FUZZ_CHECK(want == fo);

  const std::string fd = zperem_name_decode(arg.c_str());
  // The last '_' after the first byte turns back into '.', and the 3-byte suffix
  // goes; a name without one (or of 5 bytes or less) gets ".out".
  std::size_t us = in.find_last_of('_');
  if (us != std::string::npos && us >= 1 && len > 5) {
    std::string back = in;
    back[us] = '.';
    back.resize(len - 3);
    FUZZ_CHECK(fd.size() == len - 3);
    FUZZ_CHECK(back == fd);
  } else {
    FUZZ_CHECK(fd.size() == len + 4);
    FUZZ_CHECK(in + ".out" == fd);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> args{"vx"};
  std::string cur;
  for (std::size_t i = 0; i < size && args.size() < 8; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() < 8) args.push_back(cur);

  // Each argument in a heap block of its own size, so a read past its end is seen.
  std::vector<std::vector<char>> store;
  std::vector<char *> argv;
  for (const std::string &a : args) store.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
  for (auto &s : store) argv.push_back(s.data());
  argv.push_back(nullptr);

  const int argc = static_cast<int>(args.size());
  FUZZ_CHECK(zperem_mode(argc, argv.data()) == expected_mode(args));
  for (int i = 1; i < argc; ++i) check_names(args[i]);
  return 0;
}
