// A bump arena: memory handed out in order from large blocks that never move, given back
// all together when the arena goes (or back to a mark). Taking is a bounds test and an
// add, inline; only a new block costs a call.
//
// Block is where the blocks come from: pageBlock (zeroed pages from the system, for big
// trees read in one go) or heapBlock (plain heap memory, not zeroed, for many small arenas
// that come and go). Align is what every piece handed out is rounded up to (a power of two).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/pages.h"

namespace plat {

// A block from the heap, not zeroed. Like pageBlock: data() and size(), moved, not copied.
class heapBlock {
 public:
  heapBlock() = default;
  explicit heapBlock(size_t bytes) : p_(new unsigned char[bytes ? bytes : 1]), n_(bytes) {}
  unsigned char* data() const { return p_.get(); }
  size_t size() const { return n_; }

 private:
  std::unique_ptr<unsigned char[]> p_;
  size_t n_ = 0;
};

template <class Block, size_t Align = 8>
class bumpArena {
  static_assert(Align != 0 && (Align & (Align - 1)) == 0, "Align is a power of two");

 public:
  // Blocks start at minBlock bytes (every block's size a multiple of it) and double from
  // there up to maxBlock; a request larger than a quarter of minBlock gets a block of its
  // own, so the current block's free room is not thrown away for it.
  bumpArena() : bumpArena(size_t{1} << 20) {}  // not explicit: records holding one start as {}
  explicit bumpArena(size_t minBlock, size_t maxBlock = size_t{64} << 20)
      : min_(minBlock ? minBlock : 1), max_(std::max(maxBlock, min_)) {}
  // A moved-from arena is empty, as if new.
  bumpArena(bumpArena&& o) noexcept { *this = std::move(o); }
  bumpArena& operator=(bumpArena&& o) noexcept {
    if (this != &o) {
      min_ = o.min_;
      max_ = o.max_;
      blocks_ = std::move(o.blocks_);
      cur_ = o.cur_;
      used_ = o.used_;
      cap_ = o.cap_;
      next_ = o.next_;
      o.blocks_.clear();
      o.cur_ = nowhere();
      o.used_ = o.cap_ = o.next_ = 0;
    }
    return *this;
  }
  bumpArena(const bumpArena&) = delete;
  bumpArena& operator=(const bumpArena&) = delete;

  // Makes the next new block hold at least bytes bytes: a reader that knows its input's
  // length sizes it so that everything it builds usually lies in one block.
  void reserve(size_t bytes) { next_ = std::max(next_, bytes); }

  // Room for bytes bytes (rounded up to Align), never null, even for none; it stays valid
  // while the arena lives and is not wound back past it. With pageBlock the bytes are zero,
  // unless the arena was wound back with release() over them.
  void* take(size_t bytes) {
    bytes = (bytes + (Align - 1)) & ~(Align - 1);
    if (bytes > cap_ - used_) [[unlikely]]
      return takeNew(bytes);
    unsigned char* p = cur_ + used_;
    used_ += bytes;
    return p;
  }
  char* takeChars(size_t bytes) { return static_cast<char*>(take(bytes)); }

  // Where the arena stands now; release() gives back all taken since, to be taken again.
  struct mark {
    size_t blocks, used, cap, next;
    unsigned char* cur;
  };
  mark here() const { return {blocks_.size(), used_, cap_, next_, cur_}; }
  void release(const mark& m) {
    while (blocks_.size() > m.blocks) blocks_.pop_back();
    used_ = m.used;
    cap_ = m.cap;
    next_ = m.next;
    cur_ = m.cur;
  }

  // The bytes of all blocks held.
  size_t held() const {
    size_t n = 0;
    for (const Block& b : blocks_) n += b.size();
    return n;
  }

 private:
  // Before the first block the arena points at a place of no bytes, so that take(0) gives a
  // place too and the inline test stays one comparison.
  static unsigned char* nowhere() {
    alignas(Align) static unsigned char none[Align];
    return none;
  }

  unsigned char* push(size_t size) {
    Block b(size);
    if (!b.data()) throw std::bad_alloc();
    blocks_.push_back(std::move(b));
    return blocks_.back().data();
  }

  [[gnu::noinline, gnu::cold]] unsigned char* takeNew(size_t bytes) {
    if (cur_ != nowhere() && bytes > min_ / 4) return push(bytes);
    size_t size = std::max({bytes, next_, min_});
    size = (size + min_ - 1) / min_ * min_;
    cur_ = push(size);
    next_ = std::min(size * 2, max_);
    used_ = bytes;
    cap_ = size;
    return cur_;
  }

  size_t min_ = 1, max_ = 1;
  std::vector<Block> blocks_;
  unsigned char* cur_ = nowhere();
  size_t used_ = 0;
  size_t cap_ = 0;
  size_t next_ = 0;
};

// The two arenas this program uses: big zeroed trees, and many small arenas of texts.
using pageArena = bumpArena<pageBlock>;
using textArena = bumpArena<heapBlock, 1>;

}  // namespace plat
