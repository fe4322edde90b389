#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/fs.h"
#include "platform/text.h"

namespace plat::fs {

bool faultInjected(std::string_view op, const std::string& path);

namespace {

Err sysErr(const char* op, const std::string& path, int e) {
  return Err{format("%s %s: %s", op, path.c_str(), std::strerror(e))};
}

Err injected(const char* op, const std::string& path) {
  return Err{format("%s %s: injected failure", op, path.c_str())};
}

// Writes all of data to fd; false with errno set on failure.
bool writeAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Result<Info> stat(const std::string& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return sysErr("stat", path, errno);
  Info info;
  info.dir = S_ISDIR(st.st_mode);
  info.size = st.st_size;
  info.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysErr("open", path, errno);
  std::string out;
  struct ::stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sysErr("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status writeFile(const std::string& path, std::string_view data, int mode) {
  if (faultInjected("write", path)) return injected("write", path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return sysErr("open", path, errno);
  if (!writeAll(fd, data)) {
    int e = errno;
    ::close(fd);
    return sysErr("write", path, e);
  }
  if (::close(fd) != 0) return sysErr("close", path, errno);
  return {};
}

Status writeAtomic(const std::string& path, std::string_view data, int mode,
                   std::string_view tmpSuffix) {
  static std::atomic<unsigned> counter{0};
  std::string tmp = path;
  if (tmpSuffix.empty())
    tmp += format(".tmp%ld-%u", static_cast<long>(::getpid()), counter++);
  else
    tmp += tmpSuffix;
  if (faultInjected("write", tmp)) return injected("write", tmp);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return sysErr("open", tmp, errno);
  ::fchmod(fd, static_cast<mode_t>(mode));
  if (!writeAll(fd, data) || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return sysErr("write", tmp, e);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return sysErr("close", tmp, e);
  }
  if (faultInjected("rename", path)) {
    ::unlink(tmp.c_str());
    return injected("rename", path);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    if (tmpSuffix.empty()) ::unlink(tmp.c_str());
    return sysErr("rename", tmp, e);
  }
  // Make the rename itself durable.
  std::string dir = dirName(path);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Status appendFile(const std::string& path, std::string_view data, int mode) {
  if (faultInjected("append", path)) return injected("append", path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return sysErr("open", path, errno);
  bool ok = writeAll(fd, data);
  int e = errno;
  ::close(fd);
  if (!ok) return sysErr("write", path, e);
  return {};
}

Status mkdirAll(const std::string& path, int mode) {
  if (path.empty()) return {};
  if (faultInjected("mkdir", path)) return injected("mkdir", path);
  struct ::stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysErr("mkdir", path, ENOTDIR);
  }
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    Status s = mkdirAll(parent, mode);
    if (!s) return s;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return sysErr("mkdir", path, errno);
  return {};
}

Status rename(const std::string& from, const std::string& to) {
  if (faultInjected("rename", to)) return injected("rename", to);
  if (::rename(from.c_str(), to.c_str()) != 0) return sysErr("rename", from, errno);
  return {};
}

Status remove(const std::string& path) {
  if (faultInjected("remove", path)) return injected("remove", path);
  if (::unlink(path.c_str()) != 0) return sysErr("remove", path, errno);
  return {};
}

Result<std::vector<std::string>> list(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return sysErr("open", dir, errno);
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Status setMtime(const std::string& path, int64_t ns) {
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = static_cast<time_t>(seconds(ns));
  ts[1].tv_nsec = static_cast<long>(ns - seconds(ns) * 1000000000);
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return sysErr("touch", path, errno);
  return {};
}

namespace {
class PosixIn : public InFile {
 public:
  PosixIn(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixIn() override { ::close(fd_); }
  Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return sysErr("read", path_, errno);
    }
  }
  Status seek(int64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return sysErr("seek", path_, errno);
    return {};
  }
  Result<Info> info() override {
    struct ::stat st {};
    if (::fstat(fd_, &st) != 0) return sysErr("stat", path_, errno);
    Info i;
    i.dir = S_ISDIR(st.st_mode);
    i.size = st.st_size;
    i.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return i;
  }

 private:
  int fd_;
  std::string path_;
};
}  // namespace

Result<std::unique_ptr<InFile>> openRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysErr("open", path, errno);
  return std::unique_ptr<InFile>(new PosixIn(fd, path));
}

}  // namespace plat::fs
