/*
 * Decodes an image under several readings at once, each choosing per column between the rules',
 * the unique decode's and the fill's result, and picks the reading whose digest matches a known
 * one. After begin_image, compose leaves the primary reading's bytes in the band and sets the
 * others' aside in a slot, then feed digests the band, so bands must be fed in image order. decide
 * or settle_on_primary then fixes the winner, which lost, lost_ranges and patch depend on.
 */
#include "zverdict.h"

#include <algorithm>
#include <cstring>
#include "zgeneral.h"
#include "zgeom.h"

namespace {
// Bytes of the other readings kept for the end of an image: a reading that needs
// more cannot stand (it could not be put in place).
const std::size_t MOST_KEPT = 32u << 20;

// Where a reading takes a column's bytes from.
enum Source : z_ui8 { FROM_RULES, FROM_UNIQUE, FROM_FILL };

// A reading falls back to the next source that decoded; with unique failed and rules good,
// ZREAD_UNIQUE takes the rules. When all three fail the answer is FROM_RULES, whose result is
// Z_FAIL, so tally still counts the block as failed.
Source source_of(Zreading r, const Zverdict_column &c) {
  const bool u = c.unique != Z_FAIL, k = c.rules != Z_FAIL, f = c.fill != Z_FAIL;
  switch (r) {
    case ZREAD_UNIQUE:
      return u ? FROM_UNIQUE : k ? FROM_RULES : f ? FROM_FILL : FROM_RULES;
    case ZREAD_RULES_FIRST:
      return k ? FROM_RULES : u ? FROM_UNIQUE : f ? FROM_FILL : FROM_RULES;
    default:
      return FROM_RULES;
  }
}

z_ui16 result_of(Source s, const Zverdict_column &c) {
  return s == FROM_UNIQUE ? c.unique : s == FROM_FILL ? c.fill : c.rules;
}
}  // namespace

// ---------------------------------------------------------------- ranges

void Zranges::add(z_ui64 from, z_ui64 to) {
  if (from >= to) return;
  ++nblocks;
  // A range that starts where the last one ended extends it, so 0..128 then 128..256 is one range
  // of two blocks. Past KEPT ranges the last one is no longer in first, and only last_to can move.
  if (n > 0 && from == last_to) {
    if (n <= KEPT) first.back().second = to;
  } else {
    ++n;
    if (n <= KEPT) first.emplace_back(from, to);
  }
  last_to = to;
}

// Appends o as if its ranges had been added here in turn; o's first range may join the last one
// here, so o must cover what follows.
void Zranges::add_all(const Zranges &o) {
  for (const auto &r : o.first) {
    if (n > 0 && r.first == last_to) {
      if (n <= KEPT) first.back().second = r.second;
    } else {
      ++n;
      if (n <= KEPT) first.push_back(r);
    }
    last_to = r.second;
  }
  // Ranges beyond the ones o kept are counted; the last of them is where o ends.
  n += o.n - o.first.size();
  if (o.n > o.first.size()) last_to = o.last_to;
  nblocks += o.nblocks;
}

void Zranges::clear() {
  first.clear();
  n = nblocks = 0;
  last_to = ~z_ui64{0};
}

// ---------------------------------------------------------------- the verdict

Z_verdict::Z_verdict()
    : len(0), plain_off(0), digest(0), cut_from(0), cut_depth(0), gone(0), trusted(false), ndoubtful(0),
      won(ZREAD_RULES),
      proven(false) {
  begin_image(0, 0, 0, false);
}

// Resets all state of the image before, including the cut and the other digests, so those have to
// be set after this call. Every reading starts out sharing the primary's digest.
void Z_verdict::begin_image(z_ui64 l, z_ui64 off, z_ui64 d, bool t) {
  cut_depth = 0;
  gone = 0;
  len = l;
  plain_off = off;
  digest = d;
  others.clear();
  trusted = t;
  for (z_ui32 r = 0; r < ZREADINGS; ++r) {
    dig[r].reset();
    shared[r] = true;
    count[r] = Zverdict_counts();
    failed[r].clear();
    overflow[r] = false;
  }
  doubtful.clear();
  ndoubtful = 0;
  for (Slot &s : slots) {
    s.alts.clear();
    s.pool.clear();
  }
  kept.clear();
  kept_pool.clear();
  won = primary();
  proven = false;
}

z_ui32 Z_verdict::bytes_of(z_ui32 c) const { return zgeom_block_bytes(len, c); }

