// Lengths read from an image past the format's maximum: at most 2,147,483,008
// plain bytes, an image of 4,294,966,272 bytes at depth 16,777,212. Whatever the
// header block, the copies of the length or the records of the filler row claim,
// no length or depth past these comes out of the header search, so that no size is
// ever computed from one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zfiller.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zhead.h"
#include "zrsco.h"

namespace {

const z_ui32 PAST[] = {static_cast<z_ui32>(ZGEOM_MAX_PLAIN + 1), static_cast<z_ui32>(ZGEOM_MAX_PLAIN + 512),
                       0xFFFFFF80u, 0xFFFFFFFFu};

TEST(Lengths, TheMaximumIsAnImageOfTheLongestKind) {
  EXPECT_EQ(zgeom_depth(ZGEOM_MAX_PLAIN), ZGEOM_MAX_DEPTH);
  EXPECT_EQ(zgeom_image_size(ZGEOM_MAX_PLAIN), ZGEOM_MAX_IMAGE);
  z_ui64 lo = 0, hi = 0;
  ASSERT_TRUE(zgeom_lengths_of_depth(ZGEOM_MAX_DEPTH, lo, hi));
  EXPECT_EQ(hi, ZGEOM_MAX_PLAIN);
  for (z_ui32 d : {ZGEOM_MAX_DEPTH + 1, ZGEOM_MAX_DEPTH + 4, 1u << 24, 1u << 25}) {
    EXPECT_FALSE(zgeom_lengths_of_depth(d, lo, hi)) << d;
  }
}

// Records with a valid check that claim a length past the maximum are none.
TEST(Lengths, RecordsPastTheMaximumAreNoRecords) {
  const z_ui32 n = 10 * ZFILLER_RECORD;
  std::vector<z_ui8> row(n);
  std::vector<Zfiller_record> found;
  zfiller_bytes(static_cast<z_ui32>(ZGEOM_MAX_PLAIN), 77, 0, n, row.data());
  zfiller_scan(row.data(), n, 0, found);
  EXPECT_EQ(found.size(), 10u);
  for (z_ui32 len : PAST) {
    found.clear();
    zfiller_bytes(len, 77, 0, n, row.data());
    zfiller_scan(row.data(), n, 0, found);
    EXPECT_TRUE(found.empty()) << len;
  }
}

// An input of `size` bytes, none of them stored: column 0 at depth `depth` holds
// `col` (255 bytes of a codeword), row 255 the filler row of an image of
// `records_len` plain bytes at depth `records_depth` (0: none), and the rest is zero.
struct Virtual_image {
  z_ui64 size;
  z_ui32 depth;
  z_ui8 col[ZGEOM_COLUMN] = {0};
  z_ui32 records_len = 0, records_depth = 0;
  void read(z_ui64 off, z_ui32 n, z_ui8 *buf) const {
    std::memset(buf, 0, n);
    for (z_ui32 j = 0; j < ZGEOM_CODE; ++j) {
      const z_ui64 at = zgeom_offset(j, 0, depth);
      if (at >= off && at < off + n) buf[at - off] = col[j];
    }
    if (records_depth == 0) return;
    const z_ui64 row = zgeom_offset(ZGEOM_FILLER, 0, records_depth);
    const z_ui64 from = off > row ? off : row, to = std::min<z_ui64>(off + n, row + records_depth);
    if (from < to)
      zfiller_bytes(records_len, 99, static_cast<z_ui32>(from - row), static_cast<z_ui32>(to - from), buf + (from - off));
  }
  Zhead_image image() const {
    Zhead_image img;
    img.size = size;
    img.read = [this](z_ui64 off, z_ui32 n, z_ui8 *buf) { read(off, n, buf); };
    return img;
  }
};

void expect_within_the_maximum(const Zhead &h, z_ui32 claimed) {
  EXPECT_LE(h.length, ZGEOM_MAX_PLAIN) << claimed;
  EXPECT_LE(h.depth, ZGEOM_MAX_DEPTH) << claimed;
}

// A header block that decodes, at the depth of an input longer than any image, to
// a length that gives that depth.
TEST(Lengths, HeaderBlockPastTheMaximum) {
  Z_rsco rsc(128);
  for (z_ui32 depth : {ZGEOM_MAX_DEPTH + 1, 1u << 24}) {
    Virtual_image v;
    v.depth = depth;
    v.size = static_cast<z_ui64>(ZGEOM_COLUMN) * depth;
    const z_ui32 len = ZGEOM_BLOCK * (depth - 1);
    ASSERT_EQ(zgeom_depth(len), depth);
    for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) z_put32(v.col + 4 * k, len);
    ASSERT_EQ(rsc.code(v.col), 0);
    expect_within_the_maximum(zhead_find(rsc, v.image()), len);
  }
}

// The copies of the length alone (the block's other rows lost), of a length past
// the maximum, at the depth they give, in an input that reaches that deep; and
// cut past row 119 where they lie.
TEST(Lengths, CopiesPastTheMaximum) {
  Z_rsco rsc(128);
  for (z_ui32 depth : {ZGEOM_MAX_DEPTH + 1, 1u << 24}) {
    const z_ui32 len = ZGEOM_BLOCK * (depth - 1);
    for (z_ui32 rows : {ZGEOM_COLUMN, 120u}) {
      Virtual_image v;
      v.depth = depth;
      v.size = zgeom_offset(rows, 0, depth);
      for (z_ui32 k = 0; k < ZGEOM_COPIES; ++k) z_put32(v.col + 4 * k, len);
      expect_within_the_maximum(zhead_find(rsc, v.image()), len);
    }
  }
}

// Records that claim a length whose filler row lies inside an image of the longest
// kind, but past the maximum; the header block lost.
TEST(Lengths, RecordsInsideTheLongestImage) {
  Z_rsco rsc(128);
  for (z_ui32 len : {static_cast<z_ui32>(ZGEOM_MAX_PLAIN + 1), static_cast<z_ui32>(ZGEOM_MAX_PLAIN + 512)}) {
    Virtual_image v;
    v.size = ZGEOM_MAX_IMAGE;
    v.depth = ZGEOM_MAX_DEPTH;
    v.records_len = len;
    v.records_depth = zgeom_depth(len);
    ASSERT_LT(zgeom_offset(ZGEOM_FILLER, 0, v.records_depth), v.size);
    expect_within_the_maximum(zhead_find(rsc, v.image()), len);
  }
}

}  // namespace
