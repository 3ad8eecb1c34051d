#include "zperem.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include "zcheck.h"
#include "zfile.h"
#include "zgeneral.h"
#include "zmem.h"
#include "zperem_bulk.h"
#include "zperem_prog.h"
#include "zplat.h"

namespace {
// Fixed constants of the container.
const z_ui32 BLOCK = 128;      // plain bytes per data block
const z_ui32 COLUMN = 256;     // bytes per column
const z_ui32 MIN_DEPTH = 512;  // smallest interleave depth
const z_ui32 SLACK = 768;      // bytes behind the image in the output buffer
const z_ui32 COPIES = 30;      // copies of the length in the header block
// Largest plain length whose image plus slack fits in 32 bits.
const z_ui64 MAX_CODE_LEN = 2147483008u;

void scatter_column(const z_ui8 *data, z_ui8 *p_out, z_ui32 kper, z_ui32 c) {
  for (z_ui32 j = 0; j < COLUMN; ++j) p_out[static_cast<z_ui64>(j) * kper + c] = data[j];
}
}  // namespace

void zperem_gather(const z_ui8 *p_in, z_ui32 kper, z_ui32 c, z_ui8 *data) {
  for (z_ui32 j = 0; j < COLUMN; ++j) data[j] = p_in[static_cast<z_ui64>(j) * kper + c];
}

Z_perem::Z_perem()
    : kper(0), size(0), p_out(nullptr), msize(0), osize(0), rsc(128), nfix(0), nfail(0),
      nthr(zplat_cpus()) {}

Z_perem::~Z_perem() {
  if (p_out) {
    z_free(p_out);
    p_out = nullptr;
    msize = 0;
  }
}

void Z_perem::get_out(z_pui8 &out, z_ui32 &sz) {
  out = p_out;
  sz = osize;
}

void Z_perem::get_stat(z_ui64 &corrected, z_ui64 &failed) {
  corrected = nfix;
  failed = nfail;
}

void Z_perem::set_threads(unsigned n) { nthr = n; }

// Keeps the buffer when it is large enough (without clearing it), else replaces it.
bool Z_perem::reserve(z_ui32 needed) {
  if (msize >= needed && p_out) return true;
  if (p_out) z_free(p_out);
  p_out = nullptr;
  msize = 0;
  p_out = static_cast<z_pui8>(z_alloc(needed, 1));
  if (!p_out) return false;
  msize = needed;
  return true;
}

z_ui16 Z_perem::code(z_pui8 p_in, z_ui32 ssize) {
  nfix = nfail = 0;
  size = ssize;
  const z_ui32 blocks = zperem_blocks(size);
  kper = blocks + 1 > MIN_DEPTH ? blocks + 1 : MIN_DEPTH;
  osize = COLUMN * kper;
  if (!reserve(osize + SLACK)) return Z_FAIL;
  return code_columns(p_in);
}

z_ui16 Z_perem::code_columns(const z_ui8 *p_in) {
  // Scratch for one column; zeroed so that the unused header bytes 120-127 and the
  // filler byte are the same in every image.
  z_ui8 data[300] = {0};
  for (z_ui32 k = 0; k < COPIES; ++k) z_put32(data + 4 * k, size);
  z_ui16 rc = rsc.code(data);
  scatter_column(data, p_out, kper, 0);

  if (nthr > 0 && code_bulk(p_in)) return rc;

  Z_perem_prog prog(size);
  z_ui32 r = size;
  for (z_ui32 c = 1; r > 0; ++c) {
    z_ui32 n = r < BLOCK ? r : BLOCK;
    std::memcpy(data, p_in + (size - r), n);
    for (z_ui32 p = n; p < BLOCK; ++p) data[p] = static_cast<z_ui8>(p);
    rc = rsc.code(data);
    scatter_column(data, p_out, kper, c);
    prog.code_block(c - 1);
    r -= n;
  }
  return rc;
}

