// Platform layer: the few operating-system services the modules need. What both
// systems share is in zplat_common.cpp; the system calls behind it are in
// zplat_linux.cpp and zplat_win.cpp (declared in zplat_sys.h).
#ifndef ZPLAT_H
#define ZPLAT_H

#include <cstddef>
#include <cstdio>
#include <string>
#include "ztype.h"

// A new readable and writable region of `bytes` bytes that reads as zeros, or
// null. Pages that are never written cost no memory.
void *zplat_region_alloc(z_ui32 bytes);
// Gives back a whole region from zplat_region_alloc; `bytes` is its size.
void zplat_region_free(void *p, z_ui32 bytes);

// Test seam: the next `skip` region requests succeed, the `count` after them are
// refused, and later ones succeed again. zplat_refuse_regions(0, 0) turns it off.
void zplat_refuse_regions(z_ui32 skip, z_ui32 count);
// Memory refused elsewhere than a region (std::bad_alloc, a test's seam): kept as the
// reason of a failure of memory, "Cannot allocate memory".
void zplat_memory_refused();

// Shows a warning text (one line on standard error, "Warning: <text>", and the
// reason, when there is one, on a line of its own, "Reason: <reason>"; on Windows,
// for a program without a console of its own to show it in (started from the
// desktop), also a message box with both) and returns once it is dismissed.
void zplat_box(const char *text, const char *reason = nullptr);
// Shows `mes` and ends the process with a nonzero status, without running the
// destructors of static objects.
[[noreturn]] void zplat_fatal(const char *mes);
// Shows a note (one line on standard error) and returns at once: something the
// user should know that does not stop the run.
void zplat_note(const char *text);
// A progress line (which ends without a newline) has just been written to `out`:
// a warning shown before the next newline there starts on a line of its own.
void zplat_progress_shown(std::FILE *out);
// Whether f is a terminal (on Windows a console): someone watches it.
bool zplat_is_terminal(std::FILE *f);
// Ends a progress line shown on a terminal: what follows starts on a line of its own.
void zplat_end_progress();
// Shows a line on standard output, as the user reads it, on a line of its own
// behind any progress line there.
void zplat_report(const char *text);

// What a failed step of the platform layer was about. The reason of the last
// failure of each kind is kept for the warning that reports it.
enum Zplat_act : z_ui8 { ZPLAT_OPEN, ZPLAT_READ, ZPLAT_CREATE, ZPLAT_WRITE, ZPLAT_MEMORY, ZPLAT_ACTS };
// The reason of the last failure of that kind since zplat_forget_reasons, as the
// system words it ("No such file or directory"); empty when there was none.
std::string zplat_reason(Zplat_act act);
void zplat_forget_reasons();
// A C stream call of the caller's own (fread, fwrite, fflush) has just failed: its
// reason is kept as one of that kind.
void zplat_stream_failed(Zplat_act act);

// Number of CPUs this process may run on (at least 1).
unsigned zplat_cpus();
// Keeps the calling thread on the k-th of those CPUs (k modulo their number) from
// now on; false when the system will not.
bool zplat_stay_on_cpu(unsigned k);

// Length of an open file, measured in 64 bits; false when it has none (a
// directory, a pipe) or cannot be measured.
bool zplat_measure(std::FILE *f, z_ui64 &len);

// Reads len bytes at offset off of an open file into buf, without moving the
// stream; false unless all of them could be read. Safe to call from several
// threads at once on the same file.
bool zplat_read_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len);

// Writes len bytes at offset off of an open file (a scratch file); false unless all
// of them could be written.
bool zplat_write_at(std::FILE *f, const void *buf, z_ui64 off, z_ui32 len);

// A scratch file: room for bytes a run needs at any offset that its input or output
// cannot give (a pipe, a device, a medium that charges for every seek). A new file
// in the system's temporary directory ($TMPDIR, else /tmp), open for reading and
// writing, that no one else may read; it goes when zplat_scratch_close closes it,
// and when a signal ends the process (where the system lets an open file go, at
// once). Up to three at a time.
struct Zplat_scratch {
  std::FILE *f = nullptr;
  std::string name;  // while it still has one
  int slot = 0;
  ~Zplat_scratch();  // closes one still open (a run ended by an exception)
};
bool zplat_scratch_open(Zplat_scratch &s);
void zplat_scratch_close(Zplat_scratch &s);

