#include "zperem_bulk.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#include "zgeneral.h"
#include "zgfv.h"
#include "zmem.h"
#include "zperem.h"
#include "zperem_prog.h"
#include "zrsal.h"
#include "zrsco.h"

void zbulk_run(unsigned workers, z_ui32 ntiles, const std::function<void(unsigned, z_ui32)> &work,
               const std::function<void(z_ui32)> &done) {
  if (ntiles == 0) return;
  std::atomic<z_ui32> next{0};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> finished(ntiles, false);
  auto worker = [&](unsigned w) {
    for (;;) {
      z_ui32 t = next.fetch_add(1);
      if (t >= ntiles) return;
      work(w, t);
      {
        std::lock_guard<std::mutex> lk(mu);
        finished[t] = true;
      }
      cv.notify_one();
    }
  };
  std::vector<std::thread> threads;
  try {
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(worker, w);
  } catch (const std::system_error &) {
    // Fewer threads than asked for; the ones running (or this one) do the rest.
  }
  if (threads.empty()) {
    for (z_ui32 t = 0; t < ntiles; ++t) {
      work(0, t);
      done(t);
    }
    return;
  }
  for (z_ui32 t = 0; t < ntiles; ++t) {
    {
      std::unique_lock<std::mutex> lk(mu);
      cv.wait(lk, [&] { return finished[t]; });
    }
    done(t);
  }
  for (std::thread &th : threads) th.join();
}

namespace {
const z_ui32 BLOCK = 128;
const z_ui32 INFO = 140;    // information rows
const z_ui32 NPAR = 115;    // parity rows
const z_ui32 FILLER = 255;  // the row outside the codewords
const z_ui8 FAILED = 0xFF;  // per-block result of a block that did not decode

// Scratch of one worker: the information rows and re-encoded parity rows of a tile.
struct Worker_scratch {
  z_ui8 *block = nullptr;
  z_ui8 *info = nullptr;   // information rows, pitch = tile width
  z_ui8 *par = nullptr;    // re-encoded parity rows, pitch = tile width
  z_ui8 *cols = nullptr;   // the same information, one column after the other
  z_ui8 *flags = nullptr;
  Z_rsal *rs = nullptr;

