// Z_perem: the interleaved container (the geometry is in zgeom.h). It codes and
// decodes a whole image held in memory (code, decode), or an image one band of
// columns at a time for a driver that streams it (the band calls below; an image's
// decode goes through a Z_decoder, zdecoder.h, which calls them in order). Either way
// the work goes one column at a time through the block codec, or, with worker
// threads, tile by tile through the bulk engine; both give the same bytes, counts
// and progress lines.
//
// The whole-file driver that reads and writes the files around it is in driver/.
#ifndef ZPEREM_H
#define ZPEREM_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <vector>
#include "zgeom.h"
#include "zalign.h"
#include "zjoint.h"
#include "zjudge.h"
#include "zlocate.h"
#include "zverdict.h"
#include "zpool.h"
#include "zrsco.h"
#include "ztype.h"

class Z_bulk;
class Z_decoder;
class Z_missing;
class Z_perem_prog;

// Rows 0..255 of the image columns c0 .. c0 + W - 1, held at a pitch: byte j of
// column c0 + q is rows[j * pitch + q]. The whole image is the band of all its
// columns at the pitch of its depth.
struct Z_band {
  z_ui8 *rows;
  std::size_t pitch;
  z_ui32 c0;
  z_ui32 W;
};

class Z_perem {
 public:
  Z_perem();
  ~Z_perem();
  Z_perem(const Z_perem &) = delete;
  Z_perem &operator=(const Z_perem &) = delete;

  // Builds the encoded image of ssize plain bytes in the output buffer; 0 or 0xFFFF.
  z_ui16 code(z_pui8 p_in, z_ui32 ssize);
  // Restores the plain bytes of an encoded image; 0xFFFF when a data block failed
  // or the length is a guess, otherwise the number of corrected bytes (saturated at
  // 0xFFFE). Reads p_in[0 .. ssize) and nothing else, and writes none of it: bytes
  // that a depth or a guessed length puts past the input (an image cut short, the
  // one or two columns a guessed length can take beyond the image) read as zero.
  z_ui16 decode(z_pui8 p_in, z_ui32 ssize);
  // The same for an image of which the bytes in `missing` could not be had (they
  // must hold zeros in p_in): they are decoded as erasures of their columns.
  z_ui16 decode(z_pui8 p_in, z_ui32 ssize, const Z_missing *missing);
  // Whether the last decode stopped for want of memory (it returned 0xFFFF and
  // restored nothing).
  bool memory_refused() const { return refused; }
  void get_out(z_pui8 &out, z_ui32 &sz);
  // Whether the codec has its tables: without them (their memory refused) an image
  // is coded without parity and decodes to nothing.
  bool codec_ready();

  // What the last decode restored, as its verdicts have it (zverdict.h): bytes
  // corrected, and data blocks lost (not proven where a digest could prove them).
  // The progress lines count as the blocks go, before any verdict.
  void get_stat(z_ui64 &corrected, z_ui64 &failed) const;
  // Data blocks of the last decode that needed a correction and had it.
  z_ui64 corrected_blocks() const { return vfixed; }
  // Data blocks of the last decode that decoded, to bytes that are not all zero:
  // what no file but an image shows (a column of zeros decodes to zeros).
  z_ui64 content_blocks() const { return ncontent; }
  // The byte ranges of the last decode's output that may be wrong.
  const Zranges &lost_ranges() const { return vranges; }
  // Whether the last decode had to guess the plain length: no copy of it in the
  // header block agreed with the image's depth.
  bool length_guessed() const { return guessed; }
  // Whether the restored bytes of the last decode differ from a digest its image
  // carries for certain.
  bool digest_differs() const { return digest_bad; }
  // Whether every image of the last decode that carries a digest known for certain
  // or as received restored bytes that match it; some did.
  bool digest_confirmed() const { return digest_seen && !digest_unproven; }
  // Whether the last decode restored less than everything for sure: a block lost,
  // a guessed length or a digest that differs (exit status 3).
  bool incomplete() const { return vlost > 0 || guessed || digest_bad || shift != 0; }
  // Whether the corrections of the last decode, of an image whose digest could not
  // decide, look like bytes moved by a shift (zjudge_shift): its distance, or 0.
  long long shift_seen() const { return shift; }
  // The verdict on the image decoded last (after finish_image).
  const Z_verdict &image_verdict() const { return verdict; }
  // Worker threads for the bulk engine; 0 selects the one-column-at-a-time path.
  // The default is one thread per CPU the process may run on. Results are the same
  // for every setting.
  void set_threads(unsigned n);
  unsigned get_threads() const { return nthr; }
  // Where progress lines go: standard output unless changed; null shows none.
  void set_progress(std::FILE *out);
  std::FILE *get_progress() const { return prog_out; }
  // The worker pool the container codes with; a driver runs its own tasks on it
  // between bands.
  Z_pool &workers();

