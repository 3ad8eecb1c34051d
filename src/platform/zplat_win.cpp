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
#include <string>
#include <sys/stat.h>

// The C runtime's own parse of the wide-character command line (msvcrt.dll); the
// last argument is its _startupinfo, a single int.
extern "C" int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, int wildcards, int *startup);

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

// UTF-8 to UTF-16; a text that is not UTF-8 is taken in the ANSI code page.
std::wstring wide(const char *s) {
  UINT cp = CP_UTF8;
  int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
  if (n <= 0) {
    cp = CP_ACP;
    n = MultiByteToWideChar(cp, 0, s, -1, nullptr, 0);
  }
  if (n <= 0) return std::wstring();
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, s, -1, &w[0], n);
  w.resize(static_cast<std::size_t>(n - 1));
  return w;
}

std::string narrow(const wchar_t *w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
  s.resize(static_cast<std::size_t>(n - 1));
  return s;
}

bool starts_with(const std::wstring &s, const wchar_t *prefix) { return s.compare(0, wcslen(prefix), prefix) == 0; }

// A name as the wide-character calls take it at any length. Names whose full form
// reaches MAX_PATH (less the room of the 8.3 name that directory calls keep) go
// in the \\?\ form, which the system passes on without a length limit; that form
// takes no relative parts, so it is made from the full name.
std::wstring sys_name(const char *name) {
  std::wstring w = wide(name);
  if (starts_with(w, L"\\\\?\\") || starts_with(w, L"\\\\.\\")) return w;
  const DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (need == 0) return w;
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(w.c_str(), need, &full[0], nullptr);
  if (got == 0 || got >= need) return w;
  full.resize(got);
  if (full.size() < MAX_PATH - 12 || starts_with(full, L"\\\\.\\")) return w;
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A C stream over a system handle; null (and the handle closed) when it cannot be made.
std::FILE *stream_of(HANDLE h, int flags, const char *mode) {
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE *f = _fdopen(fd, mode);
  if (!f) _close(fd);
  return f;
}

// Others may read, write, rename and delete what vx has open: a temporary can be
// removed from a signal handler while it is written, and a file can be replaced
// while it is read.
const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool identity_of(HANDLE h, Zplat_id &id, z_ui32 *links) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
    return false;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<z_ui64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.known = true;
  if (links) *links = info.nNumberOfLinks;
  return true;
}
}  // namespace

void *zsys_region_alloc(z_ui32 bytes) {
  // Committed pages read as zeros and take memory only once touched.
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// MEM_RELEASE gives back the whole reservation; the size must be 0.
void zsys_region_free(void *p, z_ui32) { VirtualFree(p, 0, MEM_RELEASE); }

// The system's own text, without the full stop and line end it carries.
std::string zsys_last_error() {
  const DWORD e = GetLastError();
  if (e == ERROR_SUCCESS) return std::string();
  wchar_t *text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, e, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string s = n > 0 && text ? narrow(text) : std::string();
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s.empty() ? "System error " + std::to_string(e) : s;
}

std::string zsys_stream_error() { return errno ? std::strerror(errno) : std::string(); }

namespace {
// Whether a warning needs a box to be seen: only without a console to show it in
// for long, as when vx is started from the desktop or a file is dropped on it (a
// console made for vx alone goes when it ends). Standard error redirected (a file,
// a pipe, NUL) is read there, and a console shared with a shell shows the line:
// nothing waits for a click then.
bool box_needed() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN && !GetConsoleMode(h, &mode))
    return false;
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) <= 1;
}
}  // namespace

// MB_TASKMODAL | MB_ICONWARNING: the user sees it even without a console.
void zsys_show_box(const char *text) {
  if (box_needed()) MessageBoxW(nullptr, wide(text).c_str(), L"Warning", 0x2030);
}

void zsys_fatal(const char *mes) {
  // Shows the text and ends the process; abort() only in case it ever returns.
  FatalAppExitW(0, wide(mes).c_str());
  std::abort();
}

