#include "zdrive.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>
#include "zband.h"
#include "zdrive_keep.h"
#include "zfile.h"
#include "zgeneral.h"
#include "zgeom.h"
#include "zhead.h"
#include "zident.h"
#include "zmem.h"
#include "zplat.h"
#include "zrow.h"

namespace {
// Inputs from this size on are read by all workers at once: filling fresh memory is
// bound by its page faults, which then run in parallel.
const z_ui32 PARALLEL_READ_PIECE = 8u << 20;
const z_ui32 PARALLEL_READ_FROM = 4 * PARALLEL_READ_PIECE;
// Outputs from this size on are written in pieces that hint writeback as they go.
const z_ui32 PIECEWISE_WRITE_FROM = 32u << 20;
// Bytes per read of an input without a length into its scratch file.
const z_ui32 SCRATCH_PIECE = 8u << 20;

// ---------------------------------------------------------------- the whole-image path

// Reads the whole input into buf.
bool read_input(Z_perem &z, std::FILE *F, z_pui8 buf, z_ui32 fsize) {
  if (z.get_threads() > 1 && fsize >= PARALLEL_READ_FROM) {
    // Counted in 64 bits: an image can come within a piece of 2^32 bytes.
    const z_ui32 pieces =
        static_cast<z_ui32>((static_cast<z_ui64>(fsize) + PARALLEL_READ_PIECE - 1) / PARALLEL_READ_PIECE);
    std::atomic<bool> ok{true};
    z.workers().run(0, Z_pool::Work(), Z_pool::Done(), pieces, [&](unsigned, z_ui32 t) {
      const z_ui32 off = t * PARALLEL_READ_PIECE;
      const z_ui32 n = fsize - off < PARALLEL_READ_PIECE ? fsize - off : PARALLEL_READ_PIECE;
      if (!zplat_read_at(F, buf + off, off, n)) ok = false;
    });
    return ok;
  }
  z_fread(reinterpret_cast<z_pchr>(buf), 1, fsize, F);
  // A short read (the file shrank, a device error) must not pass for the input.
  z_ui64 pos = 0;
  return !std::ferror(F) && zplat_tell(F, pos) && pos == fsize;
}

// Writes the container's output buffer to the open output, then puts it in place
// (beside an existing file when the restore is doubtful).
z_ui16 write_output(Z_perem &z, Zplat_out &out, const char *f_out, bool doubtful) {
  z_pui8 p;
  z_ui32 n;
  z.get_out(p, n);
  bool written = true;
  if (n >= PIECEWISE_WRITE_FROM)
    written = zplat_out_write(out, p, n);
  else
    z_fwrite(reinterpret_cast<z_pchr>(p), 1, n, out.f);
  if (!written) {
    zplat_out_abandon(out);
    return zdrive_warn("Can't write ", f_out);
  }
  return zdrive_commit(out, f_out, doubtful);
}

// What the decode of the fsize image bytes in buf found.
void judge_decode(Z_perem &z, const z_ui8 *buf, z_ui32 fsize, Zrun_findings &found) {
  zrun_take_counts(found, z);
  found.images = 1;
  found.headers = z.length_guessed() ? 0 : 1;
  // The decode in memory takes one image: more of a row behind it are said.
  const std::vector<Zrow_piece> pieces = zrow_pieces_in_memory(z, buf, fsize);
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    if (pieces[k].left_out) continue;
    if (found.images_behind++ == 0) found.behind_from = pieces[k].base;
  }
  if (found.headers > 0 || found.content > 0) return;
  Zhead_image img;
  img.size = fsize;
  img.mem = buf;
  found.remains = z.image_remains(img);
}

// What a run of the driver is about: its names and mode, and what decoding found.
struct Request {
  const char *f_in, *f_out;
  bool decoding;
  Zrun_findings &found;
};