  // ---- A run: one request, of one image or of several in a row (a file longer
  // than one image holds). Progress lines and counters run over the whole run; the
  // blocks of its images are numbered on from one image to the next. Within a run
  // each image is coded with begin_code and its bands in column order, or decoded
  // by a Z_decoder (zdecoder.h).

  // Opens a run of `len` plain bytes in `blocks` data blocks: the counters start
  // from zero.
  void open_run(z_ui64 len, z_ui64 blocks);
  void close_run();

  // Starts encoding an image of `len` plain bytes whose first block is block
  // `first_block` of the run: sets the length, depth and image size.
  void begin_code(z_ui64 len, z_ui64 first_block = 0);
  // The digest of the image's plain bytes (zdigest.h), stored by code_header.
  void set_digest(z_ui64 d) { digest = d; }
  // Data column c of the image begun, coded from its plain bytes into col (256
  // bytes; the filler byte is left to the filler row).
  void code_column(const z_ui8 *plain, z_ui32 c, z_ui8 *col);
  // The header block, coded into col (256 bytes, its filler byte that of the filler
  // row); the result of its coding.
  z_ui16 code_header(z_ui8 *col);
  // Bytes from .. from + n - 1 of the image's filler row (zfiller.h), which carries
  // the length and the digest; into out.
  void code_filler(z_ui32 from, z_ui32 n, z_ui8 *out) const;
  // Codes the data columns of a band (all of them data columns); their plain bytes
  // start at plain. nside side tasks of the caller's run on the workers meanwhile.
  void code_band(const z_ui8 *plain, const Z_band &band, z_ui32 nside = 0, const Z_pool::Work &side = Z_pool::Work());

  // The depth and plain length of an image (zhead.h), its scans on the workers;
  // changes nothing.
  Zhead find_header(const Zhead_image &img);
  // The image found in img as both decode paths find it (zlocate.h): its header,
  // its realignment, what of it is missing or cut off; changes nothing.
  Zlocated locate(const Zhead_image &img, const Zlocate_view &view = Zlocate_view());
  // The same with h (another copy's) as the header the search first finds: the
  // shifts looked for at its depth and length, and kept only where the header
  // block found through them confirms them; changes nothing.
  Zlocated locate_as(const Zhead_image &img, const Zhead &h, const Zlocate_view &view);
  // The places of the images of the run decoded realigned, when the image was
  // decoded in memory (the streaming driver tells its segments' itself).
  const std::vector<Zalign_place> &realignment() const { return moved; }
  // Whether what is left of an image whose header block shows nothing still shows
  // one (zhead_remains); changes nothing.
  bool image_remains(const Zhead_image &img);
  // The run left out bytes that may hold an image whose start was not found: its
  // length, as it were, is a guess, and not everything is restored for sure.
  void length_unknown() { guessed = true; }
  // The rows of column c whose erasures are no corrections (zverdict.h), for the
  // run's images from now on; an empty function for none.
  void uncounted_at(const std::function<z_ui32(z_ui32 c)> &rows) { verdict.uncounted_rows(rows); }

  // The request's plain length, depth and image (or output) size.
  z_ui64 get_size() const { return size; }
  z_ui32 get_depth() const { return kper; }
  z_ui64 get_osize() const { return osize; }

