// Files and paths. Paths are UTF-8 text everywhere in the program; on Windows the
// backend converts them to UTF-16 for the wide system calls, on Linux they are bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace plat::fs {

#ifdef _WIN32
inline constexpr char kSep = '\\';
#else
inline constexpr char kSep = '/';
#endif

struct Info {
  bool dir = false;
  int64_t size = 0;
  int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970-01-01 UTC
};
// Whole seconds since 1970, rounded down.
int64_t seconds(int64_t ns);

Result<Info> stat(const std::string& path);
bool exists(const std::string& path);
Result<std::string> readFile(const std::string& path);
// Creates or truncates, then writes everything (mode: permission bits, POSIX only).
Status writeFile(const std::string& path, std::string_view data, int mode = 0600);
// Writes a temporary file beside path (path + tmpSuffix), flushes it to disk and renames
// it over path, so a reader sees the old or the new content, never a part. An empty
// suffix picks one of this process's own, so two processes never share a temporary.
Status writeAtomic(const std::string& path, std::string_view data, int mode = 0600,
                   std::string_view tmpSuffix = {});
// Appends with one write, creating the file when missing.
Status appendFile(const std::string& path, std::string_view data, int mode = 0600);
// Creates the folder and any missing parents (mode on the ones it makes).
Status mkdirAll(const std::string& path, int mode = 0700);
Status rename(const std::string& from, const std::string& to);  // replaces `to`
Status remove(const std::string& path);
// Names (not paths) of the entries of a folder, in byte order; "." and ".." left out.
Result<std::vector<std::string>> list(const std::string& dir);
// Sets the modification time (tests and tools).
Status setMtime(const std::string& path, int64_t ns);

// Path text helpers. On Windows both separators are accepted on reading.
std::string join(std::string_view a, std::string_view b);
std::string dirName(std::string_view path);  // "." when there is none
std::string baseName(std::string_view path);
bool isSep(char c);

// A file open for reading that the game may go on appending to (on Windows it is opened
// sharing read, write and delete).
class InFile {
 public:
  virtual ~InFile() = default;
  // Reads up to n bytes; 0 at the end of the file.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  virtual Status seek(int64_t offset) = 0;
  // Size and modification time of the open file.
  virtual Result<Info> info() = 0;
};
Result<std::unique_ptr<InFile>> openRead(const std::string& path);

// Test hook: when set, every write operation above (writeFile, writeAtomic, appendFile,
// mkdirAll, rename, remove) asks it first; a true answer makes that operation fail with an
// injected error before it touches the disk. op names the operation ("write", "rename", ...).
using FaultHook = std::function<bool(std::string_view op, const std::string& path)>;
void setFaultHook(FaultHook hook);

}  // namespace plat::fs
