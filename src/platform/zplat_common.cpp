// The parts of the platform layer that both systems share: the allocation test
// seam, warnings, temporary output files and their clean-up, the write loop and
// the rule that puts an output in place.
#include "zplat.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>
#include "zplat_sys.h"

// ---------------------------------------------------------------- reasons

namespace {
// The reason of the last failure of each kind. Workers fail too: under a lock.
std::mutex reasons_lock;
std::string reasons[ZPLAT_ACTS];
}  // namespace

void zplat_failed_because(Zplat_act act, const std::string &why) {
  std::lock_guard<std::mutex> hold(reasons_lock);
  reasons[act] = why;
}

void zplat_failed(Zplat_act act) {
  // A clear last error: the call kept a reason of its own.
  const std::string why = zsys_last_error();
  if (!why.empty()) zplat_failed_because(act, why);
}

void zplat_stream_failed(Zplat_act act) { zplat_failed_because(act, zsys_stream_error()); }

std::string zplat_reason(Zplat_act act) {
  std::lock_guard<std::mutex> hold(reasons_lock);
  return reasons[act];
}

void zplat_forget_reasons() {
  std::lock_guard<std::mutex> hold(reasons_lock);
  for (std::string &r : reasons) r.clear();
}

namespace {
std::atomic<z_ui32> refuse_skip{0};
std::atomic<z_ui32> refuse_count{0};

bool refusal_due() {
  if (refuse_count.load() == 0) return false;
  if (refuse_skip.load() > 0) {
    --refuse_skip;
    return false;
  }
  --refuse_count;
  return true;
}

// Ranges whose reads fail, for tests; set before the reads start.
std::vector<z_ui64> failing_reads;
std::atomic<bool> reads_fail{false};

bool read_fails(z_ui64 off, z_ui32 len) {
  if (!reads_fail.load()) return false;
  for (std::size_t i = 0; i + 1 < failing_reads.size(); i += 2)
    if (off < failing_reads[i + 1] && off + len > failing_reads[i]) return true;
  return false;
}

// A transfer that moved nothing: the reason, for the warning.
bool transfer_stopped(Zplat_act act) {
  std::string why = zsys_last_error();
  // No error at all: the file ends before the bytes asked for.
  if (why.empty()) why = "The file ended early: it was cut while vx used it";
  zplat_failed_because(act, why);
  return false;
}

// A positional transfer goes on where a short one stopped, until every byte is
// moved or none can be.
template <typename Byte, typename Some>
bool all_at(std::FILE *f, Byte *buf, z_ui64 off, z_ui32 len, Some some, Zplat_act act) {
  while (len > 0) {
    const z_ui32 moved = some(f, buf, off, len);
    if (moved == 0) return transfer_stopped(act);
    buf += moved;
    off += moved;
    len -= moved;
  }
  return true;
}

bool read_all_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len) {
  return all_at(f, static_cast<char *>(buf), off, len, zsys_read_some_at, ZPLAT_READ);
}

bool write_all_at(std::FILE *f, const void *buf, z_ui64 off, z_ui32 len) {
  return all_at(f, static_cast<const char *>(buf), off, len, zsys_write_some_at, ZPLAT_WRITE);
}

// Goes on where a short write stopped: in a, while any of it is left, then in b alone.
bool write_two_all_at(std::FILE *f, const char *a, z_ui32 na, const char *b, z_ui32 nb, z_ui64 off) {
  while (na > 0) {
    const z_ui32 moved = zsys_write_two_some_at(f, a, na, b, nb, off);
    if (moved == 0) return transfer_stopped(ZPLAT_WRITE);
    off += moved;
    if (moved < na) {
      a += moved;
      na -= moved;
      continue;
    }
    b += moved - na;
    nb -= moved - na;
    na = 0;
  }
  return write_all_at(f, b, off, nb);
}

// The stream that ends in a progress line, without its newline yet.
std::FILE *open_line = nullptr;

