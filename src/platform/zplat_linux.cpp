// Linux side of the platform layer: the system calls behind zplat_common.cpp, and
// the services that are system calls and nothing more.
#include "zplat.h"
#include "zplat_sys.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {
// File systems whose files report lengths that are not theirs.
const long PROC_MAGIC = 0x9fa0;
const long SYSFS_MAGIC = 0x62656572;

bool on_pseudo_file_system(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_MAGIC || fs.f_type == SYSFS_MAGIC);
}
}  // namespace

void *zsys_region_alloc(z_ui32 bytes) {
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Images and inputs run to gigabytes: huge pages take a fault per 2 MiB instead of
  // per 4 KiB, which otherwise costs more than the coding itself.
  if (bytes >= (4u << 20)) madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void zsys_region_free(void *p, z_ui32 bytes) { munmap(p, bytes); }

std::string zsys_last_error() {
  if (errno == 0) return std::string();
  char buf[256];
  return strerror_r(errno, buf, sizeof buf);
}

std::string zsys_stream_error() { return zsys_last_error(); }

void zsys_show_box(const char *) {}

void zsys_write_text(std::FILE *f, const char *text) { std::fputs(text, f); }

void zsys_fatal(const char *) { std::_Exit(EXIT_FAILURE); }

bool zsys_is_terminal(std::FILE *f) { return isatty(fileno(f)) == 1; }

bool zsys_same_file(std::FILE *a, std::FILE *b) {
  struct stat sa, sb;
  return fstat(fileno(a), &sa) == 0 && fstat(fileno(b), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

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

bool zplat_stay_on_cpu(unsigned k) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return false;
  int left = static_cast<int>(k % static_cast<unsigned>(n));
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set) || left-- > 0) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(c, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
}

bool zplat_measure(std::FILE *f, z_ui64 &len) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    zplat_failed(ZPLAT_READ);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    len = static_cast<z_ui64>(st.st_size);
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    zplat_failed_because(ZPLAT_READ, "Is a directory");
    return false;
  }
  // A block device has a length but no st_size; a pipe has neither.
  off_t end = -1;
  if (fseeko(f, 0, SEEK_END) != 0 || (end = ftello(f)) < 0 || fseeko(f, 0, SEEK_SET) != 0) {
    zplat_failed(ZPLAT_READ);
    return false;
  }
  len = static_cast<z_ui64>(end);
  return true;
}

z_ui32 zsys_read_some_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len) {
  ssize_t got;
  do got = pread(fileno(f), buf, len, static_cast<off_t>(off));
  while (got < 0 && errno == EINTR);
  if (got == 0) errno = 0;  // the end of the file: no error of the system's
  return got > 0 ? static_cast<z_ui32>(got) : 0;
}

bool zplat_tell(std::FILE *f, z_ui64 &pos) {
  off_t p = ftello(f);
  if (p < 0) {
    zplat_failed(ZPLAT_READ);
    return false;
  }
  pos = static_cast<z_ui64>(p);
  return true;
}

std::FILE *zplat_open_input(const char *name) {
  std::FILE *f = std::fopen(name, "rb");
  if (!f) zplat_failed(ZPLAT_OPEN);
  return f;
}

bool zplat_in_stream(std::FILE *f) {
  struct stat st;
  const int fd = fileno(f);
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)) return false;
  if (!S_ISREG(st.st_mode)) return true;
  return st.st_size == 0 || on_pseudo_file_system(fd);
}

char **zplat_arguments(int, char **argv) { return argv; }

// ---------------------------------------------------------------- outputs

namespace {
const int MOST_LINK_HOPS = 40;  // as the kernel's own limit

std::string directory_part(const std::string &path) { return path.substr(0, zsys_directory_length(path.c_str())); }

// The descriptor of this process that a link in /proc (or /dev/fd) names, or -1:
// /proc/self/fd/N, /proc/<pid>/fd/N, /proc/thread-self/fd/N.
int own_descriptor(const std::string &link) {
  const std::string dir = directory_part(link), base = link.substr(dir.size());
  if (base.empty() || base.find_first_not_of("0123456789") != std::string::npos || base.size() > 9) return -1;
  char real[PATH_MAX];
  if (!realpath(dir.empty() ? "." : dir.c_str(), real)) return -1;
  const std::string r = real, mine = "/proc/" + std::to_string(getpid()) + "/";
  if (r.compare(0, mine.size(), mine) != 0 || r.size() < 3 || r.compare(r.size() - 3, 3, "/fd") != 0) return -1;
  return std::atoi(base.c_str());
}

// A link of /proc (an open descriptor, a working directory): the kernel follows
// it to a file that may have no name, so it is opened as it is.
bool proc_link(const std::string &link) {
  const std::string dir = directory_part(link);
  struct statfs fs;
  return statfs(dir.empty() ? "." : dir.c_str(), &fs) == 0 && fs.f_type == PROC_MAGIC;
}

std::FILE *stream_of(int fd, const char *mode) {
  if (fd < 0) return nullptr;
  std::FILE *f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}
}  // namespace

