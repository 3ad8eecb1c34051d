// The filler row: row 255 of an image, the byte of every column that no codeword
// covers. Images carry in it, over and over along the row, what a decoder needs to
// check its own result when the header block is lost: records of 24 bytes, record
// i at columns 24 i .. 24 i + 23 (the row's last, partial record is the beginning of
// the next):
//
//   bytes  0..3   F1 76 78 01 (the record's mark and version)
//   bytes  4..7   the column of the record's byte 0, 32-bit little-endian
//   bytes  8..11  the plain length of the image, 32-bit little-endian
//   bytes 12..19  the digest of the plain bytes, as the header block stores it
//   bytes 20..23  the check: the low 32 bits of XXH3-64 of bytes 0..19
//
// A record whose check holds is evidence of the length and digest, and where it is
// found against where it was written shows whether the bytes before it were shifted.
// Images made before the records have zeros in the whole row and decode as ever.
#ifndef ZFILLER_H
#define ZFILLER_H

#include <cstddef>
#include <vector>
#include "ztype.h"

const z_ui32 ZFILLER_RECORD = 24;

// Bytes from..from + n - 1 of the filler row of an image of `length` plain bytes
// whose digest is `digest` (as stored), into out.
void zfiller_bytes(z_ui32 length, z_ui64 digest, z_ui32 from, z_ui32 n, z_ui8 *out);

// A record found in bytes that were read.
struct Zfiller_record {
  z_ui64 at;        // where its byte 0 was found, in the bytes read (as offset + their base)
  z_ui32 position;  // the column it was written at
  z_ui32 length;
  z_ui64 digest;
};

// The records whose check holds among n bytes read from `base` on (a record must lie
// wholly inside them), in the order found, appended to out.
void zfiller_scan(const z_ui8 *bytes, std::size_t n, z_ui64 base, std::vector<Zfiller_record> &out);

// A length and digest that records claim, and how many of them do.
struct Zfiller_claim {
  z_ui32 length = 0;
  z_ui64 digest = 0;
  z_ui32 copies = 0;
};

// Claims besides the one most records make, at most.
const std::size_t ZFILLER_OTHERS = 4;

// What the records of a filler row say, once they are looked for.
struct Zfiller {
  z_ui32 copies = 0;   // records that agree on the length and digest below; 0: none found
  z_ui32 length = 0;
  z_ui64 digest = 0;
  // Where row 255 was found against where the length's depth puts it: bytes inserted
  // before it (positive) or dropped (negative), judged by its first record.
  long long shift = 0;
  bool shift_varies = false;  // records of the row show different shifts
  // Other claims (records of an older image left in the row), the most made first:
  // a digest among them that a reading matches proves it as well as the majority's.
  std::vector<Zfiller_claim> others;
};

// The evidence of a set of records read from an image that starts at `image` in
// the bytes read: the length and digest that most of them carry (the first found on
// ties), and the shift of those against where that length's depth puts them.
Zfiller zfiller_judge(const std::vector<Zfiller_record> &found, z_ui64 image = 0);

#endif
