#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/win32/syserr.h"

namespace plat::fs {

bool faultInjected(std::string_view op, const std::string& path);
void beforeOpen(const std::string& path);

bool processRuns(unsigned long pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // it runs, as another user
  DWORD code = 0;
  bool runs = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return runs;
}

unsigned long ownProcessId() { return GetCurrentProcessId(); }

namespace {

Err sysErr(const char* op, const std::string& path, DWORD e) {
  return Err{format("%s %s: %s", op, path.c_str(), win::errorText(e).c_str())};
}

Err injected(const char* op, const std::string& path) {
  return Err{format("%s %s: injected failure", op, path.c_str())};
}

// FILETIME (100 ns since 1601) to nanoseconds since 1970.
int64_t fileTimeNs(FILETIME ft) {
  int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (t - 116444736000000000LL) * 100;
}

bool writeAll(HANDLE h, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h, p, chunk, &done, nullptr)) return false;
    p += done;
    left -= done;
  }
  return true;
}

Status writeTo(HANDLE h, const std::string& path, std::string_view data, bool flush) {
  bool ok = writeAll(h, data) && (!flush || FlushFileBuffers(h));
  DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return sysErr("write", path, e);
  return {};
}

Status writeWith(const std::string& path, std::string_view data, DWORD disposition, DWORD access,
                 bool flush) {
  HANDLE h = CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysErr("open", path, GetLastError());
  return writeTo(h, path, data, flush);
}

// A handle on a file on a disk, not a pipe, a console or another device. A folder never
// gets this far: without FILE_FLAG_BACKUP_SEMANTICS its open fails. The check is one call,
// as the time a reader holds the file open is time in which a writer cannot replace it.
bool onDisk(HANDLE h) { return GetFileType(h) == FILE_TYPE_DISK; }

Result<HANDLE> openRegular(const std::string& path, DWORD flags, bool* notRegular) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysErr("open", path, GetLastError());
  if (!onDisk(h)) {
    CloseHandle(h);
    if (notRegular) *notRegular = true;
    return Err{format("%s is not a regular file", path.c_str())};
  }
  return h;
}

}  // namespace

Result<Info> stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &d))
    return sysErr("stat", path, GetLastError());
  Info info;
  info.dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  info.mtimeNs = fileTimeNs(d.ftLastWriteTime);
  return info;
}

Result<std::string> readFile(const std::string& path, size_t limit, Refusal* why) {
  beforeOpen(path);
  bool notRegular = false;
  auto opened = openRegular(path, FILE_ATTRIBUTE_NORMAL, &notRegular);
  if (!opened) {
    if (why) why->notRegular = notRegular;
    return opened.err();
  }
  HANDLE h = *opened;
  // One byte past the limit tells a file over it from one of just the limit.
  const size_t want = limit + 1;
  std::string out;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) size.QuadPart = 0;
  if (size.QuadPart > 0) out.reserve(std::min(static_cast<size_t>(size.QuadPart), want));
  char buf[65536];
  while (out.size() < want) {
    DWORD n = 0;
    DWORD ask = static_cast<DWORD>(std::min(sizeof buf, want - out.size()));
    if (!ReadFile(h, buf, ask, &n, nullptr)) {
      DWORD e = GetLastError();
      CloseHandle(h);
      return sysErr("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  if (out.size() > limit) {
    int64_t seen = std::max<int64_t>(size.QuadPart, static_cast<int64_t>(out.size()));
    if (why) why->tooLarge = seen;
    return Err{format("%s is larger than %llu bytes", path.c_str(),
                      static_cast<unsigned long long>(limit))};
  }
  return out;
}

Status writeFile(const std::string& path, std::string_view data, int) {
  if (faultInjected("write", path)) return injected("write", path);
  return writeWith(path, data, CREATE_ALWAYS, GENERIC_WRITE, false);
}

Result<Staged> stage(const std::string& path, std::string_view data, int) {
  static std::atomic<unsigned> counter{0};
  removeLeftovers(dirName(path), baseName(path));
  // CREATE_NEW, and a reparse point (a link) opened as itself: a name that is taken is
  // never written through; the next name is tried instead.
  std::string tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = path + format(".tmp%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()), counter++);
    if (faultInjected("write", tmp)) return injected("write", tmp);
    h = CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if ((e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) || attempt >= 100)
        return sysErr("open", tmp, e);
    }
  }
  if (Status s = writeTo(h, tmp, data, true); !s) {
    DeleteFileW(widen(tmp).c_str());
    return s.err();
  }
  return Staged(path, std::move(tmp));
}

