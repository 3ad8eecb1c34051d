#include "zband.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#include "zdigest.h"
#include "zalign.h"
#include "zdrive_out.h"
#include "zfiller.h"
#include "zgeom.h"
#include "zhead.h"
#include "zmem.h"
#include "zmerge.h"
#include "zmiss.h"
#include "zperem_bulk.h"
#include "zplat.h"
#include "zrow.h"

namespace {
// 128 tiles of the bulk engine a band: work for every worker, 24 MiB of buffers.
const z_ui32 BAND_COLUMNS = 65536;
// A refresh holds a band's fresh rows beside the decode's buffers, and its coder has
// workers of its own: its bands are half as wide, so that it stays within the
// memory bound on any number of cores.
const z_ui32 REFRESH_COLUMNS = BAND_COLUMNS / 2;
// One band is coded while the next is read and the one before is written; each of
// the two buffers of a kind is then in use by one of them.
const z_ui32 IN_FLIGHT = 2;
// Plain bytes per read task and per write task of restored bytes, and image rows per
// read task.
const z_ui32 PLAIN_PIECE = 1u << 20;
const z_ui32 ROWS_PER_TASK = 16;
// The rows a band writes to an image are one task: the file system lets one writer
// at a time into a file, and 256 short writes that wait for it spin, which costs
// every worker more than it saves (half of the processor time of an encoding went
// to it). The restored bytes are few long writes and gain from going out in pieces.
const z_ui32 ROWS_PER_WRITE = ZGEOM_COLUMN;
const z_ui64 PAGE = 4096;
// Writeback of an image's rows goes out in pieces of at least this many bytes.
const z_ui64 HINT_PIECE = 1u << 20;
// What a failed read of the image is read again in: halves of it down to pages of
// 4 KiB (the sectors of most disks), and a page that fails in 512-byte sectors,
// while sectors can read where their page fails.
const z_ui64 SECTOR = 512;
// Pages that failed alone (readable pages around them) with every sector of them,
// before any sector of a failed page read: then re-reads below the page size stop
// for the run (a buffered read fails a whole page, whatever part of it is asked).
const unsigned SUBPAGE_STOP = 2;
// The pass over an input that charges for seeks reads pieces of this size, in order;
// inputs shorter than STAGE_FROM are read as they are.
const z_ui32 STAGE_PIECE = 8u << 20;
const z_ui64 STAGE_FROM = 4u << 20;
// Probes of the input: a read that jumps must cost this much, and this many times
// a read that follows the one before, for the input to charge for seeks.
const double SEEK_SECONDS = 0.002;
const double SEEK_RATIO = 8;
const z_ui32 PROBE = 4096;
// Blocks of a full segment: its plain length is a whole number of blocks.
const z_ui64 SEGMENT_BLOCKS = ZGEOM_MAX_PLAIN / ZGEOM_BLOCK;

z_ui32 width_limit = 0;
int staging = -1;  // test seam: -1 as the input charges, 0 never, 1 always

// The columns first .. last cut into bands of `width`.
struct Bands {
  z_ui32 first = 1, last = 0, width = 1;
  z_ui32 count() const { return last < first ? 0 : (last - first) / width + 1; }
  z_ui32 c0(z_ui32 k) const { return first + k * width; }
  z_ui32 columns(z_ui32 k) const { return last - c0(k) + 1 < width ? last - c0(k) + 1 : width; }
};

Bands bands_over(z_ui32 first, z_ui32 last) {
  Bands b;
  b.first = first;
  b.last = last;
  b.width = zband_plan(last >= first ? last - first + 1 : 0).width;
  return b;
}

// The two buffers of each kind: plain bytes (128 per column) and image rows (256
// rows of `width` bytes, the pitch of every band held in them).
class Ring {
 public:
  explicit Ring(z_ui32 w) : width(w) {}
  ~Ring() {
    if (plain) z_free(plain);
    if (rows) z_free(rows);
  }
  bool take_plain() { return (plain = alloc(ZGEOM_BLOCK)) != nullptr; }
  bool take_rows() { return (rows = alloc(ZGEOM_COLUMN)) != nullptr; }
  z_ui8 *plain_of(z_ui32 k) const { return plain + static_cast<std::size_t>(k % IN_FLIGHT) * ZGEOM_BLOCK * width; }
  z_ui8 *rows_of(z_ui32 k) const { return rows + static_cast<std::size_t>(k % IN_FLIGHT) * ZGEOM_COLUMN * width; }
  z_ui8 *row(z_ui32 k, z_ui32 j) const { return rows_of(k) + static_cast<std::size_t>(j) * width; }
  const z_ui32 width;

 private:
  z_ui8 *alloc(z_ui32 per_column) { return static_cast<z_ui8 *>(z_alloc(IN_FLIGHT * per_column * width, 1)); }
  z_ui8 *plain = nullptr;
  z_ui8 *rows = nullptr;
};

z_ui32 tasks_for(z_ui64 bytes, z_ui64 piece) { return static_cast<z_ui32>((bytes + piece - 1) / piece); }

// The plain bytes of band k of an image of `len` plain bytes: where they start in
// the image's plain bytes, and how many there are.
void plain_span(const Bands &b, z_ui32 k, z_ui64 len, z_ui64 &off, z_ui32 &n) {
  off = zgeom_plain_offset(b.c0(k));
  const z_ui64 want = static_cast<z_ui64>(ZGEOM_BLOCK) * b.columns(k);
  n = off >= len ? 0 : static_cast<z_ui32>(len - off < want ? len - off : want);
}

// What re-reads below the page size have shown in a run: a sector of a failed page
// that read (an unbuffered read, a device of 512-byte sectors) keeps them for the
// run; pages that failed alone in every sector, before any such sector, end them.
class Subpage {
 public:
  bool worth() const { return readable.load(std::memory_order_relaxed) || !ended.load(std::memory_order_relaxed); }
  void sector_read() { readable.store(true, std::memory_order_relaxed); }
  void page_lost_alone() {
    if (alone.fetch_add(1, std::memory_order_relaxed) + 1 >= SUBPAGE_STOP) ended.store(true, std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> readable{false}, ended{false};
  std::atomic<unsigned> alone{0};
};

// A failed piece [lo, hi) at buf, read again in halves cut at page boundaries: the
// pieces within one page that still fail are listed, in order.
template <typename Get>
void failed_pages(const Get &get, z_ui64 lo, z_ui64 hi, z_ui8 *buf, std::vector<std::pair<z_ui64, z_ui64>> &out) {
  if (lo / PAGE == (hi - 1) / PAGE) {
    out.emplace_back(lo, hi);
    return;
  }
  z_ui64 mid = (lo + (hi - lo) / 2) / PAGE * PAGE;
  if (mid <= lo) mid = (lo / PAGE + 1) * PAGE;
  if (!get(buf, lo, static_cast<z_ui32>(mid - lo))) failed_pages(get, lo, mid, buf, out);
  if (!get(buf + (mid - lo), mid, static_cast<z_ui32>(hi - mid))) failed_pages(get, mid, hi, buf + (mid - lo), out);
}

// Reads [lo, hi) through get(buf, off, n); what fails is read again in halves down
// to the page, a page that fails in 512-byte sectors while the run finds that worth
// it, and what still fails reads as zero and goes to lose(from, to): only what
// really fails is lost, after a few requests.
template <typename Get, typename Lose>
void read_salvaging(const Get &get, z_ui64 lo, z_ui64 hi, z_ui8 *buf, const Lose &lose, Subpage &subpage) {
  if (get(buf, lo, static_cast<z_ui32>(hi - lo))) return;
  std::vector<std::pair<z_ui64, z_ui64>> pages;
  failed_pages(get, lo, hi, buf, pages);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const z_ui64 a = pages[i].first, z = pages[i].second;
    z_ui8 *at = buf + (a - lo);
    if (z - a <= SECTOR || !subpage.worth()) {
      std::memset(at, 0, static_cast<std::size_t>(z - a));
      lose(a, z);
      continue;
    }
    bool any = false;
    for (z_ui64 p = a, next; p < z; p = next) {
      next = std::min((p / SECTOR + 1) * SECTOR, z);
      if (get(at + (p - a), p, static_cast<z_ui32>(next - p))) {
        any = true;
        continue;
      }
      std::memset(at + (p - a), 0, static_cast<std::size_t>(next - p));
      lose(p, next);
    }
    if (any) {
      subpage.sector_read();
      continue;
    }
    // A whole page that failed with readable pieces on both sides.
    const bool alone = z - a == PAGE && a > lo && z < hi && (i == 0 || pages[i - 1].second < a) &&
                       (i + 1 == pages.size() || pages[i + 1].first > z);
    if (alone) subpage.page_lost_alone();
  }
}

// Where a decode reads the image from: the input itself, or, for an input that
// charges for every seek (a rotating disk, a file system that serves as one), a
// scratch copy that one pass from start to end made of it. The sectors that failed
// in that pass fail again in the copy, so that what is lost is what reading the
// input itself loses.
class Source {
 public:
  explicit Source(std::FILE *in) : in(in) {}
  ~Source() { zplat_scratch_close(scratch); }
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;

  // The pass, when the input of len bytes charges for seeks (or the test seam says
  // so); nothing when the copy cannot be made, and the input is read itself.
  void stage(z_ui64 len);
  bool read(void *buf, z_ui64 off, z_ui32 n) const {
    if (touches_bad(off, off + n)) return false;
    return zplat_read_at(scratch.f ? scratch.f : in, buf, off, n);
  }
  // What re-reads of the input below the page size have shown so far.
  Subpage &subpages() const { return subpage; }

