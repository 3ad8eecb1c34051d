// Helpers shared by the tests: scratch directories, files, and running the real vx.
#ifndef VXTEST_H
#define VXTEST_H

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vxtest {

typedef std::vector<unsigned char> Bytes;

// Long campaigns run at full length when the test binary is given --long, or
// VX_TEST_LONG=1 in its environment (the tests of `ctest -C long -L long` have
// both; the environment serves the campaigns whose cases are registered before
// main); otherwise they take a seeded sample of the same trials, so that a
// default run stays quick and a failing trial of the full run is the same trial
// in either.
inline bool &full_length() {
  static bool on = [] {
    const char *e = std::getenv("VX_TEST_LONG");
    return e && std::strcmp(e, "1") == 0;
  }();
  return on;
}
// Whether trial t of a campaign runs: every one at full length, otherwise every
// `stride`-th.
inline bool in_sample(unsigned t, unsigned stride) { return full_length() || t % stride == 0; }

// A fast generator for large test files; the same seed gives the same bytes.
struct Xorshift {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  void fill(std::vector<unsigned char> &b) {
    for (size_t i = 0; i + 8 <= b.size(); i += 8) {
      std::uint64_t v = next();
      std::memcpy(&b[i], &v, 8);
    }
    for (size_t i = b.size() / 8 * 8; i < b.size(); ++i) b[i] = static_cast<unsigned char>(next());
  }
};

// A file of `len` bytes that are all zero and take no disk (a hole).
inline bool make_sparse(const std::string &path, unsigned long long len) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, static_cast<off_t>(len)) == 0;
  close(fd);
  return ok;
}

// Free bytes of the file system that holds dir.
inline unsigned long long free_bytes(const std::string &dir) {
  struct statvfs vfs;
  if (statvfs(dir.c_str(), &vfs) != 0) return 0;
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
}

// A word that the shell takes as it stands, whatever it holds.
inline std::string shell_quoted(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A fresh directory under /tmp (or `under`), removed with its contents when the object goes.
// One that cannot be made fails the test there and then (the exception ends the
// test body): a test never works in, or removes, a directory it did not make.
class TempDir {
 public:
  explicit TempDir(const std::string &under = "/tmp") {
    std::vector<char> tmpl(under.begin(), under.end());
    const std::string tail = "/vxtest.XXXXXX";
    tmpl.insert(tmpl.end(), tail.begin(), tail.end());
    tmpl.push_back('\0');
    if (!mkdtemp(tmpl.data()))
      throw std::runtime_error("cannot make a directory under " + under + ": " + std::strerror(errno));
    path_ = tmpl.data();
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  ~TempDir() {
    // Modes a test took away come back first; nothing on another file system (a
    // mount left inside) is touched.
    const std::string q = shell_quoted(path_);
    std::string cmd = "chmod -R u+rwx " + q + " 2>/dev/null; rm -rf --one-file-system " + q;
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;  // as mkdtemp made it
};

inline Bytes read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::string &path) {
  const Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

inline bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

inline void write_file(const std::string &path, const Bytes &b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// What a command did. (Named Outcome: inside a TEST body "Run" is a member of testing::Test.)
// The names in a directory, "." and ".." left out.
inline std::set<std::string> entries(const std::string &dir) {
  std::set<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

inline size_t entries_in(const std::string &dir) { return entries(dir).size(); }

struct Outcome {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a shell command line, capturing both streams through files in dir.
inline Outcome run_shell(const std::string &cmdline, const std::string &dir) {
  Outcome r;
  std::string o = dir + "/.stdout", e = dir + "/.stderr";
  std::string cmd = "cd '" + dir + "' && " + cmdline + " >'" + o + "' 2>'" + e + "' </dev/null";
  int st = std::system(cmd.c_str());
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  Bytes ob = read_file(o), eb = read_file(e);
  r.out.assign(ob.begin(), ob.end());
  r.err.assign(eb.begin(), eb.end());
  std::remove(o.c_str());
  std::remove(e.c_str());
  return r;
}

// Whether the unprivileged user `nobody` can run the vx under test: not when it
// lies below a directory only its owner may enter (a clone in a mktemp directory).
inline bool nobody_can_run_vx() {
  static const bool can = [] {
    TempDir dir;
    return run_shell("runuser -u nobody -- test -x " + shell_quoted(VX_BINARY), dir.path()).status == 0;
  }();
  return can;
}

// A bash script run in dir after exporting the given variables; a pipeline fails
// when any of its commands does.
inline Outcome run_bash(const std::vector<std::pair<std::string, std::string>> &exports, const std::string &script,
                        const std::string &dir) {
  std::string env = "export";
  for (const auto &v : exports) env += " " + v.first + "=" + shell_quoted(v.second);
  return run_shell("bash -c " + shell_quoted(env + "; set -o pipefail; " + script), dir);
}

// The warning line that a failed file operation of vx writes to standard error,
// and the line of its reason behind it.
inline std::string fcode_warning(const std::string &mes, const std::string &file, const std::string &reason = "") {
  return "Warning: z_ui16 Z_perem::fcode(z_pchr f_in,z_pchr f_out,z_ui8 flg)\\" + mes + "\\" + file +
         "\\\\\\ Point=0 Str=0\n" + (reason.empty() ? "" : "Reason: " + reason + "\n");
}

// Runs the vx binary under test with the given (shell-quoted) arguments, in dir.
inline Outcome run_vx(const std::string &args, const std::string &dir) {
  return run_shell(std::string("'") + VX_BINARY + "' " + args, dir);
}

typedef Outcome Run;

// The last progress line of a run's standard output (the text after the last
// carriage return).
inline std::string last_line(const std::string &out) {
  const size_t p = out.rfind('\r');
  return p == std::string::npos ? out : out.substr(p + 1);
}

// Whether a run showed a warning containing `what`.
inline bool warned(const Outcome &r, const std::string &what) {
  return r.err.find("Warning: ") == 0 && r.err.find(what) != std::string::npos;
}

}  // namespace vxtest

#endif
