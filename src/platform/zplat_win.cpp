// Windows side of the platform layer (Windows 7 and later): the system calls
// behind zplat_common.cpp, and the services that are system calls and nothing more.
#include "zplat.h"
#include "zplat_sys.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>

namespace {
// The system handle behind a CRT stream, or INVALID_HANDLE_VALUE.
HANDLE handle_of(std::FILE *f) {
  int fd = _fileno(f);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

unsigned bits_set(DWORD_PTR mask) {
  unsigned n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

void set_offset(OVERLAPPED &ov, z_ui64 off) {
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<DWORD>(off & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(off >> 32);
}
}  // namespace

void *zsys_region_alloc(z_ui32 bytes) {
  // Committed pages read as zeros and take memory only once touched.
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// MEM_RELEASE gives back the whole reservation; the size must be 0.
void zsys_region_free(void *p, z_ui32) { VirtualFree(p, 0, MEM_RELEASE); }

// MB_TASKMODAL | MB_ICONWARNING: the user sees it even without a console.
void zsys_show_box(const char *text) { MessageBoxA(nullptr, text, "Warning", 0x2030); }

void zsys_fatal(const char *mes) {
  // Shows the text and ends the process; abort() only in case it ever returns.
  FatalAppExitA(0, mes);
  std::abort();
}

bool zsys_is_terminal(std::FILE *f) { return _isatty(_fileno(f)) != 0; }

bool zsys_in_positional(std::FILE *f) {
  HANDLE h = handle_of(f);
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
}

unsigned zplat_cpus() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    unsigned n = bits_set(process);
    if (n > 0) return n;
  }
  DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

bool zplat_measure(std::FILE *f, z_ui64 &len) {
  HANDLE h = handle_of(f);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Consoles, NUL and pipes have no length.
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) return false;
  len = static_cast<z_ui64>(size.QuadPart);
  return true;
}

bool zsys_read_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len) {
  HANDLE h = handle_of(f);
  if (h == INVALID_HANDLE_VALUE) return false;
  char *p = static_cast<char *>(buf);
  while (len > 0) {
    OVERLAPPED ov;
    set_offset(ov, off);
    const DWORD ask = len < (1u << 30) ? len : (1u << 30);
    DWORD got = 0;
    if (!ReadFile(h, p, ask, &got, &ov) || got == 0) return false;
    p += got;
    off += got;
    len -= got;
  }
  return true;
}

bool zplat_tell(std::FILE *f, z_ui64 &pos) {
  __int64 p = _ftelli64(f);
  if (p < 0) return false;
  pos = static_cast<z_ui64>(p);
  return true;
}

// Names such as "NUL" or "CON" open as devices wherever they are; a directory
// cannot be written to.
Zsys_target zsys_classify(const char *path) {
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return ZSYS_MISSING;
    // Locked or not readable: let the temporary and the final rename decide.
    return ZSYS_REGULAR;
  }
  Zsys_target t = ZSYS_REGULAR;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    t = ZSYS_DIRECT;
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) t = ZSYS_UNUSABLE;
  }
  CloseHandle(h);
  return t;
}

std::FILE *zsys_open_direct(const char *path) { return std::fopen(path, "wb"); }

std::FILE *zsys_create_temp(const char *name, const char *, bool &exists) {
  int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  exists = fd < 0 && errno == EEXIST;
  if (fd < 0) return nullptr;
  std::FILE *f = _fdopen(fd, "wb");
  if (!f) {
    _close(fd);
    DeleteFileA(name);
  }
  return f;
}

bool zsys_sync(std::FILE *f) {
  HANDLE h = handle_of(f);
  return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
}

// WRITE_THROUGH: the call returns only once the new name is on the disk.
bool zsys_replace(const char *tmp, const char *target) {
  return MoveFileExA(tmp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void zsys_remove(const char *name) { DeleteFileA(name); }

// The rename was written through; there is no directory handle to sync.
void zsys_sync_directory(const char *) {}

void zsys_hint_writeback(std::FILE *, z_ui64, z_ui64) {}

bool zsys_write_at(std::FILE *f, const void *buf, z_ui64 off, z_ui32 len) {
  HANDLE h = handle_of(f);
  if (h == INVALID_HANDLE_VALUE) return false;
  const char *p = static_cast<const char *>(buf);
  while (len > 0) {
    OVERLAPPED ov;
    set_offset(ov, off);
    const DWORD ask = len < (1u << 30) ? len : (1u << 30);
    DWORD put = 0;
    if (!WriteFile(h, p, ask, &put, &ov) || put == 0) return false;
    p += put;
    off += put;
    len -= put;
  }
  return true;
}

z_ui32 zsys_random() {
  static std::random_device rd;
  const unsigned salt = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u;
  return static_cast<z_ui32>(rd()) ^ salt;
}

namespace {
void (*fatal_cleanup)() = nullptr;

void __cdecl cleanup_and_die(int sig) {
  if (fatal_cleanup) fatal_cleanup();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
}  // namespace

void zsys_on_fatal_signals(void (*cleanup)()) {
  fatal_cleanup = cleanup;
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::signal(SIGINT, cleanup_and_die);
  std::signal(SIGTERM, cleanup_and_die);
  std::signal(SIGBREAK, cleanup_and_die);
}