 private:
  bool touches_bad(z_ui64 from, z_ui64 to) const {
    auto it = std::upper_bound(bad.begin(), bad.end(), std::make_pair(from, ~z_ui64{0}));
    if (it != bad.begin() && (it - 1)->second > from) return true;
    return it != bad.end() && it->first < to;
  }
  std::FILE *in;
  Zplat_scratch scratch;
  mutable Subpage subpage;
  std::vector<std::pair<z_ui64, z_ui64>> bad;  // sorted, as the pass met them
};

// Whether reads of the input that jump cost far more than a read that follows the
// one before (a rotating disk, a file system that serves as one): three probes
// across it against one that follows the last. Only the time of the run depends on
// the answer, never its result.
bool charges_seeks(std::FILE *in, z_ui64 len) {
  z_ui8 buf[PROBE];
  typedef std::chrono::steady_clock Clock;
  const z_ui64 at[] = {len / 2 / PROBE * PROBE, len / 4 / PROBE * PROBE, len / 4 * 3 / PROBE * PROBE};
  const Clock::time_point t0 = Clock::now();
  for (z_ui64 a : at)
    if (!zplat_read_at(in, buf, a, PROBE)) return false;
  const Clock::time_point t1 = Clock::now();
  if (!zplat_read_at(in, buf, at[2] + PROBE, PROBE)) return false;
  const double jump = std::chrono::duration<double>(t1 - t0).count() / 3;
  const double follow = std::chrono::duration<double>(Clock::now() - t1).count();
  return jump >= SEEK_SECONDS && jump >= SEEK_RATIO * follow;
}

void Source::stage(z_ui64 len) {
  if (staging == 0 || len < STAGE_FROM || len < 4 * PROBE) return;
  if (staging < 0 && !charges_seeks(in, len)) return;
  std::vector<z_ui8> buf(STAGE_PIECE);
  if (!zplat_scratch_open(scratch)) return;
  auto get = [&](void *b, z_ui64 off, z_ui32 n) { return zplat_read_at(in, b, off, n); };
  auto lose = [&](z_ui64 from, z_ui64 to) { bad.emplace_back(from, to); };
  for (z_ui64 off = 0; off < len; off += STAGE_PIECE) {
    const z_ui32 n = static_cast<z_ui32>(len - off < STAGE_PIECE ? len - off : STAGE_PIECE);
    read_salvaging(get, off, off + n, buf.data(), lose, subpage);
    if (zplat_write_at(scratch.f, buf.data(), off, n)) continue;
    // No room for the copy: the input is read as it is.
    zplat_scratch_close(scratch);
    bad.clear();
    return;
  }
}

// Several copies of one image read together, as one (at the end of this file).
class Pool;
void pool_read(const Pool &pool, z_ui64 off, z_ui32 n, z_ui8 *buf);
void pool_band_row(const Pool &pool, z_ui32 k, z_ui32 j, z_ui32 c0, z_ui32 W, z_ui8 *row);
Z_missing pool_band_missing(const Pool &pool, z_ui32 k);

// Reads of one image of the input, in whole 512-byte sectors: a sector that cannot
// be read is missing, whichever read meets it first, so what is lost does not
// depend on how the reads are cut. The sectors that fail read as zero and are
// recorded. Offsets are the image's own, from `base` in the input on.
class Image_reader {
 public:
  // align: the image's realignment, or null: then its bytes are where they lie.
  // pool: the copies of the image read together, in place of the input (Pool).
  Image_reader(const Source &src, z_ui64 base, z_ui64 size, Z_missing &missing, const Zalign *align = nullptr,
               const Pool *pool = nullptr)
      : src(src), base(base), size(size), missing(missing), align(align), pool(pool) {}
  // Reads from `bytes`, the image's bytes as received, read whole before.
  void hold(const z_ui8 *bytes) { held = bytes; }

  // n bytes of the image at off into buf; what lies beyond the bytes received
  // reads as zero, and so does what its realignment found gone.
  void read(z_ui64 off, z_ui32 n, z_ui8 *buf) const {
    if (pool) {
      pool_read(*pool, off, n, buf);
      return;
    }
    if (!align) {
      read_received(off, n, buf, 0);
      return;
    }
    align->read(off, n, buf, [&](z_ui64 r, z_ui32 m, z_ui8 *b, long long delta) { read_received(r, m, b, delta); });
  }

 private:
  // n bytes received at off, the image's own bytes at off - delta: what cannot be
  // read is missing at the image's offsets.
  void read_received(z_ui64 off, z_ui32 n, z_ui8 *buf, long long delta) const {
    const z_ui32 have = off >= size ? 0 : static_cast<z_ui32>(size - off < n ? size - off : n);
    std::memset(buf + have, 0, n - have);
    if (have == 0) return;
    if (held) {
      std::memcpy(buf, held + off, have);
      return;
    }
    const z_ui64 lo = off / SECTOR * SECTOR, end = off + have;
    const z_ui64 hi = (end + SECTOR - 1) / SECTOR * SECTOR < size ? (end + SECTOR - 1) / SECTOR * SECTOR : size;
    if (lo == off && hi == end) {
      read_sectors(lo, hi, buf, delta);
      return;
    }
    z_ui8 *whole = static_cast<z_ui8 *>(zpool_thread_block(ZPOOL_BLOCK_READ, static_cast<std::size_t>(hi - lo)));
    read_sectors(lo, hi, whole, delta);
    std::memcpy(buf, whole + (off - lo), have);
  }
  void read_sectors(z_ui64 lo, z_ui64 hi, z_ui8 *buf, long long delta) const {
    read_salvaging([&](void *b, z_ui64 off, z_ui32 n) { return src.read(b, base + off, n); }, lo, hi, buf,
                   [&](z_ui64 from, z_ui64 to) {
                     const long long f = static_cast<long long>(from) - delta, t = static_cast<long long>(to) - delta;
                     if (t > 0) missing.add(f > 0 ? static_cast<z_ui64>(f) : 0, static_cast<z_ui64>(t));
                   }, src.subpages());
  }
  const Source &src;
  z_ui64 base, size;
  Z_missing &missing;
  const Zalign *align;
  const Pool *pool;
  const z_ui8 *held = nullptr;
};

// Segments up to this size are read whole in one request when they can be, and
// read from memory then: a row of many small images would otherwise cost a request
// for every row of each, in its header search and in its bands.
const z_ui64 HELD_MOST = 4u << 20;

// The `size` bytes from `base` on read whole into bytes, when they are few and the
// one request gets them all (otherwise they are read as ever, sector by sector
// where they fail).
bool held_bytes(const Source &src, z_ui64 base, z_ui64 size, std::vector<z_ui8> &bytes) {
  if (size > HELD_MOST || size == 0) return false;
  bytes.resize(static_cast<std::size_t>(size));
  if (src.read(bytes.data(), base, static_cast<z_ui32>(size))) return true;
  bytes.clear();
  return false;
}

// Column c of an image read at depth `depth`, for the few columns that a guessed
// length asks for beyond the image: what lies past the end reads as zero, as it
// does behind an image held in memory.
void gather_at(const Image_reader &image, z_ui32 depth, z_ui32 c, z_ui8 *col) {
  for (z_ui32 j = 0; j < ZGEOM_COLUMN; ++j) image.read(zgeom_offset(j, c, depth), 1, col + j);
}

// Writeback hints for an image written band by band, given off the writer's path
// (a task of their own beside it): each row's complete pages go out in pieces of at
// least HINT_PIECE, a share of the rows at each step, so that the disk gets long
// writes at the pace the rows are written instead of a short one in every row for
// every band. The page holding column 0 is written last; what is left of the rows
// goes with the final sync.
class Writeback {
 public:
  Writeback(z_ui64 base, z_ui32 depth, z_ui32 width)
      : base(base), depth(depth), period(static_cast<z_ui32>((HINT_PIECE + width - 1) / width)) {
    for (z_ui32 j = 0; j < ZGEOM_FILLER; ++j) hinted[j] = ((base + zgeom_offset(j, 0, depth)) / PAGE + 1) * PAGE;
  }
  // Step `step` of the run, every row written up to column c_end: the rows of its share.
  void step(Zplat_out &out, z_ui32 step, z_ui32 c_end) {
    for (z_ui32 j = step % period; j < ZGEOM_FILLER; j += period) {
      const z_ui64 end = (base + zgeom_offset(j, c_end, depth)) / PAGE * PAGE;
      if (end <= hinted[j]) continue;
      zplat_out_hint(out, hinted[j], end - hinted[j]);
      hinted[j] = end;
    }
  }

 private:
  z_ui64 base;
  z_ui32 depth, period;
  z_ui64 hinted[ZGEOM_FILLER];
};

// An image's rows written band by band in whole pages. A band's piece of a row
// starts and ends inside pages at the offsets the format fixes, and ext4 takes such
// writes about a third slower than writes of whole pages (a model of an encode's
// 2 GiB of rows: 1.4 s against 2.1 s, fsync included). So each piece goes out from
// where the row's last write ended to the last page boundary it reaches, in one
// request with the bytes held back before it, and the bytes past that boundary wait
// for the row's next piece, or for `flush`, which writes what every row holds.
// Without the room to hold bytes back, the pieces go out as they are.
class Row_pages {
 public:
  // `used`: whether any rows will be written at all.
  Row_pages(z_ui64 base, z_ui32 depth, bool used) : base(base), depth(depth) {
    if (used) held = static_cast<z_ui8 *>(z_alloc(ZGEOM_FILLER * PAGE, 1));
  }
  ~Row_pages() {
    if (held) z_free(held);
  }
  Row_pages(const Row_pages &) = delete;
  Row_pages &operator=(const Row_pages &) = delete;
  // Row j's n bytes from column c on, the row's pieces in order; false when a write
  // fails. Different rows may be written at once.
  bool write(Zplat_out &out, z_ui32 j, const z_ui8 *piece, z_ui32 c, z_ui32 n) {
    const z_ui64 off = base + zgeom_offset(j, c, depth);
    if (!held) return zplat_out_write_at(out, piece, off, n);
    z_ui8 *const mine = held_of(j);
    end[j] = off + n;
    const z_ui64 from = off - kept[j], to = end[j] / PAGE * PAGE;
    if (to <= from) {  // a narrow band: still inside the row's page
      std::memcpy(mine + kept[j], piece, n);
      kept[j] += n;
      return true;
    }
    const z_ui32 now = static_cast<z_ui32>(to - off);
    const bool ok = zplat_out_write_two_at(out, mine, kept[j], piece, now, from);
    std::memcpy(mine, piece + now, n - now);
    kept[j] = n - now;
    return ok;
  }
  // Once every piece is written, and before anything else writes into the rows.
  bool flush(Zplat_out &out) {
    bool ok = true;
    for (z_ui32 j = 0; j < ZGEOM_FILLER; ++j) {
      if (kept[j] > 0 && !zplat_out_write_at(out, held_of(j), end[j] - kept[j], kept[j])) ok = false;
      kept[j] = 0;
    }
    return ok;
  }

 private:
  z_ui8 *held_of(z_ui32 j) const { return held + static_cast<std::size_t>(j) * PAGE; }
  z_ui64 base;
  z_ui32 depth;
  z_ui8 *held = nullptr;           // PAGE bytes a row
  z_ui32 kept[ZGEOM_FILLER] = {};  // bytes held back, up to where the row's last piece ended
  z_ui64 end[ZGEOM_FILLER] = {};
};

// What a run of the pipeline learnt: whether every read and write went through.
struct Flow {
  std::atomic<bool> read_ok{true}, write_ok{true};
  bool ok() const { return read_ok && write_ok; }
};

// A thread of its own for one job at a time beside the workers. The kernel adds the
// pages of a file fastest from one processor: the writes of an image's rows as a
// task of whichever worker is free move from processor to processor band by band,
// and go about a quarter slower into tmpfs.
class Job_thread {
 public:
  // False when no thread could be had: the jobs are then the workers' tasks.
  bool start() { return zpool_start(thread, [this] { loop(); }); }
  ~Job_thread() {
    if (!thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lk(mu);
      stopping = true;
    }
    cv.notify_all();
    thread.join();
  }
  void run(std::function<void()> f) {
    std::lock_guard<std::mutex> lk(mu);
    job = std::move(f);
    cv.notify_all();
  }
  // Waits for the job; what it threw is thrown here.
  void wait() {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return !job; });
    std::exception_ptr thrown = failure;
    failure = nullptr;
    lk.unlock();
    if (thrown) std::rethrow_exception(thrown);
  }
  // Waits for the job, whatever it threw: for a caller that is leaving anyway.
  void settle() {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return !job; });
    failure = nullptr;
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return stopping || job; });
      if (!job) {
        zpool_release_thread();
        return;
      }
      lk.unlock();
      std::exception_ptr thrown;
      try {
        job();
      } catch (...) {
        thrown = std::current_exception();
      }
      lk.lock();
      failure = thrown;
      job = nullptr;
      cv.notify_all();
    }
  }
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> job;
  std::exception_ptr failure;  // what the last job threw
  bool stopping = false;
};