// A console shows wide characters whatever its code page; anything else gets UTF-8.
void zsys_write_text(std::FILE *f, const char *text) {
  HANDLE h = handle_of(f);
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
    std::fflush(f);
    const std::wstring w = wide(text);
    DWORD put = 0;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &put, nullptr);
    return;
  }
  std::fputs(text, f);
}

// A console, not just any character device: _isatty holds for NUL too.
bool zsys_is_terminal(std::FILE *f) {
  HANDLE h = handle_of(f);
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

bool zsys_same_file(std::FILE *a, std::FILE *b) {
  if (zsys_is_terminal(a) && zsys_is_terminal(b)) return true;
  Zplat_id ia, ib;
  return identity_of(handle_of(a), ia, nullptr) && identity_of(handle_of(b), ib, nullptr) && ia.volume == ib.volume &&
         ia.index == ib.index;
}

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

bool zplat_stay_on_cpu(unsigned k) {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return false;
  unsigned left = k % bits_set(process);
  for (DWORD_PTR bit = 1; bit != 0; bit <<= 1) {
    if (!(process & bit) || left-- > 0) continue;
    return SetThreadAffinityMask(GetCurrentThread(), bit) != 0;
  }
  return false;
}

bool zplat_measure(std::FILE *f, z_ui64 &len) {
  HANDLE h = handle_of(f);
  // Consoles, NUL and pipes have no length.
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) {
    zplat_failed_because(ZPLAT_READ, "It has no length: not a file");
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER size;
  if (!GetFileInformationByHandle(h, &info) || !GetFileSizeEx(h, &size) || size.QuadPart < 0) {
    zplat_failed(ZPLAT_READ);
    return false;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    zplat_failed_because(ZPLAT_READ, "Is a directory");
    return false;
  }
  len = static_cast<z_ui64>(size.QuadPart);
  return true;
}

z_ui32 zsys_read_some_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len) {
  HANDLE h = handle_of(f);
  if (h == INVALID_HANDLE_VALUE) return 0;
  OVERLAPPED ov;
  set_offset(ov, off);
  DWORD got = 0;
  return ReadFile(h, buf, len < (1u << 30) ? len : (1u << 30), &got, &ov) ? got : 0;
}

bool zplat_tell(std::FILE *f, z_ui64 &pos) {
  __int64 p = _ftelli64(f);
  if (p < 0) {
    zplat_stream_failed(ZPLAT_READ);
    return false;
  }
  pos = static_cast<z_ui64>(p);
  return true;
}

std::FILE *zplat_open_input(const char *name) {
  HANDLE h = CreateFileW(sys_name(name).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    zplat_failed(ZPLAT_OPEN);
    return nullptr;
  }
  std::FILE *f = stream_of(h, _O_RDONLY | _O_BINARY, "rb");
  if (!f) zplat_stream_failed(ZPLAT_OPEN);
  return f;
}

bool zplat_in_stream(std::FILE *f) {
  HANDLE h = handle_of(f);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) return true;
  LARGE_INTEGER size;
  return type == FILE_TYPE_DISK && GetFileSizeEx(h, &size) && size.QuadPart == 0;
}

char **zplat_arguments(int argc, char **argv) {
  int n = 0, startup = 0;
  wchar_t **wargv = nullptr, **wenv = nullptr;
  if (__wgetmainargs(&n, &wargv, &wenv, 0, &startup) != 0 || n != argc || !wargv) return argv;
  char **args = new char *[static_cast<std::size_t>(n) + 1];
  for (int i = 0; i < n; ++i) {
    const std::string s = narrow(wargv[i]);
    args[i] = new char[s.size() + 1];
    std::memcpy(args[i], s.c_str(), s.size() + 1);
  }
  args[n] = nullptr;
  return args;
}

// ---------------------------------------------------------------- outputs

