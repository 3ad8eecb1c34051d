// Fixed-width type names used throughout vx.
#ifndef ZTYPE_H
#define ZTYPE_H

#include <cstdint>

typedef std::uint8_t z_ui8;
typedef std::uint16_t z_ui16;
typedef std::uint32_t z_ui32;
typedef std::uint64_t z_ui64;
typedef z_ui8 *z_pui8;
typedef z_ui16 *z_pui16;
typedef char *z_pchr;

// Marks pointers to large buffers; a flat address space needs nothing more.
#define z_huge

#endif
