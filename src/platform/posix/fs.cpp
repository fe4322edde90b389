#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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
void beforeOpen(const std::string& path);

bool processRuns(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return false;
  // EPERM: it runs, as another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

unsigned long ownProcessId() { return static_cast<unsigned long>(::getpid()); }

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

Info infoOf(const struct ::stat& st) {
  Info info;
  info.dir = S_ISDIR(st.st_mode);
  info.size = st.st_size;
  info.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.volume = static_cast<uint64_t>(st.st_dev);
  info.index = static_cast<uint64_t>(st.st_ino);
  return info;
}

// Opens a regular file for reading: O_NONBLOCK keeps the open from waiting for a FIFO's
// writer, and is cleared again once the handle is known to be a regular file.
Result<int> openRegular(const std::string& path, struct ::stat& st, bool* notRegular) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return sysErr("open", path, errno);
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return sysErr("stat", path, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (notRegular) *notRegular = true;
    return Err{format("%s is not a regular file", path.c_str())};
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Result<Info> stat(const std::string& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return sysErr("stat", path, errno);
  return infoOf(st);
}

Result<std::string> readFile(const std::string& path, size_t limit, Refusal* why) {
  beforeOpen(path);
  struct ::stat st {};
  bool notRegular = false;
  auto fd = openRegular(path, st, &notRegular);
  if (!fd) {
    if (why) why->notRegular = notRegular;
    return fd.err();
  }
  // One byte past the limit tells a file over it from one of just the limit.
  const size_t want = limit + 1;
  std::string out;
  if (st.st_size > 0) out.reserve(std::min(static_cast<size_t>(st.st_size), want));
  char buf[65536];
  while (out.size() < want) {
    ssize_t n = ::read(*fd, buf, std::min(sizeof buf, want - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(*fd);
      return sysErr("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(*fd);
  if (out.size() > limit) {
    int64_t seen = std::max<int64_t>(st.st_size, static_cast<int64_t>(out.size()));
    if (why) why->tooLarge = seen;
    return Err{format("%s is larger than %llu bytes", path.c_str(),
                      static_cast<unsigned long long>(limit))};
  }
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

Result<Staged> stage(const std::string& path, std::string_view data, int mode) {
  static std::atomic<unsigned> counter{0};
  removeLeftovers(dirName(path), baseName(path));
  // O_EXCL: a name that is taken, by a file or by a link planted there, is never opened;
  // the next name is tried instead.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = path + format(".tmp%ld-%u", static_cast<long>(::getpid()), counter++);
    if (faultInjected("write", tmp)) return injected("write", tmp);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return sysErr("open", tmp, errno);
  }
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
  return Staged(path, std::move(tmp));
}

void removeTemporary(const std::string& tmp) { ::unlink(tmp.c_str()); }

Status replaceWithTemporary(const std::string& tmp, const std::string& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) return sysErr("rename", tmp, errno);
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
  // O_NOFOLLOW: a link at path is not written through; O_NONBLOCK: a FIFO there does not
  // hold the open. Either is removed and the file made anew, once.
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (attempt > 0) flags |= O_EXCL;
    fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
      int e = errno;
      if (attempt == 0 && (e == ELOOP || e == ENXIO) && ::unlink(path.c_str()) == 0) continue;
      return sysErr("open", path, e);
    }
    struct ::stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      fd = -1;
      if (attempt == 0 && ::unlink(path.c_str()) == 0) continue;
      return Err{format("append %s: not a regular file", path.c_str())};
    }
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  bool ok = writeAll(fd, data);
  int e = errno;
  ::close(fd);
  if (!ok) return sysErr("write", path, e);
  return {};
}

Status restrictMode(const std::string& path, int mode) {
  // Changed through a handle opened without following a link, so that what is changed is
  // what was looked at.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return sysErr("open", path, errno);
  struct ::stat st {};
  Status result;
  if (::fstat(fd, &st) != 0) {
    result = sysErr("stat", path, errno);
  } else {
    mode_t keep = st.st_mode & static_cast<mode_t>(mode) & 07777;
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != keep && ::fchmod(fd, keep) != 0)
      result = sysErr("chmod", path, errno);
  }
  ::close(fd);
  return result;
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
  PosixIn(int fd, std::string path, Info at) : fd_(fd), path_(std::move(path)), at_(at) {}
  ~PosixIn() override { ::close(fd_); }
  Result<size_t> read(char* buf, size_t n) override {
    if (pos_ >= at_.size) return size_t{0};
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), at_.size - pos_));
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) {
        pos_ += got;
        return static_cast<size_t>(got);
      }
      if (errno != EINTR) return sysErr("read", path_, errno);
    }
  }
  Status seek(int64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return sysErr("seek", path_, errno);
    pos_ = offset;
    return {};
  }
  Result<Info> info() override { return at_; }

 private:
  int fd_;
  std::string path_;
  Info at_;
  int64_t pos_ = 0;
};
}  // namespace

Result<std::unique_ptr<InFile>> openRead(const std::string& path) {
  struct ::stat st {};
  auto fd = openRegular(path, st, nullptr);
  if (!fd) return fd.err();
  return std::unique_ptr<InFile>(new PosixIn(*fd, path, infoOf(st)));
}

}  // namespace plat::fs
