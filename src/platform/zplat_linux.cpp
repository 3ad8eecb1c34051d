// Linux side of the platform layer: the system calls behind zplat_common.cpp, and
// the services that are system calls and nothing more.
#include "zplat.h"
#include "zplat_sys.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

void *zsys_region_alloc(z_ui32 bytes) {
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Images and inputs run to gigabytes: huge pages take a fault per 2 MiB instead of
  // per 4 KiB, which otherwise costs more than the coding itself.
  if (bytes >= (4u << 20)) madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void zsys_region_free(void *p, z_ui32 bytes) { munmap(p, bytes); }

void zsys_show_box(const char *) {}

void zsys_fatal(const char *) { std::_Exit(EXIT_FAILURE); }

bool zsys_is_terminal(std::FILE *f) { return isatty(fileno(f)) == 1; }

bool zsys_in_positional(std::FILE *f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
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

bool zsys_read_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len) {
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

Zsys_target zsys_classify(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return ZSYS_MISSING;
  if (S_ISREG(st.st_mode)) return ZSYS_REGULAR;
  // Devices and FIFOs cannot be replaced; write to them as they are.
  return ZSYS_DIRECT;
}

std::FILE *zsys_open_direct(const char *path) { return std::fopen(path, "wb"); }

std::FILE *zsys_create_temp(const char *name, const char *target, bool &exists) {
  // Mode 0666 less the umask, as for any new file; a replaced file keeps its own.
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  exists = fd < 0 && errno == EEXIST;
  if (fd < 0) return nullptr;
  struct stat st;
  if (stat(target, &st) == 0) fchmod(fd, st.st_mode & 07777);
  std::FILE *f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(name);
  }
  return f;
}

bool zsys_sync(std::FILE *f) { return fsync(fileno(f)) == 0; }

bool zsys_replace(const char *tmp, const char *target) { return std::rename(tmp, target) == 0; }

void zsys_remove(const char *name) { unlink(name); }

namespace {
// Directory part of a path ("." when none).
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
}  // namespace

void zsys_sync_directory(const char *path) {
  char dir[4200];
  directory_of(path, dir, sizeof dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void zsys_hint_writeback(std::FILE *f, z_ui64 off, z_ui64 len) {
  sync_file_range(fileno(f), static_cast<off_t>(off), static_cast<off_t>(len), SYNC_FILE_RANGE_WRITE);
}

bool zsys_write_at(std::FILE *f, const void *buf, z_ui64 off, z_ui32 len) {
  const int fd = fileno(f);
  const char *p = static_cast<const char *>(buf);
  while (len > 0) {
    ssize_t put = pwrite(fd, p, len, static_cast<off_t>(off));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    off += static_cast<z_ui64>(put);
    len -= static_cast<z_ui32>(put);
  }
  return true;
}

z_ui32 zsys_random() {
  static std::random_device rd;
  return static_cast<z_ui32>(rd());
}

namespace {
void (*fatal_cleanup)() = nullptr;

extern "C" void cleanup_and_die(int sig) {
  if (fatal_cleanup) fatal_cleanup();
  signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace

void zsys_on_fatal_signals(void (*cleanup)()) {
  fatal_cleanup = cleanup;
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup and the like
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = cleanup_and_die;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}
