/*
 * Reads the mode from the first argument's option letter, derives default output names by editing
 * bytes of the input name, and prints the usage text.
 */
#include "zperem_cli.h"

#include <cstdio>

z_ui8 zperem_mode(int argc, char **argv) {
  // The count is tested first, so argv[1] exists when read. Only one letter counts: "-copy" means
  // coding.
  if (argc < 3 || argv[1][0] != '-') return ZPEREM_USAGE;
  switch (argv[1][1]) {
    case 'c':
    case 'C':
      return ZPEREM_CODE;
    case 'd':
    case 'D':
      return ZPEREM_DECODE;
    case 't':
    case 'T':
      return ZPEREM_TEST;
    case 'r':
    case 'R':
      return ZPEREM_REFRESH;
    default:
      return ZPEREM_USAGE;
  }
}

std::string zperem_name_code(const char *in) {
  std::string fo = in;
  for (char &c : fo)
    if (c == '.') c = '_';
  return fo + ".vx";
}

std::string zperem_name_decode(const char *in) {
  std::string fo = in;
  const std::size_t us = fo.find_last_of('_');
  // "a_txt.vx" becomes "a.txt.vx", then "a.txt"; "_abc.vx", its only "_" at 0, becomes
  // "_abc.vx.out". The size test also keeps size() - 3 from wrapping.
  if (us != std::string::npos && us >= 1 && fo.size() > 5) {
    fo[us] = '.';
    fo.resize(fo.size() - 3);
  } else {
    fo += ".out";
  }
  return fo;
}

void zperem_usage() {
  static const char *const lines[] = {
      "\n\nReed-Solomon(255,140) coding-decoding ver 1.00.",
      "\n  Use: vx option filename1 filename2",
      "\n  option -c coding",
      "\n         -d decoding",
      "\n  filename1 - input file name",
      "\n  filename2 - output file name ( not necessary )",
      "\n  Sample: vx -c a.a b.b",
      "\n"};
  for (const char *line : lines) std::fputs(line, stdout);
  std::fflush(stdout);
}
