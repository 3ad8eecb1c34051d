// Windows implementation of the platform layer (Windows 7 and later).
#include "zplat.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>

namespace {
std::atomic<z_ui32> refuse_skip{0};
std::atomic<z_ui32> refuse_count{0};

bool refusal_due() {
  if (refuse_count.load() == 0) return false;
  if (refuse_skip.load() > 0) {
    --refuse_skip;
    return false;
  }
  --refuse_count;
  return true;
}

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
}  // namespace

void *zplat_region_alloc(z_ui32 bytes) {
  if (bytes == 0 || refusal_due()) return nullptr;
  // Committed pages read as zeros and take memory only once touched.
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void zplat_region_free(void *p, z_ui32 bytes) {
  (void)bytes;  // MEM_RELEASE gives back the whole reservation; the size must be 0
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

void zplat_refuse_regions(z_ui32 skip, z_ui32 count) {
  refuse_skip = skip;
  refuse_count = count;
}

void zplat_box(const char *text) {
  std::fflush(stdout);  // keep the progress line ahead of the warning
  std::fprintf(stderr, "Warning: %s\n", text);
  std::fflush(stderr);
  // MB_TASKMODAL | MB_ICONWARNING: the user sees it even without a console.
  MessageBoxA(nullptr, text, "Warning", 0x2030);
}

void zplat_fatal(const char *mes) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", mes);
  std::fflush(stderr);
  // Shows the text and ends the process; abort() only in case it ever returns.
  FatalAppExitA(0, mes);
  std::abort();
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

bool zplat_read_at(std::FILE *f, void *buf, z_ui64 off, z_ui32 len) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) return false;
  char *p = static_cast<char *>(buf);
  while (len > 0) {
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.Offset = static_cast<DWORD>(off & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(off >> 32);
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

namespace {
enum Target { MISSING, REGULAR, DEVICE, UNUSABLE };

// What the output name refers to. Names such as "NUL" or "CON" open as devices
// wherever they are; a directory cannot be written to.
Target classify(const char *path) {
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return MISSING;
    // Locked or not readable: let the temporary and the final rename decide.
    return REGULAR;
  }
  Target t = REGULAR;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    t = DEVICE;
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      t = UNUSABLE;
  }
  CloseHandle(h);
  return t;
}
}  // namespace

namespace {
// The temporary being written, removed when Ctrl-C or a termination request ends
// the process so that an interrupted run leaves the directory as it found it.
char pending_tmp[4200];
volatile LONG pending = 0;

void __cdecl remove_pending_and_die(int sig) {
  if (pending) DeleteFileA(pending_tmp);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void watch_temporary(const char *name) {
  static bool installed = false;
  pending = 0;
  std::snprintf(pending_tmp, sizeof pending_tmp, "%s", name);
  pending = 1;
  if (installed) return;
  installed = true;
  std::signal(SIGINT, remove_pending_and_die);
  std::signal(SIGTERM, remove_pending_and_die);
  std::signal(SIGBREAK, remove_pending_and_die);
}

void unwatch_temporary() { pending = 0; }
}  // namespace

bool zplat_out_open(Zplat_out &o, const char *path) {
  o = Zplat_out();
  o.path = path;
  Target t = classify(path);
  if (t == UNUSABLE) return false;
  if (t == DEVICE) {
    o.f = std::fopen(path, "wb");
    return o.f != nullptr;
  }
  if (std::strlen(path) + 16 >= sizeof o.tmp) return false;
  std::random_device rd;
  const unsigned salt = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned tag = (static_cast<unsigned>(rd()) ^ salt) & 0xFFFFFF;
    std::snprintf(o.tmp, sizeof o.tmp, "%s.vx%06x~", path, tag);
    int fd = _open(o.tmp, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    o.f = _fdopen(fd, "wb");
    if (o.f) {
      watch_temporary(o.tmp);
      return true;
    }
    _close(fd);
    DeleteFileA(o.tmp);
    break;
  }
  o.tmp[0] = 0;
  return false;
}

bool zplat_out_write(Zplat_out &o, const void *buf, z_ui64 len) {
  const z_ui64 piece = 16u << 20;
  const char *p = static_cast<const char *>(buf);
  for (z_ui64 done = 0; done < len;) {
    const std::size_t n = static_cast<std::size_t>(len - done < piece ? len - done : piece);
    if (std::fwrite(p + done, 1, n, o.f) != n) return false;
    done += n;
    o.written += n;
  }
  return true;
}

bool zplat_out_commit(Zplat_out &o) {
  if (!o.f) return false;
  bool ok = std::fflush(o.f) == 0 && !std::ferror(o.f);
  if (ok && o.tmp[0]) {
    HANDLE h = handle_of(o.f);
    ok = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
  }
  ok = (std::fclose(o.f) == 0) && ok;
  o.f = nullptr;
  if (!o.tmp[0]) return ok;
  // WRITE_THROUGH: the call returns only once the new name is on the disk.
  if (ok) ok = MoveFileExA(o.tmp, o.path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) DeleteFileA(o.tmp);
  unwatch_temporary();
  o.tmp[0] = 0;
  return ok;
}

void zplat_out_abandon(Zplat_out &o) {
  if (o.f) std::fclose(o.f);
  o.f = nullptr;
  if (o.tmp[0]) DeleteFileA(o.tmp);
  unwatch_temporary();
  o.tmp[0] = 0;
}