// Test seam: from now on every zplat_read_at that touches one of the n byte ranges
// [ranges[2 i], ranges[2 i + 1]) fails, as a read of a bad sector does;
// zplat_fail_reads(nullptr, 0) turns it off.
void zplat_fail_reads(const z_ui64 *ranges, z_ui32 n);

// Current position of an open file, in 64 bits; false on failure.
bool zplat_tell(std::FILE *f, z_ui64 &pos);

// Length of the directory part of a path, its last separator included.
std::size_t zplat_directory_length(const char *path);

// Whether Windows takes the last part of `name` for a device wherever it is: NUL,
// CON, PRN, AUX, COM1-9, LPT1-9 (also with the digits ¹ ² ³), CONIN$ or CONOUT$,
// in any case, with any extension, and with the blanks and dots that Windows drops
// at the end ("nul.txt", "Aux .h", "com1.", "LPT3.log"). The rule, the same on
// every system.
bool zplat_windows_device(const char *name);
// Whether this system opens a device for the name: on Windows the rule above,
// elsewhere never.
bool zplat_names_device(const char *name);

// Opens an input for reading; null when it cannot be opened. Names are UTF-8 on
// every system.
std::FILE *zplat_open_input(const char *name);
// Whether an open input can be read at any offset (a regular file or a disk).
bool zplat_in_positional(std::FILE *f);
// Tells the system that the range [off, off + len) of an input will not be read
// again soon: its cached pages may go (those not yet written back are only
// started). Only a hint.
void zplat_in_done_with(std::FILE *f, z_ui64 off, z_ui64 len);
// Whether an open input has no length to go by and is read to its end instead: a
// pipe, a FIFO, a terminal or another character device, a file that reports
// length 0 (empty, or a pseudo-file such as /proc/self/status).
bool zplat_in_stream(std::FILE *f);

// The program's arguments in UTF-8: argv itself where the system passes them so,
// on Windows the wide-character command line converted once. They live as long
// as the process.
char **zplat_arguments(int argc, char **argv);

// Identity of a file: the same for every name and every open stream of it.
struct Zplat_id {
  z_ui64 volume = 0;
  z_ui64 index = 0;
  bool known = false;
};

// What an output's name leads to now, for the rule for existing files: nothing
// yet, a regular file (links followed), or something else (a directory, a device,
// a FIFO, an open descriptor, a name that cannot be looked at).
enum Zplat_existing : z_ui8 { ZPLAT_NOTHING, ZPLAT_FILE, ZPLAT_OTHER };
// For a regular file, `f` gets it opened for reading (the caller closes it) and
// `id` its identity, both from the one open; f is null when it cannot be opened.
Zplat_existing zplat_existing(const char *path, std::FILE *&f, Zplat_id &id);
// The identity of an open file; false when it has none to tell.
bool zplat_identify(std::FILE *f, Zplat_id &id);
// Whether two open streams are the same file (the same device and inode).
bool zplat_same_file(std::FILE *a, std::FILE *b);
bool zplat_same_id(const Zplat_id &a, const Zplat_id &b);

// What an output's name is to lead to while it is opened and put in place: what
// the rule for existing files looked at. Unset: anything.
struct Zplat_expect {
  bool set = false;
  bool missing = false;  // nothing: a new file, which replaces none
  Zplat_id id;           // otherwise the file looked at
};