// Codes or decodes the fsize input bytes in buf (a z_alloc block, freed here) into
// the output. The open input F goes once the output is open.
z_ui16 code_buffer(Z_perem &z, const Request &rq, std::FILE *&F, z_pui8 buf, z_ui32 fsize) {
  const char *f_out = rq.f_out;
  Zplat_out out;
  const bool opened = zdrive_out_open(out, f_out, F);
  std::fclose(F);
  F = nullptr;
  if (!opened) {
    z_free(buf);
    return zdrive_warn("Can't create ", f_out);
  }
  // Progress lines on standard output would become part of an output that is it.
  if (zplat_out_shares_stdout(out)) z.set_progress(nullptr);
  if (rq.decoding) {
    // A decode that had no memory for its buffers restored nothing.
    if (z.decode(buf, fsize) == Z_FAIL && z.memory_refused()) {
      z_free(buf);
      zplat_out_abandon(out);
      return zdrive_warn("No memory for output ", f_out);
    }
    judge_decode(z, buf, fsize, rq.found);
  } else {
    z.code(buf, fsize);
  }
  z_free(buf);
  if (zrun_no_image(rq.found)) {
    zplat_out_abandon(out);
    return zdrive_warn("Not a vx image ", rq.f_in);
  }
  z_pui8 p;
  z_ui32 n;
  z.get_out(p, n);
  if (!p) {
    zplat_out_abandon(out);
    return zdrive_warn("No memory for output ", f_out);
  }
  const z_ui16 rc = write_output(z, out, f_out, rq.decoding && zrun_lost(rq.found));
  if (rc == 0 && rq.decoding) zdrive_report_findings(rq.found, zdrive_put_name(out, f_out));
  return rc;
}

// The input read whole into memory, coded or decoded there: for inputs and outputs
// that cannot be read or written at any offset.
z_ui16 code_in_memory(Z_perem &z, const Request &rq, std::FILE *&F, z_ui32 fsize) {
  const char *f_in = rq.f_in;
  z_pui8 buf = static_cast<z_pui8>(z_alloc(fsize + 5, 1));
  if (!buf) return zdrive_warn("No memory for  buf ", f_in);
  if (!read_input(z, F, buf, fsize)) {
    z_free(buf);
    return zdrive_warn("Can't read ", f_in);
  }
  return code_buffer(z, rq, F, buf, fsize);
}

// Whether a scratch file can be had, for an image whose output takes its bytes
// only in order; without one the image is made in memory.
bool scratch_available() {
  Zplat_scratch s;
  const bool ok = zplat_scratch_open(s);
  zplat_scratch_close(s);
  return ok;
}

// How an input without a length went into a scratch file.
enum Copied { COPIED, NO_SCRATCH, TOO_LONG, READ_FAILED, WRITE_FAILED };

// Reads the input to its end into the scratch file s (opened here), at most limit
// bytes; len gets how many there were.
Copied copy_to_scratch(std::FILE *F, z_ui64 limit, Zplat_scratch &s, z_ui64 &len) {
  len = 0;
  if (!zplat_scratch_open(s)) return NO_SCRATCH;
  std::vector<z_ui8> buf(SCRATCH_PIECE);
  for (;;) {
    const std::size_t got = std::fread(buf.data(), 1, buf.size(), F);
    if (got > 0 && !zplat_write_at(s.f, buf.data(), len, static_cast<z_ui32>(got))) return WRITE_FAILED;
    len += got;
    if (len > limit) return TOO_LONG;
    if (got < buf.size()) return std::ferror(F) ? READ_FAILED : COPIED;
  }
}

