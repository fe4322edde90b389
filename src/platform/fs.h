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

// A file time: whole seconds since 1970-01-01 UTC (rounded down) and the nanoseconds
// within that second. Kept apart, as one count of nanoseconds would only reach the years
// 1677 to 2262, and a file can carry any date its system allows.
struct fileTime {
  int64_t sec = 0;
  int32_t nsec = 0;  // 0 to 999,999,999
  friend bool operator==(const fileTime& a, const fileTime& b) {
    return a.sec == b.sec && a.nsec == b.nsec;
  }
  friend bool operator!=(const fileTime& a, const fileTime& b) { return !(a == b); }
};
// The time ns nanoseconds after 1970.
fileTime fromNs(int64_t ns);
// Nanoseconds from t to nowNs (nanoseconds since 1970), held within the 64-bit range.
int64_t nsSince(fileTime t, int64_t nowNs);
// Nanoseconds from 1970 to t, held within the 64-bit range.
int64_t nsOf(fileTime t);

struct Info {
  bool dir = false;
  int64_t size = 0;
  fileTime mtime;  // modification time
  // Which file it is: device and inode, or volume serial number and file index. Given by
  // InFile::info; 0 and 0 when unknown.
  uint64_t volume = 0, index = 0;
};

// *missing (when given) is set when the error is that nothing is at the path.
Result<Info> stat(const std::string& path, bool* missing = nullptr);
bool exists(const std::string& path);

// Why readFile turned down a file that it found, or that there was none.
struct Refusal {
  bool notRegular = false;  // a folder, FIFO, device or socket
  int64_t tooLarge = 0;     // the size seen, when the file held more than the limit
  bool foreign = false;     // owned by another user (asked for with mineOnly)
  bool missing = false;     // nothing at the path: not a refusal
  explicit operator bool() const { return notRegular || tooLarge > 0 || foreign; }
};
// The limit of a whole-file read when the caller names none (tools and tests).
inline constexpr size_t kReadLimit = size_t{1} << 30;
// Reads a whole regular file of at most limit bytes. The open never waits on a FIFO, and
// the kind of file, its size and (with mineOnly) its owner are checked on the opened
// handle, so a file whose size is over the limit is turned down before any of it is
// read; at most limit + 1 bytes are read, so one that grows past it meanwhile is turned
// down without being held whole. Why, when it is, goes to *why.
Result<std::string> readFile(const std::string& path, size_t limit = kReadLimit,
                             Refusal* why = nullptr, bool mineOnly = false);
// readFile for a file the program keeps in its folder: one that it turns down is also
// logged as not read, with the reason. A file owned by another user is never read: it is
// set aside (keepAside, tag "foreign") so that the program's next write makes a new one,
// and that is logged.
Result<std::string> readKept(const std::string& path, size_t limit, Refusal* why = nullptr);
// Moves the file at path aside, within its folder, to "<path>.<tag>-<n>" with the
// smallest n from 1 whose name is free: a file kept aside earlier is never replaced. The
// kept file loses every permission bit but 0600 where this user may change them. Gives
// the new path.
Result<std::string> keepAside(const std::string& path, std::string_view tag);
// Creates or truncates, then writes everything (mode: permission bits, POSIX only).
Status writeFile(const std::string& path, std::string_view data, int mode = 0600);

// A new content for a file, written whole to a temporary file beside it and flushed to
// disk, but not yet in its place: commit() renames it over the file, so a reader sees the
// old or the new content, never a part. Ended without a commit, it removes its temporary
// file. The temporary file is always made new, never opened through a link or over a
// file already there: its name is path + ".tmp<process id>-<n>", with the next n when
// that name is taken.
class Staged {
 public:
  Staged() = default;
  Staged(Staged&& o) noexcept : path_(std::move(o.path_)), tmp_(std::move(o.tmp_)) {
    o.tmp_.clear();
  }
  Staged& operator=(Staged&& o) noexcept;
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged() { discard(); }
  Status commit();
  const std::string& temporary() const { return tmp_; }