// What is about to be written to `next` starts on a line of its own: a progress line
// ends first on a terminal, where someone watches it, and wherever it went to the
// same file or terminal as `next` (a log of both streams, `> log 2>&1`).
void end_progress_line(std::FILE *next) {
  if (open_line && (zsys_is_terminal(open_line) || zsys_same_file(open_line, next))) std::fputs("\n", open_line);
  if (open_line) std::fflush(open_line);
  open_line = nullptr;
}
}  // namespace

void *zplat_region_alloc(z_ui32 bytes) {
  if (bytes == 0) return nullptr;
  if (refusal_due()) {
    zplat_failed_because(ZPLAT_MEMORY, "Cannot allocate memory");
    return nullptr;
  }
  void *p = zsys_region_alloc(bytes);
  if (!p) zplat_failed(ZPLAT_MEMORY);
  return p;
}

void zplat_region_free(void *p, z_ui32 bytes) {
  if (p) zsys_region_free(p, bytes);
}

void zplat_refuse_regions(z_ui32 skip, z_ui32 count) {
  refuse_skip = skip;
  refuse_count = count;
}

void zplat_memory_refused() { zplat_failed_because(ZPLAT_MEMORY, "Cannot allocate memory"); }

void zplat_progress_shown(std::FILE *out) { open_line = out; }

void zplat_fail_reads(const z_ui64 *ranges, z_ui32 n) {
  reads_fail = false;
  failing_reads.assign(ranges, ranges + 2 * n);
  reads_fail = n > 0;
}

bool zplat_read_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len) {
  if (read_fails(off, len)) {
    zplat_failed_because(ZPLAT_READ, "Input/output error");
    return false;
  }
  return read_all_at(f, buf, off, len);
}

bool zplat_write_at(std::FILE *f, const void *buf, z_ui64 off, z_ui32 len) { return write_all_at(f, buf, off, len); }

void zplat_box(const char *text, const char *reason) {
  std::fflush(stdout);  // keep the progress line ahead of the warning
  end_progress_line(stderr);
  zsys_write_text(stderr, "Warning: ");
  zsys_write_text(stderr, text);
  zsys_write_text(stderr, "\n");
  std::string box = text;
  if (reason && *reason) {
    zsys_write_text(stderr, "Reason: ");
    zsys_write_text(stderr, reason);
    zsys_write_text(stderr, "\n");
    box = box + "\n\n" + reason;
  }
  std::fflush(stderr);
  zsys_show_box(box.c_str());
}

void zplat_note(const char *text) {
  std::fflush(stdout);
  end_progress_line(stderr);
  std::fprintf(stderr, "Note: %s\n", text);
  std::fflush(stderr);
}

bool zplat_is_terminal(std::FILE *f) { return zsys_is_terminal(f); }

void zplat_end_progress() {
  std::fflush(stdout);
  end_progress_line(stdout);
}

void zplat_report(const char *text) {
  zplat_end_progress();
  zsys_write_text(stdout, text);
  zsys_write_text(stdout, "\n");
  std::fflush(stdout);
}

void zplat_fatal(const char *mes) {
  std::fflush(stdout);
  end_progress_line(stderr);
  zsys_write_text(stderr, mes);
  zsys_write_text(stderr, "\n");
  std::fflush(stderr);
  zsys_fatal(mes);
}


// ---------------------------------------------------------------- signals

namespace {
// The temporary being written (slot 0) and the scratch files open (the others),
// removed when a signal ends the process so that an interrupted run leaves the
// directories as it found them.
const int PENDING = 4;
std::atomic<const char *> pending[PENDING];
// While held, signals that can wait do so until the step under way is done: the
// creation, rename or removal of the temporary, or the copy into a target. Holds
// nest.
std::atomic<int> holds{0};
std::atomic<int> held{0};

void on_fatal_signal(int sig, bool can_wait) {
  if (holds.load() > 0 && can_wait) {
    held = sig;
    return;
  }
  for (int i = 0; i < PENDING; ++i) {
    const char *name = pending[i].exchange(nullptr);
    if (name) zsys_remove(name);
  }
  zsys_die_of(sig);
}

void hold_signals() { ++holds; }

void release_signals() {
  if (--holds > 0) return;
  const int sig = held.exchange(0);
  if (sig) on_fatal_signal(sig, false);
}
}  // namespace