// The writer of an image's rows while it is coded: a thread of its own, with a
// processor of its own (one worker fewer), so that its writes need not wait for a
// worker to finish; none when there are only a worker or two.
struct Rows_writer {
  explicit Rows_writer(Z_perem &z) : z(z), workers(z.get_threads()) {
    live = workers > 2 && thread.start();
    if (live) z.set_threads(workers - 1);
  }
  ~Rows_writer() {
    if (live) z.set_threads(workers);
  }
  Rows_writer(const Rows_writer &) = delete;
  Rows_writer &operator=(const Rows_writer &) = delete;
  Z_perem &z;
  const unsigned workers;
  Job_thread thread;
  bool live = false;
};

// Runs the pipeline over nb bands: band 0 read alone, then each step handles band
// k (`handle`, which runs the side tasks it is given on the workers) while band
// k + 1 is read and band k - 1 written. reads(k) and writes(k) give the number of
// tasks of band k, read(k, i) and write(k, i) do one. With a writer, write task 0
// of each band is its job instead of a worker's.
template <typename Reads, typename Read, typename Writes, typename Write, typename Handle>
void pipeline(Z_perem &z, z_ui32 nb, const Flow &flow, Reads reads, Read read, Writes writes, Write write,
              Handle handle, Job_thread *writer = nullptr) {
  z.workers().run(0, Z_pool::Work(), Z_pool::Done(), reads(0), [&](unsigned, z_ui32 i) { read(0, i); });
  for (z_ui32 k = 0; k <= nb && flow.ok(); ++k) {
    const z_ui32 all = k > 0 ? writes(k - 1) : 0, own = writer && all > 0 ? 1 : 0, nw = all - own;
    const z_ui32 nr = reads(k + 1);
    // The job uses this frame: a band that throws leaves it only once the job is done.
    struct Settle {
      Job_thread *w;
      ~Settle() {
        if (w) w->settle();
      }
    } settle{nullptr};
    if (own) {
      writer->run([&] { write(k - 1, 0); });
      settle.w = writer;
    }
    const Z_pool::Work side = [&](unsigned, z_ui32 i) {
      if (i < nw)
        write(k - 1, own + i);
      else
        read(k + 1, i - nw);
    };
    if (k == nb)
      z.workers().run(0, Z_pool::Work(), Z_pool::Done(), nw + nr, side);
    else
      handle(k, nw + nr, side);
    if (Job_thread *w = settle.w) {
      settle.w = nullptr;
      w->wait();
    }
  }
}

// ---------------------------------------------------------------- encoding

// Bytes of the filler row written at a time.
const z_ui32 FILLER_PIECE = 1u << 20;

// The header column (rows 0..254) and the filler row of the image the coder has
// coded, which lies at `base` in out.
bool write_header_and_filler(Z_perem &coder, Zplat_out &out, z_ui64 base) {
  const z_ui32 depth = coder.get_depth();
  z_ui8 col[ZGEOM_COLUMN];
  coder.code_header(col);
  for (z_ui32 j = 0; j < ZGEOM_FILLER; ++j)
    if (!zplat_out_write_at(out, col + j, base + zgeom_offset(j, 0, depth), 1)) return false;
  std::vector<z_ui8> row(depth < FILLER_PIECE ? depth : FILLER_PIECE);
  for (z_ui32 c = 0; c < depth; c += FILLER_PIECE) {
    const z_ui32 n = depth - c < FILLER_PIECE ? depth - c : FILLER_PIECE;
    coder.code_filler(c, n, row.data());
    if (!zplat_out_write_at(out, row.data(), base + zgeom_offset(ZGEOM_FILLER, c, depth), n)) return false;
  }
  return true;
}

// Encodes the `len` plain bytes from `in_off` on as one image at `out_off`.
void code_image(Z_perem &z, const Ring &ring, std::FILE *in, z_ui64 in_off, z_ui64 len, Zplat_out &out,
                z_ui64 out_off, z_ui64 first_block, Flow &flow) {
  const z_ui32 depth = zgeom_depth(len);
  const z_ui32 blocks = zgeom_blocks(len);
  // Columns 1 .. depth - 1: the data blocks and the spare columns behind them.
  Bands b = bands_over(1, depth - 1);
  b.width = b.width < ring.width ? b.width : ring.width;
  Rows_writer writer(z);
  z.begin_code(len, first_block);
  Writeback hints(out_off, depth, b.width);
  Row_pages rows(out_off, depth, true);
  Z_digest digest;

  auto reads = [&](z_ui32 k) -> z_ui32 {
    if (k >= b.count()) return 0;
    z_ui64 off;
    z_ui32 n;
    plain_span(b, k, len, off, n);
    return tasks_for(n, PLAIN_PIECE);
  };
  auto read = [&](z_ui32 k, z_ui32 i) {
    z_ui64 off;
    z_ui32 n;
    plain_span(b, k, len, off, n);
    const z_ui32 from = i * PLAIN_PIECE, m = n - from < PLAIN_PIECE ? n - from : PLAIN_PIECE;
    if (!zplat_read_at(in, ring.plain_of(k) + from, in_off + off + from, m)) flow.read_ok = false;
  };
  // One more task beside the rows of band k: the hints for the bands before it.
  const z_ui32 row_tasks = ZGEOM_COLUMN / ROWS_PER_WRITE;
  auto writes = [&](z_ui32 k) -> z_ui32 { return k < b.count() ? row_tasks + 1 : 0; };
  auto write = [&](z_ui32 k, z_ui32 i) {
    const z_ui32 c0 = b.c0(k), W = b.columns(k);
    if (i == row_tasks) {
      hints.step(out, k, c0);
      return;
    }
    // The filler row goes out last, with the digest it carries.
    for (z_ui32 j = i * ROWS_PER_WRITE; j < (i + 1) * ROWS_PER_WRITE && j < ZGEOM_FILLER; ++j)
      if (!rows.write(out, j, ring.row(k, j), c0, W)) flow.write_ok = false;
  };
  auto handle = [&](z_ui32 k, z_ui32 nside, const Z_pool::Work &side) {
    const z_ui32 c0 = b.c0(k), W = b.columns(k);
    const z_ui32 data = c0 <= blocks ? (blocks - c0 + 1 < W ? blocks - c0 + 1 : W) : 0;
    // Spare columns are zero; only the last band of a short file has any.
    for (z_ui32 j = 0; data < W && j < ZGEOM_COLUMN; ++j) std::memset(ring.row(k, j) + data, 0, W - data);
    // One more task: the digest takes the band's plain bytes while they are coded.
    const Z_pool::Work and_digest = [&](unsigned w, z_ui32 i) {
      if (i < nside) {
        side(w, i);
        return;
      }
      z_ui64 off;
      z_ui32 n;
      plain_span(b, k, len, off, n);
      digest.update(ring.plain_of(k), n);
    };
    if (data > 0)
      z.code_band(ring.plain_of(k), Z_band{ring.rows_of(k), ring.width, c0, data}, nside + 1, and_digest);
    else
      z.workers().run(0, Z_pool::Work(), Z_pool::Done(), nside + 1, and_digest);
  };
  pipeline(z, b.count(), flow, reads, read, writes, write, handle, writer.live ? &writer.thread : nullptr);
  if (flow.ok() && !rows.flush(out)) flow.write_ok = false;
  // The header block and the filler row last: they carry the digest of all the
  // plain bytes.
  if (flow.ok()) {
    z.set_digest(digest.value());
    if (!write_header_and_filler(z, out, out_off)) flow.write_ok = false;
  }
}

// ---------------------------------------------------------------- decoding

// One image of the input to decode: where it lies, what its header block says, and
// what of it could not be had.
struct Segment {
  z_ui64 base = 0, size = 0;
  Zhead head;
  Z_missing missing;
  z_ui64 cut_off = 0;     // bytes of the image beyond the end of the input (in missing)
  z_ui64 padding = 0;     // bytes of the filler row and the spare columns that are not zero
  bool left_out = false;  // no image at all: bytes behind the last one
  Zalign align;           // where its bytes were shifted, and the image as it was
  z_ui64 gone = 0;        // bytes of it realignment found dropped or took as missing
  z_ui64 fresh_base = 0;  // where a fresh image of it goes: behind the fresh images before it
  z_ui64 first_block = 0;   // the run's number of its first data block
  z_ui64 stood_digest = 0;  // the digest of the reading that stood, once decoded
  const Pool *pool = nullptr;  // several copies of it read together, or none
};

// Bytes of the image's rows copied at a time into a fresh image, and columns of
// one coded afresh at a time.
const z_ui32 COPY_PIECE = 1u << 20;
const z_ui32 PATCH_COLUMNS = 4096;

bool finish_fresh(Z_perem &coder, Zplat_out &out, z_ui64 base, z_ui64 digest);

// The fresh image of a refresh. It begins only once the decode finds that the
// image read differs from the one coding gives, so that a clean image costs no
// more than a test: until then every band is, as read, its own fresh image, and
// what of the images went by is copied from the image read when it begins.
// What fails in it ends it and nothing else: the decode goes on, and says what
// it found.
class Fresh {
 public:
  Fresh(Zband_fresh *req, Z_perem &z, const Source &src, const std::vector<Segment> &segs, const Ring &rows)
      : req(req), z(z), src(src), segs(segs), rows(rows) {}
  // Whether it is being written: begun, and nothing of it failed.
  bool live() const { return begun && !failed(); }
  // Whether it can begin: not yet begun.
  bool can_begin() const { return !begun; }
  // Begins it while segment s is decoded, its columns before c gone by as read:
  // every segment before s copied and finished, and the coder set for s (s past
  // the last: all of them copied and finished).
  void begin(std::size_t s, z_ui32 c);
  // The rest of segment seg's fresh image, its data columns written.
  void finish(const Segment &seg) {
    if (live() && !finish_fresh(coder(), out(), seg.fresh_base, seg.stood_digest)) wrote_badly();
  }
  Zplat_out &out() { return *req->out; }
  Z_perem &coder() { return *req->coder; }
  const Ring &fresh_rows() const { return rows; }
  void wrote_badly() { write_failed = true; }
  void read_badly() { read_failed = true; }
  // What became of it, into req.
  void settle(const char *f_in);

 private:
  bool failed() const { return create_failed || write_failed || read_failed; }
  void copy_received(const Segment &seg, z_ui32 c1, z_ui32 c2);

