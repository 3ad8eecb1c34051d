// The system calls behind the platform layer, one implementation per system
// (zplat_linux.cpp, zplat_win.cpp). Only the platform layer itself uses them; the
// rules built on top of them are in zplat_common.cpp, the same for both systems.
// Names are UTF-8 throughout.
#ifndef ZPLAT_SYS_H
#define ZPLAT_SYS_H

#include <cstddef>
#include <cstdio>
#include <string>
#include "zplat.h"
#include "ztype.h"

// Failures: a zsys_ call that fails leaves the reason in the system's last error
// (errno; on Windows GetLastError), and the platform layer keeps it at once with
// zplat_failed. A failure that is no system call's keeps a reason of its own with
// zplat_failed_because and leaves the last error clear, which zplat_failed then
// leaves as it is.
// The system's last error, and the C runtime's (errno, for its stream calls), as text.
std::string zsys_last_error();
std::string zsys_stream_error();
// Keeps the system's last error, or a reason of the platform layer's own, as the
// reason of the last failure of that kind.
void zplat_failed(Zplat_act act);
void zplat_failed_because(Zplat_act act, const std::string &why);

void *zsys_region_alloc(z_ui32 bytes);
void zsys_region_free(void *p, z_ui32 bytes);
// The system's own way of showing a warning besides standard error, if any.
void zsys_show_box(const char *text);
[[noreturn]] void zsys_fatal(const char *mes);
bool zsys_is_terminal(std::FILE *f);
// Whether two streams are open on the same file or terminal.
bool zsys_same_file(std::FILE *a, std::FILE *b);
// Writes a text to a stream as the user reads it (on a Windows console, as wide
// characters).
void zsys_write_text(std::FILE *f, const char *text);
// Whether an open input can be read at any offset.
bool zsys_in_positional(std::FILE *f);

// What an output name leads to.
enum Zsys_target {
  ZSYS_MISSING,  // nothing yet: a new file
  ZSYS_REGULAR,  // a file to replace
  ZSYS_DIRECT,   // a device, FIFO, terminal or open descriptor: written as it is
  ZSYS_UNUSABLE  // a directory, or anything else that cannot be written
};
struct Zsys_found {
  Zsys_target kind = ZSYS_UNUSABLE;
  std::string name;     // the file the bytes are for (links followed)
  int descriptor = -1;  // the process's own descriptor the name stands for, if any
};
// Follows an output name to what it leads to; false when it cannot be looked at.
bool zsys_find(const char *path, Zsys_found &t);
// Opens a direct output for writing, in order.
std::FILE *zsys_open_direct(const Zsys_found &t);
// The owner, group and permission bits of an open file (on Windows its
// attributes).
struct Zsys_owner {
  unsigned uid = 0, gid = 0, mode = 0;
};
// Opens an existing regular file for writing without changing it; null when the
// user may not. Gives its identity, its number of hard links and, when asked, its
// owner, all from the one open.
std::FILE *zsys_open_existing(const char *name, Zplat_id &id, z_ui32 &links, Zsys_owner *owner = nullptr);
bool zsys_identify(std::FILE *f, Zplat_id &id);
// Permission bits of a new file made from the open input (null: none), the
// umask applied.
unsigned zsys_new_mode(std::FILE *input);

enum Zsys_made { ZSYS_MADE, ZSYS_TAKEN, ZSYS_REFUSED, ZSYS_FAILED };
// Creates the temporary `name` exclusively, open for reading and writing, with
// the permission bits `mode`; null and the reason when it cannot.
std::FILE *zsys_create_temp(const char *name, unsigned mode, Zsys_made &why);
// Gives the temporary `tmp` the name `name`, which nothing may have: ZSYS_TAKEN
// when something has it (nothing is then replaced), ZSYS_FAILED with the reason
// in the last error.
Zsys_made zsys_rename_new(const char *tmp, const char *name);
// Gives the open temporary the owner, group and permission bits of the target as
// it was opened; false when they cannot all be given.
bool zsys_take_owner(std::FILE *f, const Zsys_owner &owner);
bool zsys_set_mode(std::FILE *f, unsigned mode);
// The directory for temporaries of no particular place, with its separator.
std::string zsys_temp_directory();
// Length of the directory part of a path, its last separator included.
std::size_t zsys_directory_length(const char *path);
// Whether the system opens a device for the name wherever it is.
bool zsys_names_device(const char *name);
// Reserves room for len bytes of an open file without changing it, so that
// writing them cannot run out of space; true where the system cannot reserve.
bool zsys_reserve(std::FILE *f, z_ui64 len);
bool zsys_truncate(std::FILE *f, z_ui64 len);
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
// Says that a range of the file will not be read again soon; only a hint.
void zsys_hint_done(std::FILE *f, z_ui64 off, z_ui64 len);
// One positional read or write of at most len bytes, which may move fewer: the
// bytes moved, 0 when none could be (the end of the file, or a failure).
z_ui32 zsys_read_some_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len);
z_ui32 zsys_write_some_at(std::FILE *f, const void *buf, z_ui64 off, z_ui32 len);
// The same for na bytes of a followed by nb bytes of b: the bytes moved of both.
z_ui32 zsys_write_two_some_at(std::FILE *f, const void *a, z_ui32 na, const void *b, z_ui32 nb, z_ui64 off);
// A number that differs from run to run, for temporary names.
z_ui32 zsys_random();

// Installs, once, `handler` for every signal that ends the process by default
// and can be caught (those set otherwise stay as they are), and makes a
// file-size limit fail the write rather than end the process. can_wait is false
// for a signal that reports a fault of the running code: returning from the
// handler would only meet the fault again.
void zsys_catch_fatal_signals(void (*handler)(int sig, bool can_wait));
// Ends the process by the signal's default action.
[[noreturn]] void zsys_die_of(int sig);

#endif
