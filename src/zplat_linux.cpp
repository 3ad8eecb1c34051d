// Linux implementation of the platform layer.
#include "zplat.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <csignal>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
}  // namespace

void *zplat_region_alloc(z_ui32 bytes) {
  if (bytes == 0 || refusal_due()) return nullptr;
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Images and inputs run to gigabytes: huge pages take a fault per 2 MiB instead of
  // per 4 KiB, which otherwise costs more than the coding itself.
  if (bytes >= (4u << 20)) madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void zplat_region_free(void *p, z_ui32 bytes) {
  if (p) munmap(p, bytes);
}

void zplat_refuse_regions(z_ui32 skip, z_ui32 count) {
  refuse_skip = skip;
  refuse_count = count;
}

void zplat_box(const char *text) {
  std::fflush(stdout);  // keep the progress line ahead of the warning
  std::fprintf(stderr, "Warning: %s\n", text);
  std::fflush(stderr);
}

void zplat_fatal(const char *mes) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", mes);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

unsigned zplat_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

bool zplat_measure(std::FILE *f, z_ui64 &len) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    len = static_cast<z_ui64>(st.st_size);
    return true;
  }
  if (S_ISDIR(st.st_mode)) return false;
  // A block device has a length but no st_size; a pipe has neither.
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  off_t end = ftello(f);
  if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) return false;
  len = static_cast<z_ui64>(end);
  return true;
}

bool zplat_read_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len) {
  const int fd = fileno(f);
  char *p = static_cast<char *>(buf);
  while (len > 0) {
    ssize_t got = pread(fd, p, len, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    off += static_cast<z_ui64>(got);
    len -= static_cast<z_ui32>(got);
  }
  return true;
}

bool zplat_tell(std::FILE *f, z_ui64 &pos) {
  off_t p = ftello(f);
  if (p < 0) return false;
  pos = static_cast<z_ui64>(p);
  return true;
}

namespace {
// Directory part of a path, for syncing it after a rename ("." when none).
void directory_of(const char *path, char *dir, std::size_t cap) {
  const char *slash = std::strrchr(path, '/');
  if (!slash) {
    std::snprintf(dir, cap, ".");
  } else if (slash == path) {
    std::snprintf(dir, cap, "/");
  } else {
    std::snprintf(dir, cap, "%.*s", static_cast<int>(slash - path), path);
  }
}

void sync_directory(const char *path) {
  char dir[4200];
  directory_of(path, dir, sizeof dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}
}  // namespace

namespace {
// The temporary being written, removed when a signal ends the process so that an
// interrupted run leaves the directory as it found it.
char pending_tmp[4200];
volatile sig_atomic_t pending = 0;

extern "C" void remove_pending_and_die(int sig) {
  if (pending) unlink(pending_tmp);
  signal(sig, SIG_DFL);
  raise(sig);
}

void watch_temporary(const char *name) {
  static bool installed = false;
  pending = 0;
  std::snprintf(pending_tmp, sizeof pending_tmp, "%s", name);
  pending = 1;
  if (installed) return;
  installed = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup and the like
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_pending_and_die;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

void unwatch_temporary() { pending = 0; }
}  // namespace

bool zplat_out_open(Zplat_out &o, const char *path) {
  o = Zplat_out();
  o.path = path;
  struct stat st;
  bool exists = stat(path, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices and FIFOs cannot be replaced; write to them as they are.
    o.f = std::fopen(path, "wb");
    return o.f != nullptr;
  }
  if (std::strlen(path) + 16 >= sizeof o.tmp) return false;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::snprintf(o.tmp, sizeof o.tmp, "%s.vx%06x~", path, static_cast<unsigned>(rd() & 0xFFFFFF));
    // Mode 0666 less the umask, as for any new file; a replaced file keeps its own.
    int fd = open(o.tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    if (exists) fchmod(fd, st.st_mode & 07777);
    o.f = fdopen(fd, "wb");
    if (o.f) {
      watch_temporary(o.tmp);
      return true;
    }
    close(fd);
    unlink(o.tmp);
    break;
  }
  o.tmp[0] = 0;
  return false;
}

bool zplat_out_write(Zplat_out &o, const void *buf, z_ui64 len) {
  const z_ui64 piece = 16u << 20;
  const char *p = static_cast<const char *>(buf);
  z_ui64 done = 0;
  while (done < len) {
    const std::size_t n = static_cast<std::size_t>(len - done < piece ? len - done : piece);
    if (std::fwrite(p + done, 1, n, o.f) != n || std::fflush(o.f) != 0) return false;
    // Only a hint: writeback of this piece starts now, while the next is written.
    if (o.tmp[0]) sync_file_range(fileno(o.f), static_cast<off_t>(o.written), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
    done += n;
    o.written += n;
  }
  return true;
}

bool zplat_out_commit(Zplat_out &o) {
  if (!o.f) return false;
  bool ok = std::fflush(o.f) == 0 && !std::ferror(o.f);
  if (ok && o.tmp[0]) ok = fsync(fileno(o.f)) == 0;
  ok = (std::fclose(o.f) == 0) && ok;
  o.f = nullptr;
  if (!o.tmp[0]) return ok;
  if (ok) ok = std::rename(o.tmp, o.path) == 0;
  if (!ok) unlink(o.tmp);
  unwatch_temporary();
  o.tmp[0] = 0;
  if (!ok) return false;
  // The new file is in place; a directory that cannot be synced does not undo that.
  sync_directory(o.path);
  return true;
}

void zplat_out_abandon(Zplat_out &o) {
  if (o.f) std::fclose(o.f);
  o.f = nullptr;
  if (o.tmp[0]) unlink(o.tmp);
  unwatch_temporary();
  o.tmp[0] = 0;
}
