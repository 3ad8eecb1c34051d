// The command line of vx: the mode, the default output names and the usage text.
#ifndef ZPEREM_CLI_H
#define ZPEREM_CLI_H

#include <string>
#include "ztype.h"

// Mode from the command line: 0 no usable option, 1 encode, 2 decode.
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