  Zband_fresh *req;
  Z_perem &z;
  const Source &src;
  const std::vector<Segment> &segs;
  const Ring &rows;
  bool begun = false, create_failed = false;
  std::atomic<bool> write_failed{false}, read_failed{false};
};

// Where a decode puts what it restores: the plain bytes to an output, a fresh
// image of them (at the offsets of the image read), or nowhere, for a test; the
// digest sees them either way.
struct Sink {
  Zplat_out *plain = nullptr;
  bool positional = false;  // plain takes writes at any offset
  Fresh *fresh = nullptr;
};

// Bytes of the image that no codeword holds, or that are codewords of zeros, as the
// encoder writes them: the filler row (its records, or zeros in an image made
// before them) and the spare columns behind the last data block (zeros). The ones
// that differ now.
z_ui64 padding_damage(const Image_reader &image, const Zhead &head, z_ui32 blocks, const Z_missing &missing) {
  const z_ui32 depth = head.depth;
  std::vector<z_ui8> buf, want;
  const z_ui64 row = zgeom_offset(ZGEOM_FILLER, 0, depth);
  // Records of this length in the row: the image carries them.
  bool records = false;
  z_ui64 digest = head.digest;
  for (z_ui64 done = 0; done < depth && !records; done += PLAIN_PIECE) {
    const z_ui32 m = static_cast<z_ui32>(depth - done < PLAIN_PIECE ? depth - done : PLAIN_PIECE);
    buf.resize(m);
    image.read(row + done, m, buf.data());
    std::vector<Zfiller_record> found;
    zfiller_scan(buf.data(), m, done, found);
    for (const Zfiller_record &r : found)
      if (r.length == head.length && r.at == r.position) {
        records = true;
        if (digest == 0) digest = r.digest;
      }
  }
  z_ui64 bad = 0;
  auto count = [&](z_ui64 off, z_ui64 n, bool filler) {
    for (z_ui64 done = 0; done < n; done += PLAIN_PIECE) {
      const z_ui32 m = static_cast<z_ui32>(n - done < PLAIN_PIECE ? n - done : PLAIN_PIECE);
      buf.resize(m);
      want.assign(m, 0);
      image.read(off + done, m, buf.data());
      if (filler && records) zfiller_bytes(head.length, digest, static_cast<z_ui32>(done), m, want.data());
      // What could not be had is counted as missing, not as damage.
      for (z_ui32 i = 0; i < m; ++i) bad += buf[i] != want[i] && !missing.has(off + done + i);
    }
  };
  count(row, depth, true);
  if (blocks + 1 < depth)
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) count(zgeom_offset(j, blocks + 1, depth), depth - 1 - blocks, false);
  return bad;
}

// The rest of a fresh image once its data columns are written: the spare columns
// (zero), the header block and the filler row, which carry the digest of the
// restored bytes.
bool finish_fresh(Z_perem &coder, Zplat_out &out, z_ui64 base, z_ui64 digest) {
  const z_ui32 depth = coder.get_depth(), blocks = zgeom_blocks(coder.get_size());
  bool ok = true;
  if (blocks + 1 < depth) {
    const std::vector<z_ui8> zeros(depth - 1 - blocks, 0);
    for (z_ui32 j = 0; j < ZGEOM_FILLER && ok; ++j)
      ok = zplat_out_write_at(out, zeros.data(), base + zgeom_offset(j, blocks + 1, depth),
                              static_cast<z_ui32>(zeros.size()));
  }
  coder.set_digest(digest);
  return ok && write_header_and_filler(coder, out, base);
}

// Copies rows 0..254 of the columns c1 .. c2 of segment seg as they were read to
// the fresh image: the part of it that went by as its own fresh image. A read
// that fails now (it did not before) leaves the fresh image unfinished.
void Fresh::copy_received(const Segment &seg, z_ui32 c1, z_ui32 c2) {
  if (c2 < c1 || failed()) return;
  Z_missing lost;
  const Image_reader image(src, seg.base, seg.size, lost, seg.align.empty() ? nullptr : &seg.align);
  const z_ui32 depth = seg.head.depth, pieces = tasks_for(c2 - c1 + 1, COPY_PIECE);
  std::vector<std::vector<z_ui8>> bufs(z.workers().size());
  z.workers().run(0, Z_pool::Work(), Z_pool::Done(), ZGEOM_FILLER * pieces, [&](unsigned w, z_ui32 i) {
    const z_ui32 j = i / pieces, from = c1 + i % pieces * COPY_PIECE;
    const z_ui32 m = c2 - from + 1 < COPY_PIECE ? c2 - from + 1 : COPY_PIECE;
    const z_ui64 off = zgeom_offset(j, from, depth);
    if (seg.align.empty() && off + m > seg.size) {
      read_badly();
      return;
    }
    std::vector<z_ui8> &buf = bufs[w];
    buf.resize(m);
    image.read(off, m, buf.data());
    if (!zplat_out_write_at(out(), buf.data(), seg.fresh_base + off, m)) wrote_badly();
    zplat_out_hint(out(), seg.fresh_base + off, m);
  });
  if (!lost.empty()) read_badly();
}

void Fresh::begin(std::size_t s, z_ui32 c) {
  begun = true;
  if (!req->open()) {
    create_failed = true;
    return;
  }
  for (std::size_t t = 0; t <= s && t < segs.size(); ++t) {
    const Segment &seg = segs[t];
    if (seg.left_out || seg.head.guessed) continue;
    coder().begin_code(seg.head.length, seg.first_block);
    const z_ui32 blocks = zgeom_blocks(seg.head.length);
    const z_ui32 inside = blocks < seg.head.depth - 1 ? blocks : seg.head.depth - 1;
    copy_received(seg, 1, t < s ? inside : c - 1);
    if (t < s) finish(seg);
  }
}

void Fresh::settle(const char *f_in) {
  if (!begun) return;
  if (!failed()) {
    req->state = ZBAND_FRESH_WRITTEN;
    return;
  }
  req->state = ZBAND_FRESH_FAILED;
  if (create_failed) {
    req->failed_mes = "Can't create ";
    req->failed_file = req->name;
  } else if (write_failed) {
    req->failed_mes = "Can't write ";
    req->failed_file = req->name;
  } else {
    req->failed_mes = "Can't read ";
    req->failed_file = f_in;
  }
}

// Codes afresh the columns of a fresh image that the verdict puts in place when
// another reading stands than the one the fresh image was coded from: its kept
// bytes, or the data rows as received, as patch_plain puts them in the restored
// bytes. False when a write fails.
bool patch_fresh(const Image_reader &image, const Segment &seg, const Z_verdict &v, Z_perem &coder, Zplat_out &out) {
  const z_ui32 depth = seg.head.depth;
  std::vector<z_ui8> rows(static_cast<std::size_t>(ZGEOM_FILLER) * PATCH_COLUMNS), data, plain;
  z_ui32 first = 0, n = 0;
  bool ok = true;
  auto flush = [&]() {
    for (z_ui32 j = 0; j < ZGEOM_FILLER && ok && n > 0; ++j)
      ok = zplat_out_write_at(out, rows.data() + static_cast<std::size_t>(j) * PATCH_COLUMNS,
                              seg.fresh_base + zgeom_offset(j, first, depth), n);
    n = 0;
  };
  auto put = [&](z_ui32 c, const z_ui8 *bytes) {
    if (n > 0 && (c != first + n || n == PATCH_COLUMNS)) flush();
    if (n == 0) first = c;
    z_ui8 col[ZGEOM_COLUMN];
    coder.code_column(bytes, c, col);
    for (z_ui32 j = 0; j < ZGEOM_FILLER; ++j) rows[static_cast<std::size_t>(j) * PATCH_COLUMNS + n] = col[j];
    ++n;
  };
  v.patch([&](z_ui32 c, const z_ui8 *bytes, z_ui32) { put(c, bytes); },
          [&](z_ui32 c1, z_ui32 c2) {
            for (z_ui32 c = c1; c <= c2 && ok; c += PATCH_COLUMNS) {
              const z_ui32 w = c2 - c + 1 < PATCH_COLUMNS ? c2 - c + 1 : PATCH_COLUMNS;
              data.resize(static_cast<std::size_t>(ZGEOM_BLOCK) * w);
              plain.resize(ZGEOM_BLOCK);
              for (z_ui32 j = 0; j < ZGEOM_BLOCK; ++j) image.read(zgeom_offset(j, c, depth), w, data.data() + j * w);
              for (z_ui32 q = 0; q < w; ++q) {
                for (z_ui32 j = 0; j < ZGEOM_BLOCK; ++j) plain[j] = data[j * w + q];
                put(c + q, plain.data());
              }
            }
          });
  flush();
  return ok;
}

// Whether what the header search found of an image shows that it differs from
// the one coding gives, before any band of it is decoded: a header block
// corrected or rebuilt, bytes shifted, missing or cut off, bytes behind it, its
// padding.
bool differs_at_once(const Segment &s) {
  const z_ui64 whole = static_cast<z_ui64>(ZGEOM_COLUMN) * s.head.depth;
  return s.head.rc != 0 || !s.align.empty() || !s.missing.empty() || s.cut_off > 0 || s.size > whole ||
         s.padding > 0;
}

// Puts the bytes of the reading that stands in place of those of the reading that
// went out, in the restored bytes at `out_off` of an output that takes writes at
// any offset: kept bytes as they are, blocks the rules left as received from the
// image's data rows.
bool patch_plain(const Image_reader &image, z_ui32 depth, z_ui64 len, const Z_verdict &v, Zplat_out &out,
                 z_ui64 out_off) {
  bool ok = true;
  std::vector<z_ui8> rows, plain;
  v.patch(
      [&](z_ui32 c, const z_ui8 *bytes, z_ui32 n) {
        ok = ok && zplat_out_write_at(out, bytes, out_off + zgeom_plain_offset(c), n);
      },
      [&](z_ui32 c1, z_ui32 c2) {
        for (z_ui32 c = c1; c <= c2 && ok; c += BAND_COLUMNS) {
          const z_ui32 w = c2 - c + 1 < BAND_COLUMNS ? c2 - c + 1 : BAND_COLUMNS;
          rows.resize(static_cast<std::size_t>(ZGEOM_BLOCK) * w);
          plain.resize(rows.size());
          for (z_ui32 j = 0; j < ZGEOM_BLOCK; ++j) image.read(zgeom_offset(j, c, depth), w, rows.data() + j * w);
          for (z_ui32 q = 0; q < w; ++q)
            for (z_ui32 j = 0; j < ZGEOM_BLOCK; ++j) plain[q * ZGEOM_BLOCK + j] = rows[j * w + q];
          const z_ui64 n = std::min<z_ui64>(len - zgeom_plain_offset(c), static_cast<z_ui64>(ZGEOM_BLOCK) * w);
          ok = zplat_out_write_at(out, plain.data(), out_off + zgeom_plain_offset(c), static_cast<z_ui32>(n));
        }
      });
  return ok;
}

