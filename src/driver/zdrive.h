// The file driver of vx: every rule about the files a run reads and writes. It
// opens and measures the input, reads it, has the container code or decode it, and
// creates, writes and puts in place the output; the operating system's side of
// each step is in the platform layer. Z_perem::fcode, the driver's entry point, is
// defined in zdrive.cpp; files that can be read and written at any offset go through
// the streaming path (zband), and every path ends in zdrive_out.
#ifndef ZDRIVE_H
#define ZDRIVE_H

#include "zdrive_out.h"

#endif
