// The command line of vx: the mode, the default output names and the usage text.
#ifndef ZPEREM_CLI_H
#define ZPEREM_CLI_H

#include <string>
#include "ztype.h"

enum : z_ui8 { ZPEREM_USAGE = 0, ZPEREM_CODE = 1, ZPEREM_DECODE = 2, ZPEREM_TEST = 3, ZPEREM_REFRESH = 4 };
// Mode from the command line: the option's letter, in either case, with a file
// name behind it; ZPEREM_USAGE otherwise.
z_ui8 zperem_mode(int argc, char **argv);
// Default output names. Encoding: every "." becomes "_", and ".vx" follows.
// Decoding: the last "_" after the first byte becomes "." and the last three bytes
// go, for names longer than 5 bytes; otherwise ".out" follows. The rules are on
// bytes, which suits UTF-8: neither character is part of a longer one there.
std::string zperem_name_code(const char *in);
std::string zperem_name_decode(const char *in);
// Prints the usage text to standard output.
void zperem_usage();

#endif
