// The Windows file backend: the system calls under platform/fs.cpp, through the wide
// (UTF-16) forms.
#include <windows.h>
// After windows.h, which these need.
#include <aclapi.h>

#include <algorithm>
#include <cstdint>

#include "platform/fs.h"
#include "platform/fsbackend.h"
#include "platform/text.h"
#include "platform/win32/syserr.h"

namespace plat::fs {

namespace {

// The error code is passed in, so that a caller can save it before a cleanup call replaces it.
Err sysErr(const char* op, const std::string& path, DWORD e) {
  return Err{format("%s %s: %s", op, path.c_str(), win::errorText(e).c_str())};
}

HANDLE handleOf(backend::Handle h) { return reinterpret_cast<HANDLE>(h); }
backend::Handle ofHandle(HANDLE h) { return reinterpret_cast<backend::Handle>(h); }

// 100-nanosecond steps from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochSteps = 116444736000000000LL;
constexpr int64_t kStepsPerSec = 10000000;

// FILETIME (100 ns steps since 1601) to seconds and nanoseconds since 1970.
fileTime fileTimeOf(FILETIME ft) {
  uint64_t raw = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Windows takes file times up to 0x7FFFFFFFFFFFFFFF; larger ones are held there.
  int64_t steps = static_cast<int64_t>(std::min<uint64_t>(raw, INT64_MAX));
  int64_t since = steps - kEpochSteps;  // cannot overflow: steps >= 0
  fileTime t;
  t.sec = since / kStepsPerSec;
  int64_t rest = since % kStepsPerSec;
  if (rest < 0) {
    --t.sec;
    rest += kStepsPerSec;
  }
  t.nsec = static_cast<int32_t>(rest * 100);
  return t;
}

// A handle on a file on a disk, not a pipe, a console or another device. A folder never
// gets this far: without FILE_FLAG_BACKUP_SEMANTICS its open fails. The check is one call,
// as the time a reader holds the file open is time in which a writer cannot replace it.
bool onDisk(HANDLE h) { return GetFileType(h) == FILE_TYPE_DISK; }

}  // namespace

namespace backend {

bool processRuns(unsigned long pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // it runs, as another user
  DWORD code = 0;
  // A process that has ended can still be opened while someone holds a handle to it, so the exit
  // code decides.
  bool runs = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return runs;
}

unsigned long ownProcessId() { return GetCurrentProcessId(); }

Result<Opened> openRead(const std::string& path, bool sequential, Refusal* why) {
  HANDLE h =
      CreateFileW(widen(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  sequential ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (why) why->missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    return sysErr("open", path, e);
  }
  if (!onDisk(h)) {
    CloseHandle(h);
    if (why) why->notRegular = true;
    return Err{format("%s is not a regular file", path.c_str())};
  }
  BY_HANDLE_FILE_INFORMATION d;
  if (!GetFileInformationByHandle(h, &d)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    return sysErr("stat", path, e);
  }
  Opened f;
  f.h = ofHandle(h);
  f.info.size = (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  f.info.mtime = fileTimeOf(d.ftLastWriteTime);
  f.info.volume = d.dwVolumeSerialNumber;
  f.info.index = (static_cast<uint64_t>(d.nFileIndexHigh) << 32) | d.nFileIndexLow;
  return f;
}

Result<size_t> read(Handle h, char* buf, size_t n, const std::string& path) {
  DWORD got = 0;
  if (!ReadFile(handleOf(h), buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got, nullptr))
    return sysErr("read", path, GetLastError());
  return static_cast<size_t>(got);
}

Status seek(Handle h, int64_t offset, const std::string& path) {
  LARGE_INTEGER li;
  li.QuadPart = offset;
  if (!SetFilePointerEx(handleOf(h), li, nullptr, FILE_BEGIN))
    return sysErr("seek", path, GetLastError());
  return {};
}

void close(Handle h) { CloseHandle(handleOf(h)); }

Result<Handle> create(const std::string& path, int, bool exclusive, bool* taken) {
  // CREATE_NEW, and a reparse point (a link) opened as itself: a name that is taken is
  // never written through.
  HANDLE h =
      CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  exclusive ? CREATE_NEW : CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | (exclusive ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (taken) *taken = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
    return sysErr("open", path, e);
  }
  return ofHandle(h);
}

Result<Handle> openAppend(const std::string& path, int, std::string* replaced, bool* foreign) {
  // A reparse point (a link) at path is opened as itself, seen, removed and replaced by a
  // new file, never written through; so is a file with a second name. A file of another
  // user is left as it is.
  for (int attempt = 0;; ++attempt) {
    HANDLE h =
        CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL,
                    FILE_SHARE_READ, nullptr, attempt == 0 ? OPEN_ALWAYS : CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return sysErr("open", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION d;
    bool plain = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &d) &&
                 (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    bool mine = plain && ownedByMe(ofHandle(h));
    if (plain && mine && d.nNumberOfLinks <= 1) return ofHandle(h);
    CloseHandle(h);
    if (plain && !mine) {
      if (foreign) *foreign = true;
      return Err{format("append %s: the file belongs to another user", path.c_str())};
    }
    if (attempt > 0 || !DeleteFileW(widen(path).c_str()))
      return Err{format("append %s: not a regular file of this user", path.c_str())};
    if (replaced)
      *replaced = plain ? format("it had %lu links", static_cast<unsigned long>(d.nNumberOfLinks))
                        : std::string("it was not a regular file");
  }
}

Result<size_t> write(Handle h, const char* data, size_t n, const std::string& path) {
  DWORD done = 0;
  if (!WriteFile(handleOf(h), data, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &done,
                 nullptr))
    return sysErr("write", path, GetLastError());
  return static_cast<size_t>(done);
}

Status flush(Handle h, const std::string& path) {
  if (!FlushFileBuffers(handleOf(h))) return sysErr("fsync", path, GetLastError());
  return {};
}

Status closeWritten(Handle h, const std::string& path) {
  if (!CloseHandle(handleOf(h))) return sysErr("close", path, GetLastError());
  return {};
}

Status replace(const std::string& tmp, const std::string& path) {
  // A file that another process has open (a reader, a virus scanner, an indexer) cannot
  // be replaced for that moment: such a refusal is tried again for up to two seconds,
  // soon at first, as a reader often holds the file for a moment only.
  const ULONGLONG until = GetTickCount64() + 2000;
  for (DWORD pause = 1;; pause = pause < 16 ? pause * 2 : pause) {
    if (MoveFileExW(widen(tmp).c_str(), widen(path).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    DWORD e = GetLastError();
    if ((e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) && GetTickCount64() < until) {
      Sleep(pause);
      continue;
    }
    return sysErr("rename", tmp, e);
  }
}

Status rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return sysErr("rename", from, GetLastError());
  return {};
}

Status remove(const std::string& path) {
  if (!DeleteFileW(widen(path).c_str())) return sysErr("remove", path, GetLastError());
  return {};
}

Result<bool> renameIfFree(const std::string& from, const std::string& to) {
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  DWORD e = GetLastError();
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return false;
  return sysErr("rename", from, e);
}

Status keepToOwner(const std::string&) { return {}; }

bool ownedByMe(Handle file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(handleOf(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return true;
  bool mine = owner == nullptr || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
              IsWellKnownSid(owner, WinLocalSystemSid);
  HANDLE token = nullptr;
  if (!mine && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(8) unsigned char buf[512];
    DWORD n = 0;
    if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &n))
      mine = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buf)->User.Sid) != 0;
    if (!mine && GetTokenInformation(token, TokenOwner, buf, sizeof buf, &n))
      mine = EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(buf)->Owner) != 0;
    CloseHandle(token);
  }
  LocalFree(sd);
  return mine;
}

Result<Info> stat(const std::string& path, bool* missing) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &d)) {
    DWORD e = GetLastError();
    if (missing) *missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    return sysErr("stat", path, e);
  }
  Info info;
  info.dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  info.mtime = fileTimeOf(d.ftLastWriteTime);
  return info;
}

