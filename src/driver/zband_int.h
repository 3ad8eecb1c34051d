// What the modules of the streaming driver share (zband.cpp, zband_code.cpp,
// zband_decode.cpp, zband_copies.cpp): the bands and the ring of their buffers,
// the reads of an image around bad sectors, the pipeline that reads, codes and
// writes bands at once, and the segments a decode finds. Not for other modules.
#ifndef ZBAND_INT_H
#define ZBAND_INT_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include "zalign.h"
#include "zdecoder.h"
#include "zgeom.h"
#include "zhead.h"
#include "zmem.h"
#include "zmiss.h"
#include "zperem.h"
#include "zplat.h"
#include "zrun.h"
#include "ztype.h"

namespace zband_int {
// 128 tiles of the bulk engine a band: work for every worker, 24 MiB of buffers.
const z_ui32 BAND_COLUMNS = 65536;
// One band is coded while the next is read and the one before is written; each of
// the two buffers of a kind is then in use by one of them.
const z_ui32 IN_FLIGHT = 2;
// Plain bytes per read task and per write task of restored bytes.
const z_ui32 PLAIN_PIECE = 1u << 20;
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

// The columns first .. last cut into bands of `width`.
struct Bands {
  z_ui32 first = 1, last = 0, width = 1;
  z_ui32 count() const { return last < first ? 0 : (last - first) / width + 1; }
  z_ui32 c0(z_ui32 k) const { return first + k * width; }
  z_ui32 columns(z_ui32 k) const { return last - c0(k) + 1 < width ? last - c0(k) + 1 : width; }
};

Bands bands_over(z_ui32 first, z_ui32 last);

// The two buffers of each kind: plain bytes (128 per column) and image rows (256
// rows of `width` bytes, `pitch` apart: the pitch of every band held in them). Behind
// each row lie ROW_ROOM bytes that are no row's (and as many before the first): the
// whole sectors around a row's bytes are read into place (Image_reader::read_row),
// and the pitch, a cache line off a multiple of a sector, puts the rows of a tile,
// read down a column, in different sets of the caches instead of all in one.
class Ring {
 public:
  enum : z_ui32 { ROW_ROOM = 2 * SECTOR + 64 };
  explicit Ring(z_ui32 w) : width(w), pitch(pitch_for(w)) {}
  static z_ui32 pitch_for(z_ui32 w) { return w + ROW_ROOM; }
  ~Ring() {
    if (plain) z_free(plain);
    if (block) z_free(block);
  }
  bool take_plain() { return (plain = alloc(ZGEOM_BLOCK * width)) != nullptr; }
  bool take_rows() {
    block = alloc(ZGEOM_COLUMN * pitch + ROW_ROOM);
    rows = block ? block + ROW_ROOM : nullptr;
    return block != nullptr;
  }
  z_ui8 *plain_of(z_ui32 k) const { return plain + static_cast<std::size_t>(k % IN_FLIGHT) * ZGEOM_BLOCK * width; }
  z_ui8 *rows_of(z_ui32 k) const { return rows + static_cast<std::size_t>(k % IN_FLIGHT) * ZGEOM_COLUMN * pitch; }
  z_ui8 *row(z_ui32 k, z_ui32 j) const { return rows_of(k) + static_cast<std::size_t>(j) * pitch; }
  const z_ui32 width, pitch;