// ---------------------------------------------------------------- outputs

namespace {
// The longest file name (the last part of a path) that the file systems of both
// systems take, in bytes of UTF-8.
const std::size_t NAME_MAX_BYTES = 255;
const char BESIDE_SUFFIX[] = ".damaged";
// Names ".damaged.1" to this one are tried when ".damaged" is taken.
const int MOST_BESIDE = 999;
const char TAKEN_NAME[] = "Another file took its name while vx ran";
void (*replace_seam)(const char *) = nullptr;
// Bytes per step when a temporary is copied into its target.
const z_ui32 COPY_PIECE = 4u << 20;

bool same_file(const Zplat_id &a, const Zplat_id &b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

bool is_stdout(const Zplat_id &id) {
  Zplat_id out;
  return zsys_identify(stdout, out) && same_file(out, id);
}

void watch_temporary(Zplat_out &o) { pending[0] = o.tmp.c_str(); }

// The temporary is gone or has become a file of its own: a signal leaves it be.
void forget_temporary(Zplat_out &o) {
  pending[0] = nullptr;
  o.tmp.clear();
}

bool close_output(Zplat_out &o) {
  const bool ok = std::fclose(o.f) == 0;
  if (!ok) zplat_stream_failed(ZPLAT_WRITE);
  o.f = nullptr;
  return ok;
}

// Closes and removes the temporary of an output that is not put in place.
void drop_temporary(Zplat_out &o) {
  if (o.f) std::fclose(o.f);
  o.f = nullptr;
  if (o.tmp.empty()) return;
  hold_signals();
  zsys_remove(o.tmp.c_str());
  forget_temporary(o);
  release_signals();
}

// Closes the temporary and leaves it: it holds the only complete copy of the new
// bytes.
void keep_temporary(Zplat_out &o) {
  if (o.f) std::fclose(o.f);
  o.f = nullptr;
  o.kept = o.tmp;
  forget_temporary(o);
}

// Creates a temporary with a short name of fixed length in `dir` (empty: the
// current directory); the reason when it cannot.
Zsys_made create_temporary_in(Zplat_out &o, const std::string &dir, unsigned mode) {
  Zsys_made why = ZSYS_FAILED;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "vx-%08x.tmp", static_cast<unsigned>(zsys_random()));
    // The name is had before the file is made: nothing that can fail is left
    // between them.
    o.tmp = dir + name;
    hold_signals();
    o.f = zsys_create_temp(o.tmp.c_str(), mode, why);
    if (o.f) watch_temporary(o);
    const int err = errno;
    release_signals();
    if (o.f) return ZSYS_MADE;
    o.tmp.clear();
    errno = err;
    zplat_failed(ZPLAT_CREATE);
    if (why != ZSYS_TAKEN) return why;
  }
  return why;
}

Zsys_owner owner_of(const Zplat_out &o) {
  Zsys_owner w;
  w.uid = o.owner_uid;
  w.gid = o.owner_gid;
  w.mode = o.owner_mode;
  return w;
}

// The temporary for a regular target, and how it will be put in place.
bool open_temporary(Zplat_out &o) {
  const std::string dir = o.target.substr(0, zsys_directory_length(o.target.c_str()));
  // A replaced file's owner and mode are given to the temporary once it exists;
  // until then only the user may read it.
  const Zsys_made made = create_temporary_in(o, dir, o.existed ? 0600 : o.new_mode);
  if (made == ZSYS_MADE) {
    o.tmp_beside = true;
    // A file whose owner or group a new file cannot be given keeps them by being
    // rewritten in place.
    if (o.existed && !o.in_place && !zsys_take_owner(o.f, owner_of(o))) o.in_place = true;
    return true;
  }
  if (made != ZSYS_REFUSED || !o.existed) return false;
  // A directory the user may not write, holding a file the user may: the file is
  // rewritten in place, from a temporary in the system's temporary directory.
  o.in_place = true;
  const std::string refused = zplat_reason(ZPLAT_CREATE);
  if (create_temporary_in(o, zsys_temp_directory(), 0600) == ZSYS_MADE) return true;
  zplat_failed_because(ZPLAT_CREATE, refused + " (and in the directory for temporaries: " + zplat_reason(ZPLAT_CREATE) + ")");
  return false;
}

