// vxfuse_eio: a read-only FUSE file system that serves one file, the backing
// file's bytes under the backing file's base name, and fails with EIO every read
// that touches one of the given byte ranges: a disk with bad sectors, for tests.
//
//   vxfuse_eio BACKING_FILE MOUNTPOINT [--fail OFF:LEN]... [--size N] [--log FILE] [--seek-ms MS] [--mbps R] [--request-us US]
//
// --size serves the file cut to N bytes, or grown to N with zeros past the
// backing file's end. --log appends "OFF SIZE RESULT" for every read request
// (RESULT: bytes given, or -errno), written before the reply, so a reader that
// got its answer finds the line there. --seek-ms charges a seek: every read that
// does not start where the one before it ended first sleeps MS milliseconds, as a
// rotating disk would make it wait, and --mbps makes every read take as long as
// its bytes do at R MB/s (a disk's transfer rate); --request-us charges every
// request US microseconds, as a slow device or a network file system does. Runs
// in the foreground, single-threaded,
// until unmounted or sent SIGTERM/SIGINT/SIGHUP (then it unmounts itself).
//
// Every open uses direct_io: the kernel neither caches nor reads ahead, so each
// read request is the program's own (split only at the kernel's request size).
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Range {
  std::uint64_t off;
  std::uint64_t len;
};

class Served {
 public:
  std::string name;            // the file's name in the mount's root
  int fd = -1;                 // the backing file
  struct stat backing{};       // its attributes at start
  std::uint64_t size = 0;      // the size served
  std::vector<Range> failing;  // reads touching these fail
  int log_fd = -1;
  unsigned seek_ms = 0;        // the price of a read that does not follow the last one
  std::uint64_t last_end = 0;  // where the last read ended

  unsigned mbps = 0;           // the transfer rate, or none
  unsigned request_us = 0;     // the price of any request

  void charge_seek(std::uint64_t off, std::uint64_t n) {
    if (seek_ms > 0 && off != last_end) usleep(seek_ms * 1000u);
    if (mbps > 0) usleep(static_cast<useconds_t>(n / mbps));
    if (request_us > 0) usleep(request_us);
    last_end = off + n;
  }

  // Whether [off, end) touches a failing range.
  bool fails(std::uint64_t off, std::uint64_t end) const {
    for (const Range &r : failing)
      if (off < r.off + r.len && r.off < end) return true;
    return false;
  }

  void log_read(std::uint64_t off, std::uint64_t size_asked, long long result) const {
    if (log_fd < 0) return;
    char line[96];
    int n = std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %lld\n", off, size_asked, result);
    if (n > 0 && write(log_fd, line, static_cast<size_t>(n)) != n) {
      // A lost log line shows in the test that reads the log.
    }
  }
};

Served served;

bool is_file(const char *path) { return path[0] == '/' && served.name == path + 1; }

int vx_getattr(const char *path, struct stat *st, struct fuse_file_info *) {
  std::memset(st, 0, sizeof *st);
  st->st_uid = served.backing.st_uid;
  st->st_gid = served.backing.st_gid;
  st->st_atim = served.backing.st_atim;
  st->st_mtim = served.backing.st_mtim;
  st->st_ctim = served.backing.st_ctim;
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    return 0;
  }
  if (!is_file(path)) return -ENOENT;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(served.size);
  st->st_blksize = 512;
  st->st_blocks = static_cast<blkcnt_t>((served.size + 511) / 512);
  return 0;
}

int vx_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info *,
               enum fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  const auto none = static_cast<enum fuse_fill_dir_flags>(0);
  fill(buf, ".", nullptr, 0, none);
  fill(buf, "..", nullptr, 0, none);
  fill(buf, served.name.c_str(), nullptr, 0, none);
  return 0;
}