bool zsys_find(const char *path, Zsys_found &t) {
  std::string name = path;
  for (int hop = 0; hop <= MOST_LINK_HOPS; ++hop) {
    struct stat st;
    t.name = name;
    if (lstat(name.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      t.kind = ZSYS_MISSING;  // a link to a missing file makes that file
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      t.kind = S_ISREG(st.st_mode) ? ZSYS_REGULAR : S_ISDIR(st.st_mode) ? ZSYS_UNUSABLE : ZSYS_DIRECT;
      return true;
    }
    if (proc_link(name)) {
      t.kind = ZSYS_DIRECT;
      t.descriptor = own_descriptor(name);
      return true;
    }
    char to[PATH_MAX];
    const ssize_t n = readlink(name.c_str(), to, sizeof to - 1);
    if (n <= 0) return false;
    to[n] = 0;
    // A relative link is relative to the directory that holds it.
    name = to[0] == '/' ? std::string(to) : directory_part(name) + to;
  }
  errno = ELOOP;
  return false;
}

std::FILE *zsys_open_direct(const Zsys_found &t) {
  if (t.descriptor >= 0) {
    // The same open file, at its own offset and with its own flags (appending).
    const int flags = fcntl(t.descriptor, F_GETFL);
    if (flags < 0) return nullptr;
    if ((flags & O_ACCMODE) == O_RDONLY) {
      zplat_failed_because(ZPLAT_CREATE, "It is open for reading only");
      errno = 0;
      return nullptr;
    }
    return stream_of(fcntl(t.descriptor, F_DUPFD_CLOEXEC, 0), "wb");
  }
  // O_TRUNC matters only for a regular file reached through /proc.
  return stream_of(open(t.name.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC), "wb");
}

std::FILE *zsys_open_existing(const char *name, Zplat_id &id, z_ui32 &links, Zsys_owner *owner) {
  const int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  errno = 0;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const int why = regular ? 0 : errno ? errno : EINVAL;
  if (!regular) {
    close(fd);
    errno = why;
    return nullptr;
  }
  id.volume = static_cast<z_ui64>(st.st_dev);
  id.index = static_cast<z_ui64>(st.st_ino);
  id.known = true;
  links = static_cast<z_ui32>(st.st_nlink);
  if (owner) {
    owner->uid = static_cast<unsigned>(st.st_uid);
    owner->gid = static_cast<unsigned>(st.st_gid);
    owner->mode = static_cast<unsigned>(st.st_mode & 07777);
  }
  return stream_of(fd, "wb");
}

bool zsys_identify(std::FILE *f, Zplat_id &id) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return false;
  id.volume = static_cast<z_ui64>(st.st_dev);
  id.index = static_cast<z_ui64>(st.st_ino);
  id.known = true;
  return true;
}

unsigned zsys_new_mode(std::FILE *input) {
  const mode_t mask = umask(0);
  umask(mask);
  unsigned bits = 0666;
  // The bits of a pipe or a device describe the channel, not the bytes.
  struct stat st;
  if (input && fstat(fileno(input), &st) == 0 && S_ISREG(st.st_mode)) bits = st.st_mode & 0666;
  return bits & ~static_cast<unsigned>(mask);
}

std::FILE *zsys_create_temp(const char *name, unsigned mode, Zsys_made &why) {
  const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    why = errno == EEXIST ? ZSYS_TAKEN : errno == EACCES || errno == EPERM || errno == EROFS ? ZSYS_REFUSED : ZSYS_FAILED;
    return nullptr;
  }
  why = ZSYS_MADE;
  std::FILE *f = fdopen(fd, "w+b");
  if (!f) {
    close(fd);
    unlink(name);
    why = ZSYS_FAILED;
  }
  return f;
}

bool zsys_take_owner(std::FILE *f, const Zsys_owner &want) {
  const int fd = fileno(f);
  struct stat have;
  if (fstat(fd, &have) != 0) return false;
  const uid_t uid = static_cast<uid_t>(want.uid);
  const gid_t gid = static_cast<gid_t>(want.gid);
  if ((uid != have.st_uid || gid != have.st_gid) && fchown(fd, uid, gid) != 0) return false;
  // After the owner: changing it clears the set-user-ID and set-group-ID bits.
  return fchmod(fd, static_cast<mode_t>(want.mode)) == 0;
}

