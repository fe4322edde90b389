// The POSIX file backend: the system calls under platform/fs.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "platform/fsbackend.h"
#include "platform/text.h"

namespace plat::fs {

namespace {

// Takes the error code as a value because a close or unlink made before the report can change
// errno.
Err sysErr(const char* op, const std::string& path, int e) {
  return Err{format("%s %s: %s", op, path.c_str(), std::strerror(e))};
}

int fdOf(backend::Handle h) { return static_cast<int>(h); }

Info infoOf(const struct ::stat& st) {
  Info info;
  info.dir = S_ISDIR(st.st_mode);
  info.size = st.st_size;
  info.mtime.sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.mtime.nsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  info.volume = static_cast<uint64_t>(st.st_dev);
  info.index = static_cast<uint64_t>(st.st_ino);
  return info;
}

void clearNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  // Should this fail there is nothing to do: reads of a regular file never wait anyway, the
  // flag only kept the open itself from waiting on a FIFO.
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

namespace backend {

bool processRuns(unsigned long pid) {
  // kill gives 0 and negative ids a special meaning, process groups, so 0 and values that would
  // turn negative in the cast are refused first.
  if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) return false;
  // EPERM: it runs, as another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

unsigned long ownProcessId() { return static_cast<unsigned long>(::getpid()); }

// O_NONBLOCK keeps the open from waiting for a FIFO's writer, and is cleared again once
// the handle is known to be a regular file.
Result<Opened> openRead(const std::string& path, bool, Refusal* why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    if (why) why->missing = e == ENOENT || e == ENOTDIR;
    return sysErr("open", path, e);
  }
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return sysErr("stat", path, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (why) why->notRegular = true;
    return Err{format("%s is not a regular file", path.c_str())};
  }
  clearNonBlocking(fd);
  return Opened{fd, infoOf(st)};
}

Result<size_t> read(Handle h, char* buf, size_t n, const std::string& path) {
  for (;;) {
    ssize_t got = ::read(fdOf(h), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return sysErr("read", path, errno);
  }
}

Status seek(Handle h, int64_t offset, const std::string& path) {
  if (::lseek(fdOf(h), static_cast<off_t>(offset), SEEK_SET) < 0)
    return sysErr("seek", path, errno);
  return {};
}

void close(Handle h) { ::close(fdOf(h)); }

Result<Handle> create(const std::string& path, int mode, bool exclusive, bool* taken) {
  // O_EXCL with O_NOFOLLOW: neither a file nor a link already at the name is opened.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC);
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) {
    int e = errno;
    if (taken) *taken = e == EEXIST;
    return sysErr("open", path, e);
  }
  if (exclusive) ::fchmod(fd, static_cast<mode_t>(mode));
  return Handle{fd};
}

Result<Handle> openAppend(const std::string& path, int mode, std::string* replaced, bool* foreign) {
  // O_NOFOLLOW: a link at path is not written through; O_NONBLOCK: a FIFO there does not
  // hold the open. Either is removed and the file made anew, once; so is a file with a
  // second name (another user's file linked in here). One of another user is left alone.
  for (int attempt = 0;; ++attempt) {
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (attempt > 0) flags |= O_EXCL;
    int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
      int e = errno;
      if (attempt == 0 && (e == ELOOP || e == ENXIO) && ::unlink(path.c_str()) == 0) {
        if (replaced) *replaced = "it was not a regular file";
        continue;
      }
      if (e == EACCES) {
        // Most often a file of another user that this one may not write.
        struct ::stat lst {};
        if (foreign && ::lstat(path.c_str(), &lst) == 0 && S_ISREG(lst.st_mode) &&
            lst.st_uid != ::geteuid())
          *foreign = true;
      }
      return sysErr("open", path, e);
    }
    struct ::stat st {};
    std::string what;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      what = "it was not a regular file";
    } else if (st.st_uid != ::geteuid()) {
      ::close(fd);
      if (foreign) *foreign = true;
      return Err{format("append %s: the file belongs to another user", path.c_str())};
    } else if (st.st_nlink > 1) {
      what = format("it had %llu links", static_cast<unsigned long long>(st.st_nlink));
    }
    if (what.empty()) {
      clearNonBlocking(fd);
      return Handle{fd};
    }
    ::close(fd);
    if (attempt == 0 && ::unlink(path.c_str()) == 0) {
      if (replaced) *replaced = what;
      continue;
    }
    return Err{format("append %s: not a regular file of this user", path.c_str())};
  }
}

Result<size_t> write(Handle h, const char* data, size_t n, const std::string& path) {
  for (;;) {
    ssize_t done = ::write(fdOf(h), data, n);
    if (done >= 0) return static_cast<size_t>(done);
    if (errno != EINTR) return sysErr("write", path, errno);
  }
}

Status flush(Handle h, const std::string& path) {
  if (::fsync(fdOf(h)) != 0) return sysErr("fsync", path, errno);
  return {};
}

Status closeWritten(Handle h, const std::string& path) {
  if (::close(fdOf(h)) != 0) return sysErr("close", path, errno);
  return {};
}

Status replace(const std::string& tmp, const std::string& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) return sysErr("rename", tmp, errno);
  // Make the rename itself durable.
  int dfd = ::open(dirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Status rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return sysErr("rename", from, errno);
  return {};
}

Status remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return sysErr("remove", path, errno);
  return {};
}

Result<bool> renameIfFree(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return sysErr("rename", from, errno);
#endif
  // Where the file system has no such rename: a second link, then the first one goes.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return sysErr("rename", from, errno);
  }
  if (::unlink(from.c_str()) != 0) {
    int e = errno;
    ::unlink(to.c_str());
    return sysErr("rename", from, e);
  }
  return true;
}

Status keepToOwner(const std::string& path) { return restrictMode(path, 0600); }

bool ownedByMe(Handle h) {
  struct ::stat st {};
  return ::fstat(fdOf(h), &st) == 0 && st.st_uid == ::geteuid();
}

Result<Info> stat(const std::string& path, bool* missing) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    if (missing) *missing = e == ENOENT || e == ENOTDIR;
    return sysErr("stat", path, e);
  }
  return infoOf(st);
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
  return names;
}

Status makeDir(const std::string& path, int mode, bool* existed) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  if (errno == EEXIST) {
    if (existed) *existed = true;
    return {};
  }
  return sysErr("mkdir", path, errno);
}

}  // namespace backend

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
    // Permissions are only ever taken away: with mode 0600, a file at 0644 becomes 0600, while one
    // at 0400 stays as it is.
    mode_t keep = st.st_mode & static_cast<mode_t>(mode) & 07777;
    // A file owned by another user is left alone, and that counts as success.
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != keep && ::fchmod(fd, keep) != 0)
      result = sysErr("chmod", path, errno);
  }
  ::close(fd);
  return result;
}

Status setMtime(const std::string& path, fileTime t) {
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = static_cast<time_t>(t.sec);
  ts[1].tv_nsec = static_cast<long>(t.nsec);
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return sysErr("touch", path, errno);
  return {};
}

}  // namespace plat::fs