// Flushes the output and, for a temporary, brings it to the disk.
bool finish_output(Zplat_out &o) {
  bool ok = std::fflush(o.f) == 0 && !std::ferror(o.f);
  if (!ok) zplat_stream_failed(ZPLAT_WRITE);
  if (ok && !o.tmp.empty() && !(ok = zsys_sync(o.f))) zplat_failed(ZPLAT_WRITE);
  return ok;
}

// Why a name that was to lead to the file opened, or to nothing, no longer does.
void name_taken(Zplat_act act, const std::string &name) {
  Zsys_found t;
  const bool directory = zsys_find(name.c_str(), t) && t.kind == ZSYS_UNUSABLE;
  zplat_failed_because(act, directory ? "Is a directory" : TAKEN_NAME);
}

// Renames the closed temporary to `name`: over the file there, or, with `taken`, to
// a name nothing has (*taken: something had it, and nothing was replaced).
bool move_temporary(Zplat_out &o, const std::string &name, bool *taken = nullptr) {
  hold_signals();
  Zsys_made made = ZSYS_FAILED;
  if (taken) made = zsys_rename_new(o.tmp.c_str(), name.c_str());
  const bool ok = taken ? made == ZSYS_MADE : zsys_replace(o.tmp.c_str(), name.c_str());
  if (taken) *taken = made == ZSYS_TAKEN;
  if (ok)
    forget_temporary(o);
  else if (made == ZSYS_TAKEN)
    name_taken(ZPLAT_WRITE, name);
  else
    zplat_failed(ZPLAT_WRITE);
  release_signals();
  // The new file is in place; a directory that cannot be synced, even for want of
  // the memory of its name, does not undo that.
  if (ok) {
    try {
      zsys_sync_directory(name.c_str());
    } catch (const std::bad_alloc &) {
    }
  }
  return ok;
}

// Copies the complete temporary (open, on the disk) into the target, which keeps
// its name, links, owner and mode. Until the copy starts, a failure changes
// nothing and the temporary goes; once it has started, the temporary stays.
bool rewrite_in_place(Zplat_out &o) {
  z_ui64 len = 0;
  Zplat_id id;
  z_ui32 links = 0;
  std::FILE *dest = nullptr;
  char *buf = nullptr;
  // Still the file that was opened, and room for all of the new bytes.
  bool ready = zplat_measure(o.f, len);
  if (ready && !(ready = (dest = zsys_open_existing(o.target.c_str(), id, links)) != nullptr))
    zplat_failed(ZPLAT_WRITE);
  if (ready && !(ready = same_file(id, o.target_id)))
    zplat_failed_because(ZPLAT_WRITE, TAKEN_NAME);
  if (ready && !(ready = zsys_reserve(dest, len))) zplat_failed(ZPLAT_WRITE);
  if (ready && !(ready = (buf = new (std::nothrow) char[COPY_PIECE]) != nullptr))
    zplat_failed_because(ZPLAT_WRITE, "Cannot allocate memory");
  if (!ready) {
    if (dest) std::fclose(dest);
    drop_temporary(o);
    return false;
  }
  // Signals wait until the target is whole again.
  hold_signals();
  bool ok = true;
  for (z_ui64 off = 0; ok && off < len; off += COPY_PIECE) {
    const z_ui32 n = static_cast<z_ui32>(len - off < COPY_PIECE ? len - off : COPY_PIECE);
    ok = read_all_at(o.f, buf, off, n) && write_all_at(dest, buf, off, n);
  }
  if (ok && !(ok = zsys_truncate(dest, len) && zsys_sync(dest))) zplat_failed(ZPLAT_WRITE);
  if (std::fclose(dest) != 0) {
    if (ok) zplat_stream_failed(ZPLAT_WRITE);
    ok = false;
  }
  delete[] buf;
  if (ok)
    drop_temporary(o);
  else
    keep_temporary(o);
  release_signals();
  return ok;
}

