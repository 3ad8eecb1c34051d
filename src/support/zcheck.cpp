#include "zcheck.h"

#include <cstdio>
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
// Appends a piece up to its first control byte, keeping the text within 500 bytes.
void append_piece(char *s, int &w, const char *piece) {
  for (const unsigned char *q = reinterpret_cast<const unsigned char *>(piece); w < 500 && *q >= 0x20; ++q)
    s[w++] = static_cast<char>(*q);
}
}  // namespace

void zwarning(const char *mes1, const char *mes2, const char *mes3, const char *mes4,
              const char *mes5, z_ui16 pt, z_ui16 nstr) {
  char s[512];
  char ss[100];
  int w = 0;
  const char *pieces[5] = {mes1, mes2, mes3, mes4, mes5};
  for (const char *piece : pieces) {
    append_piece(s, w, piece ? piece : "");
    s[w++] = '\\';
  }
  std::snprintf(ss, sizeof ss, " Point=%d Str=%d", pt, nstr);
  append_piece(s, w, ss);
  s[w] = 0;
  zplat_box(s);
}

void zabort(const char *mes) { zplat_fatal(mes); }
