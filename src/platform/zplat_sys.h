// The system calls behind the platform layer, one implementation per system
// (zplat_linux.cpp, zplat_win.cpp). Only the platform layer itself uses them; the
// rules built on top of them are in zplat_common.cpp, the same for both systems.
#ifndef ZPLAT_SYS_H
#define ZPLAT_SYS_H

#include <cstdio>
#include "ztype.h"

void *zsys_region_alloc(z_ui32 bytes);
void zsys_region_free(void *p, z_ui32 bytes);
// The system's own way of showing a warning besides standard error, if any.
void zsys_show_box(const char *text);
[[noreturn]] void zsys_fatal(const char *mes);
bool zsys_is_terminal(std::FILE *f);
// Whether an open input can be read at any offset.
bool zsys_in_positional(std::FILE *f);

// What an output name refers to.
enum Zsys_target {
  ZSYS_MISSING,  // nothing yet: a new file
  ZSYS_REGULAR,  // a file to replace
  ZSYS_DIRECT,   // a device, FIFO or the like: written as it is
  ZSYS_UNUSABLE  // a directory, or anything else that cannot be written
};
Zsys_target zsys_classify(const char *path);
// Opens a device or FIFO for writing.
std::FILE *zsys_open_direct(const char *path);
// Creates the temporary `name` exclusively (null when it exists or cannot be made),
// with the permissions the replaced file `target` has when it exists.
std::FILE *zsys_create_temp(const char *name, const char *target, bool &exists);
// Flushes the file's data to the disk.
bool zsys_sync(std::FILE *f);
// Puts the temporary in the target's place, atomically where the system can.
bool zsys_replace(const char *tmp, const char *target);
// Removes a file; safe to call from a signal handler.
void zsys_remove(const char *name);
// Syncs the directory that holds path, so that a rename in it is on the disk.
void zsys_sync_directory(const char *path);
// Asks for writeback of a range of the file; only a hint.
void zsys_hint_writeback(std::FILE *f, z_ui64 off, z_ui64 len);
bool zsys_read_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len);
bool zsys_write_at(std::FILE *f, const void *buf, z_ui64 off, z_ui32 len);
// A number that differs from run to run, for temporary names.
z_ui32 zsys_random();
// Installs, once, handlers that call the given function for every signal that
// ends the process by default and can be caught.
void zsys_on_fatal_signals(void (*cleanup)());

#endif
