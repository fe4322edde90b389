/*
 * Returns unused heap memory to the system, hands out blocks of whole pages that are counted when
 * taken and released, and maps files read-only, with a failure left in the object's state.
 */
#include <malloc.h>
#include <windows.h>

#include "platform/pages.h"

namespace plat {

void releaseFreeMemory() {
  _heapmin();
  HeapCompact(GetProcessHeap(), 0);
}

void largeBlocksFromSystem() {}

pageBlock::pageBlock(size_t bytes) {
  if (bytes == 0) return;
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) return;
  p_ = p;
  n_ = bytes;
  detail::pageBlockTaken(bytes);
}

pageBlock::~pageBlock() {
  if (!p_) return;
  VirtualFree(p_, 0, MEM_RELEASE);
  detail::pageBlockReleased(n_);
}

}  // namespace plat

#include "platform/text.h"

namespace plat {

mappedFile::mappedFile(const std::string& path) {
  HANDLE f = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(f, &size) && size.QuadPart >= 0) {
    // Windows cannot map a file of zero bytes, so it counts as opened with no view.
    if (size.QuadPart == 0) {
      ok_ = true;
    } else if (HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
      if (const void* p = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0)) {
        p_ = p;
        n_ = static_cast<size_t>(size.QuadPart);
        ok_ = true;
      }
      CloseHandle(m);
    }
  }
  // The view keeps the mapping alive by itself, so both handles can go.
  CloseHandle(f);
}

mappedFile::~mappedFile() {
  if (p_) UnmapViewOfFile(p_);
}

}  // namespace plat