// Recovers the plain length from column 0: decoded, or else by majority vote over
// its thirty words. Either way it is bounded by half the input length, which keeps
// every column gathered inside the input block and the byte behind it.
z_ui16 Z_perem::decode_header(const z_ui8 *p_in, z_ui32 ssize) {
  z_ui8 data[300] = {0};
  zperem_gather(p_in, kper, 0, data);
  z_ui32 L;
  z_ui16 rc = rsc.decode(data);
  if (rc != Z_FAIL) {
    L = z_get32(data);
  } else {
    z_ui32 s[COPIES];
    z_ui8 flg[COPIES];
    for (z_ui32 k = 0; k < COPIES; ++k) s[k] = z_get32(data + 4 * k);
    for (z_ui32 k = 0; k < COPIES; ++k) {
      flg[k] = 0;
      for (z_ui32 b = 0; b < COPIES; ++b) flg[k] += s[b] == s[k];
    }
    z_ui32 best = 0;
    for (z_ui32 k = 0; k < COPIES; ++k)
      if (flg[best] < flg[k]) best = k;
    L = s[best];
  }
  if (L > ssize / 2) L = ssize / 2;
  size = L;
  osize = L;
  return rc;
}

z_ui16 Z_perem::decode(z_pui8 p_in, z_ui32 ssize) {
  nfix = nfail = 0;
  kper = ssize / COLUMN;
  decode_header(p_in, ssize);
  if (!reserve(size + 7)) return 0;
  decode_columns(p_in);
  if (nfail > 0) return Z_FAIL;
  return nfix >= Z_FAIL ? static_cast<z_ui16>(Z_FAIL - 1) : static_cast<z_ui16>(nfix);
}

// Data block c, one column at a time: gathered, decoded and verified by the block
// codec, and its bytes copied out whether or not it decoded. The result goes into
// the counters.
z_ui16 Z_perem::decode_column(const z_ui8 *p_in, z_ui32 c) {
  z_ui8 data[300] = {0};
  zperem_gather(p_in, kper, c, data);
  const z_ui16 rc = rsc.decode(data);
  if (rc == Z_FAIL)
    ++nfail;
  else
    nfix += rc;
  const z_ui32 first = BLOCK * (c - 1);
  std::memcpy(p_out + first, data, size - first < BLOCK ? size - first : BLOCK);
  return rc;
}

void Z_perem::decode_columns(const z_ui8 *p_in) {
  if (nthr > 0 && decode_bulk(p_in)) return;
  Z_perem_prog prog(size);
  const z_ui32 blocks = zperem_blocks(size);
  for (z_ui32 c = 1; c <= blocks; ++c) {
    decode_column(p_in, c);
    prog.decode_block(c - 1, nfix, nfail);
  }
}

// Reads the whole input. Large files are read in pieces by all workers at once:
// filling fresh memory is bound by the page faults, which then run in parallel.
bool Z_perem::read_input(std::FILE *F, z_pui8 buf, z_ui32 fsize) {
  const z_ui32 piece = 8u << 20;
  if (nthr > 1 && fsize >= 4 * piece) {
    // Counted in 64 bits: an image can come within a piece of 2^32 bytes.
    const z_ui32 pieces = static_cast<z_ui32>((static_cast<z_ui64>(fsize) + piece - 1) / piece);
    std::atomic<bool> ok{true};
    zbulk_run(
        bulk_workers(pieces), pieces,
        [&](unsigned, z_ui32 t) {
          const z_ui32 off = t * piece;
          const z_ui32 n = fsize - off < piece ? fsize - off : piece;
          if (!zplat_read_at(F, buf + off, off, n)) ok = false;
        },
        [](z_ui32) {});
    return ok;
  }
  z_fread(reinterpret_cast<z_pchr>(buf), 1, fsize, F);
  // A short read (the file shrank, a device error) must not pass for the input.
  z_ui64 pos = 0;
  return !std::ferror(F) && zplat_tell(F, pos) && pos == fsize;
}

namespace {
const char fcode_name[] = "z_ui16 Z_perem::fcode(z_pchr f_in,z_pchr f_out,z_ui8 flg)";

z_ui16 warn(const char *mes, const char *file) {
  zwarning(fcode_name, mes, file, "", "", 0, 0);
  return Z_FAIL;
}
}  // namespace