// Whether the target's name still leads to the file opened as it.
bool still_there(const Zplat_out &o) {
  Zplat_id id;
  z_ui32 links = 0;
  std::FILE *now = zsys_open_existing(o.target.c_str(), id, links);
  if (now) std::fclose(now);
  if (now && same_file(id, o.target_id)) return true;
  name_taken(ZPLAT_WRITE, o.target);
  return false;
}

// The target's name and ".damaged", its last part cut (between characters) to
// what file systems take.
// With n > 0, ".damaged.n".
std::string beside_name(const std::string &target, int n = 0) {
  const std::string suffix = std::string(BESIDE_SUFFIX) + (n > 0 ? "." + std::to_string(n) : "");
  const std::size_t dir = zsys_directory_length(target.c_str());
  const std::size_t room = NAME_MAX_BYTES - suffix.size();
  std::size_t keep = target.size() - dir;
  if (keep > room) {
    keep = room;
    // UTF-8 continuation bytes are 10xxxxxx.
    while (keep > 0 && (static_cast<unsigned char>(target[dir + keep]) & 0xC0) == 0x80) --keep;
  }
  return target.substr(0, dir + keep) + suffix;
}
}  // namespace

bool zplat_out_open(Zplat_out &o, const char *path, std::FILE *input, const Zplat_expect *expect) {
  o = Zplat_out();
  o.path = path;
  if (expect) o.expect = *expect;
  // In place before anything exists that a signal would have to remove.
  zsys_catch_fatal_signals(on_fatal_signal);
  Zsys_found t;
  if (!*path) {
    zplat_failed_because(ZPLAT_CREATE, "The name is empty");
    return false;
  }
  if (!zsys_find(path, t)) {
    zplat_failed(ZPLAT_CREATE);
    return false;
  }
  if (t.kind == ZSYS_UNUSABLE) {
    zplat_failed_because(ZPLAT_CREATE, "Is a directory");
    return false;
  }
  if (o.expect.set && o.expect.missing && t.kind != ZSYS_MISSING) {
    zplat_failed_because(ZPLAT_CREATE, TAKEN_NAME);
    return false;
  }
  if (t.kind == ZSYS_DIRECT) {
    o.f = zsys_open_direct(t);
    if (!o.f) {
      zplat_failed(ZPLAT_CREATE);
      return false;
    }
    Zplat_id id;
    o.shares_stdout = zsys_identify(o.f, id) && is_stdout(id);
    return true;
  }
  o.target = t.name;
  o.new_mode = zsys_new_mode(input);
  if (t.kind == ZSYS_REGULAR) {
    z_ui32 links = 0;
    Zsys_owner owner;
    // As opening it for writing would: a file the user may not write is refused.
    std::FILE *probe = zsys_open_existing(o.target.c_str(), o.target_id, links, &owner);
    if (!probe) {
      zplat_failed(ZPLAT_CREATE);
      return false;
    }
    std::fclose(probe);
    if (o.expect.set && !same_file(o.target_id, o.expect.id)) {
      zplat_failed_because(ZPLAT_CREATE, TAKEN_NAME);
      return false;
    }
    o.owner_uid = owner.uid;
    o.owner_gid = owner.gid;
    o.owner_mode = owner.mode;
    o.existed = true;
    // Every hard link is to show the new bytes.
    o.in_place = links > 1;
    o.shares_stdout = is_stdout(o.target_id);
    if (replace_seam) replace_seam(o.target.c_str());
  }
  return open_temporary(o);
}

void zplat_set_replace_seam(void (*seam)(const char *target)) { replace_seam = seam; }

bool zplat_out_shares_stdout(const Zplat_out &o) { return o.shares_stdout; }

