// The command line of vx: the mode, the default output names and the usage text.
#ifndef ZPEREM_CLI_H
#define ZPEREM_CLI_H

#include "ztype.h"

// Mode from the command line: 0 no usable option, 1 encode, 2 decode.
z_ui8 zperem_mode(int argc, char **argv);
// Default output names, written into fo (at least 350 bytes).
void zperem_name_code(const char *in, char *fo);
void zperem_name_decode(const char *in, char *fo);
// Prints the usage text to standard output.
void zperem_usage();

#endif