// An input without a length to go by (a pipe, a terminal, a pseudo-file), read to
// its end into a scratch file, which then stands for it as a file read at any
// offset: memory stays bounded. Decoding takes an image of the longest kind with up
// to 255 bytes behind it. Without a scratch file, the input goes into memory.
z_ui16 code_stream(Z_perem &z, const Request &rq, std::FILE *&F) {
  const char *f_in = rq.f_in;
  const z_ui64 limit = rq.decoding ? ZGEOM_MAX_IMAGE + 255 : ZGEOM_MAX_PLAIN;
  Zplat_scratch s;
  z_ui64 n = 0;
  const Copied c = copy_to_scratch(F, limit, s, n);
  z_ui16 rc = 0;
  if (c == COPIED)
    rc = rq.decoding ? zband_decode(z, s.f, n, f_in, rq.f_out, rq.found, F) : zband_code(z, s.f, n, f_in, rq.f_out, F);
  else if (c == TOO_LONG)
    rc = zdrive_warn("File too long ", f_in);
  else if (c == READ_FAILED)
    rc = zdrive_warn("Can't read ", f_in);
  else if (c == WRITE_FAILED)
    rc = zdrive_warn("Can't write a scratch copy of ", f_in);
  zplat_scratch_close(s);
  if (c != NO_SCRATCH) return rc;
  z_pui8 buf = nullptr;
  z_ui32 len = 0;
  switch (z_fread_all(F, limit, buf, len)) {
    case Z_READ_ALL_OK:
      return code_buffer(z, rq, F, buf, len);
    case Z_READ_ALL_TOO_LONG:
      return zdrive_warn("File too long ", f_in);
    case Z_READ_ALL_NO_MEMORY:
      return zdrive_warn("No memory for  buf ", f_in);
    default:
      return zdrive_warn("Can't read ", f_in);
  }
}

// An encoding of an image makes an image of an image: the note says so. The output
// is in place by then: memory refused for the look does not undo that.
void note_image_input(std::FILE *F, z_ui64 len, const char *f_in) {
  try {
    if (!zident_has_header(F, len)) return;
    zplat_note((std::string(f_in) + " is a vx image: this makes an image of the image (vx -d restores the file it "
                "was made of)").c_str());
  } catch (const std::bad_alloc &) {
  } catch (const std::system_error &) {
  }
}

// The input F, of any kind, coded or decoded into the output, by the rule for
// existing files (`forced`: the force form).
void code_or_decode(Z_perem &z, const Request &rq, std::FILE *&F, bool forced) {
  const char *f_in = rq.f_in, *f_out = rq.f_out;
  z_ui64 len = 0;
  const bool stream = zplat_in_stream(F);
  if (!stream && !zplat_measure(F, len)) {
    zdrive_warn("Can't read ", f_in);
  } else if (!zdrive_keep(rq.decoding ? ZKEEP_DECODE : ZKEEP_CODE, F, len, f_out, forced)) {
    // The warning says what is there.
  } else if (stream) {
    code_stream(z, rq, F);
  } else if (rq.decoding && zband_can_decode(F)) {
    zband_decode(z, F, len, f_in, f_out, rq.found);
  } else if (!rq.decoding && zband_can_code(F) && (zplat_out_positional_path(f_out) || scratch_available())) {
    if (zband_code(z, F, len, f_in, f_out) == 0) note_image_input(F, len, f_in);
  } else if ((!rq.decoding && len > ZGEOM_MAX_PLAIN) || len + 5 > 0xFFFFFFFFu) {
    // What is held in memory whole is one image, its lengths 32-bit: refused
    // before any memory is taken.
    zdrive_warn("File too long ", f_in);
  } else {
    code_in_memory(z, rq, F, static_cast<z_ui32>(len));
  }
}
}  // namespace

Zrun zdrive_fcode(Z_perem &z, const char *f_in, const char *f_out, z_ui8 flg, const char *create_advice,
                  bool forced) {
  Zrun run;
  run.mode = flg != 0 ? ZRUN_DECODE : ZRUN_CODE;
  zdrive_begin_run(create_advice);
  const Request rq{f_in, f_out, flg != 0, run.found};
  const bool decoding = rq.decoding;
  std::FILE *F = zplat_open_input(f_in);
  if (!F) {
    zdrive_warn("Can't open ", f_in);
  } else {
    std::FILE *const progress = z.get_progress();  // the run may turn it off
    // Memory that no check could see refused (an allocation of the library's, a
    // thread's start): what was begun is abandoned on the way out, and nothing found
    // counts.
    try {
      if (!z.codec_ready()) throw std::bad_alloc();
      code_or_decode(z, rq, F, forced);
    } catch (const std::bad_alloc &) {
      zdrive_out_of_memory(f_in, run.found);
    } catch (const std::system_error &) {
      zdrive_out_of_memory(f_in, run.found);
    }
    if (F) std::fclose(F);
    z.set_progress(progress);
  }
  run.decoded = decoding;
  if (zdrive_failure(run.failure)) run.end = ZRUN_WARNED;
  return run;
}