void Z_verdict::keep(const Alt &a, const z_ui8 *bytes) {
  // For a received run, at is the last column rather than a pool offset: columns 5, 6 and 7 with
  // the same readings become one entry with c = 5 and at = 7. No bytes are stored for it.
  if (a.received) {
    // A run of columns received goes on.
    if (!kept.empty() && kept.back().received && kept.back().readings == a.readings && kept.back().at + 1 == a.c) {
      kept.back().at = a.c;
      return;
    }
    Alt k = a;
    k.at = a.c;  // the run's last column
    kept.push_back(k);
    return;
  }
  const z_ui32 n = bytes_of(a.c);
  // A reading that loses bytes here is marked, and decide will not choose it, since patch could
  // not restore it in full.
  if (kept_pool.size() + n > MOST_KEPT) {
    for (z_ui32 r = 0; r < ZREADINGS; ++r)
      if (a.readings >> r & 1) overflow[r] = true;
    return;
  }
  Alt k = a;
  k.at = kept_pool.size();
  kept_pool.insert(kept_pool.end(), bytes, bytes + n);
  kept.push_back(k);
}

// Must come before the columns it concerns are tallied, because tally subtracts the cut at once. A
// depth of 0 means no cut.
void Z_verdict::cut_at(z_ui64 from, z_ui32 depth) {
  cut_from = from;
  cut_depth = depth;
}

void Z_verdict::tally(z_ui32 r, z_ui16 rc, z_ui32 c) {
  // A block decoded as received changes no count, whatever its rows cut off.
  if (rc == 0) return;
  Zverdict_counts &k = count[r];
  if (rc == Z_FAIL) {
    ++k.failed;
    failed[r].add(plain_off + zgeom_plain_offset(c), plain_off + zgeom_plain_offset(c) + bytes_of(c));
    return;
  }
  // Rows known to be absent are not counted as corrected errors: rc = 40 with 32 such rows adds 8,
  // while rc = 30 adds nothing and does not count the block as fixed.
  const z_ui32 cut = (cut_depth ? zgeom_rows_from(cut_from, c, cut_depth) : 0) + gone + (uncounted ? uncounted(c) : 0);
  const z_ui32 n = rc > cut ? rc - cut : 0;
  k.corrected += n;
  if (n > 0) ++k.fixed;
}

void Z_verdict::column(z_ui32 c, z_ui16 rc, const z_ui8 *plain) {
  for (z_ui32 r = 0; r < ZREADINGS; ++r) {
    tally(r, rc, c);
    // A shared reading is skipped because its digest is still the primary's, and feed copies that
    // when the two part.
    if (r == primary() || !shared[r]) dig[r].update(plain, bytes_of(c));
  }
  if (rc == Z_FAIL) {
    ++ndoubtful;
    doubtful.add(plain_off + zgeom_plain_offset(c), plain_off + zgeom_plain_offset(c) + bytes_of(c));
  }
}

// cols must be in ascending q, as the walk moves on only when the next entry matches the current
// column. Columns without an entry have the same result and bytes in every reading. Counts, ranges
// and kept are common to all slots and change here without a lock.
void Z_verdict::compose(z_ui32 slot, z_ui32 c0, z_ui32 W, z_ui8 *plain, z_ui64 band_len, const z_ui16 *res,
                        const std::vector<Zverdict_column> &cols) {
  Slot &s = slots[slot];
  s.alts.clear();
  s.pool.clear();
  s.c0 = c0;
  s.W = W;
  const Zreading p = primary();
  auto doubt = [&](z_ui32 c) {
    ++ndoubtful;
    doubtful.add(plain_off + zgeom_plain_offset(c), plain_off + zgeom_plain_offset(c) + bytes_of(c));
  };
  std::size_t ci = 0;
  for (z_ui32 q = 0; q < W; ++q) {
    const z_ui32 c = c0 + q;
    if (ci == cols.size() || cols[ci].q != q) {
      if (res[q] == 0) continue;
      for (z_ui32 r = 0; r < ZREADINGS; ++r) tally(r, res[q], c);
      if (res[q] == Z_FAIL) doubt(c);
      continue;
    }
    const Zverdict_column &col = cols[ci++];
    z_ui8 *rules_bytes = plain + static_cast<std::size_t>(ZGEOM_BLOCK) * q;
    // The last block may be short: with 300 bytes in the band, column 2 has 300 - 256 = 44.
    const z_ui32 n = static_cast<z_ui32>(band_len > static_cast<z_ui64>(ZGEOM_BLOCK) * q
                                             ? std::min<z_ui64>(ZGEOM_BLOCK, band_len - static_cast<z_ui64>(ZGEOM_BLOCK) * q)
                                             : 0);
    Source src[ZREADINGS];
    for (z_ui32 r = 0; r < ZREADINGS; ++r) {
      src[r] = source_of(static_cast<Zreading>(r), col);
      tally(r, result_of(src[r], col), c);
    }
    // A column is doubtful even when it decoded, if the unique decode gave another result or other
    // bytes.
    if (col.rules == Z_FAIL || col.unique != col.rules || col.unique_bytes) doubt(c);
    auto bytes = [&](Source v) -> const z_ui8 * {
      if (v == FROM_FILL) return col.fill_bytes;
      if (v == FROM_UNIQUE && col.unique_bytes) return col.unique_bytes;
      return rules_bytes;
    };
    // The bytes of every other source that some reading takes, before the primary's
    // take the rules' place.
    for (Source v : {FROM_RULES, FROM_UNIQUE, FROM_FILL}) {
      if (v == src[p]) continue;
      z_ui8 mask = 0;
      for (z_ui32 r = 0; r < ZREADINGS; ++r)
        if (src[r] == v) mask |= static_cast<z_ui8>(1u << r);
      if (!mask) continue;
      // The slot's pool takes the bytes even of a received column, since feed has to digest them;
      // only keep leaves them out.
      const Alt a{c, mask, v == FROM_RULES && col.rules_received, s.pool.size()};
      s.pool.insert(s.pool.end(), bytes(v), bytes(v) + n);
      s.alts.push_back(a);
      keep(a, bytes(v));
    }
    if (src[p] != FROM_RULES && bytes(src[p]) != rules_bytes) std::memcpy(rules_bytes, bytes(src[p]), n);
  }
}

