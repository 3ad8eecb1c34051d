#include "zperem_cli.h"

#include <cstdio>
#include <cstring>

z_ui8 zperem_mode(int argc, char **argv) {
  if (argc < 3 || argv[1][0] != '-') return 0;
  switch (argv[1][1]) {
    case 'c':
    case 'C':
      return 1;
    case 'd':
    case 'D':
      return 2;
    default:
      return 0;
  }
}

void zperem_name_code(const char *in, char *fo) {
  int i = 0;
  for (; i < 300 && in[i]; ++i) fo[i] = in[i] == '.' ? '_' : in[i];
  std::memcpy(fo + i, ".vx", 4);
}

void zperem_name_decode(const char *in, char *fo) {
  int len = 0;
  for (; len < 300 && in[len]; ++len) fo[len] = in[len];
  int us = 0;
  for (int i = len - 1; i >= 1; --i) {
    if (fo[i] == '_') {
      us = i;
      break;
    }
  }
  if (us > 0 && len > 5) {
    fo[us] = '.';
    fo[len - 3] = 0;
  } else {
    std::memcpy(fo + len, ".out", 5);
  }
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
