// Large blocks of memory taken straight from the operating system, for data that is
// read or built in one go (a whole file, the tree read from it). A block is zeroed and
// page-aligned; on Linux it asks for huge pages, so that filling many megabytes costs a
// handful of page faults instead of one per 4 KiB.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

class pageBlock {
 public:
  pageBlock() = default;
  // A block of at least bytes bytes; empty (data() null) when the system refuses.
  explicit pageBlock(size_t bytes);
  ~pageBlock();
  pageBlock(pageBlock&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  pageBlock& operator=(pageBlock&& o) noexcept;
  pageBlock(const pageBlock&) = delete;
  pageBlock& operator=(const pageBlock&) = delete;

  unsigned char* data() const { return static_cast<unsigned char*>(p_); }
  size_t size() const { return n_; }

 private:
  void* p_ = nullptr;
  size_t n_ = 0;
};

// Gives the heap's free memory back to the system: after a send has freed its many small
// records, the allocator otherwise keeps their pages for itself while the watcher sits
// idle for hours. Linux: malloc_trim (free pages anywhere in the heap, not only at its
// top); Windows: the C runtime's heap and the process heap compacted.
void releaseFreeMemory();

// Called once at the start: every large allocation is then taken straight from the system
// and handed back when freed, so that the buffers of a send (a file, its text, a
// compressed copy) never stay with the heap. Linux: glibc's mmap threshold fixed at
// 256 KiB (left alone, it rises to 32 MiB after the first large free, and buffers that
// grow then pile up in the heap). Windows: its heap already does this for large blocks.
void largeBlocksFromSystem();

// The bytes held in page blocks now, and the most held at once since the last
// resetPageBlockPeak: for benchmarks that report the memory a call used.
size_t pageBlockBytes();
size_t pageBlockPeak();
void resetPageBlockPeak();

namespace detail {
void pageBlockTaken(size_t bytes);
void pageBlockReleased(size_t bytes);
}  // namespace detail

// A whole file mapped read-only into memory, for reading it in place. Only for files
// that nothing changes while they are mapped (benchmark inputs, say): a file cut short
// under a mapping makes reading the lost part fail hard.
class mappedFile {
 public:
  explicit mappedFile(const std::string& path);
  ~mappedFile();
  mappedFile(const mappedFile&) = delete;
  mappedFile& operator=(const mappedFile&) = delete;

  // Whether the file was mapped (an empty file maps as empty bytes).
  bool ok() const { return ok_; }
  std::string_view bytes() const { return {static_cast<const char*>(p_), n_}; }

 private:
  const void* p_ = nullptr;
  size_t n_ = 0;
  bool ok_ = false;
};

}  // namespace plat
