// A file on failing media for tests: vxfuse_eio (tests/fuse) mounted in a
// scratch directory, serving a backing file whose reads fail with EIO in chosen
// byte ranges. A test target opts in with vx_use_fuse(target) in CMake, which
// defines VXFUSE_BINARY; without libfuse3 it defines VXFUSE_MISSING instead.
//
//   vxfuse::EioMount m(backing, {{4096, 512}});
//   if (!m.ok()) GTEST_SKIP() << m.why();
//   ... read m.path() ...
//
// The served file is m.path() = <mount point>/<base name of the backing file>.
// Its reads reach the file system as the program made them (direct_io), cut
// only at the kernel's request size (about 1 MiB), so a read of good bytes next
// to a failing range succeeds, and a large read that runs into one returns the
// requests before it (a short count) or fails with EIO when the first one does.
#ifndef VXFUSE_H
#define VXFUSE_H

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vxfuse {

struct Range {
  std::uint64_t off;
  std::uint64_t len;
};

// One read request as the file system got it; result is the bytes given or -errno.
struct Read {
  std::uint64_t off;
  std::uint64_t size;
  long long result;
};

// Whether path is a mount point now (as /proc/self/mounts lists it).
inline bool mounted(const std::string &path) {
  std::ifstream f("/proc/self/mounts");
  std::string dev, where, rest;
  while (f >> dev >> where && std::getline(f, rest))
    if (where == path) return true;
  return false;
}

inline std::string read_text(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Mounts on construction, unmounts and removes its directory on destruction.
// The server is bound to the thread that made the mount: should the test
// process die, it gets SIGTERM and unmounts itself.
class EioMount {
 public:
  // seek_ms: every read that does not follow the last one waits that long.
  explicit EioMount(const std::string &backing, const std::vector<Range> &failing = {},
                    std::optional<std::uint64_t> size = std::nullopt, unsigned seek_ms = 0) {
    start(backing, failing, size, seek_ms);
  }
  ~EioMount() { stop(); }
  EioMount(const EioMount &) = delete;
  EioMount &operator=(const EioMount &) = delete;

  bool ok() const { return ok_; }
  const std::string &why() const { return why_; }
  const std::string &path() const { return path_; }
  const std::string &mountpoint() const { return mnt_; }
  pid_t server() const { return pid_; }  // the vxfuse_eio process, -1 when none

  // The read requests served so far (since clear_reads()), in order.
  std::vector<Read> reads() const {
    std::vector<Read> v;
    std::ifstream f(log_);
    Read r{};
    while (f >> r.off >> r.size >> r.result) v.push_back(r);
    return v;
  }
  void clear_reads() const {
    if (truncate(log_.c_str(), 0) != 0) {
    }
  }

 private:
  static constexpr int kWaitSeconds = 30;  // a bound on waiting, never a test result

  void start(const std::string &backing, const std::vector<Range> &failing, std::optional<std::uint64_t> size,
             unsigned seek_ms) {
#ifndef VXFUSE_BINARY
    (void)backing;
    (void)failing;
    (void)size;
    (void)seek_ms;
#ifdef VXFUSE_MISSING
    why_ = VXFUSE_MISSING;
#else
    why_ = "the test was built without vx_use_fuse(): no vxfuse_eio";
#endif
#else
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    char tmpl[] = "/tmp/vxfuse.XXXXXX";
    if (!mkdtemp(tmpl)) {
      why_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    dir_ = tmpl;
    mnt_ = dir_ + "/mnt";
    log_ = dir_ + "/reads.log";
    err_ = dir_ + "/server.err";
    if (mkdir(mnt_.c_str(), 0755) != 0) {
      why_ = "mkdir " + mnt_ + ": " + std::strerror(errno);
      return;
    }
    std::vector<std::string> args = {VXFUSE_BINARY, backing, mnt_, "--log", log_};
    for (const Range &r : failing) {
      args.push_back("--fail");
      args.push_back(std::to_string(r.off) + ":" + std::to_string(r.len));
    }
    if (size) {
      args.push_back("--size");
      args.push_back(std::to_string(*size));
    }
    if (seek_ms) {
      args.push_back("--seek-ms");
      args.push_back(std::to_string(seek_ms));
    }
    path_ = mnt_ + "/" + base_name(backing);
    if (spawn(args)) wait_until_served();
#endif
  }

  static std::string base_name(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  }

  bool spawn(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
      why_ = std::string("fork: ") + std::strerror(errno);
      return false;
    }
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      int in = open("/dev/null", O_RDONLY);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in >= 0) dup2(in, 0);
      if (err >= 0) {
        dup2(err, 1);
        dup2(err, 2);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    return true;
  }

  // Waits for the served file to show under the mount point, or the server to end.
  void wait_until_served() {
    struct stat d {};
    stat(dir_.c_str(), &d);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = "vxfuse_eio ended (" + describe(st) + ") without serving: " + read_text(err_);
        while (!why_.empty() && why_.back() == '\n') why_.pop_back();
        return;
      }
      struct stat f {};
      if (stat(path_.c_str(), &f) == 0 && f.st_dev != d.st_dev) {
        ok_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    why_ = path_ + " was not served after " + std::to_string(kWaitSeconds) + " s";
  }

  static std::string describe(int st) {
    if (WIFEXITED(st)) return "status " + std::to_string(WEXITSTATUS(st));
    if (WIFSIGNALED(st)) return "signal " + std::to_string(WTERMSIG(st));
    return "?";
  }

  // Stops the server (it unmounts on SIGTERM); unmounts by force whatever is left.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!reaped_within(kWaitSeconds)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
    if (!mnt_.empty() && mounted(mnt_)) unmount_left();
    if (dir_.empty()) return;
    for (const std::string &f : {log_, err_}) std::remove(f.c_str());
    rmdir(mnt_.c_str());
    rmdir(dir_.c_str());
  }

  bool reaped_within(int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // A server that died leaves its mount behind ("Transport endpoint is not connected").
  void unmount_left() const {
    if (umount2(mnt_.c_str(), MNT_DETACH) == 0) return;
    const std::string cmd = "fusermount3 -u -z '" + mnt_ + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
    }
  }

  bool ok_ = false;
  std::string why_;
  std::string dir_, mnt_, path_, log_, err_;
  pid_t pid_ = -1;
};

}  // namespace vxfuse

#endif