// Names such as "NUL" or "CON" open as devices wherever they are; a directory
// cannot be written to. Links are files of their own here.
bool zsys_find(const char *path, Zsys_found &t) {
  t.name = path;
  HANDLE h = CreateFileW(sys_name(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // Locked or not readable: opening it for writing decides.
    t.kind = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ZSYS_MISSING : ZSYS_REGULAR;
    return true;
  }
  t.kind = ZSYS_REGULAR;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK)
    t.kind = ZSYS_DIRECT;
  else if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    t.kind = ZSYS_UNUSABLE;
  CloseHandle(h);
  return true;
}

std::FILE *zsys_open_direct(const Zsys_found &t) {
  HANDLE h = CreateFileW(sys_name(t.name.c_str()).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return stream_of(h, _O_WRONLY | _O_BINARY, "wb");
}

std::FILE *zsys_open_existing(const char *name, Zplat_id &id, z_ui32 &links, Zsys_owner *owner) {
  HANDLE h = CreateFileW(sys_name(name).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!identity_of(h, id, &links) || !GetFileInformationByHandle(h, &info)) {
    CloseHandle(h);
    return nullptr;
  }
  if (owner) owner->mode = info.dwFileAttributes;
  return stream_of(h, _O_WRONLY | _O_BINARY, "wb");
}

bool zsys_identify(std::FILE *f, Zplat_id &id) { return identity_of(handle_of(f), id, nullptr); }

// Access comes from the directory's inherited security, as for any new file.
unsigned zsys_new_mode(std::FILE *) { return 0; }

std::FILE *zsys_create_temp(const char *name, unsigned, Zsys_made &why) {
  HANDLE h = CreateFileW(sys_name(name).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    why = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? ZSYS_TAKEN
          : e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT ? ZSYS_REFUSED
                                                                 : ZSYS_FAILED;
    return nullptr;
  }
  why = ZSYS_MADE;
  std::FILE *f = stream_of(h, _O_RDWR | _O_BINARY, "w+b");
  if (!f) {
    DeleteFileW(sys_name(name).c_str());
    why = ZSYS_FAILED;
  }
  return f;
}

namespace {
bool set_attributes(std::FILE *f, DWORD attributes) {
  FILE_BASIC_INFO info;
  std::memset(&info, 0, sizeof info);  // times of 0 stay as they are
  info.FileAttributes = attributes;
  return SetFileInformationByHandle(handle_of(f), FileBasicInfo, &info, sizeof info) != 0;
}
}  // namespace

// The attributes a replaced file shows (hidden, system, archive), as the file
// opened had them; read-only ones are refused before.
bool zsys_take_owner(std::FILE *f, const Zsys_owner &owner) {
  const DWORD keep = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD a = static_cast<DWORD>(owner.mode);
  return (a & keep) == 0 || set_attributes(f, a & keep);
}

bool zsys_set_mode(std::FILE *f, unsigned) { return set_attributes(f, FILE_ATTRIBUTE_ARCHIVE); }

std::string zsys_temp_directory() {
  wchar_t dir[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) return std::string(".\\");
  return narrow(dir);
}

bool zsys_names_device(const char *name) { return zplat_windows_device(name); }

std::size_t zsys_directory_length(const char *path) {
  std::size_t end = 0;
  for (std::size_t i = 0; path[i]; ++i)
    if (path[i] == '\\' || path[i] == '/') end = i + 1;
  if (end == 0 && path[0] && path[1] == ':') end = 2;  // "C:name", in the drive's current directory
  return end;
}

bool zsys_reserve(std::FILE *f, z_ui64 len) {
  HANDLE h = handle_of(f);
  LARGE_INTEGER size;
  if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &size)) return false;
  // A smaller allocation would cut the file.
  if (static_cast<z_ui64>(size.QuadPart) >= len) return true;
  FILE_ALLOCATION_INFO info;
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(len);
  if (SetFileInformationByHandle(h, FileAllocationInfo, &info, sizeof info)) return true;
  const DWORD e = GetLastError();
  return e != ERROR_DISK_FULL && e != ERROR_HANDLE_DISK_FULL;
}