bool zsys_set_mode(std::FILE *f, unsigned mode) { return fchmod(fileno(f), static_cast<mode_t>(mode)) == 0; }

std::string zsys_temp_directory() {
  const char *env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

// A name is a file wherever it is: devices live in /dev.
bool zsys_names_device(const char *) { return false; }

std::size_t zsys_directory_length(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
}

bool zsys_reserve(std::FILE *f, z_ui64 len) {
  if (len == 0 || fallocate(fileno(f), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(len)) == 0) return true;
  return errno == EOPNOTSUPP || errno == ENOSYS;
}

bool zsys_truncate(std::FILE *f, z_ui64 len) { return ftruncate(fileno(f), static_cast<off_t>(len)) == 0; }

bool zsys_sync(std::FILE *f) { return fsync(fileno(f)) == 0; }

bool zsys_replace(const char *tmp, const char *target) { return std::rename(tmp, target) == 0; }

// renameat2 without replacing; where the file system has no such rename, a second
// link made exclusively, and the temporary's name removed.
Zsys_made zsys_rename_new(const char *tmp, const char *name) {
  if (renameat2(AT_FDCWD, tmp, AT_FDCWD, name, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return errno == EEXIST ? ZSYS_TAKEN : ZSYS_FAILED;
    if (link(tmp, name) != 0) return errno == EEXIST ? ZSYS_TAKEN : ZSYS_FAILED;
    unlink(tmp);
  }
  return ZSYS_MADE;
}

void zsys_remove(const char *name) { unlink(name); }

void zsys_sync_directory(const char *path) {
  std::string dir = directory_part(path);
  if (dir.empty()) dir = ".";
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void zsys_hint_writeback(std::FILE *f, z_ui64 off, z_ui64 len) {
  sync_file_range(fileno(f), static_cast<off_t>(off), static_cast<off_t>(len), SYNC_FILE_RANGE_WRITE);
}

void zsys_hint_done(std::FILE *f, z_ui64 off, z_ui64 len) {
  posix_fadvise(fileno(f), static_cast<off_t>(off), static_cast<off_t>(len), POSIX_FADV_DONTNEED);
}

z_ui32 zsys_write_some_at(std::FILE *f, const void *buf, z_ui64 off, z_ui32 len) {
  ssize_t put;
  do put = pwrite(fileno(f), buf, len, static_cast<off_t>(off));
  while (put < 0 && errno == EINTR);
  return put > 0 ? static_cast<z_ui32>(put) : 0;
}

z_ui32 zsys_write_two_some_at(std::FILE *f, const void *a, z_ui32 na, const void *b, z_ui32 nb, z_ui64 off) {
  iovec v[2] = {{const_cast<void *>(a), na}, {const_cast<void *>(b), nb}};
  ssize_t put;
  do put = pwritev(fileno(f), v, nb > 0 ? 2 : 1, static_cast<off_t>(off));
  while (put < 0 && errno == EINTR);
  return put > 0 ? static_cast<z_ui32>(put) : 0;
}

z_ui32 zsys_random() {
  static std::random_device rd;
  return static_cast<z_ui32>(rd());
}

// ---------------------------------------------------------------- signals

namespace {
void (*fatal_handler)(int, bool) = nullptr;

bool fault_signal(int sig) {
  return sig == SIGILL || sig == SIGTRAP || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV ||
         sig == SIGSYS;
}

// A fault signal that another process sent (or kill, raise) reports no fault here.
extern "C" void on_signal(int sig, siginfo_t *info, void *) {
  const int saved = errno;
  const bool can_wait = !fault_signal(sig) || (info && info->si_code <= 0);
  if (fatal_handler) fatal_handler(sig, can_wait);
  errno = saved;
}

// The signals whose default action ends the process and that can be caught.
const int FATAL_SIGNALS[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                             SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                             SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

void catch_signal(int sig) {
  struct sigaction old;
  // Ignored (nohup) or handled by someone else (a sanitizer): left as it is.
  if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_signal;
  // Signals held during a step must not break the reads and writes around it.
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}
}  // namespace

void zsys_catch_fatal_signals(void (*handler)(int sig, bool can_wait)) {
  fatal_handler = handler;
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : FATAL_SIGNALS) catch_signal(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) catch_signal(sig);
  // Past a file-size limit a write fails with EFBIG, which is reported.
  signal(SIGXFSZ, SIG_IGN);
}

void zsys_die_of(int sig) {
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  // Inside the handler the signal is blocked: delivered on unblocking.
  raise(sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + sig);
}