 private:
  friend Result<Staged> stage(const std::string& path, std::string_view data, int mode);
  Staged(std::string path, std::string tmp) : path_(std::move(path)), tmp_(std::move(tmp)) {}
  void discard();
  std::string path_, tmp_;
};
Result<Staged> stage(const std::string& path, std::string_view data, int mode = 0600);
// stage and commit at once.
Status writeAtomic(const std::string& path, std::string_view data, int mode = 0600);
// Removes from the folder dir the temporary files of stage that a process ended before
// finishing: names "<base>.tmp<process id>-<n>" (any base when base is empty) whose
// process no longer runs. Gives how many it removed. stage does this for its own file.
int removeLeftovers(const std::string& dir, std::string_view base = {});

// Appends with one write, creating the file when missing. Whatever else stands at path (a
// symbolic link, a FIFO, a device, a file with more than one link) is replaced by a new
// file, never written through; a file of another user is set aside (keepAside, tag
// "foreign") and replaced. When it replaced something, *replaced says what it was.
Status appendFile(const std::string& path, std::string_view data, int mode = 0600,
                  std::string* replaced = nullptr);
// Takes the permission bits outside mode away from the file or folder at path when this
// user owns it and it is not a symbolic link. POSIX only; nothing on Windows, where the
// user's own folders are closed to others by their access lists.
Status restrictMode(const std::string& path, int mode);
// Creates the folder and any missing parents (mode on the ones it makes).
Status mkdirAll(const std::string& path, int mode = 0700);
Status rename(const std::string& from, const std::string& to);  // replaces `to`
Status remove(const std::string& path);
// Names (not paths) of the entries of a folder, in byte order; "." and ".." left out.
Result<std::vector<std::string>> list(const std::string& dir);
// Sets the modification time (tests and tools).
Status setMtime(const std::string& path, fileTime t);
inline Status setMtime(const std::string& path, int64_t ns) { return setMtime(path, fromNs(ns)); }

// Path text helpers. On Windows both separators are accepted on reading.
std::string join(std::string_view a, std::string_view b);
std::string dirName(std::string_view path);  // "." when there is none
std::string baseName(std::string_view path);
bool isSep(char c);

// A regular file open for reading that the game may go on appending to (on Windows it is
// opened sharing read, write and delete). Reading ends at the size the file had when it
// was opened: what the game appends meanwhile is read at the next opening.
class InFile {
 public:
  virtual ~InFile() = default;
  // Reads up to n bytes; 0 at the end (the size at the opening).
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  virtual Status seek(int64_t offset) = 0;
  // Size and modification time of the file as it was opened.
  virtual Result<Info> info() = 0;
};
// Opens without waiting on a FIFO; anything but a regular file (checked on the opened
// handle) is an error that says so.
Result<std::unique_ptr<InFile>> openRead(const std::string& path);

// Test hook: when set, it is called with the path just before readFile opens a file, so
// that a test can change the file between a look-up and the read.
void setOpenHook(std::function<void(const std::string& path)> hook);

// Test hook: when set, each call to the system above asks it first, with the operation
// and the path; a true answer makes that call fail with an injected error. The operations:
//   "open"   readFile and openRead opening a file, before it is opened
//   "read"   each read of readFile and of an InFile
//   "stat"   stat (and exists)
//   "list"   list, before the folder is opened
//   "create" writeFile and stage making their file, before it is made
//   "append" appendFile, before the file is opened
//   "write"  each write of writeFile, stage and appendFile: part of its bytes (the first
//            half) reaches the file, then it fails, as on a full disk
//   "fsync"  stage flushing its temporary file to the disk
//   "rename" commit and rename, before the rename
//   "remove" remove, before the removal
//   "mkdir"  mkdirAll, before it looks
// A staged write that fails removes its temporary file without asking.
using FaultHook = std::function<bool(std::string_view op, const std::string& path)>;
void setFaultHook(FaultHook hook);

}  // namespace plat::fs
