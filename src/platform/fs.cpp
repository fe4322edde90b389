#include "platform/fs.h"

#include <mutex>

#include "platform/logline.h"

namespace plat::fs {

// Backends: whether the process with this id still runs.
bool processRuns(unsigned long pid);
unsigned long ownProcessId();
// The backends' halves of a staged write: the rename of the temporary file over its
// target, made durable, and the removal of a temporary file that is not wanted.
Status replaceWithTemporary(const std::string& tmp, const std::string& path);
void removeTemporary(const std::string& tmp);

namespace {
FaultHook& hookRef() {
  static FaultHook hook;
  return hook;
}
}  // namespace

void setFaultHook(FaultHook hook) { hookRef() = std::move(hook); }

std::function<void(const std::string&)>& openHookRef() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

void setOpenHook(std::function<void(const std::string& path)> hook) {
  openHookRef() = std::move(hook);
}

// Called by the backends' readFile before it opens.
void beforeOpen(const std::string& path) {
  if (const auto& h = openHookRef()) h(path);
}

// Asked by the backends before every write operation.
bool faultInjected(std::string_view op, const std::string& path) {
  const FaultHook& h = hookRef();
  return h && h(op, path);
}

int64_t seconds(int64_t ns) {
  int64_t s = ns / 1000000000;
  if (ns % 1000000000 < 0) --s;
  return s;
}

bool exists(const std::string& path) { return stat(path).ok(); }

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

// Backends: renames from to to only when no file has the name to; false with no error
// when the name is taken.
Result<bool> renameIfFree(const std::string& from, const std::string& to);
void keepToOwner(const std::string& path);

Result<std::string> keepAside(const std::string& path, std::string_view tag) {
  for (int n = 1; n <= 1000; ++n) {
    std::string to = path + "." + std::string(tag) + "-" + std::to_string(n);
    if (faultInjected("rename", to)) return Err{format("rename %s: injected failure", to.c_str())};
    auto moved = renameIfFree(path, to);
    if (!moved) return moved.err();
    if (*moved) {
      keepToOwner(to);
      return to;
    }
  }
  return Err{format("rename %s: every kept name is taken", path.c_str())};
}

Staged& Staged::operator=(Staged&& o) noexcept {
  if (this != &o) {
    discard();
    path_ = std::move(o.path_);
    tmp_ = std::move(o.tmp_);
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
  if (faultInjected("rename", path_)) {
    discard();
    return Err{format("rename %s: injected failure", path_.c_str())};
  }
  if (Status s = replaceWithTemporary(tmp_, path_); !s) {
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
  const unsigned long self = ownProcessId();
  for (const std::string& n : *names) {
    unsigned long pid = leftoverWriter(n, base);
    if (pid == 0 || pid == self || processRuns(pid)) continue;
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
  size_t j = i;
  while (j > 1 && isSep(path[j - 1])) --j;  // separators before the last name
#ifdef _WIN32
  if (j == 2 && path[1] == ':') return std::string(path.substr(0, 3));  // "C:\"
#endif
  return std::string(path.substr(0, j));
}

std::string baseName(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && isSep(path[end - 1])) --end;
  size_t i = end;
  while (i > 0 && !isSep(path[i - 1])) --i;
  return std::string(path.substr(i, end - i));
}

}  // namespace plat::fs
