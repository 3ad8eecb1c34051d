// What a run of vx came to, and the exit status that says it. Every path of the
// driver ends in a Zrun: encoding and decoding (zdrive), testing and refreshing
// (zhealth); zrun_status is the one place where a run becomes a status, and the
// findings of a decode are worded here for every line that shows them.
#ifndef ZRUN_H
#define ZRUN_H

#include <string>
#include "ztype.h"
#include "zalign.h"
#include "zverdict.h"

class Z_perem;

// Exit statuses.
enum : int {
  ZRUN_OK = 0,         // done: the output written, the image clean or refreshed
  ZRUN_USAGE = 1,      // no usable option: the usage text
  ZRUN_WARNING = 2,    // a warning stopped the run: nothing written
  ZRUN_LOST = 3,       // decoded, but not everything for sure: a block, the length or the digest
  ZRUN_DAMAGED = 4,    // a test: damaged, and everything correctable
  ZRUN_NOT_IMAGE = 5,  // the input is no vx image: nothing written
};

// What decoding an image found, over all the images of a file longer than one
// image holds. A new kind of finding is a field here, worded in zrun_findings_text
// and judged in zrun_lost or zrun_damaged.
struct Zrun_findings {
  z_ui64 corrected = 0;         // bytes corrected, in the data and header blocks
  z_ui64 corrected_blocks = 0;  // blocks that needed a correction and had it
  z_ui64 lost = 0;              // data blocks that could not be corrected
  z_ui64 unreadable = 0;        // bytes of the image that could not be read
  z_ui64 unreadable_ranges = 0; // the runs of them
  z_ui64 cut_off = 0;           // bytes missing behind the end of an image cut short
  z_ui64 appended = 0;          // bytes behind the end of the last image
  z_ui64 padding = 0;           // bytes of the filler row and spare columns that are not zero
  z_ui64 images = 0;
  // What shows that the input is an image at all: images whose header block, or
  // the copies of its length, gave depth and length; data blocks that decoded to
  // bytes that are not all zero; and, looked for only when neither did, what is
  // left of an image (zhead_remains: copies of a length that agree at some depth,
  // columns that decode at the depth of its size).
  z_ui64 headers = 0;
  z_ui64 content = 0;
  bool remains = false;
  bool header_rebuilt = false;  // a header block beyond correction, its length from its copies
  bool guessed = false;         // a plain length that is a guess
  bool digest_carried = false;  // some image carries a digest of its plain bytes
  bool digest_differs = false;  // the restored bytes differ from one
  bool digest_confirmed = false;  // every digest that could decide matches the restored bytes
  Zranges lost_ranges;          // the byte ranges of the output that may be wrong
  long long shift = 0;          // corrections that show bytes moved this far (no digest could decide)
  z_ui64 images_behind = 0;     // images of a row behind the one decoded that were not (held in memory whole)
  z_ui64 behind_from = 0;       // where the first of them starts in the input
  std::vector<Zalign_place> realigned;  // where bytes were inserted or dropped, found and undone
};

// The counters of the container's last decode, into f: the corrections, the
// blocks lost, a guessed length and a digest that differs.
void zrun_take_counts(Zrun_findings &f, const Z_perem &z);

// Whether decoding restored less than everything for sure: a block lost, a
// guessed length, a digest that differs (status 3).
bool zrun_lost(const Zrun_findings &f);
// Whether nothing shows that the input is a vx image (status 5): no header block
// or length at any depth, no block that decodes to anything but zeros, no copies
// of a length that agree. A file of nothing but zeros shows nothing either.
bool zrun_no_image(const Zrun_findings &f);
// The findings of an input that is no image, before the semicolon of its line.
extern const char ZRUN_NO_IMAGE_TEXT[];

// Whether the image differs from the one encoding writes, as far as decoding can
// tell: anything corrected, unreadable, cut off, appended or damaged outside the
// blocks.
bool zrun_damaged(const Zrun_findings &f);

// "213 blocks lost: a.jpg may be wrong in bytes 12,800 to 13,055, ... (5 ranges
// in all)", or why else the bytes restored are not certain: what a decode that
// ends with status 3 says. `output` is the name the restored bytes went to, which
// the blocks lost name (null: "the output").
std::string zrun_lost_text(const Zrun_findings &f, const char *output = nullptr);

// "image realigned: 2,048 bytes dropped between offsets 468,841 and 476,654", the
// places where bytes were inserted or dropped; empty when there were none.
std::string zrun_realigned_text(const Zrun_findings &f);

// "12,288 bytes corrected in 96 blocks, 0 blocks lost, 4,096 bytes unreadable", what
// else was found, and the digest: the part of a summary line before its semicolon.
std::string zrun_findings_text(const Zrun_findings &f);
// 12288 -> "12,288 bytes": a count as the lines people read show it.
std::string zrun_count(z_ui64 n, const char *one, const char *many);

enum Zrun_mode : z_ui8 { ZRUN_CODE, ZRUN_DECODE, ZRUN_TEST, ZRUN_REFRESH };

// How a run ended.
enum Zrun_end : z_ui8 {
  ZRUN_DONE,    // it did what it was asked; for a decode, its findings say how well
  ZRUN_SHOWN_USAGE,
  ZRUN_WARNED,  // a warning stopped it (failure says which); nothing written
};

// The warning that stopped a run.
struct Zrun_failure {
  std::string mes;     // the warning's message, "Can't create "
  std::string file;    // the name it concerns
  std::string reason;  // why, as far as the system or vx can tell
};

struct Zrun {
  Zrun_mode mode = ZRUN_CODE;
  Zrun_end end = ZRUN_DONE;
  bool decoded = false;  // found holds what a decode found
  Zrun_findings found;
  Zrun_failure failure;
};

// The exit status of a run.
int zrun_status(const Zrun &r);
// Of the statuses of tests of several images, the one that says most: lost data
// first, then an image that could not be tested, one that is no vx image, one
// that is damaged, one that is clean.
int zrun_worse(int a, int b);

// What failed, as a summary line says it: "can't create out.vx: Permission
// denied". The file is named unless it is `subject`, the image the line is about.
std::string zrun_failure_text(const Zrun_failure &f, const char *subject);

#endif