// Writes the output from byte `from` on (the bytes before it are written already)
// and puts it in place; opens it first unless `opened`.
z_ui16 Z_perem::write_output(const char *f_out, bool opened, Zplat_out &out, z_ui64 from) {
  if (!opened && !zplat_out_open(out, f_out)) return warn("Can't create ", f_out);
  bool written = true;
  if (osize >= (32u << 20) || from > 0)
    written = zplat_out_write(out, p_out + from, osize - from);
  else
    z_fwrite(reinterpret_cast<z_pchr>(p_out), 1, osize, out.f);
  if (!written || !zplat_out_commit(out)) {
    zplat_out_abandon(out);
    return warn("Can't write ", f_out);
  }
  return 0;
}

z_ui16 Z_perem::fcode(z_pchr f_in, z_pchr f_out, z_ui8 flg) {
  z_ui16 RC = 0;
  z_pui8 buf = nullptr;
  z_ui64 len = 0;
  std::FILE *F = std::fopen(f_in, "rb");
  if (!F) return warn("Can't open ", f_in);
  if (!zplat_measure(F, len)) {
    RC = warn("Can't read ", f_in);
  } else if ((flg == 0 && len > MAX_CODE_LEN) || len + 5 > 0xFFFFFFFFu) {
    // Refused before any memory is taken: the format's lengths are 32-bit.
    RC = warn("File too long ", f_in);
  } else {
    const z_ui32 fsize = static_cast<z_ui32>(len);
    buf = static_cast<z_pui8>(z_alloc(fsize + 5, 1));
    if (!buf) {
      RC = warn("No memory for  buf ", f_in);
    } else {
      bool read_ok = read_input(F, buf, fsize);
      std::fclose(F);
      F = nullptr;
      if (!read_ok) {
        RC = warn("Can't read ", f_in);
      } else {
        // A large image is written while its parity is computed: the output is
        // opened now, and its information rows go out as soon as they are final.
        Zplat_out out;
        const bool early = flg == 0 && nthr > 0 && len >= (16u << 20) && zplat_out_open(out, f_out);
        std::thread head_writer;
        bool head_ok = true;
        z_ui64 head = 0;
        if (early) {
          head_ready = [&](z_ui64 bytes) {
            try {
              head_writer = std::thread([&, bytes] { head_ok = zplat_out_write(out, p_out, bytes); });
              head = bytes;
            } catch (const std::system_error &) {
              // No thread: everything is written afterwards.
            }
          };
        }
        if (flg == 0)
          code(buf, fsize);
        else
          decode(buf, fsize);
        head_ready = nullptr;
        if (head_writer.joinable()) head_writer.join();
        z_free(buf);
        buf = nullptr;
        if (!p_out) {
          if (early) zplat_out_abandon(out);
          RC = warn("No memory for output ", f_out);
        } else if (!head_ok) {
          zplat_out_abandon(out);
          RC = warn("Can't write ", f_out);
        } else {
          RC = write_output(f_out, early, out, head);
        }
      }
    }
  }
  if (buf) z_free(buf);
  if (F) std::fclose(F);
  return RC;
}

z_ui8 zperem_mode(int argc, char **argv) {
  if (argc < 3 || argv[1][0] != '-') return 0;
  switch (argv[1][1]) {
    case 'c':
    case 'C':
      return 1;
    case 'd':
    case 'D':
      return 2;
    default:
      return 0;
  }
}

void zperem_name_code(const char *in, char *fo) {
  int i = 0;
  for (; i < 300 && in[i]; ++i) fo[i] = in[i] == '.' ? '_' : in[i];
  std::memcpy(fo + i, ".vx", 4);
}

void zperem_name_decode(const char *in, char *fo) {
  int len = 0;
  for (; len < 300 && in[len]; ++len) fo[len] = in[len];
  int us = 0;
  for (int i = len - 1; i >= 1; --i) {
    if (fo[i] == '_') {
      us = i;
      break;
    }
  }
  if (us > 0 && len > 5) {
    fo[us] = '.';
    fo[len - 3] = 0;
  } else {
    std::memcpy(fo + len, ".out", 5);
  }
}

void zperem_usage() {
  static const char *const lines[] = {
      "\n\nReed-Solomon(255,140) coding-decoding ver 1.00.",
      "\n  Use: vx option filename1 filename2",
      "\n  option -c coding",
      "\n         -d decoding",
      "\n  filename1 - input file name",
      "\n  filename2 - output file name ( not necessary )",
      "\n  Sample: vx -c a.a b.b",
      "\n"};
  for (const char *line : lines) std::fputs(line, stdout);
  std::fflush(stdout);
}