// Decodes one image into the sink, its restored bytes from `out_off` on.
void decode_image(Z_perem &z, const Ring &ring, const Source &in, std::size_t s, std::vector<Segment> &segs,
                  const Sink &sink, z_ui64 out_off, z_ui64 first_block, Flow &flow) {
  Segment &seg = segs[s];
  Image_reader image(in, seg.base, seg.size, seg.missing, seg.align.empty() ? nullptr : &seg.align, seg.pool);
  std::vector<z_ui8> held;
  if (!seg.pool && held_bytes(in, seg.base, seg.size, held)) image.hold(held.data());
  z.use_header(seg.head, first_block);
  if (seg.cut_off && seg.align.empty()) z.cut_at(seg.size);
  if (!seg.align.empty()) z.gone_at(seg.align.rows_gone(seg.head.depth));
  const z_ui32 depth = z.get_depth();
  const z_ui64 L = z.get_size();
  const z_ui32 blocks = zgeom_blocks(L);
  const z_ui32 inside = z.inside_columns();
  Bands b = bands_over(1, inside);
  b.width = b.width < ring.width ? b.width : ring.width;
  z.begin_decode();
  seg.first_block = first_block;
  // A fresh image only of a length that is known: otherwise nothing of it is kept.
  // It begins here when the image already shows damage, else with the first band
  // that is not its codewords as received, or at the end of the decode.
  Fresh *const fresh = sink.fresh && !seg.head.guessed ? sink.fresh : nullptr;
  if (fresh) {
    seg.padding = padding_damage(image, seg.head, blocks, seg.missing);
    if (fresh->live())
      fresh->coder().begin_code(L, first_block);
    else if (fresh->can_begin() && differs_at_once(seg))
      fresh->begin(s, 1);
  }
  // Whether band k's fresh rows are coded, in its place in the ring.
  bool coded[IN_FLIGHT] = {};
  Writeback hints(seg.fresh_base, depth, b.width);
  Row_pages rows(seg.fresh_base, depth, fresh != nullptr);

  // Rows 0..254 of band k; the filler row plays no part in decoding.
  // Rows held in memory are one task.
  const z_ui32 row_reads = held.empty() ? ZGEOM_COLUMN / ROWS_PER_TASK : 1;
  const z_ui32 rows_per_read = ZGEOM_COLUMN / row_reads;
  auto reads = [&](z_ui32 k) -> z_ui32 { return k < b.count() ? row_reads : 0; };
  auto read = [&](z_ui32 k, z_ui32 i) {
    const z_ui32 c0 = b.c0(k), W = b.columns(k);
    for (z_ui32 j = i * rows_per_read; j < (i + 1) * rows_per_read && j < ZGEOM_CODE; ++j)
      if (seg.pool)
        pool_band_row(*seg.pool, k, j, c0, W, ring.row(k, j));
      else
        image.read(zgeom_offset(j, c0, depth), W, ring.row(k, j));
  };
  // The restored bytes go out in order: in pieces at their offsets, or in one piece
  // to an output that only takes them in order. The rows of a fresh image of them
  // go out at the offsets of the rows read. One more task gives them to the digests
  // of the image's readings.
  auto pieces = [&](z_ui32 k) -> z_ui32 {
    if (!sink.plain) return 0;
    z_ui64 off;
    z_ui32 n;
    plain_span(b, k, L, off, n);
    return sink.positional ? tasks_for(n, PLAIN_PIECE) : (n > 0 ? 1 : 0);
  };
  // The fresh rows of band k, and one task for the hints of the bands before it.
  const z_ui32 fresh_row_tasks = ZGEOM_COLUMN / ROWS_PER_WRITE;
  auto row_tasks = [&](z_ui32 k) -> z_ui32 { return coded[k % IN_FLIGHT] ? fresh_row_tasks + 1 : 0; };
  auto writes = [&](z_ui32 k) -> z_ui32 { return k < b.count() ? pieces(k) + row_tasks(k) + 1 : 0; };
  auto write_rows = [&](z_ui32 k, z_ui32 i) {
    const z_ui32 c0 = b.c0(k), W = b.columns(k);
    if (i == fresh_row_tasks) {
      if (fresh->live()) hints.step(fresh->out(), k, c0);
      return;
    }
    for (z_ui32 j = i * ROWS_PER_WRITE; j < (i + 1) * ROWS_PER_WRITE && j < ZGEOM_FILLER && fresh->live(); ++j) {
      if (!rows.write(fresh->out(), j, fresh->fresh_rows().row(k, j), c0, W)) fresh->wrote_badly();
    }
  };
  auto write = [&](z_ui32 k, z_ui32 i) {
    z_ui64 off;
    z_ui32 n;
    plain_span(b, k, L, off, n);
    const z_ui32 np = pieces(k);
    if (i == np + row_tasks(k)) {
      z.digest_band(ring.plain_of(k), n);
      return;
    }
    if (i >= np) {
      write_rows(k, i - np);
      return;
    }
    bool ok;
    if (sink.positional) {
      const z_ui32 from = i * PLAIN_PIECE, m = n - from < PLAIN_PIECE ? n - from : PLAIN_PIECE;
      ok = zplat_out_write_at(*sink.plain, ring.plain_of(k) + from, out_off + off + from, m);
      // Writeback of this piece starts now, so that the final sync has little left.
      zplat_out_hint(*sink.plain, out_off + off + from, m);
    } else {
      ok = zplat_out_write(*sink.plain, ring.plain_of(k), n);
    }
    if (!ok) flow.write_ok = false;
  };
  auto handle = [&](z_ui32 k, z_ui32 nside, const Z_pool::Work &side) {
    // The reads of the next band record what they miss while this one decodes.
    const Z_missing seen = seg.pool ? pool_band_missing(*seg.pool, k) : seg.missing;
    z.decode_band(Z_band{ring.rows_of(k), ring.width, b.c0(k), b.columns(k)}, ring.plain_of(k), &seen, nside, side);
    if (fresh && fresh->can_begin() && !z.band_as_received()) fresh->begin(s, b.c0(k));
    coded[k % IN_FLIGHT] = fresh && fresh->live();
    if (coded[k % IN_FLIGHT])
      fresh->coder().code_band(ring.plain_of(k), Z_band{fresh->fresh_rows().rows_of(k), fresh->fresh_rows().width,
                                                        b.c0(k), b.columns(k)});
  };
  pipeline(z, b.count(), flow, reads, read, writes, write, handle);
  if (fresh && fresh->live() && !rows.flush(fresh->out())) fresh->wrote_badly();
  // Columns that a guessed length asks for beyond the image, one by one.
  for (z_ui32 c = inside + 1; c <= blocks && flow.ok(); ++c) {
    z_ui8 col[ZGEOM_COLUMN], plain[ZGEOM_BLOCK];
    gather_at(image, depth, c, col);
    z.decode_gathered(col, c, plain);
    const z_ui32 n = zgeom_block_bytes(L, c);
    if (!sink.plain) continue;
    const bool ok = sink.positional ? zplat_out_write_at(*sink.plain, plain, out_off + zgeom_plain_offset(c), n)
                                    : zplat_out_write(*sink.plain, plain, n);
    if (!ok) flow.write_ok = false;
  }
  if (!flow.ok()) return;
  // Bytes written in order cannot be changed: the reading that went out stands.
  z.finish_image(!sink.plain || sink.positional);
  z.check_shift([&](z_ui64 off, z_ui32 n, z_ui8 *buf) { image.read(off, n, buf); });
  const Z_verdict &v = z.image_verdict();
  if (sink.plain && v.needs_patch() && !patch_plain(image, depth, L, v, *sink.plain, out_off)) flow.write_ok = false;
  if (!sink.plain && !seg.head.guessed && !fresh) seg.padding = padding_damage(image, seg.head, blocks, seg.missing);
  seg.stood_digest = v.value();
  // The fresh image was coded from the reading that went out: the columns by which
  // the one that stands differs coded afresh.
  if (fresh && fresh->live() && v.needs_patch() && !patch_fresh(image, seg, v, fresh->coder(), fresh->out()))
    fresh->wrote_badly();
  if (fresh) fresh->finish(seg);
}

// The header of the image of segment s, where its bytes were shifted and what of
// it is missing, found as the whole-image decode finds them (Z_perem::locate); its
// reads through a realignment go through the segment's reader too.
void find_segment_header(Z_perem &z, const Source &in, Segment &s) {
  Image_reader image(in, s.base, s.size, s.missing);
  std::vector<z_ui8> held;
  if (held_bytes(in, s.base, s.size, held)) image.hold(held.data());
  Zhead_image img;
  img.size = s.size;
  img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { image.read(off, n, buf); };
  img.missing = &s.missing;
  std::unique_ptr<Image_reader> aligned;
  Zlocated at = z.locate(img, [&](const Zalign &a, Z_missing &missing) {
    aligned.reset(new Image_reader(in, s.base, s.size, missing, &a));
    if (!held.empty()) aligned->hold(held.data());
    Zhead_image v;
    v.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { aligned->read(off, n, buf); };
    return v;
  });
  s.head = at.head;
  s.align = at.align;
  s.missing = at.missing;
  s.cut_off = at.cut_off;
  s.gone = at.gone;
}

// Where the image of segment s ends in the bytes received.
z_ui64 received_end(const Segment &s) {
  const z_ui64 whole = zgeom_image_size(s.head.length);
  if (s.align.empty()) return static_cast<z_ui64>(ZGEOM_COLUMN) * s.head.depth;
  const long long end = static_cast<long long>(whole) + s.align.pieces().back().delta;
  return end > 0 ? static_cast<z_ui64>(end) : 0;
}

// The segment of `size` bytes from `base` on, its header found.
Segment segment_at(Z_perem &z, const Source &in, z_ui64 base, z_ui64 size) {
  Segment s;
  s.base = base;
  s.size = size;
  find_segment_header(z, in, s);
  return s;
}

// Whether the header search over the n bytes from base on finds an image that fills
// them, or one cut short: none that ends before them.
bool fills_window(Z_perem &z, const Source &in, z_ui64 base, z_ui64 n) {
  Z_missing missing;
  Image_reader image(in, base, n, missing);
  std::vector<z_ui8> held;
  if (held_bytes(in, base, n, held)) image.hold(held.data());
  Zhead_image img;
  img.size = n;
  img.read = [&](z_ui64 off, z_ui32 m, z_ui8 *buf) { image.read(off, m, buf); };
  img.missing = &missing;
  const Zhead h = z.find_header(img);
  return !h.guessed && static_cast<z_ui64>(ZGEOM_COLUMN) * h.depth >= n;
}

// Whether segment s, whose header search found nothing, still shows an image
// (zhead_remains: copies of a length that agree, columns that decode).
bool shows_remains(Z_perem &z, const Source &in, Segment &s) {
  const Image_reader image(in, s.base, s.size, s.missing);
  Zhead_image img;
  img.size = s.size;
  img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { image.read(off, n, buf); };
  img.missing = &s.missing;
  return z.image_remains(img);
}

