// Z_perem: the interleaved container. An encoded image is kper columns of 256
// bytes; byte j of column c lies at offset j * kper + c. Column 0 is the header
// block (the plain length thirty times), columns 1.. the data blocks, 128 plain
// bytes each, every column one Reed-Solomon (255,140) codeword plus a filler byte.
#ifndef ZPEREM_H
#define ZPEREM_H

#include <cstdio>
#include <functional>
#include "ztype.h"
#include "zrsco.h"

class Z_perem {
 public:
  Z_perem();
  ~Z_perem();
  Z_perem(const Z_perem &) = delete;
  Z_perem &operator=(const Z_perem &) = delete;

  // Builds the encoded image of ssize plain bytes in the output buffer; 0 or 0xFFFF.
  z_ui16 code(z_pui8 p_in, z_ui32 ssize);
  // Restores the plain bytes of an encoded image; 0xFFFF when a data block failed,
  // otherwise the number of corrected bytes (saturated at 0xFFFE).
  z_ui16 decode(z_pui8 p_in, z_ui32 ssize);
  // Whole-file driver: flg 0 encodes f_in into f_out, anything else decodes.
  z_ui16 fcode(z_pchr f_in, z_pchr f_out, z_ui8 flg);
  void get_out(z_pui8 &out, z_ui32 &sz);

  // Counters of the last decode: bytes corrected and data blocks that failed.
  void get_stat(z_ui64 &corrected, z_ui64 &failed);
  // Worker threads for the bulk engine; 0 selects the one-column-at-a-time path.
  // The default is one thread per CPU the process may run on. Results are the same
  // for every setting.
  void set_threads(unsigned n);

 private:
  z_ui16 code_columns(const z_ui8 *p_in);
  z_ui16 decode_header(const z_ui8 *p_in, z_ui32 ssize);
  void decode_columns(const z_ui8 *p_in);
  z_ui16 decode_column(const z_ui8 *p_in, z_ui32 c);
  bool reserve(z_ui32 needed);
  bool read_input(std::FILE *F, z_pui8 buf, z_ui32 fsize);
  z_ui16 write_output(const char *f_out, bool opened, struct Zplat_out &out, z_ui64 from);
  bool bulk_tables(z_ui8 *tab);
  unsigned bulk_workers(z_ui32 ntiles) const;
  bool code_bulk(const z_ui8 *p_in);
  bool decode_bulk(const z_ui8 *p_in);

  z_ui32 kper;
  z_ui32 size;
  z_pui8 p_out;
  z_ui32 msize;
  z_ui32 osize;
  Z_rsco rsc;
  z_ui64 nfix;
  z_ui64 nfail;
  unsigned nthr;
  // Told, during a bulk encoding, how many leading bytes of the image are final
  // (the information rows), so that writing them can start while the parity rows
  // are computed.
  std::function<void(z_ui64)> head_ready;
};

// Front end helpers of vx.
// Mode from the command line: 0 no usable option, 1 encode, 2 decode.
z_ui8 zperem_mode(int argc, char **argv);
// Default output names, written into fo (at least 350 bytes).
void zperem_name_code(const char *in, char *fo);
void zperem_name_decode(const char *in, char *fo);
// Prints the usage text to standard output.
void zperem_usage();

#endif
