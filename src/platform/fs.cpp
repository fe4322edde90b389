#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform/fsbackend.h"
#include "platform/intmath.h"
#include "platform/logline.h"
#include "platform/text.h"

namespace plat::fs {

namespace {
FaultHook& hookRef() {
  static FaultHook hook;
  return hook;
}

std::function<void(const std::string&)>& openHookRef() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Whether a fault hook is set: the reads of a file ask the hook only when it is.
std::atomic<bool> gFaultHookSet{false};

bool fault(std::string_view op, const std::string& path) {
  const FaultHook& h = hookRef();
  return h && h(op, path);
}

// The fault check of one read of a file: with no hook set, one relaxed load.
bool readFault(const std::string& path) {
  return gFaultHookSet.load(std::memory_order_relaxed) && fault("read", path);
}

Err injected(const char* op, const std::string& path) {
  return Err{format("%s %s: injected failure", op, path.c_str())};
}

// Removes a staged file that is not to be committed. One that is still there after is said
// in the log; a later run removes it with the other leftovers of a writer that has ended.
void removeTemporary(const std::string& tmp) {
  if (Status s = backend::remove(tmp); !s && exists(tmp))
    logLine("%s left behind: %s", visible(baseName(tmp)).c_str(), visible(s.error()).c_str());
}

// Writes all of data, in as many writes as the system takes.
Status writeAll(backend::Handle h, std::string_view data, const std::string& path) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    if (fault("write", path)) {
      // Half the data goes out, as a write cut off leaves it; the failure reported is the
      // injected one whatever this write does.
      if (left / 2 > 0) (void)backend::write(h, p, left / 2, path);
      return injected("write", path);
    }
    auto n = backend::write(h, p, left, path);
    if (!n) return n.err();
    p += *n;
    left -= *n;
  }
  return {};
}

// Writes data to a file just opened for writing and closes it, flushed to disk first
// when flush is set.
Status writeAndClose(backend::Handle h, std::string_view data, const std::string& path,
                     bool flush) {
  Status s = writeAll(h, data, path);
  if (s && flush)
    s = fault("fsync", path) ? Status(injected("fsync", path)) : backend::flush(h, path);
  Status closed = backend::closeWritten(h, path);
  if (s && !closed) s = closed;
  return s;
}

bool isTopFolder(const std::string& p) {
#ifdef _WIN32
  return p == "." || (p.size() == 3 && p[1] == ':');
#else
  return p == "." || p == "/";
#endif
}
}  // namespace

void setFaultHook(FaultHook hook) {
  const bool set = static_cast<bool>(hook);
  hookRef() = std::move(hook);
  gFaultHookSet.store(set, std::memory_order_relaxed);
}

void setOpenHook(std::function<void(const std::string& path)> hook) {
  openHookRef() = std::move(hook);
}

fileTime fromNs(int64_t ns) {
  fileTime t;
  t.sec = floorSeconds(ns);
  t.nsec = static_cast<int32_t>(ns - t.sec * 1000000000);
  return t;
}

int64_t nsSince(fileTime t, int64_t nowNs) {
  const fileTime now = fromNs(nowNs);
  constexpr int64_t kMaxSec = INT64_MAX / 1000000000 - 1;
  // Differences of seconds beyond what nanoseconds can hold are held at the ends.
  if (t.sec < now.sec - kMaxSec) return INT64_MAX;
  if (t.sec > now.sec + kMaxSec) return INT64_MIN;
  return (now.sec - t.sec) * 1000000000 + (now.nsec - t.nsec);
}

int64_t nsOf(fileTime t) {
  constexpr int64_t kMaxSec = INT64_MAX / 1000000000 - 1;
  if (t.sec > kMaxSec) return INT64_MAX;
  if (t.sec < -kMaxSec) return INT64_MIN;
  return t.sec * 1000000000 + t.nsec;
}

Result<Info> stat(const std::string& path, bool* missing) {
  if (fault("stat", path)) return injected("stat", path);
  return backend::stat(path, missing);
}

bool exists(const std::string& path) { return stat(path).ok(); }

Result<std::string> readFile(const std::string& path, size_t limit, Refusal* why, bool mineOnly) {
  if (const auto& h = openHookRef()) h(path);
  if (fault("open", path)) return injected("open", path);
  auto f = backend::openRead(path, false, why);
  if (!f) return f.err();
  if (mineOnly && !backend::ownedByMe(f->h)) {
    backend::close(f->h);
    if (why) why->foreign = true;
    return Err{format("%s belongs to another user", path.c_str())};
  }
  const int64_t size = f->info.size;
  // A file whose size is over the limit is turned down before any of it is read.
  if (size > 0 && static_cast<uint64_t>(size) > limit) {
    backend::close(f->h);
    if (why) why->tooLarge = size;
    return Err{format("%s is larger than %llu bytes", path.c_str(),
                      static_cast<unsigned long long>(limit))};
  }
  // One byte past the limit tells a file that grew over it from one of just the limit.
  const size_t want = limit + 1;
  std::string out;
  if (size > 0)
    out.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), want)));
  char buf[65536];
  while (out.size() < want) {
    if (readFault(path)) [[unlikely]] {
      backend::close(f->h);
      return injected("read", path);
    }
    auto n = backend::read(f->h, buf, std::min(sizeof buf, want - out.size()), path);
    if (!n) {
      backend::close(f->h);
      return n.err();
    }
    if (*n == 0) break;
    out.append(buf, *n);
  }
  backend::close(f->h);
  if (out.size() > limit) {
    int64_t seen = std::max<int64_t>(size, static_cast<int64_t>(out.size()));
    if (why) why->tooLarge = seen;
    return Err{format("%s is larger than %llu bytes", path.c_str(),
                      static_cast<unsigned long long>(limit))};
  }
  return out;
}