void Z_verdict::feed(z_ui32 slot, const z_ui8 *plain, z_ui64 band_len) {
  const Slot &s = slots[slot];
  const Zreading p = primary();
  // The first time a reading differs, its digest forks from the primary's. This has to precede the
  // primary's update below, so that the copy covers exactly the bands before this one.
  for (z_ui32 r = 0; r < ZREADINGS; ++r) {
    if (r == p || !shared[r]) continue;
    bool differs = false;
    for (const Alt &a : s.alts) differs = differs || (a.readings >> r & 1);
    if (!differs) continue;
    dig[r].copy_from(dig[p]);
    shared[r] = false;
  }
  dig[p].update(plain, band_len);
  for (z_ui32 r = 0; r < ZREADINGS; ++r) {
    if (r == p || shared[r]) continue;
    z_ui64 pos = 0;
    // Splices the reading's own blocks into the band: with c0 = 10 and an entry for column 12, it
    // digests bytes 0..255 of plain, then the entry's 128, and goes on at 384. Entries are in
    // column order with at most one per column and reading, so off never falls behind pos.
    for (const Alt &a : s.alts) {
      if (!(a.readings >> r & 1)) continue;
      const z_ui64 off = static_cast<z_ui64>(ZGEOM_BLOCK) * (a.c - s.c0);
      const z_ui32 n = bytes_of(a.c);
      dig[r].update(plain + pos, off - pos);
      dig[r].update(s.pool.data() + a.at, n);
      pos = off + n;
    }
    dig[r].update(plain + pos, band_len - pos);
  }
}

bool Z_verdict::matches(z_ui64 v) const {
  return v == digest || std::find(others.begin(), others.end(), v) != others.end();
}

void Z_verdict::decide() {
  won = primary();
  proven = false;
  if (!judging()) return;
  // The first matching reading in enum order wins. Without a match the rules win, unless their
  // bytes overflowed, in which case the primary stays, whose bytes are already in place.
  for (z_ui32 r = 0; r < ZREADINGS; ++r) {
    if (matches(value_of(r)) && !overflow[r]) {
      won = static_cast<Zreading>(r);
      proven = true;
      return;
    }
  }
  // Nothing better found: the rules decide, as when no digest is known.
  if (!overflow[ZREAD_RULES]) won = ZREAD_RULES;
}

void Z_verdict::settle_on_primary() {
  won = primary();
  proven = judging() && matches(value_of(won));
}

// A digest match outweighs failed blocks, so a proven reading has lost nothing.
z_ui64 Z_verdict::lost() const {
  if (proven) return 0;
  if (differs()) return ndoubtful;
  return count[won].failed;
}

// The reference is to a member or a static, so a later begin_image empties what the caller sees.
const Zranges &Z_verdict::lost_ranges() const {
  static const Zranges none;
  if (proven) return none;
  if (differs()) return doubtful;
  return failed[won];
}

void Z_verdict::patch(const std::function<void(z_ui32 c, const z_ui8 *bytes, z_ui32 n)> &bytes,
                      const std::function<void(z_ui32 c_first, z_ui32 c_last)> &received) const {
  if (!needs_patch()) return;
  // Entries exist only for columns where a reading departs from the primary, so the rest of the
  // output stays untouched. A received run passes just its first and last column.
  for (const Alt &a : kept) {
    if (!(a.readings >> won & 1)) continue;
    if (a.received)
      received(a.c, static_cast<z_ui32>(a.at));
    else
      bytes(a.c, kept_pool.data() + a.at, bytes_of(a.c));
  }
}
