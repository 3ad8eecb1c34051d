// Platform layer: the few operating-system services the modules need. What both
// systems share is in zplat_common.cpp; the system calls behind it are in
// zplat_linux.cpp and zplat_win.cpp (declared in zplat_sys.h).
#ifndef ZPLAT_H
#define ZPLAT_H

#include <cstddef>
#include <cstdio>
#include "ztype.h"

// A new readable and writable region of `bytes` bytes that reads as zeros, or
// null. Pages that are never written cost no memory.
void *zplat_region_alloc(z_ui32 bytes);
// Gives back a whole region from zplat_region_alloc; `bytes` is its size.
void zplat_region_free(void *p, z_ui32 bytes);

// Test seam: the next `skip` region requests succeed, the `count` after them are
// refused, and later ones succeed again. zplat_refuse_regions(0, 0) turns it off.
void zplat_refuse_regions(z_ui32 skip, z_ui32 count);

// Shows a warning text (one line on standard error, "Warning: <text>"; on Windows
// also a message box) and returns once it is dismissed.
void zplat_box(const char *text);
// Shows `mes` and ends the process with a nonzero status, without running the
// destructors of static objects.
[[noreturn]] void zplat_fatal(const char *mes);
// Shows a note (one line on standard error) and returns at once: something the
// user should know that does not stop the run.
void zplat_note(const char *text);
// A progress line (which ends without a newline) has just been written to `out`:
// a warning shown before the next newline there starts on a line of its own.
void zplat_progress_shown(std::FILE *out);

// Number of CPUs this process may run on (at least 1).
unsigned zplat_cpus();

// Length of an open file, measured in 64 bits; false when it has none (a
// directory, a pipe) or cannot be measured.
bool zplat_measure(std::FILE *f, z_ui64 &len);

// Reads len bytes at offset off of an open file into buf, without moving the
// stream; false unless all of them could be read. Safe to call from several
// threads at once on the same file.
bool zplat_read_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len);

// Test seam: from now on every zplat_read_at that touches one of the n byte ranges
// [ranges[2 i], ranges[2 i + 1]) fails, as a read of a bad sector does;
// zplat_fail_reads(nullptr, 0) turns it off.
void zplat_fail_reads(const z_ui64 *ranges, z_ui32 n);

// Current position of an open file, in 64 bits; false on failure.
bool zplat_tell(std::FILE *f, z_ui64 &pos);

// An output file under construction. For a regular file (or a name that does
// not exist yet) the bytes go to a new temporary file in the same directory,
// which replaces the target only in zplat_out_commit, after everything has
// reached the disk; for an existing device or FIFO they go straight to it.
struct Zplat_out {
  std::FILE *f = nullptr;
  char tmp[4200] = {0};   // temporary name; empty when writing directly
  const char *path = nullptr;
  z_ui64 written = 0;     // bytes written so far through zplat_out_write
};
// Opens the output; false when it cannot be created.
bool zplat_out_open(Zplat_out &o, const char *path);
// Writes len bytes to the output at its current end; false on failure. Large
// outputs ask the system to start writing back what has been written so far, so
// that the final sync has little left to do.
bool zplat_out_write(Zplat_out &o, const void *buf, z_ui64 len);
// Whether the output takes positional writes (a temporary or regular file).
bool zplat_out_positional(const Zplat_out &o);
// Whether an output opened on `path` now would take positional writes; asked before
// anything is created, to choose how to write it.
bool zplat_out_positional_path(const char *path);
// Whether an open input can be read at any offset (a regular file or a disk).
bool zplat_in_positional(std::FILE *f);
// Writes len bytes at offset off; false on failure. Safe to call from several
// threads at once for ranges that do not overlap.
bool zplat_out_write_at(Zplat_out &o, const void *buf, z_ui64 off, z_ui32 len);
// Asks the system to start writing back the range [off, off + len) of a positional
// output; only a hint.
void zplat_out_hint(Zplat_out &o, z_ui64 off, z_ui64 len);
// Flushes, syncs, closes and (for a temporary) renames it over the target and
// syncs the directory; false on any failure, and then nothing is replaced and no
// temporary is left.
bool zplat_out_commit(Zplat_out &o);
// Closes and removes an unfinished temporary; the target stays as it was.
void zplat_out_abandon(Zplat_out &o);

#endif