Zplat_existing zplat_existing(const char *path, std::FILE *&f, Zplat_id &id) {
  f = nullptr;
  id = Zplat_id();
  Zsys_found t;
  if (!*path || !zsys_find(path, t)) return ZPLAT_OTHER;
  if (t.kind == ZSYS_MISSING) return ZPLAT_NOTHING;
  if (t.kind != ZSYS_REGULAR) return ZPLAT_OTHER;
  f = zplat_open_input(t.name.c_str());
  if (f && !zsys_identify(f, id)) id = Zplat_id();
  return ZPLAT_FILE;
}

bool zplat_same_id(const Zplat_id &a, const Zplat_id &b) { return same_file(a, b); }

bool zplat_identify(std::FILE *f, Zplat_id &id) { return zsys_identify(f, id); }

bool zplat_same_file(std::FILE *a, std::FILE *b) {
  Zplat_id ia, ib;
  return zsys_identify(a, ia) && zsys_identify(b, ib) && same_file(ia, ib);
}

bool zplat_out_write(Zplat_out &o, const void *buf, z_ui64 len) {
  const z_ui64 piece = 16u << 20;
  const char *p = static_cast<const char *>(buf);
  for (z_ui64 done = 0; done < len;) {
    const std::size_t n = static_cast<std::size_t>(len - done < piece ? len - done : piece);
    if (std::fwrite(p + done, 1, n, o.f) != n || std::fflush(o.f) != 0) {
      zplat_stream_failed(ZPLAT_WRITE);
      return false;
    }
    // Writeback of this piece starts now, while the next one is written.
    if (!o.tmp.empty()) zsys_hint_writeback(o.f, o.written, n);
    done += n;
    o.written += n;
  }
  return true;
}

bool zplat_out_positional(const Zplat_out &o) { return o.f && (!o.tmp.empty() || o.scratch); }

bool zplat_out_positional_path(const char *path) {
  Zsys_found t;
  if (!zsys_find(path, t)) {
    zplat_failed(ZPLAT_CREATE);
    return false;
  }
  return t.kind == ZSYS_MISSING || t.kind == ZSYS_REGULAR;
}

bool zplat_in_positional(std::FILE *f) { return zsys_in_positional(f); }

std::size_t zplat_directory_length(const char *path) { return zsys_directory_length(path); }

