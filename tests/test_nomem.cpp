// Memory refused at every point of a run: the n-th allocation fails (a z_alloc
// block, an operator new (nomem_new.cpp), a thread's start), for every n, in every
// thread. A run
// either does its work exactly or ends with status 2, a "No memory for" warning and
// nothing written: never status 0 with other bytes, never an abort.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "vxcontainer.h"
#include "vxtest.h"
#include "zband.h"
#include "zdrive.h"
#include "zhealth.h"
#include "zmem.h"
#include "zperem.h"
#include "zrun.h"

using namespace vxtest;

namespace {

enum Mode { CODE, DECODE, TEST, REFRESH };
// Where the input comes from: a file read at any offset, or a pipe, copied into a
// scratch file or, with no directory for one, read into memory whole.
enum Source { FILE_IN, PIPE_SCRATCH, PIPE_MEMORY };

// What the image given to a decode, test or refresh went through; every one
// restores exactly.
enum Damage {
  ROWS,     // rows 10..19 overwritten: every column corrected
  CUT,      // its last 20 rows cut off: decoded from a copy with zeros behind it
  SHIFTED,  // a byte inserted in row 50: decoded realigned
};

struct Case {
  const char *name;
  Mode mode;
  Source source;
  Damage damage;
};

const Case CASES[] = {
    {"code_file", CODE, FILE_IN, ROWS},
    {"code_pipe_scratch", CODE, PIPE_SCRATCH, ROWS},
    {"code_pipe_memory", CODE, PIPE_MEMORY, ROWS},
    {"decode_file", DECODE, FILE_IN, ROWS},
    {"decode_pipe_scratch", DECODE, PIPE_SCRATCH, ROWS},
    {"decode_pipe_memory", DECODE, PIPE_MEMORY, ROWS},
    {"decode_cut_file", DECODE, FILE_IN, CUT},
    {"decode_cut_pipe_memory", DECODE, PIPE_MEMORY, CUT},
    {"decode_shifted_file", DECODE, FILE_IN, SHIFTED},
    {"decode_shifted_pipe_memory", DECODE, PIPE_MEMORY, SHIFTED},
    {"test", TEST, FILE_IN, ROWS},
    {"test_shifted", TEST, FILE_IN, SHIFTED},
    {"refresh", REFRESH, FILE_IN, ROWS},
    {"refresh_cut", REFRESH, FILE_IN, CUT},
};

// The files of the campaign, made once: plain bytes, their image, and the image
// damaged in each way.
struct Fixture {
  Bytes plain, image, damaged[3];
};
const Fixture &fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.plain = random_bytes(100000, 29);
    TempDir d;
    write_file(d.file("p"), x.plain);
    if (run_vx("-c p p.vx", d.path()).status != 0) return x;
    x.image = read_file(d.file("p.vx"));
    const size_t depth = x.image.size() / ZGEOM_COLUMN;
    x.damaged[ROWS] = x.image;
    for (size_t j = 10 * depth; j < 20 * depth; ++j) x.damaged[ROWS][j] ^= 0x5A;
    x.damaged[CUT].assign(x.image.begin(), x.image.end() - static_cast<std::ptrdiff_t>(20 * depth));
    x.damaged[SHIFTED] = x.image;
    x.damaged[SHIFTED].insert(x.damaged[SHIFTED].begin() + static_cast<std::ptrdiff_t>(50 * depth + 7), 0x33);
    return x;
  }();
  return f;
}

struct Outcome_n {
  int status = -1;
  bool fired = false;  // the n-th allocation was reached
  z_ui64 counted = 0;  // allocations of the run
  std::string err;
  Bytes out;           // the output, or the image after a refresh
  bool out_exists = false;
  std::string left_over;  // files beyond the run's own, in its directory and the scratch directory
};

// Writes `bytes` into the write end of a pipe from a thread of its own, started
// before the seam is on; what the reader leaves unread is dropped when it closes.
class Pipe_feeder {
 public:
  explicit Pipe_feeder(const Bytes &bytes) : bytes(bytes) {
    if (pipe(fd) != 0) fd[0] = fd[1] = -1;
    writer = std::thread([this] {
      size_t at = 0;
      while (at < this->bytes.size()) {
        const ssize_t k = write(fd[1], this->bytes.data() + at, this->bytes.size() - at);
        if (k <= 0) break;
        at += static_cast<size_t>(k);
      }
      close(fd[1]);
    });
  }
  std::string name() const { return "/dev/fd/" + std::to_string(fd[0]); }
  ~Pipe_feeder() {
    close(fd[0]);
    writer.join();
  }

 private:
  const Bytes &bytes;
  int fd[2];
  std::thread writer;
};

