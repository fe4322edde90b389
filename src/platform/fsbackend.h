// What each platform's file backend (posix/fs.cpp, win32/fs.cpp) gives platform/fs.cpp,
// which holds the rules for both: whole-file reads within a limit, staged writes, the
// temporary names, the fault hook. The backends make one system call (or the few that
// form one step) per function and report its error with the operation and path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/result.h"

namespace plat::fs::backend {

// A file descriptor or a Windows HANDLE.
using Handle = intptr_t;

struct Opened {
  Handle h = 0;
  Info info;  // of the opened handle
};
// Opens a regular file for reading, sharing it with a writer (the game appends to its
// logs). Never waits on a FIFO; anything but a regular file on a disk is refused, with
// why->notRegular set, and why->missing is set when nothing is at the path (why may be
// null). sequential: the file is read from start to end.
Result<Opened> openRead(const std::string& path, bool sequential, Refusal* why);
// One read of up to n bytes; 0 at the end of the file.
Result<size_t> read(Handle h, char* buf, size_t n, const std::string& path);
Status seek(Handle h, int64_t offset, const std::string& path);
void close(Handle h);

// Opens a file for writing. exclusive: the name must be new (a file or a link already
// there is never opened; *taken is set then), else the file is created or truncated.
Result<Handle> create(const std::string& path, int mode, bool exclusive, bool* taken);
// Opens a file for appending, creating it; whatever else stands at path (a link, a FIFO,
// a device, a file with more than one link) is removed and a new file made, never written
// through, and *replaced (when given) says what it was. A regular file of another user is
// left as it is: the open fails with *foreign set.
Result<Handle> openAppend(const std::string& path, int mode, std::string* replaced, bool* foreign);
// One write of at most n bytes; how many were written.
Result<size_t> write(Handle h, const char* data, size_t n, const std::string& path);
// Flushes the file's data to the disk.
Status flush(Handle h, const std::string& path);
// Closes a handle that was written, reporting a failure of the close.
Status closeWritten(Handle h, const std::string& path);

// Renames tmp over path and makes the rename durable (on Windows retried for a moment
// while another process holds path open).
Status replace(const std::string& tmp, const std::string& path);
Status rename(const std::string& from, const std::string& to);
// Renames from to to only when nothing has the name to; false, with no error, when the
// name is taken.
Result<bool> renameIfFree(const std::string& from, const std::string& to);
// Leaves a file kept aside readable and writable by its owner alone (POSIX; on Windows
// the folder's access list already keeps it to this user).
Status keepToOwner(const std::string& path);
// Whether this user owns the file open as h. On Windows its owner is the token's user or
// owner, or the Administrators group or the system account (an elevated run's files are
// owned by the group, and no other user can give a file to either); true where the file
// system keeps no owner.
bool ownedByMe(Handle h);
Status remove(const std::string& path);
Result<Info> stat(const std::string& path, bool* missing);
// Names of a folder's entries in the system's order, "." and ".." left out.
Result<std::vector<std::string>> list(const std::string& dir);
// Makes one folder; one already there is not an error (*existed says so).
Status makeDir(const std::string& path, int mode, bool* existed);

// Whether the process with this id still runs; this process's id.
bool processRuns(unsigned long pid);
unsigned long ownProcessId();

}  // namespace plat::fs::backend