bool zplat_windows_device(const char *name) {
  // The last part of the path (behind either separator, or a drive's colon), up to
  // its first dot or colon, without the blanks in front of that.
  const char *base = name;
  for (const char *p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || (*p == ':' && p == name + 1)) base = p + 1;
  std::string stem;
  for (const char *p = base; *p && *p != '.' && *p != ':'; ++p) stem += *p;
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char &c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const char *const devices[] = {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"};
  for (const char *d : devices)
    if (stem == d) return true;
  if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
  const std::string n = stem.substr(3);
  // 1-9, or superscript one, two, three (U+00B9, U+00B2, U+00B3 in UTF-8).
  return (n.size() == 1 && n[0] >= '1' && n[0] <= '9') || n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3";
}

bool zplat_names_device(const char *name) { return zsys_names_device(name); }

bool zplat_out_write_at(Zplat_out &o, const void *buf, z_ui64 off, z_ui32 len) {
  return write_all_at(o.f, buf, off, len);
}

bool zplat_out_write_two_at(Zplat_out &o, const void *a, z_ui32 na, const void *b, z_ui32 nb, z_ui64 off) {
  return write_two_all_at(o.f, static_cast<const char *>(a), na, static_cast<const char *>(b), nb, off);
}

void zplat_in_done_with(std::FILE *f, z_ui64 off, z_ui64 len) { zsys_hint_done(f, off, len); }

// A scratch file is read back soon and never kept: writing it back would be wasted.
void zplat_out_hint(Zplat_out &o, z_ui64 off, z_ui64 len) {
  if (!o.tmp.empty()) zsys_hint_writeback(o.f, off, len);
}

void zplat_out_over_scratch(Zplat_out &o, const Zplat_scratch &s) {
  o = Zplat_out();
  o.f = s.f;
  o.scratch = true;
}

// Whatever step fails before the target is touched, it stays as it was and the
// temporary goes.
bool zplat_out_commit(Zplat_out &o) {
  if (!o.f) return false;
  const bool finished = finish_output(o);
  if (o.tmp.empty()) return close_output(o) && finished;
  if (!finished) {
    drop_temporary(o);
    return false;
  }
  if (o.in_place) return rewrite_in_place(o);
  if (!close_output(o)) {
    drop_temporary(o);
    return false;
  }
  // The file replaced is the one opened; a new one replaces none.
  if (o.existed && !still_there(o)) {
    drop_temporary(o);
    return false;
  }
  bool taken = false;
  if (move_temporary(o, o.target, o.existed ? nullptr : &taken)) return true;
  // A file that may be written but not replaced (in a sticky directory, on a
  // mount point) is rewritten in place.
  if (o.existed && (o.f = zplat_open_input(o.tmp.c_str())) != nullptr) return rewrite_in_place(o);
  drop_temporary(o);
  return false;
}

bool zplat_out_commit_beside(Zplat_out &o) {
  if (!o.existed || !o.f || o.tmp.empty()) return zplat_out_commit(o);
  o.beside = beside_name(o.target);
  // A new file, in the target's directory: one the user may not write takes none.
  bool ok = o.tmp_beside;
  if (!ok) zplat_failed_because(ZPLAT_WRITE, "Its directory takes no new file (permission denied)");
  ok = ok && finish_output(o);
  if (ok && !(ok = zsys_set_mode(o.f, o.new_mode))) zplat_failed(ZPLAT_WRITE);
  ok = close_output(o) && ok;
  // The first of the names that nothing has; none is replaced.
  bool taken = true;
  for (int n = 0; ok && taken && n <= MOST_BESIDE; ++n) {
    o.beside = beside_name(o.target, n);
    if (move_temporary(o, o.beside, &taken)) return true;
  }
  drop_temporary(o);
  return false;
}

const char *zplat_out_beside(const Zplat_out &o) { return o.beside.empty() ? nullptr : o.beside.c_str(); }

const char *zplat_out_kept(const Zplat_out &o) { return o.kept.empty() ? nullptr : o.kept.c_str(); }

void zplat_out_abandon(Zplat_out &o) { drop_temporary(o); }

Zplat_out::~Zplat_out() {
  if (!scratch && (f || !tmp.empty())) drop_temporary(*this);
}

// ---------------------------------------------------------------- scratch files

bool zplat_scratch_open(Zplat_scratch &s) {
  s = Zplat_scratch();
  zsys_catch_fatal_signals(on_fatal_signal);
  int slot = 1;
  while (slot < PENDING && pending[slot].load()) ++slot;
  if (slot == PENDING) return false;
  const std::string dir = zsys_temp_directory();
  for (int attempt = 0; attempt < 100 && !s.f; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "vx-%08x.tmp", static_cast<unsigned>(zsys_random()));
    s.name = dir + name;
    Zsys_made why = ZSYS_FAILED;
    hold_signals();
    s.f = zsys_create_temp(s.name.c_str(), 0600, why);
    if (s.f) pending[slot] = s.name.c_str();
    release_signals();
    if (!s.f && why != ZSYS_TAKEN) break;
  }
  if (!s.f) {
    s.name.clear();
    return false;
  }
  s.slot = slot;
  // Where an open file can go, it goes at once: nothing is left of it, whatever ends the run.
  hold_signals();
  if (std::remove(s.name.c_str()) == 0) {
    pending[slot] = nullptr;
    s.name.clear();
  }
  release_signals();
  return true;
}

Zplat_scratch::~Zplat_scratch() {
  if (f || !name.empty()) zplat_scratch_close(*this);
}

void zplat_scratch_close(Zplat_scratch &s) {
  if (s.f) std::fclose(s.f);
  s.f = nullptr;
  hold_signals();
  if (!s.name.empty()) {
    zsys_remove(s.name.c_str());
    pending[s.slot] = nullptr;
  }
  s.name.clear();
  release_signals();
}
