#include "platform/fs.h"

#include <mutex>

namespace plat::fs {

namespace {
FaultHook& hookRef() {
  static FaultHook hook;
  return hook;
}
}  // namespace

void setFaultHook(FaultHook hook) { hookRef() = std::move(hook); }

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
