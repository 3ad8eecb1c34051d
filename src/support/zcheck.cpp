#include "zcheck.h"

#include <cstdio>
#include <string>
#include "zplat.h"

#ifndef ZTRACE
#define ZTRACE 0
#endif

const z_ui8 trace = ZTRACE;

void zcheck(z_ui16 pt, z_ui16 nstr, const char *name) {
  if (!trace) return;
  // Opened and closed per record, so the log is complete whenever the program stops.
  std::FILE *f = std::fopen("trace.log", "at");
  if (!f) return;
  std::fprintf(f, "\n\n Trace : \n Module=%s Point=%d Str=%d", name, pt, nstr);
  std::fflush(f);
  std::fclose(f);
}

namespace {
// The pieces of a warning are cut at this many bytes in all: room for the longest
// path either system takes (32,767 UTF-16 units on Windows, 3 bytes each at most
// in UTF-8), so that a file name is shown whole.
const std::size_t PIECES_CAP = 131072;

// Appends a piece up to its first control byte, keeping the text within the cap.
void append_piece(std::string &s, const char *piece) {
  for (const unsigned char *q = reinterpret_cast<const unsigned char *>(piece); s.size() < PIECES_CAP && *q >= 0x20; ++q)
    s += static_cast<char>(*q);
}
}  // namespace

void zwarning(const char *mes1, const char *mes2, const char *mes3, const char *mes4,
              const char *mes5, z_ui16 pt, z_ui16 nstr) {
  zwarning_because(nullptr, mes1, mes2, mes3, mes4, mes5, pt, nstr);
}

void zwarning_because(const char *reason, const char *mes1, const char *mes2, const char *mes3, const char *mes4,
                      const char *mes5, z_ui16 pt, z_ui16 nstr) {
  std::string s;
  char ss[100];
  const char *pieces[5] = {mes1, mes2, mes3, mes4, mes5};
  for (const char *piece : pieces) {
    append_piece(s, piece ? piece : "");
    s += '\\';
  }
  std::snprintf(ss, sizeof ss, " Point=%d Str=%d", pt, nstr);
  append_piece(s, ss);
  zplat_box(s.c_str(), reason);
}

void zabort(const char *mes) { zplat_fatal(mes); }