 private:
  // ---- The decode of an image, band by band: Z_decoder (zdecoder.h) drives these
  // in their order, for both decode paths.
  friend class Z_decoder;
  // The places where the image decoded in memory was realigned.
  void realigned(const std::vector<Zalign_place> &places) { moved.insert(moved.end(), places.begin(), places.end()); }
  // Starts decoding the image of that header, whose first block is block
  // `first_block` of the run: sets its depth, length and output size.
  void use_header(const Zhead &h, z_ui64 first_block = 0);
  // The image is cut short: its bytes from `from` on are missing (and erasures,
  // which are not corrections). After use_header.
  void cut_at(z_ui64 from) { cut_from = from; }
  // The image is decoded realigned: the rows of its data columns that lost a byte
  // to the places. After use_header.
  void gone_at(const Zrows &rows) { gone_rows = rows; }
  // Readies the engine for the image's bands; false when it can only go one column
  // at a time (asked for, or the bulk engine's memory cannot be had).
  bool begin_decode();
  // The restored bytes of the image's bands, in order (each band's plain bytes as
  // decode_band left them), for the digests of its readings.
  void digest_band(const z_ui8 *plain, z_ui64 n);
  // The end of the image: which reading stands (image_verdict), and the run's
  // counts by it. When it is not the one decode_band wrote, its bytes are put in
  // place with image_verdict().patch; when they cannot be (can_patch false), the
  // reading that went out stands.
  void finish_image(bool can_patch = true);
  // After finish_image, for an image whose digest did not decide: whether its
  // corrections show a shift, from the image as received (read(off, n, buf), what
  // lies outside it as zero).
  void check_shift(const std::function<void(z_ui64 off, z_ui32 n, z_ui8 *buf)> &read);
  // Decodes the data columns of a band (all of them inside the image and carrying
  // plain bytes) into plain, the restored bytes of its first column on. The image
  // bytes in `missing` (or none) are erasures; they must read as zero in the band.
  void decode_band(const Z_band &band, z_ui8 *plain, const Z_missing *missing, z_ui32 nside = 0,
                   const Z_pool::Work &side = Z_pool::Work());
  // Decodes data column c from its gathered bytes col (256) into plain, the
  // restored bytes of column c; rows[0 .. nrows) are its erasures.
  z_ui16 decode_gathered(z_ui8 *col, z_ui32 c, z_ui8 *plain, const z_ui16 *rows = nullptr, z_ui32 nrows = 0);
  // Whether every column of the band decoded last is the codeword of its bytes as
  // received: nothing of it missing or corrected, every reading alike, the padding
  // of a short last block as coding writes it. Its rows as read are then what
  // coding its restored bytes gives.
  bool band_as_received() const { return band_received; }
  // Data columns that lie inside the image; beyond them a guessed length can ask
  // for at most two more, which are gathered one by one.
  z_ui32 inside_columns() const;