// An output file under construction.
//
// The name is followed through symbolic links. A regular file, or a name that
// does not exist yet, is written to a new temporary file with a short name of
// fixed length in the directory of that file; only zplat_out_commit, once all of
// it has reached the disk, puts it in place: by renaming it over the target, or,
// for a target with several hard links, one whose owner and group a new file
// could not be given, or one in a directory the user may not write (the temporary
// is then in the system's temporary directory), by copying it into the target.
// Devices, FIFOs, terminals and the names of open descriptors (/dev/stdout,
// /proc/self/fd/N) are written directly, in order. An existing target that the
// user may not open for writing is refused, as opening it would be.
//
// A replaced file keeps its owner, group and permission bits, as the file opened
// has them (never a second look at its name); a new one takes the permission bits
// of the input it is made from (never wider than 0666 less the umask). With an
// expectation (Zplat_expect), a name that leads to another file than the one
// expected when the output is opened or put in place is refused, and a new file
// never replaces one that took its name meanwhile. Every signal that ends the process by default removes the temporary;
// a file-size limit makes writes fail instead of ending the process.
//
// Only f is for the caller (for plain stream writes); the rest is the platform
// layer's.
struct Zplat_out {
  std::FILE *f = nullptr;  // the temporary, or the output itself
  std::string path;        // the name as given
  std::string target;      // the file the name leads to; empty when written directly
  std::string tmp;         // the temporary; empty when written directly
  std::string beside;      // where zplat_out_commit_beside put the bytes instead
  std::string kept;        // a temporary kept after a rewrite in place failed
  Zplat_id target_id;      // the existing target as it was opened
  bool existed = false;    // the target was an existing file
  bool in_place = false;   // the target is rewritten in place, not replaced
  bool tmp_beside = false; // the temporary is in the target's directory
  bool shares_stdout = false;
  unsigned new_mode = 0;   // permission bits of a new file
  // The owner, group and permission bits (on Windows the attributes) of the
  // existing target, from the file opened.
  unsigned owner_uid = 0, owner_gid = 0, owner_mode = 0;
  Zplat_expect expect;
  z_ui64 written = 0;      // bytes written so far through zplat_out_write
  bool scratch = false;    // a scratch file taking positional writes (zplat_out_over_scratch)
  ~Zplat_out();  // abandons one still open (a run ended by an exception)
};
// Opens the output named `path` for the bytes made from the open input `input`
// (null when there is none); false when it cannot be created, or when the name
// does not lead to what `expect` (when given) says.
bool zplat_out_open(Zplat_out &o, const char *path, std::FILE *input, const Zplat_expect *expect = nullptr);
// Test seam: called with the target's name once an existing target has been
// opened and looked at, before its owner and mode go to the temporary (null: off).
void zplat_set_replace_seam(void (*seam)(const char *target));
// Whether the output is the file standard output is open on: progress lines
// there would become part of it.
bool zplat_out_shares_stdout(const Zplat_out &o);
// Writes len bytes to the output at its current end; false on failure. Large
// outputs ask the system to start writing back what has been written so far, so
// that the final sync has little left to do.
bool zplat_out_write(Zplat_out &o, const void *buf, z_ui64 len);
// Whether the output takes positional writes (it is written to a temporary).
bool zplat_out_positional(const Zplat_out &o);
// Whether an output opened on `path` now would take positional writes; asked before
// anything is created, to choose how to write it.
bool zplat_out_positional_path(const char *path);
// Writes len bytes at offset off; false on failure. Safe to call from several
// threads at once for ranges that do not overlap.
bool zplat_out_write_at(Zplat_out &o, const void *buf, z_ui64 off, z_ui32 len);
// Writes na bytes of a and then nb bytes of b at offset off, in one request where
// the system has such writes; false on failure. na + nb stays below 2^31. Safe
// from several threads as zplat_out_write_at is.
bool zplat_out_write_two_at(Zplat_out &o, const void *a, z_ui32 na, const void *b, z_ui32 nb, z_ui64 off);
// Asks the system to start writing back the range [off, off + len) of a positional
// output; only a hint.
void zplat_out_hint(Zplat_out &o, z_ui64 off, z_ui64 len);
// Flushes, syncs and closes the output and puts it in place; false on any
// failure. Whatever step fails, the target stays as it was and no temporary is
// left, with one exception: when copying into the target fails part way, the
// target holds part of the new bytes, and the temporary, which holds all of
// them, stays under the name zplat_out_kept gives.
bool zplat_out_commit(Zplat_out &o);
// For an output that must not replace an existing file: when the name led to an
// existing regular file, that file stays and the output goes to a new file
// beside it, named zplat_out_beside: the file's name and ".damaged", or, when
// that exists, the first of ".damaged.1", ".damaged.2", ... that does not (none
// is ever replaced); otherwise as zplat_out_commit. False on failure, with nothing changed and no temporary
// left.
bool zplat_out_commit_beside(Zplat_out &o);
// The name zplat_out_commit_beside put, or tried to put, the bytes under; null
// when they went to the output itself.
const char *zplat_out_beside(const Zplat_out &o);
// The temporary a failed rewrite in place left; null when there is none.
const char *zplat_out_kept(const Zplat_out &o);
// Closes and removes an unfinished temporary; the target stays as it was.
void zplat_out_abandon(Zplat_out &o);
// An output over an open scratch file, for what writes outputs at their offsets:
// positional writes and hints go to it. It is neither committed nor abandoned;
// the scratch file goes with zplat_scratch_close.
void zplat_out_over_scratch(Zplat_out &o, const Zplat_scratch &s);

#endif