Result<std::vector<std::string>> list(const std::string& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(widen(join(dir, "*")).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return sysErr("open", dir, GetLastError());
  std::vector<std::string> names;
  do {
    std::string name = narrow(fd.cFileName);
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return names;
}

Status makeDir(const std::string& path, int, bool* existed) {
  if (CreateDirectoryW(widen(path).c_str(), nullptr)) return {};
  DWORD e = GetLastError();
  if (e == ERROR_ALREADY_EXISTS) {
    if (existed) *existed = true;
    return {};
  }
  return sysErr("mkdir", path, e);
}

}  // namespace backend

// POSIX mode bits have no direct counterpart here: the mode is ignored and the call succeeds.
Status restrictMode(const std::string&, int) { return {}; }

Status setMtime(const std::string& path, fileTime t) {
  // The range a FILETIME can hold, from 1601 on.
  constexpr int64_t kFirstSec = -kEpochSteps / kStepsPerSec;
  constexpr int64_t kLastSec = (INT64_MAX - kEpochSteps) / kStepsPerSec - 1;
  if (t.sec < kFirstSec || t.sec > kLastSec)
    return Err{format("touch %s: the time is out of the range of a file time", path.c_str())};
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysErr("touch", path, GetLastError());
  int64_t steps = t.sec * kStepsPerSec + t.nsec / 100 + kEpochSteps;
  FILETIME ft{static_cast<DWORD>(steps & 0xffffffff), static_cast<DWORD>(steps >> 32)};
  BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return sysErr("touch", path, e);
  return {};
}

}  // namespace plat::fs