Result<std::string> readKept(const std::string& path, size_t limit, Refusal* why) {
  Refusal seen;
  auto text = readFile(path, limit, &seen, true);
  if (why) *why = seen;
  if (text || !seen) return text;
  if (seen.foreign) {
    auto kept = keepAside(path, "foreign");
    if (kept)
      logLine("%s belongs to another user: not read, set aside as %s and replaced by a new one",
              visible(baseName(path)).c_str(), visible(baseName(*kept)).c_str());
    else
      logLine("%s belongs to another user: not read (%s)", visible(baseName(path)).c_str(),
              visible(kept.error()).c_str());
    return text;
  }
  logLine("%s not read: %s", visible(baseName(path)).c_str(), visible(text.error()).c_str());
  return text;
}

Result<std::string> keepAside(const std::string& path, std::string_view tag) {
  for (int n = 1; n <= 1000; ++n) {
    std::string to = path + "." + std::string(tag) + "-" + std::to_string(n);
    if (fault("rename", to)) return injected("rename", to);
    auto moved = backend::renameIfFree(path, to);
    if (!moved) return moved.err();
    if (*moved) {
      if (Status s = backend::keepToOwner(to); !s)
        logLine("%s may be readable by other users: %s", visible(baseName(to)).c_str(),
                visible(s.error()).c_str());
      return to;
    }
  }
  return Err{format("rename %s: every kept name is taken", path.c_str())};
}

Status writeFile(const std::string& path, std::string_view data, int mode) {
  if (fault("create", path)) return injected("create", path);
  auto h = backend::create(path, mode, false, nullptr);
  if (!h) return h.err();
  return writeAndClose(*h, data, path, false);
}

Result<Staged> stage(const std::string& path, std::string_view data, int mode) {
  static std::atomic<unsigned> counter{0};
  removeLeftovers(dirName(path), baseName(path));
  // A name that is taken, by a file or by a link planted there, is never opened; the
  // next name is tried instead.
  std::string tmp;
  backend::Handle h = 0;
  for (int attempt = 0;; ++attempt) {
    tmp = path + format(".tmp%lu-%u", backend::ownProcessId(), counter++);
    if (fault("create", tmp)) return injected("create", tmp);
    bool taken = false;
    auto made = backend::create(tmp, mode, true, &taken);
    if (made) {
      h = *made;
      break;
    }
    if (!taken || attempt >= 100) return made.err();
  }
  if (Status s = writeAndClose(h, data, tmp, true); !s) {
    removeTemporary(tmp);
    return s.err();
  }
  return Staged(path, std::move(tmp));
}

Status appendFile(const std::string& path, std::string_view data, int mode, std::string* replaced) {
  if (fault("append", path)) return injected("append", path);
  bool foreign = false;
  auto h = backend::openAppend(path, mode, replaced, &foreign);
  if (!h && foreign) {
    // Another user's file is never written to: it is kept aside and a new one made.
    auto kept = keepAside(path, "foreign");
    if (!kept) return kept.err();
    if (replaced) *replaced = "it belonged to another user; set aside as " + baseName(*kept);
    h = backend::openAppend(path, mode, nullptr, &foreign);
  }
  if (!h) return h.err();
  return writeAndClose(*h, data, path, false);
}

Status mkdirAll(const std::string& path, int mode) {
  if (path.empty()) return {};
  if (fault("mkdir", path)) return injected("mkdir", path);
  if (auto st = backend::stat(path, nullptr)) {
    if (st->dir) return {};
    return Err{format("mkdir %s: a file of that name is there", path.c_str())};
  }
  std::string parent = dirName(path);
  if (parent != path && !isTopFolder(parent)) {
    Status s = mkdirAll(parent, mode);
    if (!s) return s;
  }
  bool existed = false;
  return backend::makeDir(path, mode, &existed);
}

Status rename(const std::string& from, const std::string& to) {
  if (fault("rename", to)) return injected("rename", to);
  return backend::rename(from, to);
}

Status remove(const std::string& path) {
  if (fault("remove", path)) return injected("remove", path);
  return backend::remove(path);
}

Result<std::vector<std::string>> list(const std::string& dir) {
  if (fault("list", dir)) return injected("list", dir);
  auto names = backend::list(dir);
  if (names) std::sort(names->begin(), names->end());
  return names;
}