bool zsys_truncate(std::FILE *f, z_ui64 len) {
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(len);
  return SetFileInformationByHandle(handle_of(f), FileEndOfFileInfo, &info, sizeof info) != 0;
}

bool zsys_sync(std::FILE *f) {
  HANDLE h = handle_of(f);
  return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
}

// WRITE_THROUGH: the call returns only once the new name is on the disk.
bool zsys_replace(const char *tmp, const char *target) {
  return MoveFileExW(sys_name(tmp).c_str(), sys_name(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
Zsys_made zsys_rename_new(const char *tmp, const char *name) {
  if (MoveFileExW(sys_name(tmp).c_str(), sys_name(name).c_str(), MOVEFILE_WRITE_THROUGH)) return ZSYS_MADE;
  const DWORD e = GetLastError();
  return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? ZSYS_TAKEN : ZSYS_FAILED;
}

// Signal handlers run on a thread of their own here, so this may allocate.
void zsys_remove(const char *name) { DeleteFileW(sys_name(name).c_str()); }

// The rename was written through; there is no directory handle to sync.
void zsys_sync_directory(const char *) {}

void zsys_hint_writeback(std::FILE *, z_ui64, z_ui64) {}
void zsys_hint_done(std::FILE *, z_ui64, z_ui64) {}

z_ui32 zsys_write_some_at(std::FILE *f, const void *buf, z_ui64 off, z_ui32 len) {
  HANDLE h = handle_of(f);
  if (h == INVALID_HANDLE_VALUE) return 0;
  OVERLAPPED ov;
  set_offset(ov, off);
  DWORD put = 0;
  return WriteFile(h, buf, len < (1u << 30) ? len : (1u << 30), &put, &ov) ? put : 0;
}

// Positional writes gathered from several buffers take unbuffered, aligned files
// only: the two go out one after the other.
z_ui32 zsys_write_two_some_at(std::FILE *f, const void *a, z_ui32 na, const void *b, z_ui32 nb, z_ui64 off) {
  const z_ui32 first = zsys_write_some_at(f, a, off, na);
  if (first < na || nb == 0) return first;
  return first + zsys_write_some_at(f, b, off + na, nb);
}

z_ui32 zsys_random() {
  static std::random_device rd;
  const unsigned salt = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u;
  return static_cast<z_ui32>(rd()) ^ salt;
}

// ---------------------------------------------------------------- signals

namespace {
void (*fatal_handler)(int, bool) = nullptr;

// The C runtime resets a handler to the default each time it runs: set again
// first, for a signal that waits and comes back. SIGABRT comes from abort() on
// the running thread, which does not return.
void __cdecl on_signal(int sig) {
  std::signal(sig, on_signal);
  if (fatal_handler) fatal_handler(sig, sig != SIGABRT);
}
}  // namespace

void zsys_catch_fatal_signals(void (*handler)(int sig, bool can_wait)) {
  fatal_handler = handler;
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGINT, SIGTERM, SIGBREAK, SIGABRT}) {
    void (__cdecl *old)(int) = std::signal(sig, on_signal);
    if (old != SIG_DFL) std::signal(sig, old);  // ignored or handled by someone else
  }
}

// The status a shell gives a process that a signal ended on Linux, 128 and the
// signal's number there, so that an interrupted run is never taken for one that
// lost data (the C runtime's own default ends it with 3): Ctrl-C 130, Ctrl-Break
// 131 (as Ctrl-\ there), a termination request 143, an abort 134.
void zsys_die_of(int sig) {
  int unix_number = 15;
  switch (sig) {
    case SIGINT:
      unix_number = 2;
      break;
    case SIGBREAK:
      unix_number = 3;
      break;
    case SIGABRT:
      unix_number = 6;
      break;
    default:
      break;
  }
  _exit(128 + unix_number);
}