 private:
  // Room for IN_FLIGHT buffers of `bytes` each (the rows' room before the first row
  // counted once in them).
  z_ui8 *alloc(z_ui32 bytes) { return static_cast<z_ui8 *>(z_alloc(IN_FLIGHT * bytes, 1)); }
  z_ui8 *plain = nullptr;
  z_ui8 *block = nullptr;
  z_ui8 *rows = nullptr;
};

z_ui32 tasks_for(z_ui64 bytes, z_ui64 piece);

// The plain bytes of band k of an image of `len` plain bytes: where they start in
// the image's plain bytes, and how many there are.
void plain_span(const Bands &b, z_ui32 k, z_ui64 len, z_ui64 &off, z_ui32 &n);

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
  // The input's bytes [off, off + n) will not be read again soon (a scratch copy
  // is left as it is: dropping its pages would write them first).
  void done_with(z_ui64 off, z_ui64 n) const {
    if (!scratch.f) zplat_in_done_with(in, off, n);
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

// Several copies of one image read together, as one (zband_copies.cpp).
class Pool;
void pool_read(const Pool &pool, z_ui64 off, z_ui32 n, z_ui8 *buf);
void pool_band_row(const Pool &pool, z_ui32 k, z_ui32 j, z_ui32 c0, z_ui32 W, z_ui8 *row);
Z_missing pool_band_missing(const Pool &pool, z_ui32 k);

// Reads of one image of the input, in whole 512-byte sectors: a sector that cannot
// be read is missing, whichever read meets it first, so what is lost does not
// depend on how the reads are cut. The sectors that fail read as zero and are
// recorded. Offsets are the image's own, from `base` in the input on.
class Image_reader : public Zimage_source {
 public:
  // align: the image's realignment, or null: then its bytes are where they lie.
  // pool: the copies of the image read together, in place of the input (Pool).
  Image_reader(const Source &src, z_ui64 base, z_ui64 size, Z_missing &missing, const Zalign *align = nullptr,
               const Pool *pool = nullptr)
      : src(src), base(base), size(size), missing(missing), align(align), pool(pool) {}
  // Reads from `bytes`, the image's bytes as received, read whole before.
  void hold(const z_ui8 *bytes) { held = bytes; }

  // The same for a row of a Ring (Ring::ROW_ROOM bytes before and behind it are
  // free): the whole sectors around its bytes read straight into place.
  void read_row(z_ui64 off, z_ui32 n, z_ui8 *buf) const {
    if (pool || align || held) {
      read(off, n, buf);
      return;
    }
    read_received(off, n, buf, 0, true);
  }

  // n bytes of the image at off into buf; what lies beyond the bytes received
  // reads as zero, and so does what its realignment found gone.
  void read(z_ui64 off, z_ui32 n, z_ui8 *buf) const override {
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
  // room: the sector's worth before buf and behind its n bytes may be written.
  void read_received(z_ui64 off, z_ui32 n, z_ui8 *buf, long long delta, bool room = false) const;
  void read_sectors(z_ui64 lo, z_ui64 hi, z_ui8 *buf, long long delta) const;
  const Source &src;
  z_ui64 base, size;
  Z_missing &missing;
  const Zalign *align;
  const Pool *pool;
  const z_ui8 *held = nullptr;
};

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
    step_by(step, c_end, [&](z_ui64 off, z_ui64 len) { zplat_out_hint(out, off, len); });
  }
  // The same steps over rows done with up to column c_end, hint(off, len) for each piece.
  template <typename Hint>
  void step_by(z_ui32 step, z_ui32 c_end, const Hint &hint) {
    for (z_ui32 j = step % period; j < ZGEOM_FILLER; j += period) {
      const z_ui64 end = (base + zgeom_offset(j, c_end, depth)) / PAGE * PAGE;
      if (end <= hinted[j]) continue;
      hint(hinted[j], end - hinted[j]);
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
  // False when no thread could be had: the jobs are then the workers' tasks. With
  // `cpu`, the thread keeps the cpu-th processor the process may use.
  bool start(int cpu = -1) {
    return zpool_start(thread, [this, cpu] {
      if (cpu >= 0) zplat_stay_on_cpu(static_cast<unsigned>(cpu));
      loop();
    });
  }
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

// The header column (rows 0..254) and the filler row of the image the coder has
// coded, which lies at `base` in out.
bool write_header_and_filler(Z_perem &coder, Zplat_out &out, z_ui64 base);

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

// What the images of a run need: plain bytes and data blocks in all, and the
// widest band any of them is decoded in.
struct Run_size {
  z_ui64 total = 0, blocks = 0;
  z_ui32 widest = 1;
};

Run_size size_of(const std::vector<Segment> &segs);
// The images of an input, one after the other, each found by its own evidence
// (zrow.h): the segments zrow_pieces puts them in, as the header search, the
// realignment and the rule of an image cut short found them.
std::vector<Segment> segments_of(Z_perem &z, const Source &in, z_ui64 len);
// Decodes the images of a run of that size into the output, their restored bytes
// in a row.
void decode_run(Z_perem &z, const Ring &ring, const Source &in, std::vector<Segment> &segs, const Run_size &r,
                Zplat_out &out, Flow &flow);
// What the decode of the images found, its counters and the segments' own.
Zrun_findings findings_of(const Z_perem &z, const std::vector<Segment> &segs);

// The width of the bands of a run of `columns` columns (zband_plan).
z_ui32 widest_band(z_ui32 columns);
}  // namespace zband_int

#endif
