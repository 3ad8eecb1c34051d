// The transpositions of zgfv_columns_to_rows and zgfv_rows_to_columns for any vector
// width: included inside the anonymous namespace of each kernel file (zgfv_ssse3.cpp,
// zgfv_avx2.cpp), so that every copy is compiled with its file's instruction set and
// stays in it. Bytes gives the vector type T of Bytes::HALVES halves of 16 bytes:
// load(p), lo(a, b) and hi(a, b) (the bytes of a and b interleaved, the low or the high
// eight of each half) and store(p, v, h) (half h of v to p).
//
// Sixteen vectors transposed half by half: byte b of half h of v[r] goes to byte r of
// half h of v[b]. A round interleaves v[i] with v[i + 8] into the vectors 2i and 2i + 1,
// which turns the bits of (vector, byte) one place to the left: four rounds exchange
// the two.
#ifndef ZGFV_TRANSPOSE_H
#define ZGFV_TRANSPOSE_H

template <typename Bytes>
inline __attribute__((always_inline)) void transpose16(typename Bytes::T v[16]) {
  for (int round = 0; round < 4; ++round) {
    typename Bytes::T t[16];
    for (int i = 0; i < 8; ++i) {
      t[2 * i] = Bytes::lo(v[i], v[i + 8]);
      t[2 * i + 1] = Bytes::hi(v[i], v[i + 8]);
    }
    for (int i = 0; i < 16; ++i) v[i] = t[i];
  }
}

// Sixteen columns by 16 HALVES rows a pass (each half of the vectors holds 16 of the
// rows); what is left over through the portable kernel.
template <typename Bytes>
inline void columns_to_rows(const z_ui8 *const *col, z_ui32 ncols, z_ui32 nrows, z_ui8 *rows, std::size_t pitch) {
  const z_ui32 H = Bytes::HALVES, q16 = ncols & ~15u, jn = nrows / (16 * H) * (16 * H);
  for (z_ui32 q = 0; q < q16; q += 16) {
    for (z_ui32 j = 0; j < jn; j += 16 * H) {
      typename Bytes::T v[16];
      for (int i = 0; i < 16; ++i) v[i] = Bytes::load(col[q + i] + j);
      transpose16<Bytes>(v);
      for (z_ui32 h = 0; h < H; ++h)
        for (int k = 0; k < 16; ++k) Bytes::store(rows + (j + 16 * h + k) * pitch + q, v[k], h);
    }
    if (jn < nrows) {
      const z_ui8 *rest[16];
      for (int i = 0; i < 16; ++i) rest[i] = col[q + i] + jn;
      zgfv_columns_to_rows_base(rest, 16, nrows - jn, rows + jn * pitch + q, pitch);
    }
  }
  if (q16 < ncols) zgfv_columns_to_rows_base(col + q16, ncols - q16, nrows, rows + q16, pitch);
}

// 16 HALVES columns by 16 rows a pass (each half of the vectors holds 16 of the
// columns); what is left over through the portable kernel.
template <typename Bytes>
inline void rows_to_columns(const z_ui8 *rows, std::size_t pitch, z_ui32 ncols, z_ui32 nrows, z_ui8 *cols,
                            std::size_t stride) {
  const z_ui32 H = Bytes::HALVES, qn = ncols / (16 * H) * (16 * H), j16 = nrows & ~15u;
  for (z_ui32 q = 0; q < qn; q += 16 * H)
    for (z_ui32 j = 0; j < j16; j += 16) {
      typename Bytes::T v[16];
      for (int k = 0; k < 16; ++k) v[k] = Bytes::load(rows + (j + k) * pitch + q);
      transpose16<Bytes>(v);
      for (z_ui32 h = 0; h < H; ++h)
        for (int i = 0; i < 16; ++i) Bytes::store(cols + (q + 16 * h + i) * stride + j, v[i], h);
    }
  if (j16 < nrows && qn > 0) zgfv_rows_to_columns_base(rows + j16 * pitch, pitch, qn, nrows - j16, cols + j16, stride);
  if (qn < ncols) zgfv_rows_to_columns_base(rows + qn, pitch, ncols - qn, nrows, cols + qn * stride, stride);
}

#endif