namespace {
// A file open for reading through the backend, up to the size it had when opened.
class openedIn : public InFile {
 public:
  openedIn(backend::Opened f, std::string path) : f_(f), path_(std::move(path)) {}
  ~openedIn() override { backend::close(f_.h); }
  Result<size_t> read(char* buf, size_t n) override {
    if (pos_ >= f_.info.size) return size_t{0};
    if (readFault(path_)) [[unlikely]]
      return injected("read", path_);
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), f_.info.size - pos_));
    auto got = backend::read(f_.h, buf, n, path_);
    if (got) pos_ += static_cast<int64_t>(*got);
    return got;
  }
  Status seek(int64_t offset) override {
    Status s = backend::seek(f_.h, offset, path_);
    if (s) pos_ = offset;
    return s;
  }
  Result<Info> info() override { return f_.info; }

 private:
  backend::Opened f_;
  std::string path_;
  int64_t pos_ = 0;
};
}  // namespace

Result<std::unique_ptr<InFile>> openRead(const std::string& path) {
  if (fault("open", path)) return injected("open", path);
  auto f = backend::openRead(path, true, nullptr);
  if (!f) return f.err();
  return std::unique_ptr<InFile>(new openedIn(*f, path));
}

Staged& Staged::operator=(Staged&& o) noexcept {
  if (this != &o) {
    // The temporary file held so far would otherwise stay on disk. Without the self test above,
    // this would delete the very file being kept.
    discard();
    path_ = std::move(o.path_);
    tmp_ = std::move(o.tmp_);
    // A moved-from string may keep its text, and two objects must not name the same temporary
    // file.
    o.tmp_.clear();
  }
  return *this;
}

void Staged::discard() {
  if (tmp_.empty()) return;
  removeTemporary(tmp_);
  tmp_.clear();
}

Status Staged::commit() {
  if (tmp_.empty()) return Err{format("write %s: nothing staged", path_.c_str())};
  if (fault("rename", path_)) {
    discard();
    return injected("rename", path_);
  }
  if (Status s = backend::replace(tmp_, path_); !s) {
    discard();
    return s;
  }
  tmp_.clear();
  return {};
}

Status writeAtomic(const std::string& path, std::string_view data, int mode) {
  auto staged = stage(path, data, mode);
  if (!staged) return staged.err();
  return staged->commit();
}

namespace {
// The process id in a name "<base>.tmp<pid>-<n>", or 0 when it is not one.
unsigned long leftoverWriter(std::string_view name, std::string_view base) {
  // In "a.json.tmp4120-7" the mark is at 6, the dash at 4 of "4120-7", and the result is 4120. The
  // last ".tmp" counts, as the base may contain one too.
  size_t at = name.rfind(".tmp");
  if (at == std::string_view::npos || at == 0) return 0;
  if (!base.empty() && name.substr(0, at) != base) return 0;
  std::string_view rest = name.substr(at + 4);
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10 || dash + 1 == rest.size() ||
      rest.size() - dash - 1 > 10)
    return 0;
  unsigned long pid = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i == dash) continue;
    if (rest[i] < '0' || rest[i] > '9') return 0;
    if (i < dash) pid = pid * 10 + static_cast<unsigned long>(rest[i] - '0');
  }
  return pid;
}
}  // namespace

int removeLeftovers(const std::string& dir, std::string_view base) {
  auto names = list(dir);
  if (!names) return 0;
  int removed = 0;
  const unsigned long self = backend::ownProcessId();
  for (const std::string& n : *names) {
    unsigned long pid = leftoverWriter(n, base);
    if (pid == 0 || pid == self || backend::processRuns(pid)) continue;
    if (remove(join(dir, n))) ++removed;
  }
  return removed;
}

bool isSep(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (!isSep(out.back())) out += kSep;
  // Leading separators of b are dropped, so b always lands below a, even when it looks like an
  // absolute path.
  size_t i = 0;
  while (i < b.size() && isSep(b[i])) ++i;
  out.append(b.substr(i));
  return out;
}

std::string dirName(std::string_view path) {
  size_t end = path.size();
  while (end > 1 && isSep(path[end - 1])) --end;  // trailing separators
  size_t i = end;
  while (i > 0 && !isSep(path[i - 1])) --i;
  if (i == 0) return ".";
  // Stopping at 1 keeps the root: "/a" gives "/", while "/a/b//" gives "/a".
  size_t j = i;
  while (j > 1 && isSep(path[j - 1])) --j;  // separators before the last name
#ifdef _WIN32
  // The loop took off the separator that makes this the drive's root; "C:" alone would mean the
  // drive's current folder.
  if (j == 2 && path[1] == ':') return std::string(path.substr(0, 3));  // "C:\"
#endif
  return std::string(path.substr(0, j));
}

std::string baseName(std::string_view path) {
  // A path of separators alone gives an empty name.
  size_t end = path.size();
  while (end > 0 && isSep(path[end - 1])) --end;
  size_t i = end;
  while (i > 0 && !isSep(path[i - 1])) --i;
  return std::string(path.substr(i, end - i));
}

}  // namespace plat::fs
