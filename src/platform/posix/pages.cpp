/*
 * Memory taken directly from the system. pageBlock holds an anonymous mapping and mappedFile a
 * read-only view of a file; each unmaps in its destructor and signals failure through its state,
 * not an error value.
 */
#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/pages.h"

namespace plat {

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void largeBlocksFromSystem() {
#if defined(__GLIBC__)
  // Blocks from 256 KiB up normally get their own mapping, which goes back to the system when
  // freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

pageBlock::pageBlock(size_t bytes) {
  if (bytes == 0) return;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Returns before the block is counted, so pageBlockTaken and pageBlockReleased stay paired.
  if (p == MAP_FAILED) return;
#ifdef MADV_HUGEPAGE
  // Only a hint: where the system has no huge pages the block works as it is.
  if (bytes >= (size_t{2} << 20)) ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
  p_ = p;
  n_ = bytes;
  detail::pageBlockTaken(bytes);
}

pageBlock::~pageBlock() {
  if (!p_) return;
  ::munmap(p_, n_);
  detail::pageBlockReleased(n_);
}

}  // namespace plat

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

mappedFile::mappedFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct ::stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size >= 0) {
    n_ = static_cast<size_t>(st.st_size);
    if (n_ == 0) {
      // mmap refuses a length of zero, so an empty file is a success without a mapping.
      ok_ = true;
    } else {
      int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
      flags |= MAP_POPULATE;
#endif
      void* p = ::mmap(nullptr, n_, PROT_READ, flags, fd, 0);
      if (p != MAP_FAILED) {
        p_ = p;
        ok_ = true;
      } else {
        n_ = 0;
      }
    }
  }
  ::close(fd);
}

mappedFile::~mappedFile() {
  if (p_) ::munmap(const_cast<void*>(p_), n_);
}

}  // namespace plat