void removeTemporary(const std::string& tmp) { DeleteFileW(widen(tmp).c_str()); }

Status replaceWithTemporary(const std::string& tmp, const std::string& path) {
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

Status appendFile(const std::string& path, std::string_view data, int) {
  if (faultInjected("append", path)) return injected("append", path);
  // A reparse point (a link) at path is opened as itself, seen, removed and replaced by a
  // new file, never written through.
  for (int attempt = 0;; ++attempt) {
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           attempt == 0 ? OPEN_ALWAYS : CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return sysErr("open", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION d;
    bool plain = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &d) &&
                 (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (plain) return writeTo(h, path, data, false);
    CloseHandle(h);
    if (attempt > 0 || !DeleteFileW(widen(path).c_str()))
      return Err{format("append %s: not a regular file", path.c_str())};
  }
}

Status restrictMode(const std::string&, int) { return {}; }

Status mkdirAll(const std::string& path, int mode) {
  if (path.empty()) return {};
  if (faultInjected("mkdir", path)) return injected("mkdir", path);
  Result<Info> st = stat(path);
  if (st.ok()) {
    if (st->dir) return {};
    return sysErr("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  std::string parent = dirName(path);
  if (parent != path && parent != "." && !(parent.size() == 3 && parent[1] == ':')) {
    Status s = mkdirAll(parent, mode);
    if (!s) return s;
  }
  if (!CreateDirectoryW(widen(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return sysErr("mkdir", path, GetLastError());
  return {};
}

Status rename(const std::string& from, const std::string& to) {
  if (faultInjected("rename", to)) return injected("rename", to);
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return sysErr("rename", from, GetLastError());
  return {};
}

Status remove(const std::string& path) {
  if (faultInjected("remove", path)) return injected("remove", path);
  if (!DeleteFileW(widen(path).c_str())) return sysErr("remove", path, GetLastError());
  return {};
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
  std::sort(names.begin(), names.end());
  return names;
}

Status setMtime(const std::string& path, int64_t ns) {
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysErr("touch", path, GetLastError());
  int64_t t = ns / 100 + 116444736000000000LL;
  FILETIME ft{static_cast<DWORD>(t & 0xffffffff), static_cast<DWORD>(t >> 32)};
  BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return sysErr("touch", path, e);
  return {};
}

namespace {
class WinIn : public InFile {
 public:
  WinIn(HANDLE h, std::string path, Info at) : h_(h), path_(std::move(path)), at_(at) {}
  ~WinIn() override { CloseHandle(h_); }
  Result<size_t> read(char* buf, size_t n) override {
    if (pos_ >= at_.size) return size_t{0};
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), at_.size - pos_));
    DWORD got = 0;
    if (!ReadFile(h_, buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got, nullptr))
      return sysErr("read", path_, GetLastError());
    pos_ += got;
    return static_cast<size_t>(got);
  }
  Status seek(int64_t offset) override {
    LARGE_INTEGER li;
    li.QuadPart = offset;
    if (!SetFilePointerEx(h_, li, nullptr, FILE_BEGIN))
      return sysErr("seek", path_, GetLastError());
    pos_ = offset;
    return {};
  }
  Result<Info> info() override { return at_; }

 private:
  HANDLE h_;
  std::string path_;
  Info at_;
  int64_t pos_ = 0;
};
}  // namespace

Result<std::unique_ptr<InFile>> openRead(const std::string& path) {
  auto opened = openRegular(path, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (!opened) return opened.err();
  HANDLE h = *opened;
  BY_HANDLE_FILE_INFORMATION d;
  if (!GetFileInformationByHandle(h, &d)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    return sysErr("stat", path, e);
  }
  Info at;
  at.size = (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  at.mtimeNs = fileTimeNs(d.ftLastWriteTime);
  at.volume = d.dwVolumeSerialNumber;
  at.index = (static_cast<uint64_t>(d.nFileIndexHigh) << 32) | d.nFileIndexLow;
  return std::unique_ptr<InFile>(new WinIn(h, path, at));
}

}  // namespace plat::fs
