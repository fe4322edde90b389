#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/win32/syserr.h"

namespace plat::fs {

bool faultInjected(std::string_view op, const std::string& path);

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

Status writeWith(const std::string& path, std::string_view data, DWORD disposition, DWORD access,
                 bool flush) {
  HANDLE h = CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysErr("open", path, GetLastError());
  bool ok = writeAll(h, data) && (!flush || FlushFileBuffers(h));
  DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return sysErr("write", path, e);
  return {};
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

Result<std::string> readFile(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysErr("open", path, GetLastError());
  std::string out;
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD e = GetLastError();
      CloseHandle(h);
      return sysErr("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

Status writeFile(const std::string& path, std::string_view data, int) {
  if (faultInjected("write", path)) return injected("write", path);
  return writeWith(path, data, CREATE_ALWAYS, GENERIC_WRITE, false);
}

Status writeAtomic(const std::string& path, std::string_view data, int,
                   std::string_view tmpSuffix) {
  static std::atomic<unsigned> counter{0};
  std::string tmp = path;
  if (tmpSuffix.empty())
    tmp += format(".tmp%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()), counter++);
  else
    tmp += tmpSuffix;
  if (faultInjected("write", tmp)) return injected("write", tmp);
  Status s = writeWith(tmp, data, CREATE_ALWAYS, GENERIC_WRITE, true);
  if (!s) {
    DeleteFileW(widen(tmp).c_str());
    return s;
  }
  if (faultInjected("rename", path)) {
    DeleteFileW(widen(tmp).c_str());
    return injected("rename", path);
  }
  // A file that another process has open (a reader, a virus scanner, an indexer) cannot
  // be replaced for that moment: such a refusal is tried again for up to about a second.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(widen(tmp).c_str(), widen(path).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    DWORD e = GetLastError();
    if ((e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) && attempt < 40) {
      Sleep(25);
      continue;
    }
    if (tmpSuffix.empty()) DeleteFileW(widen(tmp).c_str());
    return sysErr("rename", tmp, e);
  }
}

Status appendFile(const std::string& path, std::string_view data, int) {
  if (faultInjected("append", path)) return injected("append", path);
  return writeWith(path, data, OPEN_ALWAYS, FILE_APPEND_DATA, false);
}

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
  WinIn(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinIn() override { CloseHandle(h_); }
  Result<size_t> read(char* buf, size_t n) override {
    DWORD got = 0;
    if (!ReadFile(h_, buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got, nullptr))
      return sysErr("read", path_, GetLastError());
    return static_cast<size_t>(got);
  }
  Status seek(int64_t offset) override {
    LARGE_INTEGER li;
    li.QuadPart = offset;
    if (!SetFilePointerEx(h_, li, nullptr, FILE_BEGIN))
      return sysErr("seek", path_, GetLastError());
    return {};
  }
  Result<Info> info() override {
    BY_HANDLE_FILE_INFORMATION d;
    if (!GetFileInformationByHandle(h_, &d)) return sysErr("stat", path_, GetLastError());
    Info i;
    i.dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    i.size = (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    i.mtimeNs = fileTimeNs(d.ftLastWriteTime);
    return i;
  }

 private:
  HANDLE h_;
  std::string path_;
};
}  // namespace

Result<std::unique_ptr<InFile>> openRead(const std::string& path) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysErr("open", path, GetLastError());
  return std::unique_ptr<InFile>(new WinIn(h, path));
}

}  // namespace plat::fs