// The images of an input, one after the other, each found by its own evidence
// (zrow.h): the segments zrow_pieces puts them in, as the header search, the
// realignment and the rule of an image cut short found them.
std::vector<Segment> segments_of(Z_perem &z, const Source &in, z_ui64 len) {
  std::map<std::pair<z_ui64, z_ui64>, Segment> seen;  // by where they start and the bytes looked at
  Z_missing unread;  // what the scan for records could not read: no records there
  const Image_reader raw(in, 0, len, unread);
  Zrow_look look;
  look.len = len;
  look.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { raw.read(off, n, buf); };
  look.fills = [&](z_ui64 base, z_ui64 n) { return fills_window(z, in, base, n); };
  look.image = [&](z_ui64 base, z_ui64 n) {
    Segment &s = seen[std::make_pair(base, n)];
    s = segment_at(z, in, base, n);
    Zrow_image found;
    found.found = !s.head.guessed;
    found.end = received_end(s);
    found.intact = found.found && s.head.rc == 0 && s.align.empty() && found.end == n;
    return found;
  };
  look.remains = [&](z_ui64 base, z_ui64 n) { return shows_remains(z, in, seen[std::make_pair(base, n)]); };
  std::vector<Segment> segs;
  z_ui64 fresh = 0;
  for (const Zrow_piece &p : zrow_pieces(look)) {
    segs.push_back(seen[std::make_pair(p.base, p.looked)]);
    Segment &s = segs.back();
    s.size = p.size;
    s.left_out = p.left_out;
    s.fresh_base = fresh;
    if (!s.left_out) fresh += zgeom_image_size(s.head.length);
  }
  return segs;
}

// Whether the bytes [base, base + size) of the input are all zero: what a copy
// pads a file with.
bool all_zero(const Source &in, z_ui64 base, z_ui64 size) {
  Z_missing missing;
  const Image_reader image(in, base, size, missing);
  std::vector<z_ui8> buf(static_cast<std::size_t>(std::min<z_ui64>(size, PLAIN_PIECE)));
  for (z_ui64 off = 0; off < size; off += buf.size()) {
    const z_ui32 n = static_cast<z_ui32>(std::min<z_ui64>(size - off, buf.size()));
    image.read(off, n, buf.data());
    for (z_ui32 i = 0; i < n; ++i)
      if (buf[i]) return false;
  }
  return missing.empty();
}

// 12288 -> "12,288".
std::string offset_text(z_ui64 n) {
  std::string s = zrun_count(n, "", "");
  s.pop_back();
  return s;
}

// Bytes that are no image, before, between or behind the images: zeros a copy
// padded the file with are nothing, anything else the run says. Behind a full
// segment of a long file they may be what is left of its last image, cut short: the
// run then ends as if a block had failed.
void leave_out(Z_perem &z, const Source &in, const Segment &s, bool last, bool after_full) {
  if (all_zero(in, s.base, s.size)) return;
  const std::string what = zrun_count(s.size, "byte", "bytes");
  if (s.size >= zgeom_image_size(0)) {
    // Room for an image whose start nothing showed (junk before one that also lost
    // its header block and records): not proven to be none, so not all is restored
    // for sure.
    z.use_header(s.head);
    zplat_note((what + " at offset " + offset_text(s.base) + " left out: no image found in them, but room for one " +
                "whose start was not found")
                   .c_str());
    return;
  }
  if (!last) {
    zplat_note((what + " at offset " + offset_text(s.base) + " left out: between images, and no image themselves")
                   .c_str());
    return;
  }
  if (after_full) z.use_header(s.head);
  zplat_note((what + " appended, left out: behind the last image, and no image themselves (what is left of one "
                     "cut short, or bytes added)").c_str());
}

z_ui32 widest_band(z_ui32 columns) { return zband_plan(columns).width; }
}  // namespace

Zband_plan zband_plan(z_ui32 columns) {
  Zband_plan p;
  const z_ui32 most = width_limit ? width_limit : BAND_COLUMNS;
  p.width = columns < most ? columns : most;
  if (p.width == 0) p.width = 1;
  p.bands = columns == 0 ? 0 : (columns - 1) / p.width + 1;
  p.in_flight = IN_FLIGHT;
  p.bytes = static_cast<z_ui64>(IN_FLIGHT) * (ZGEOM_BLOCK + ZGEOM_COLUMN) * p.width;
  return p;
}

void zband_set_staging(int mode) { staging = mode; }

// Whole tiles of the bulk engine: what is decided over a tile then lies in one band.
void zband_set_width(z_ui32 width) { width_limit = (width + ZGEOM_TILE - 1) / ZGEOM_TILE * ZGEOM_TILE; }

bool zband_can_code(std::FILE *in) { return zplat_in_positional(in); }

bool zband_can_decode(std::FILE *in) { return zplat_in_positional(in); }

namespace {
// Codes the len plain bytes of the open input into the open output, which takes
// writes at any offset; 0, or 0xFFFF after a warning (the output left to the caller).
z_ui16 code_into(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, Zplat_out &out, const char *f_out) {
  // A file longer than one image holds is a row of images of full segments and
  // the rest; the first is the widest.
  const z_ui64 segments = len > ZGEOM_MAX_PLAIN ? (len - 1) / ZGEOM_MAX_PLAIN + 1 : 1;
  const z_ui64 first_len = len < ZGEOM_MAX_PLAIN ? len : ZGEOM_MAX_PLAIN;
  Ring ring(widest_band(zgeom_depth(first_len) - 1));
  if (!ring.take_plain()) return zdrive_warn("No memory for  buf ", f_in);
  if (!ring.take_rows()) return zdrive_warn("No memory for output ", f_out);
  Flow flow;
  z.open_run(len, zgeom_blocks(len));
  for (z_ui64 k = 0; k < segments && flow.ok(); ++k) {
    const z_ui64 off = k * ZGEOM_MAX_PLAIN;
    const z_ui64 n = len - off < ZGEOM_MAX_PLAIN ? len - off : ZGEOM_MAX_PLAIN;
    code_image(z, ring, in, off, n, out, k * ZGEOM_MAX_IMAGE, k * SEGMENT_BLOCKS, flow);
  }
  z.close_run();
  if (!flow.read_ok) return zdrive_warn("Can't read ", f_in);
  if (!flow.write_ok) return zdrive_warn("Can't write ", f_out);
  return 0;
}

// The image of an output that takes its bytes only in order (a device, a pipe,
// standard output): coded into a scratch file first, then copied to it from start
// to end. 0, or 0xFFFF after a warning.
z_ui16 code_in_order(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, Zplat_out &out, const char *f_out) {
  Zplat_scratch scratch;
  if (!zplat_scratch_open(scratch)) return zdrive_warn("Can't create a scratch copy for ", f_out);
  Zplat_out image;
  zplat_out_over_scratch(image, scratch);
  z_ui16 rc = code_into(z, in, len, f_in, image, f_out);
  z_ui64 total = 0;  // the images of the segments, one after the other
  for (z_ui64 off = 0;; off += ZGEOM_MAX_PLAIN) {
    total += zgeom_image_size(len - off < ZGEOM_MAX_PLAIN ? len - off : ZGEOM_MAX_PLAIN);
    if (len - off <= ZGEOM_MAX_PLAIN) break;
  }
  std::vector<z_ui8> buf(PLAIN_PIECE);
  for (z_ui64 off = 0; rc == 0 && off < total; off += PLAIN_PIECE) {
    const z_ui32 n = static_cast<z_ui32>(total - off < PLAIN_PIECE ? total - off : PLAIN_PIECE);
    if (!zplat_read_at(scratch.f, buf.data(), off, n)) rc = zdrive_warn("Can't read a scratch copy for ", f_out);
    else if (!zplat_out_write(out, buf.data(), n)) rc = zdrive_warn("Can't write ", f_out);
  }
  zplat_scratch_close(scratch);
  return rc;
}
}  // namespace

z_ui16 zband_code_into(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, Zplat_out &out, const char *f_out) {
  return code_into(z, in, len, f_in, out, f_out);
}

z_ui16 zband_code(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, const char *f_out, std::FILE *mode_of) {
  Zplat_out out;
  if (!zdrive_out_open(out, f_out, mode_of ? mode_of : in)) return zdrive_warn("Can't create ", f_out);
  // Progress lines on standard output would become part of an output that is it.
  if (zplat_out_shares_stdout(out)) z.set_progress(nullptr);
  const z_ui16 rc = zplat_out_positional(out) ? code_into(z, in, len, f_in, out, f_out)
                                              : code_in_order(z, in, len, f_in, out, f_out);
  if (rc != 0) {
    zplat_out_abandon(out);
    return rc;
  }
  return zdrive_commit(out, f_out, false);
}