int vx_open(const char *path, struct fuse_file_info *fi) {
  if (!is_file(path)) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

// Fills [off, off + n) from the backing file; past its end, zeros.
int read_backing(char *buf, std::uint64_t off, std::uint64_t n) {
  std::uint64_t done = 0;
  while (done < n) {
    ssize_t got = pread(served.fd, buf + done, n - done, static_cast<off_t>(off + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  std::memset(buf + done, 0, n - done);
  return 0;
}

int vx_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *) {
  if (!is_file(path)) return -ENOENT;
  const std::uint64_t off = static_cast<std::uint64_t>(offset);
  served.charge_seek(off, size);
  long long result;
  if (off >= served.size) {
    result = 0;
  } else {
    const std::uint64_t n = size < served.size - off ? size : served.size - off;
    if (served.fails(off, off + n)) {
      result = -EIO;
    } else {
      const int rc = read_backing(buf, off, n);
      result = rc < 0 ? rc : static_cast<long long>(n);
    }
  }
  served.log_read(off, size, result);
  return static_cast<int>(result);
}

void *vx_init(struct fuse_conn_info *, struct fuse_config *cfg) {
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  return nullptr;
}

void usage() {
  std::fprintf(stderr,
               "usage: vxfuse_eio BACKING_FILE MOUNTPOINT [--fail OFF:LEN]... [--size N] [--log FILE] [--seek-ms MS] [--mbps R] [--request-us US]\n"
               "  serves BACKING_FILE read-only as MOUNTPOINT/<its base name>; reads touching\n"
               "  a --fail range fail with EIO; --size cuts or zero-extends the file served;\n"
               "  --seek-ms makes every read that does not follow the last one wait MS ms;\n"
               "  --mbps makes every read take as long as its bytes at R MB/s;\n"
               "  --request-us makes every read wait US microseconds\n");
}

bool parse_u64(const char *s, std::uint64_t &v) {
  if (!*s || *s == '-') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long x = std::strtoull(s, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  v = x;
  return true;
}

bool parse_range(const char *s, Range &r) {
  const char *colon = std::strchr(s, ':');
  if (!colon) return false;
  std::string off(s, colon);
  return parse_u64(off.c_str(), r.off) && parse_u64(colon + 1, r.len) && r.len > 0 && r.off + r.len > r.off;
}

std::string base_name(const std::string &path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

struct Options {
  std::string backing, mountpoint, log;
  bool sized = false;
  std::uint64_t size = 0;
  std::uint64_t seek_ms = 0, mbps = 0, request_us = 0;
  std::vector<Range> failing;
};

bool parse_options(int argc, char **argv, Options &o) {
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--fail" && has_value) {
      Range r{};
      if (!parse_range(argv[++i], r)) return false;
      o.failing.push_back(r);
    } else if (a == "--size" && has_value) {
      if (!parse_u64(argv[++i], o.size)) return false;
      o.sized = true;
    } else if (a == "--seek-ms" && has_value) {
      if (!parse_u64(argv[++i], o.seek_ms) || o.seek_ms > 10000) return false;
    } else if (a == "--mbps" && has_value) {
      if (!parse_u64(argv[++i], o.mbps) || o.mbps > 1000000) return false;
    } else if (a == "--request-us" && has_value) {
      if (!parse_u64(argv[++i], o.request_us) || o.request_us > 10000000) return false;
    } else if (a == "--log" && has_value) {
      o.log = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return false;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2) return false;
  o.backing = plain[0];
  o.mountpoint = plain[1];
  return true;
}

bool open_served(const Options &o) {
  served.fd = open(o.backing.c_str(), O_RDONLY | O_CLOEXEC);
  if (served.fd < 0 || fstat(served.fd, &served.backing) != 0) {
    std::fprintf(stderr, "vxfuse_eio: %s: %s\n", o.backing.c_str(), std::strerror(errno));
    return false;
  }
  if (!S_ISREG(served.backing.st_mode)) {
    std::fprintf(stderr, "vxfuse_eio: %s: not a regular file\n", o.backing.c_str());
    return false;
  }
  served.name = base_name(o.backing);
  served.size = o.sized ? o.size : static_cast<std::uint64_t>(served.backing.st_size);
  served.failing = o.failing;
  served.seek_ms = static_cast<unsigned>(o.seek_ms);
  served.mbps = static_cast<unsigned>(o.mbps);
  served.request_us = static_cast<unsigned>(o.request_us);
  if (!o.log.empty()) {
    served.log_fd = open(o.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (served.log_fd < 0) {
      std::fprintf(stderr, "vxfuse_eio: %s: %s\n", o.log.c_str(), std::strerror(errno));
      return false;
    }
  }
  return true;
}

// Mounts, serves until unmounted or signalled, unmounts. Returns the exit status.
int serve(const char *argv0, const std::string &mountpoint) {
  struct fuse_operations ops {};
  ops.getattr = vx_getattr;
  ops.readdir = vx_readdir;
  ops.open = vx_open;
  ops.read = vx_read;
  ops.init = vx_init;

  struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, argv0);
  fuse_opt_add_arg(&args, "-o");
  fuse_opt_add_arg(&args, "ro,fsname=vxfuse_eio,subtype=vxfuse_eio");
  struct fuse *f = fuse_new(&args, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&args);
  if (!f) return 1;
  int status = 1;
  if (fuse_set_signal_handlers(fuse_get_session(f)) == 0) {
    if (fuse_mount(f, mountpoint.c_str()) == 0) {
      // Unmounted (0) and stopped by a signal (its number) are both clean ends.
      status = fuse_loop(f) < 0 ? 1 : 0;
      fuse_unmount(f);
    }
    fuse_remove_signal_handlers(fuse_get_session(f));
  }
  fuse_destroy(f);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    usage();
    return 2;
  }
  if (!open_served(o)) return 1;
  return serve(argv[0], o.mountpoint);
}
