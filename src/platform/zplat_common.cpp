// The parts of the platform layer that both systems share: the allocation test
// seam, warnings, temporary output files and their clean-up, the write loop and
// the rule that puts an output in place.
#include "zplat.h"

#include <atomic>
#include <cstring>
#include <vector>
#include "zplat_sys.h"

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

// The stream that ends in a progress line, without its newline yet.
std::FILE *open_line = nullptr;

// A warning on a terminal that shows a progress line starts on a line of its own.
void end_progress_line() {
  if (open_line && zsys_is_terminal(open_line)) std::fputs("\n", open_line);
  if (open_line) std::fflush(open_line);
  open_line = nullptr;
}

// The temporary being written, removed when a signal ends the process so that an
// interrupted run leaves the directory as it found it.
char pending_tmp[4200];
volatile int pending = 0;

void remove_pending() {
  if (pending) zsys_remove(pending_tmp);
}

void watch_temporary(const char *name) {
  pending = 0;
  std::snprintf(pending_tmp, sizeof pending_tmp, "%s", name);
  pending = 1;
  zsys_on_fatal_signals(remove_pending);
}

void unwatch_temporary() { pending = 0; }

// Removes the temporary of an output that will not be committed.
void drop_temporary(Zplat_out &o) {
  if (o.tmp[0]) zsys_remove(o.tmp);
  unwatch_temporary();
  o.tmp[0] = 0;
}
}  // namespace

void *zplat_region_alloc(z_ui32 bytes) {
  if (bytes == 0 || refusal_due()) return nullptr;
  return zsys_region_alloc(bytes);
}

void zplat_region_free(void *p, z_ui32 bytes) {
  if (p) zsys_region_free(p, bytes);
}

void zplat_refuse_regions(z_ui32 skip, z_ui32 count) {
  refuse_skip = skip;
  refuse_count = count;
}

void zplat_progress_shown(std::FILE *out) { open_line = out; }

void zplat_fail_reads(const z_ui64 *ranges, z_ui32 n) {
  reads_fail = false;
  failing_reads.assign(ranges, ranges + 2 * n);
  reads_fail = n > 0;
}

bool zplat_read_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len) {
  if (read_fails(off, len)) return false;
  return zsys_read_at(f, buf, off, len);
}

void zplat_box(const char *text) {
  std::fflush(stdout);  // keep the progress line ahead of the warning
  end_progress_line();
  std::fprintf(stderr, "Warning: %s\n", text);
  std::fflush(stderr);
  zsys_show_box(text);
}

void zplat_note(const char *text) {
  std::fflush(stdout);
  end_progress_line();
  std::fprintf(stderr, "Note: %s\n", text);
  std::fflush(stderr);
}

void zplat_fatal(const char *mes) {
  std::fflush(stdout);
  end_progress_line();
  std::fprintf(stderr, "%s\n", mes);
  std::fflush(stderr);
  zsys_fatal(mes);
}

bool zplat_out_open(Zplat_out &o, const char *path) {
  o = Zplat_out();
  o.path = path;
  const Zsys_target t = zsys_classify(path);
  if (t == ZSYS_UNUSABLE) return false;
  if (t == ZSYS_DIRECT) {
    o.f = zsys_open_direct(path);
    return o.f != nullptr;
  }
  if (std::strlen(path) + 16 >= sizeof o.tmp) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::snprintf(o.tmp, sizeof o.tmp, "%s.vx%06x~", path, static_cast<unsigned>(zsys_random() & 0xFFFFFF));
    bool exists = false;
    o.f = zsys_create_temp(o.tmp, path, exists);
    if (o.f) {
      watch_temporary(o.tmp);
      return true;
    }
    if (!exists) break;
  }
  o.tmp[0] = 0;
  return false;
}

bool zplat_out_write(Zplat_out &o, const void *buf, z_ui64 len) {
  const z_ui64 piece = 16u << 20;
  const char *p = static_cast<const char *>(buf);
  for (z_ui64 done = 0; done < len;) {
    const std::size_t n = static_cast<std::size_t>(len - done < piece ? len - done : piece);
    if (std::fwrite(p + done, 1, n, o.f) != n || std::fflush(o.f) != 0) return false;
    // Writeback of this piece starts now, while the next one is written.
    if (o.tmp[0]) zsys_hint_writeback(o.f, o.written, n);
    done += n;
    o.written += n;
  }
  return true;
}

bool zplat_out_positional(const Zplat_out &o) { return o.f && o.tmp[0]; }

bool zplat_out_positional_path(const char *path) {
  const Zsys_target t = zsys_classify(path);
  return t == ZSYS_MISSING || t == ZSYS_REGULAR;
}

bool zplat_in_positional(std::FILE *f) { return zsys_in_positional(f); }

bool zplat_out_write_at(Zplat_out &o, const void *buf, z_ui64 off, z_ui32 len) {
  return zsys_write_at(o.f, buf, off, len);
}

void zplat_out_hint(Zplat_out &o, z_ui64 off, z_ui64 len) {
  if (o.tmp[0]) zsys_hint_writeback(o.f, off, len);
}

// Whatever step fails, the target stays as it was and the temporary goes.
bool zplat_out_commit(Zplat_out &o) {
  if (!o.f) return false;
  bool ok = std::fflush(o.f) == 0 && !std::ferror(o.f);
  if (ok && o.tmp[0]) ok = zsys_sync(o.f);
  ok = (std::fclose(o.f) == 0) && ok;
  o.f = nullptr;
  if (!o.tmp[0]) return ok;
  if (ok) ok = zsys_replace(o.tmp, o.path);
  if (!ok) {
    drop_temporary(o);
    return false;
  }
  unwatch_temporary();
  o.tmp[0] = 0;
  // The new file is in place; a directory that cannot be synced does not undo that.
  zsys_sync_directory(o.path);
  return true;
}

void zplat_out_abandon(Zplat_out &o) {
  if (o.f) std::fclose(o.f);
  o.f = nullptr;
  drop_temporary(o);
}