namespace {
// What the images of a run need: plain bytes and data blocks in all, and the
// widest band any of them is decoded in.
struct Run_size {
  z_ui64 total = 0, blocks = 0;
  z_ui32 widest = 1;
};

Run_size size_of(const std::vector<Segment> &segs) {
  Run_size r;
  for (const Segment &s : segs) {
    if (s.left_out) continue;
    r.total += s.head.length;
    r.blocks += zgeom_blocks(s.head.length);
    const z_ui32 w = widest_band(s.head.depth > 0 ? s.head.depth - 1 : 0);
    r.widest = w > r.widest ? w : r.widest;
  }
  return r;
}

// Decodes the images one after the other into the sink, their restored bytes in a
// row.
void decode_segments(Z_perem &z, const Ring &ring, const Source &in, std::vector<Segment> &segs, const Sink &sink,
                     Flow &flow) {
  z_ui64 out_off = 0, first_block = 0;
  for (std::size_t k = 0; k < segs.size(); ++k) {
    const Segment &s = segs[k];
    if (!flow.ok()) break;
    if (s.left_out) {
      leave_out(z, in, s, k + 1 == segs.size(), k > 0 && segs[k - 1].size == ZGEOM_MAX_IMAGE);
      continue;
    }
    decode_image(z, ring, in, k, segs, sink, out_off, first_block, flow);
    // Among other images, one whose length is a guess is said with where it lies.
    if (s.head.guessed && segs.size() > 1 && s.head.length > 0)
      zplat_note(("bytes " + offset_text(s.base) + " to " + offset_text(s.base + s.size - 1) +
                  " of the input: an image whose length could not be found, restored with a length guessed as bytes " +
                  offset_text(out_off) + " to " + offset_text(out_off + s.head.length - 1))
                     .c_str());
    out_off += s.head.length;
    first_block += zgeom_blocks(s.head.length);
  }
}

// Decodes the images of a run of that size into the output, their restored bytes
// in a row.
void decode_run(Z_perem &z, const Ring &ring, const Source &in, std::vector<Segment> &segs, const Run_size &r,
                Zplat_out &out, Flow &flow) {
  Sink sink;
  sink.plain = &out;
  sink.positional = zplat_out_positional(out);
  // Progress lines on standard output would become part of an output that is it.
  if (zplat_out_shares_stdout(out)) z.set_progress(nullptr);
  z.open_run(r.total, r.blocks);
  decode_segments(z, ring, in, segs, sink, flow);
  z.close_run();
}

// What the decode of the images found, its counters and the segments' own.
Zrun_findings findings_of(const Z_perem &z, const std::vector<Segment> &segs) {
  Zrun_findings f;
  for (const Segment &s : segs) {
    if (s.left_out) {
      f.appended += s.size;
      continue;
    }
    // Where the image ends is known only with its length.
    const z_ui64 whole = static_cast<z_ui64>(ZGEOM_COLUMN) * s.head.depth;
    const z_ui64 end = s.align.empty() ? whole : received_end(s);
    if (s.size > end && !s.head.guessed) f.appended += s.size - end;
    f.cut_off += s.cut_off;
    f.unreadable += s.missing.bytes() - s.cut_off - s.gone;
    for (const Zalign_place &p : s.align.where())
      f.realigned.push_back(Zalign_place{s.base + p.from, s.base + p.to, p.by});
    // The part cut off is one range of them, or the end of the last unreadable one;
    // what realignment took as missing is none of them.
    z_ui64 gone_ranges = 0;
    for (const Zalign_piece &p : s.align.pieces()) gone_ranges += p.gone;
    const z_ui64 all = s.missing.ranges() - (s.cut_off ? 1 : 0);
    const z_ui64 ranges = all > gone_ranges ? all - gone_ranges : 0;
    f.unreadable_ranges += ranges == 0 && s.missing.bytes() > s.cut_off + s.gone ? 1 : ranges;
    f.padding += s.padding;
    ++f.images;
    if (s.head.guessed) continue;
    ++f.headers;
    if (s.head.rc == Z_FAIL) {
      f.header_rebuilt = true;
    } else {
      // What was cut off of it is no correction.
      const z_ui32 cut = s.cut_off ? zgeom_rows_from(s.size, 0, s.head.depth) : 0;
      if (s.head.rc > cut) {
        f.corrected += s.head.rc - cut;
        ++f.corrected_blocks;
      }
    }
    if (s.head.digest != 0) f.digest_carried = true;
  }
  zrun_take_counts(f, z);
  return f;
}

// When nothing else showed an image: what is left of one.
void look_for_remains(Z_perem &z, const Source &src, std::vector<Segment> &segs, Zrun_findings &f) {
  if (f.headers > 0 || f.content > 0) return;
  for (Segment &s : segs) {
    if (s.left_out) continue;
    const Image_reader image(src, s.base, s.size, s.missing);
    Zhead_image img;
    img.size = s.size;
    img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { image.read(off, n, buf); };
    img.missing = &s.missing;
    if (z.image_remains(img)) {
      f.remains = true;
      return;
    }
  }
}

bool no_header_found(const std::vector<Segment> &segs) {
  for (const Segment &s : segs)
    if (!s.left_out && !s.head.guessed) return false;
  return true;
}
}  // namespace

z_ui16 zband_decode(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, const char *f_out,
                    Zrun_findings &found, std::FILE *mode_of) {
  Source src(in);
  src.stage(len);
  std::vector<Segment> segs = segments_of(z, src, len);
  // No header block found: whether this is an image at all shows only in decoding
  // it, which writes nothing yet, so that no output is made of a file that is none.
  bool remains = false;
  if (no_header_found(segs)) {
    std::FILE *const progress = z.get_progress();
    z.set_progress(nullptr);
    const z_ui16 rc = zband_examine(z, in, len, f_in, nullptr, found);
    z.set_progress(progress);
    if (rc != 0) return rc;
    if (zband_unread(found, len)) {
      found = Zrun_findings();
      return zdrive_warn("Can't read ", f_in);
    }
    if (zrun_no_image(found)) return zdrive_warn("Not a vx image ", f_in);
    remains = found.remains;
  }
  const Run_size r = size_of(segs);
  Ring ring(r.widest);
  if (!ring.take_rows()) return zdrive_warn("No memory for  buf ", f_in);
  if (!ring.take_plain()) return zdrive_warn("No memory for output ", f_out);
  Zplat_out out;
  if (!zdrive_out_open(out, f_out, mode_of ? mode_of : in)) return zdrive_warn("Can't create ", f_out);
  Flow flow;
  decode_run(z, ring, src, segs, r, out, flow);
  if (!flow.write_ok) {
    zplat_out_abandon(out);
    return zdrive_warn("Can't write ", f_out);
  }
  found = findings_of(z, segs);
  found.remains = remains;
  const z_ui16 rc = zdrive_commit(out, f_out, zrun_lost(found));
  if (rc == 0) zdrive_report_findings(found, zdrive_put_name(out, f_out));
  return rc;
}

std::vector<Zhead> zband_headers(Z_perem &z, std::FILE *in, z_ui64 len) {
  Source src(in);
  std::vector<Zhead> heads;
  for (const Segment &s : segments_of(z, src, len))
    if (!s.left_out) heads.push_back(s.head);
  return heads;
}

z_ui16 zband_examine(Z_perem &z, std::FILE *in, z_ui64 len, const char *f_in, Zband_fresh *fresh,
                     Zrun_findings &found) {
  Source src(in);
  src.stage(len);
  std::vector<Segment> segs = segments_of(z, src, len);
  const Run_size r = size_of(segs);
  const z_ui32 width = fresh && r.widest > REFRESH_COLUMNS ? REFRESH_COLUMNS : r.widest;
  Ring ring(width), fresh_rows(width);
  const bool memory = ring.take_rows() && ring.take_plain() && (!fresh || fresh_rows.take_rows());
  if (!memory) return zdrive_warn("No memory for  buf ", f_in);
  Sink sink;
  Fresh image(fresh, z, src, segs, fresh_rows);
  if (fresh) {
    sink.fresh = &image;
    fresh->coder->open_run(r.total, r.blocks);
  }
  Flow flow;
  z.open_run(r.total, r.blocks);
  decode_segments(z, ring, src, segs, sink, flow);
  z.close_run();
  found = findings_of(z, segs);
  look_for_remains(z, src, segs, found);
  // Damage that showed only in the findings, neither before the bands nor in any
  // of them: the fresh image is the images as read, put together now.
  if (fresh && image.can_begin() && zrun_damaged(found) && !zrun_lost(found) && !zrun_no_image(found))
    image.begin(segs.size(), 0);
  if (fresh) {
    fresh->coder->close_run();
    image.settle(f_in);
  }
  return 0;
}

bool zband_unread(const Zrun_findings &found, z_ui64 len) {
  return len > 0 && found.unreadable >= len && zrun_no_image(found);
}

// ---------------------------------------------------------------- copies read together

namespace {
// Columns a band of copies read together: the copies' rows of a band are read side
// by side, and its erasures are many where the copies disagree often.
const z_ui32 POOL_COLUMNS = 8192;
// Bytes of a pooled read merged at a time.
const z_ui32 POOL_PIECE = 65536;

// The copies of one image of a run, read as one by the merge rule (zmerge.h): each
// through its own reader, as it would be read alone (its alignment, its unreadable
// sectors and what was cut off of it missing), and merged byte for byte. The
// erasures of a band's rows are kept beside its place in the ring until the band
// is decoded.
class Pool {
 public:
  Pool() = default;
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;
  // Segment seg of a copy read from src, as found alone.
  void add(const Source &src, Segment &seg) {
    readers.emplace_back(src, seg.base, seg.size, seg.missing, seg.align.empty() ? nullptr : &seg.align);
    missing.push_back(&seg.missing);
  }
  // The image's depth, once its header is known.
  void set_depth(z_ui32 d) { depth = d; }
  // n bytes of the pooled image at off into buf; erasures read as zero, and with
  // `flags` they are marked there (1). In pieces: the copies' bytes of a piece are
  // held side by side on each thread.
  void read(z_ui64 off, z_ui32 n, z_ui8 *buf, z_ui8 *flags = nullptr) const {
    for (z_ui32 done = 0; done < n; done += POOL_PIECE) {
      const z_ui32 m = n - done < POOL_PIECE ? n - done : POOL_PIECE;
      read_piece(off + done, m, buf + done, flags ? flags + done : nullptr);
    }
  }
  // The erasures of row j of band k, where flags marks them, as spans of the image
  // beside its place in the ring.
  void keep_spans(z_ui32 k, z_ui32 j, z_ui64 at, const z_ui8 *f, z_ui32 W) const {
    std::vector<std::pair<z_ui64, z_ui64>> &s = spans[k % IN_FLIGHT][j];
    s.clear();
    for (z_ui32 q = 0; q < W;) {
      const void *one = std::memchr(f + q, 1, W - q);
      if (!one) break;
      q = static_cast<z_ui32>(static_cast<const z_ui8 *>(one) - f);
      z_ui32 e = q;
      while (e < W && f[e]) ++e;
      s.emplace_back(at + q, at + e);
      q = e;
    }
  }
  const std::vector<std::pair<z_ui64, z_ui64>> &spans_of(z_ui32 k, z_ui32 j) const { return spans[k % IN_FLIGHT][j]; }

  // Of the check bytes of copies a and b at the depth of the image that both read
  // and neither reads as zero, how many are alike, and of how many (up to about a
  // million): copies of one image agree where neither is damaged, images of
  // different files on about one in 256.
  void likeness(unsigned a, unsigned b, z_ui64 &alike, z_ui64 &of) const {
    alike = of = 0;
    // A piece of every check row, the pieces spread over the columns.
    const z_ui32 n = std::min<z_ui32>(depth > 1 ? depth - 1 : 0, 8192);
    std::vector<z_ui8> x(n), y(n), mx(n), my(n);
    for (z_ui32 j = ZGEOM_INFO; j < ZGEOM_CODE && n > 0; ++j) {
      const z_ui64 spread = static_cast<z_ui64>(j - ZGEOM_INFO) * (depth - 1 - n) / (ZGEOM_NPAR - 1);
      const z_ui64 at = zgeom_offset(j, 1 + static_cast<z_ui32>(spread), depth);
      readers[a].read(at, n, x.data());
      readers[b].read(at, n, y.data());
      missing[a]->flags(at, n, mx.data());
      missing[b]->flags(at, n, my.data());
      for (z_ui32 q = 0; q < n; ++q) {
        if (mx[q] || my[q] || !x[q] || !y[q]) continue;
        ++of;
        alike += x[q] == y[q];
      }
    }
  }
  // From now on every byte that copy i reads, its zeros too, is its reading, and
  // the others fill in what it lacks (-1: none).
  void propose(int i) { prefer = i; }
  z_ui32 get_depth() const { return depth; }