  bool init(bool with_codec) {
    const z_ui32 bytes = (INFO + NPAR + INFO + 1) * ZBULK_TILE;
    block = static_cast<z_ui8 *>(z_alloc(bytes, 1));
    if (!block) return false;
    info = block;
    par = info + INFO * ZBULK_TILE;
    cols = par + NPAR * ZBULK_TILE;
    flags = cols + INFO * ZBULK_TILE;
    if (with_codec) {
      rs = new (std::nothrow) Z_rsal(255, INFO);
      z_ui16 g[256];
      if (!rs || rs->get_gen(g) != NPAR) return false;
    }
    return true;
  }
  ~Worker_scratch() {
    if (block) z_free(block);
    delete rs;
  }
};

struct Scratch_set {
  std::vector<Worker_scratch> w;
  bool init(unsigned n, bool with_codec) {
    w.resize(n);
    for (Worker_scratch &s : w)
      if (!s.init(with_codec)) return false;
    return true;
  }
};

bool checksums_match(const z_ui8 *col) { return zrsco_sums_match(col, BLOCK / 4); }

inline z_ui64 load64(const z_ui8 *p) {
  z_ui64 v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void store64(z_ui8 *p, z_ui64 v) { std::memcpy(p, &v, 8); }

// Transposes an 8 x 8 byte matrix held as eight little-endian words: afterwards byte
// i of a[k] is what byte k of a[i] was.
inline void transpose8(z_ui64 a[8]) {
  for (int i = 0; i < 8; i += 2) {
    z_ui64 t = ((a[i] >> 8) ^ a[i + 1]) & 0x00FF00FF00FF00FFull;
    a[i + 1] ^= t;
    a[i] ^= t << 8;
  }
  for (int i : {0, 1, 4, 5}) {
    z_ui64 t = ((a[i] >> 16) ^ a[i + 2]) & 0x0000FFFF0000FFFFull;
    a[i + 2] ^= t;
    a[i] ^= t << 16;
  }
  for (int i = 0; i < 4; ++i) {
    z_ui64 t = ((a[i] >> 32) ^ a[i + 4]) & 0x00000000FFFFFFFFull;
    a[i + 4] ^= t;
    a[i] ^= t << 32;
  }
}

// Columns to rows: byte j of column q (at col[q] + j) goes to rows[j * pitch + q],
// for j < nrows and q < ncols.
void columns_to_rows(const z_ui8 *const *col, z_ui32 ncols, z_ui32 nrows, z_ui8 *rows, z_ui32 pitch) {
  const z_ui32 q8 = ncols & ~7u, j8 = nrows & ~7u;
  z_ui64 a[8];
  for (z_ui32 q = 0; q < q8; q += 8) {
    for (z_ui32 j = 0; j < j8; j += 8) {
      for (int i = 0; i < 8; ++i) a[i] = load64(col[q + i] + j);
      transpose8(a);
      for (int k = 0; k < 8; ++k) store64(rows + (j + k) * pitch + q, a[k]);
    }
    for (z_ui32 j = j8; j < nrows; ++j)
      for (int i = 0; i < 8; ++i) rows[j * pitch + q + i] = col[q + i][j];
  }
  for (z_ui32 q = q8; q < ncols; ++q)
    for (z_ui32 j = 0; j < nrows; ++j) rows[j * pitch + q] = col[q][j];
}

// Rows to columns: rows[j * pitch + q] goes to cols[q * stride + j].
void rows_to_columns(const z_ui8 *rows, z_ui32 pitch, z_ui32 ncols, z_ui32 nrows, z_ui8 *cols, z_ui32 stride) {
  const z_ui32 q8 = ncols & ~7u, j8 = nrows & ~7u;
  z_ui64 a[8];
  for (z_ui32 q = 0; q < q8; q += 8) {
    for (z_ui32 j = 0; j < j8; j += 8) {
      for (int k = 0; k < 8; ++k) a[k] = load64(rows + (j + k) * pitch + q);
      transpose8(a);
      for (int i = 0; i < 8; ++i) store64(cols + (q + i) * stride + j, a[i]);
    }
    for (z_ui32 j = j8; j < nrows; ++j)
      for (int i = 0; i < 8; ++i) cols[(q + i) * stride + j] = rows[j * pitch + q + i];
  }
  for (z_ui32 q = q8; q < ncols; ++q)
    for (z_ui32 j = 0; j < nrows; ++j) cols[q * stride + j] = rows[j * pitch + q];
}

z_ui32 tiles_for(z_ui32 columns) { return (columns + ZBULK_TILE - 1) / ZBULK_TILE; }

// Tile t of the data columns 1 .. last: its first column and its width.
void tile_range(z_ui32 t, z_ui32 last, z_ui32 &c0, z_ui32 &W) {
  const z_ui32 tile = ZBULK_TILE;
  c0 = 1 + t * tile;
  W = c0 + tile <= last + 1 ? tile : last + 1 - c0;
}
}  // namespace

// Split-nibble tables of the generator, or false when the codec has none.
bool Z_perem::bulk_tables(z_ui8 *tab) {
  Z_rsal *rs = rsc.codec();
  z_ui16 g[256];
  if (!rs || rs->get_gen(g) != NPAR) return false;
  z_ui8 gb[NPAR];
  for (z_ui32 i = 0; i < NPAR; ++i) gb[i] = static_cast<z_ui8>(g[i]);
  zgfv_tables(gb, NPAR, tab);
  return true;
}

unsigned Z_perem::bulk_workers(z_ui32 ntiles) const {
  // Past a few dozen threads the memory bus, not the CPUs, sets the pace, while
  // every worker costs its scratch.
  const unsigned most = 64;
  unsigned n = nthr < most ? nthr : most;
  if (n > ntiles) n = ntiles;
  return n < 1 ? 1 : n;
}

// Data columns 1 .. blocks, in two passes over the column tiles. The first builds
// the information rows (data, pad bytes, checksums) of each tile and copies them
// into the image; the second computes the parity rows from the image straight into
// it and zeroes the filler row, as the column scratch leaves it. Between the two,
// head_ready learns that the information rows are final.
bool Z_perem::code_bulk(const z_ui8 *p_in) {
  z_ui8 tab[NPAR * ZGFV_TAB];
  if (!bulk_tables(tab)) return false;
  const z_ui32 blocks = zperem_blocks(size);
  const z_ui32 ntiles = tiles_for(blocks);
  const unsigned workers = bulk_workers(ntiles);
  Scratch_set scratch;
  if (!scratch.init(workers, false)) return false;
  const z_ui32 len = size, depth = kper;
  z_pui8 img = p_out;

  auto information = [&](unsigned w, z_ui32 t) {
    Worker_scratch &s = scratch.w[w];
    z_ui32 c0, W;
    tile_range(t, blocks, c0, W);
    // Each column's 128 data bytes: straight from the input, or for a short last
    // block from a copy followed by the pad bytes.
    const z_ui8 *col[ZBULK_TILE];
    z_ui8 last[BLOCK];
    for (z_ui32 q = 0; q < W; ++q) {
      const z_ui32 first = BLOCK * (c0 + q - 1);
      if (len - first >= BLOCK) {
        col[q] = p_in + first;
        continue;
      }
      const z_ui32 n = len - first;
      std::memcpy(last, p_in + first, n);
      for (z_ui32 p = n; p < BLOCK; ++p) last[p] = static_cast<z_ui8>(p);
      col[q] = last;
    }
    columns_to_rows(col, W, BLOCK, s.info, W);
    for (z_ui32 q = 0; q < W; ++q) {
      z_ui32 c1s, c3s, c5s;
      zrsco_sums(col[q], BLOCK / 4, c1s, c3s, c5s);
      z_ui8 sums[12];
      zrsco_put_sums(sums, c1s, c3s, c5s);
      for (z_ui32 b = 0; b < 12; ++b) s.info[(BLOCK + b) * W + q] = sums[b];
    }
    for (z_ui32 j = 0; j < INFO; ++j) std::memcpy(img + static_cast<size_t>(j) * depth + c0, s.info + j * W, W);
  };
  auto parity = [&](unsigned, z_ui32 t) {
    z_ui32 c0, W;
    tile_range(t, blocks, c0, W);
    zgfv_parity(tab, NPAR, INFO, img + c0, depth, img + static_cast<size_t>(INFO) * depth + c0, depth, W);
    std::memset(img + static_cast<size_t>(FILLER) * depth + c0, 0, W);
  };
  zbulk_run(workers, ntiles, information, [](z_ui32) {});
  if (head_ready) head_ready(static_cast<z_ui64>(INFO) * depth);
  Z_perem_prog prog(size);
  auto done = [&](z_ui32 t) {
    z_ui32 c0, W;
    tile_range(t, blocks, c0, W);
    for (z_ui32 c = c0; c < c0 + W; ++c) prog.code_block(c - 1);
  };
  zbulk_run(workers, ntiles, parity, done);
  return true;
}

// Data columns 1 .. blocks of an image. A column whose parity rows equal the
// re-encoding of its information rows is a codeword, which the Reed-Solomon
// decoder would leave as it is with the result 0: only its checksums are checked.
// Every other column goes through the decoder, which starts from the parity
// difference. Columns past the image's own (a length the clamp allowed but the
// depth does not hold) are gathered and decoded one by one, as before.
bool Z_perem::decode_bulk(const z_ui8 *p_in) {
  z_ui8 tab[NPAR * ZGFV_TAB];
  if (!bulk_tables(tab)) return false;
  const z_ui32 blocks = zperem_blocks(size);
  const z_ui32 inside = kper > 0 ? (blocks < kper - 1 ? blocks : kper - 1) : 0;
  const z_ui32 ntiles = tiles_for(inside);
  const unsigned workers = bulk_workers(ntiles);
  z_ui8 *res = inside ? static_cast<z_ui8 *>(z_alloc(inside, 1)) : nullptr;
  Scratch_set scratch;
  if ((inside && !res) || !scratch.init(workers, ntiles > 0)) {
    if (res) z_free(res);
    return false;
  }
  const z_ui32 len = size, depth = kper;
  z_pui8 out = p_out;

  auto work = [&](unsigned w, z_ui32 t) {
    Worker_scratch &s = scratch.w[w];
    z_ui32 c0, W;
    tile_range(t, inside, c0, W);
    for (z_ui32 j = 0; j < INFO; ++j) std::memcpy(s.info + j * W, p_in + static_cast<size_t>(j) * depth + c0, W);
    zgfv_parity(tab, NPAR, INFO, s.info, W, s.par, W, W);
    zgfv_differ(s.par, W, p_in + static_cast<size_t>(INFO) * depth + c0, depth, NPAR, W, s.flags);
    rows_to_columns(s.info, W, W, INFO, s.cols, INFO);
    z_ui8 col[256];
    z_ui8 pdiff[NPAR];
    for (z_ui32 q = 0; q < W; ++q) {
      const z_ui32 c = c0 + q;
      const z_ui32 first = BLOCK * (c - 1);
      const z_ui32 n = len - first < BLOCK ? len - first : BLOCK;
      z_ui16 rc;
      if (!s.flags[q]) {
        const z_ui8 *clean = s.cols + q * INFO;
        rc = checksums_match(clean) ? 0 : Z_FAIL;
        std::memcpy(out + first, clean, n);
        res[c - 1] = rc == Z_FAIL ? FAILED : 0;
        continue;
      } else {
        zperem_gather(p_in, depth, c, col);
        for (z_ui32 j = 0; j < NPAR; ++j) pdiff[j] = col[INFO + j] ^ s.par[j * W + q];
        rc = s.rs->eras_dec_par(col, pdiff);
        if (rc != Z_FAIL && !checksums_match(col)) rc = Z_FAIL;
      }
      std::memcpy(out + first, col, n);
      res[c - 1] = rc == Z_FAIL ? FAILED : static_cast<z_ui8>(rc);
    }
  };
  Z_perem_prog prog(size);
  auto account = [&](z_ui32 c) {
    if (res[c - 1] == FAILED)
      ++nfail;
    else
      nfix += res[c - 1];
    prog.decode_block(c - 1, nfix, nfail);
  };
  auto done = [&](z_ui32 t) {
    z_ui32 c0, W;
    tile_range(t, inside, c0, W);
    for (z_ui32 c = c0; c < c0 + W; ++c) account(c);
  };
  zbulk_run(workers, ntiles, work, done);
  // The at most two columns beyond the image, one by one.
  for (z_ui32 c = inside + 1; c <= blocks; ++c) {
    decode_column(p_in, c);
    prog.decode_block(c - 1, nfix, nfail);
  }
  if (res) z_free(res);
  return true;
}