  // The places where the bytes of the image of that header were shifted
  // (zalign.h); changes nothing.
  Zalign find_alignment(const Zhead_image &img, const Zhead &h);
  // The image with the workers to run the header search's scans on (its reads must
  // take calls from several threads).
  Zhead_image on_workers(const Zhead_image &img);
  bool reserve(z_ui32 needed);
  bool use_bulk();
  void account(z_ui32 c, z_ui16 rc, const z_ui8 *plain);
  void account(z_ui32 c, z_ui16 rc, bool content);
  z_ui32 content_of(z_ui32 c0, z_ui32 q0, z_ui32 W, const z_ui8 *plain, const z_ui16 *res, char *content) const;
  void account_band(const Z_band &band, const z_ui16 *res, const z_ui8 *plain, std::vector<char> &content,
                    z_ui32 ncontent_tiles, const std::vector<z_ui32> &changed);
  void code_band_columns(const z_ui8 *plain, const Z_band &band);
  void decode_band_columns(const Z_band &band, z_ui8 *plain, const Z_missing *missing, z_ui16 *res,
                           const std::vector<z_ui32> *prefix, z_ui16 *ures,
                           std::vector<std::vector<Zjudge_unique>> &unique);
  void decode_tile_columns(const Z_band &band, z_ui32 q0, z_ui32 W, z_ui8 *plain, const Z_missing *missing,
                           z_ui16 *res, const z_ui32 *prefix, z_ui16 *ures, std::vector<Zjudge_unique> *unique);
  bool proven_prefix(const Z_band &band, std::vector<z_ui32> &prefix);
  bool as_received(const Z_band &band, const Z_missing *missing, const std::vector<z_ui16> &res) const;
  z_ui16 decode_column(z_ui8 *col, z_ui32 c, z_ui8 *plain, const z_ui16 *rows, z_ui32 nrows);
  Zrows missing_rows(const Z_missing *missing, z_ui32 c) const;
  void infer_bursts(const Z_band &band, const Z_missing *missing, Z_bursts &b, const std::vector<z_ui32> &failing,
                    z_ui16 *res, const std::function<z_ui8 *(z_ui32)> &out);
  bool ahead_paid(const Z_band &band, const std::vector<z_ui16> &res, const std::vector<Zjoint_ahead> &ahead) const;
  void locate_jointly(const Z_band &band, const Z_missing *missing, std::vector<z_ui32> &failing, z_ui16 *res,
                      const z_ui16 *ures, const std::function<z_ui8 *(z_ui32)> &out,
                      const std::vector<Zjoint_ahead> *ahead = nullptr);
  void fill_band(const Z_band &band, const Z_missing *missing, const std::vector<z_ui32> &todo, z_ui16 *res,
                 const std::function<z_ui8 *(z_ui32)> &out);
  void sample_corrections(const Z_band &band, const z_ui8 *plain, const std::vector<z_ui16> &res);
  bool judge_band(const Z_band &band, z_ui8 *plain, const Z_missing *missing, z_ui64 len,
                  const std::vector<z_ui16> &res, const std::vector<z_ui16> &ures,
                  const std::vector<std::vector<Zjudge_unique>> &unique);
  bool readings_alike(const Z_band &band, const std::vector<z_ui16> &res, const std::vector<z_ui16> &ures,
                      const std::vector<std::vector<Zjudge_unique>> &unique) const;
  Z_rsco &burst_codec(unsigned worker);
  z_ui16 decode_result() const;

  z_ui32 kper;
  z_ui32 size;
  z_pui8 p_out;
  z_ui32 msize;
  z_ui32 osize;
  Z_rsco rsc;
  z_ui64 nfix;    // the progress lines' counts: as the blocks go
  z_ui64 nfixed;
  z_ui64 nfail;
  z_ui64 ncontent;
  z_ui64 vfix;    // the run's counts by the verdicts of its images
  z_ui64 vfixed;
  z_ui64 vlost;
  Zranges vranges;
  bool digest_seen;      // some image carries a digest that could decide
  bool digest_unproven;  // some such image's restored bytes do not match it
  unsigned nthr;
  std::FILE *prog_out;
  Z_perem_prog *prog;
  Z_pool *pool;
  Z_bulk *bulk;
  bool bulk_ok;
  bool guessed;
  bool digest_bad;
  z_ui64 digest;
  z_ui64 first;  // the run's number of the image's first block
  Z_bursts bursts;       // the rules' bursts
  Z_bursts fill_bursts;  // bursts proposed for the verdict, which may end in zeros
  Z_joint joint;         // the rows in error of neighbouring columns, located together
  Z_verdict verdict;
  z_ui64 head_digest;    // the image's digest as the header or its records carry it, or as received
  bool head_trusted;
  std::vector<z_ui64> head_others;  // digests other records claim for the same length
  z_ui64 cut_from;       // where the image is cut short, or 0
  Zrows gone_rows;       // rows of the data columns realignment took as missing
  std::vector<Zshift_sample> shift_samples;  // bytes the rules' corrections set
  long long shift;
  std::vector<Zalign_place> moved;  // where the images of the run were realigned
  z_ui32 band_seq, fed_seq;  // bands of the image composed, and fed to the verdict
  // The columns of a band the verdict weighs, kept from band to band: a burst past
  // the bound puts every column of every band in it.
  std::vector<Zverdict_column> weighed;
  bool band_received;  // the band decoded last is its codewords as received
  bool refused;        // the last decode had no memory for its buffers
  Zrows head_zeroed;  // what the header column proves of zeros at its rows
  Zrows prefix_open;  // rows zero from the header column up to the bands decoded so far
  std::vector<Z_rsco *> burst_codecs;  // one per worker: the decoder's work tables are its own
  std::vector<Zburst_cache *> burst_caches, fill_caches;
};

#endif