 private:
  void read_piece(z_ui64 off, z_ui32 n, z_ui8 *buf, z_ui8 *flags) const {
    const unsigned nc = static_cast<unsigned>(readers.size());
    struct Piece {
      std::vector<z_ui8> bytes, lost, erasures;
    };
    Piece &piece = zpool_local<Piece>();
    std::vector<z_ui8> &bytes = piece.bytes, &lost = piece.lost, &erasures = piece.erasures;
    bytes.resize(static_cast<std::size_t>(nc) * n);
    lost.resize(bytes.size());
    const z_ui8 *r[ZMERGE_MOST];
    z_ui8 *m[ZMERGE_MOST];
    for (unsigned i = 0; i < nc; ++i) {
      z_ui8 *b = bytes.data() + static_cast<std::size_t>(i) * n;
      readers[i].read(off, n, b);
      r[i] = b;
      m[i] = lost.data() + static_cast<std::size_t>(i) * n;
      missing[i]->flags(off, n, m[i]);
    }
    zmerge_prove_zeros(r, m, nc, n);
    // The copy proposed stands by all its readings, its zeros too.
    if (prefer >= 0) missing[prefer]->flags(off, n, m[prefer]);
    if (!flags) {
      erasures.resize(n);
      flags = erasures.data();
    }
    zmerge_row(r, m, nc, n, buf, flags, prefer);
  }

  z_ui32 depth = 0;
  std::vector<Image_reader> readers;
  std::vector<Z_missing *> missing;
  // The erasures of the rows of the bands held, row by row.
  mutable std::vector<std::pair<z_ui64, z_ui64>> spans[IN_FLIGHT][ZGEOM_CODE];
  int prefer = -1;
};

void pool_read(const Pool &pool, z_ui64 off, z_ui32 n, z_ui8 *buf) { pool.read(off, n, buf); }

void pool_band_row(const Pool &pool, z_ui32 k, z_ui32 j, z_ui32 c0, z_ui32 W, z_ui8 *row) {
  struct Flags {
    std::vector<z_ui8> v;
  };
  std::vector<z_ui8> &flags = zpool_local<Flags>().v;
  flags.resize(W);
  const z_ui64 at = zgeom_offset(j, c0, pool.get_depth());
  pool.read(at, W, row, flags.data());
  pool.keep_spans(k, j, at, flags.data(), W);
}

Z_missing pool_band_missing(const Pool &pool, z_ui32 k) {
  Z_missing m;
  for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) m.append(pool.spans_of(k, j));
  return m;
}

// The copies of a run: each one's input and the images found in it alone.
struct Copies {
  std::vector<std::unique_ptr<Source>> srcs;
  std::vector<std::vector<Segment>> segs;
  std::vector<std::unique_ptr<Pool>> pools;
  Zplat_scratch proposed;  // the restore of the proposals that proved out
  Copies() = default;
  Copies(const Copies &) = delete;
  Copies &operator=(const Copies &) = delete;
  ~Copies() { zplat_scratch_close(proposed); }
};

// Why the header of segment s of copy a and that of copy b show images of
// different files; empty when they may be one.
std::string unlike(const Zhead &a, const Zhead &b) {
  if (a.guessed || b.guessed) return "";
  if (a.length != b.length)
    return "their lengths differ (" + zrun_count(a.length, "byte", "bytes") + " and " +
           zrun_count(b.length, "byte", "bytes") + ")";
  if (a.digest != 0 && b.digest != 0 && a.digest != b.digest) return "their digests differ";
  return "";
}

// The best header of one image that the copies' own show: a header block that
// decoded, then one found by its records or copies of the length, else a guess.
const Zhead *best_header(const std::vector<const Segment *> &of) {
  const Zhead *best = &of[0]->head;
  auto rank = [](const Zhead &h) { return h.guessed ? 0 : h.rc == Z_FAIL ? (h.digest ? 2 : 1) : 3; };
  for (const Segment *s : of)
    if (rank(s->head) > rank(*best)) best = &s->head;
  return best;
}

// Decodes the pooled images once more, the copies' proposals as they are set, into
// a scratch file (c.proposed); true when that lost nothing: found is then its
// findings.
bool propose(Z_perem &z, const Ring &ring, Copies &c, std::vector<Segment> &pooled, const Run_size &r,
             Zrun_findings &found) {
  zplat_scratch_close(c.proposed);
  if (!zplat_scratch_open(c.proposed)) return false;
  Zplat_out out;
  zplat_out_over_scratch(out, c.proposed);
  Flow flow;
  std::FILE *const progress = z.get_progress();
  z.set_progress(nullptr);
  decode_run(z, ring, *c.srcs[0], pooled, r, out, flow);
  z.set_progress(progress);
  // A proposal stands only where the digest proves it.
  const Zrun_findings f = findings_of(z, pooled);
  if (!flow.ok() || zrun_lost(f) || !z.digest_confirmed()) return false;
  found = f;
  return true;
}

// The len restored bytes of the scratch file s into the output.
void copy_restored(const Zplat_scratch &s, Zplat_out &out, z_ui64 len, Flow &flow) {
  std::vector<z_ui8> buf(PLAIN_PIECE);
  for (z_ui64 off = 0; off < len && flow.write_ok; off += PLAIN_PIECE) {
    const z_ui32 n = static_cast<z_ui32>(len - off < PLAIN_PIECE ? len - off : PLAIN_PIECE);
    if (!zplat_read_at(s.f, buf.data(), off, n) || !zplat_out_write_at(out, buf.data(), off, n)) flow.write_ok = false;
  }
}

// The header of the image the copies hold: found in the pooled image, whose header
// column the decode's rules of zeros go by; the best of the copies' own when it
// shows none.
Zhead pooled_header(Z_perem &z, const Pool &pool, const std::vector<const Segment *> &of) {
  Zhead_image img;
  img.size = 0;
  for (const Segment *s : of) img.size = std::max(img.size, s->size);
  img.read = [&](z_ui64 off, z_ui32 n, z_ui8 *buf) { pool.read(off, n, buf); };
  const Zhead h = z.find_header(img);
  return h.guessed ? *best_header(of) : h;
}
}  // namespace

z_ui16 zband_decode_copies(Z_perem &z, const std::vector<Zband_copy> &copies, const char *f_out, Zplat_out *restored,
                           Zrun_findings &found) {
  const std::size_t n = copies.size();
  if (n > ZMERGE_MOST)
    return zdrive_warn("One image at a time, not also ", copies[ZMERGE_MOST].name,
                       "At most 16 copies of an image are restored together");
  Copies c;
  std::size_t images = 0;
  for (std::size_t i = 0; i < n; ++i) {
    c.srcs.emplace_back(new Source(copies[i].in));
    c.srcs[i]->stage(copies[i].len);
    std::vector<Segment> segs = segments_of(z, *c.srcs[i], copies[i].len);
    segs.erase(std::remove_if(segs.begin(), segs.end(), [](const Segment &s) { return s.left_out; }), segs.end());
    images = std::max(images, segs.size());
    c.segs.push_back(std::move(segs));
  }
  // Image by image: the copies that hold it, matched by their headers.
  std::vector<Segment> pooled;
  z_ui64 fresh = 0;
  z_ui64 unreadable = 0, cut_off = 0;  // of all the copies
  for (std::size_t s = 0; s < images; ++s) {
    std::vector<const Segment *> of;
    std::vector<std::size_t> who;
    for (std::size_t i = 0; i < n; ++i)
      if (s < c.segs[i].size()) {
        of.push_back(&c.segs[i][s]);
        who.push_back(i);
      }
    for (std::size_t a = 0; a < of.size(); ++a)
      for (std::size_t b = a + 1; b < of.size(); ++b) {
        const std::string why = unlike(of[a]->head, of[b]->head);
        if (why.empty()) continue;
        const std::string text =
            std::string(copies[who[a]].name) + " and " + copies[who[b]].name +
            " are images of different files, or of different versions of one: " + why;
        return zdrive_warn("One image at a time, not also ", copies[who[b]].name, text.c_str());
      }
    c.pools.emplace_back(new Pool());
    Pool &pool = *c.pools.back();
    for (std::size_t k = 0; k < of.size(); ++k) pool.add(*c.srcs[who[k]], c.segs[who[k]][s]);
    Segment p;
    p.head = pooled_header(z, pool, of);
    p.size = zgeom_image_size(p.head.length);
    pool.set_depth(p.head.depth);
    // A copy whose header and records leave its length or digest unknown is
    // matched by its bytes.
    for (std::size_t k = 1; k < of.size(); ++k) {
      const Zhead &a = of[0]->head, &b = of[k]->head;
      if (!a.guessed && !b.guessed && a.digest != 0 && b.digest != 0) continue;
      z_ui64 alike = 0, all = 0;
      pool.likeness(0, static_cast<unsigned>(k), alike, all);
      // Copies of one image agree wherever neither is damaged, images of two files
      // on one byte in 256: a fiftieth alike is far from the one and near the other.
      if (all < 4000 || alike * 50 >= all) continue;
      const std::string text = std::string(copies[who[0]].name) + " and " + copies[who[k]].name +
                               " are images of different files: their bytes disagree (" +
                               std::to_string(alike * 100 / all) + " % of their check bytes alike)";
      return zdrive_warn("One image at a time, not also ", copies[who[k]].name, text.c_str());
    }
    p.fresh_base = fresh;
    fresh += p.size;
    for (std::size_t k = 0; k < of.size(); ++k) {
      Segment &seg = c.segs[who[k]][s];
      unreadable += seg.missing.bytes() - std::min(seg.missing.bytes(), seg.cut_off + seg.gone);
      // A copy cut shorter than the image: what is not there is missing, at the
      // depth of the image whichever its own header search found.
      if (seg.align.empty() && seg.size < p.size) {
        seg.missing.add(seg.size, p.size);
        cut_off += p.size - seg.size;
      } else {
        cut_off += seg.cut_off;
      }
    }
    p.pool = c.pools.back().get();
    pooled.push_back(p);
  }
  const Run_size r = size_of(pooled);
  Ring ring(std::min(r.widest, POOL_COLUMNS));
  if (!ring.take_rows()) return zdrive_warn("No memory for  buf ", copies[0].name);
  if (!ring.take_plain()) return zdrive_warn("No memory for output ", f_out);
  Zplat_out own;
  Zplat_out &out = restored ? *restored : own;
  if (!restored && !zdrive_out_open(out, f_out, copies[0].in)) return zdrive_warn("Can't create ", f_out);
  Flow flow;
  decode_run(z, ring, *c.srcs[0], pooled, r, out, flow);
  found = findings_of(z, pooled);
  // What the merge lost: each copy's readings proposed in turn, filled in by the
  // others where it lacks bytes, the whole decoded again, until one proves out.
  for (unsigned i = 0; flow.write_ok && zrun_lost(found) && zplat_out_positional(out) && i < n; ++i) {
    for (auto &pool : c.pools) pool->propose(static_cast<int>(i));
    if (propose(z, ring, c, pooled, r, found)) copy_restored(c.proposed, out, r.total, flow);
  }
  found.unreadable = unreadable;
  found.cut_off = cut_off;
  if (!flow.write_ok) {
    if (!restored) zplat_out_abandon(out);
    return zdrive_warn("Can't write ", f_out);
  }
  if (restored) return 0;
  const z_ui16 rc = zdrive_commit(out, f_out, zrun_lost(found));
  if (rc == 0) zdrive_report_findings(found, zdrive_put_name(out, f_out));
  return rc;
}