// One run of the case with the n-th allocation refused (none for n = 0).
Outcome_n run_refused(const Case &c, z_ui64 n) {
  const Fixture &fx = fixture();
  TempDir d;
  const std::string scratch = d.file("tmp");
  mkdir(scratch.c_str(), 0700);
  setenv("TMPDIR", c.source == PIPE_MEMORY ? "/nonexistent" : scratch.c_str(), 1);
  const Bytes &input = c.mode == CODE ? fx.plain : fx.damaged[c.damage];
  const std::string in = d.file("in"), out = d.file("out");
  if (c.source == FILE_IN) write_file(in, input);
  Outcome_n r;
  {
    std::unique_ptr<Pipe_feeder> feeder;
    if (c.source != FILE_IN) feeder.reset(new Pipe_feeder(input));
    const std::string name = feeder ? feeder->name() : in;
    Z_perem z;
    z.set_threads(4);
    z.set_progress(nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    zmem_fail_nth(n);
    Zrun run;
    if (c.mode == TEST || c.mode == REFRESH)
      run = zhealth_run(z, name.c_str(), c.mode == REFRESH ? name.c_str() : nullptr);
    else
      run = zdrive_fcode(z, name.c_str(), out.c_str(), c.mode == DECODE ? 1 : 0);
    r.counted = zmem_counted();
    r.fired = n > 0 && r.counted >= n;
    zmem_fail_nth(0);
    r.status = zrun_status(run);
    testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
  }
  const std::string result = c.mode == REFRESH ? in : out;
  r.out_exists = file_exists(result);
  if (r.out_exists) r.out = read_file(result);
  for (const std::string &e : entries(scratch)) r.left_over += "tmp/" + e + " ";
  for (const std::string &e : entries(d.path()))
    if (e != "tmp" && e != "in" && e != "out") r.left_over += e + " ";
  unsetenv("TMPDIR");
  return r;
}

// The counts of a campaign over one case.
struct Tally {
  unsigned exact = 0, refused = 0, other_bytes = 0, wrong = 0;
};

class Nomem : public testing::TestWithParam<Case> {};

TEST_P(Nomem, EveryAllocationRefusedInTurn) {
  const Case &c = GetParam();
  ASSERT_FALSE(fixture().image.empty());
  signal(SIGPIPE, SIG_IGN);
  zband_set_width(64);  // a dozen bands
  const Outcome_n ref = run_refused(c, 0);
  const int want = c.mode == TEST ? ZRUN_DAMAGED : ZRUN_OK;
  ASSERT_EQ(ref.status, want) << ref.err;
  const Bytes &expect = c.mode == CODE ? fixture().image : c.mode == DECODE ? fixture().plain : ref.out;
  if (c.mode == CODE || c.mode == DECODE) {
    ASSERT_TRUE(ref.out == expect) << ref.err;
  }
  if (c.mode == REFRESH) {
    ASSERT_TRUE(ref.out == fixture().image) << ref.err;
  }
  Tally t;
  // Every allocation of the run in turn; in the default run the first ones, and
  // then ever fewer (a sixteenth of those before).
  // A long campaign may be cut into shards run side by side (VX_NOMEM_SHARD=i/k:
  // the n of i + 1, i + 1 + k, ...).
  z_ui64 shard = 0, shards = 1;
  if (const char *e = std::getenv("VX_NOMEM_SHARD")) {
    if (std::sscanf(e, "%llu/%llu", reinterpret_cast<unsigned long long *>(&shard),
                    reinterpret_cast<unsigned long long *>(&shards)) != 2 || shards == 0 || shard >= shards)
      shard = 0, shards = 1;
  }
  z_ui64 n = 1 + shard, total = 0;
  for (;; n += full_length() ? shards : 1 + n / 16) {
    const Outcome_n r = run_refused(c, n);
    if (!r.fired) {
      total = r.counted;
      EXPECT_EQ(r.status, want);
      break;
    }
    const bool same = c.mode == TEST ? true : r.out == expect;
    if (r.status == want && same) {
      ++t.exact;
    } else if (r.status == ZRUN_WARNING) {
      ++t.refused;
      EXPECT_NE(r.err.find("No memory for "), std::string::npos) << c.name << " n=" << n << ": " << r.err;
      if (c.mode == REFRESH)
        EXPECT_TRUE(r.out == fixture().damaged[c.damage]) << c.name << " n=" << n << ": the image changed";
      else
        EXPECT_FALSE(r.out_exists) << c.name << " n=" << n << ": an output was written: " << r.err;
    } else {
      ++(r.status == ZRUN_OK ? t.other_bytes : t.wrong);
      ADD_FAILURE() << c.name << " n=" << n << ": status " << r.status << (same ? "" : " with other bytes") << ": "
                    << r.err;
    }
    EXPECT_EQ(r.left_over, "") << c.name << " n=" << n << ": files left behind: " << r.err;
    if (HasFailure() && !full_length()) break;
  }
  zband_set_width(0);
  std::printf("%s: %llu allocations; runs exact %u, status 2 %u, status 0 with other bytes %u, other %u\n", c.name,
              static_cast<unsigned long long>(total), t.exact, t.refused, t.other_bytes, t.wrong);
}

INSTANTIATE_TEST_SUITE_P(Paths, Nomem, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
