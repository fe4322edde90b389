// Drop totals: the anonymous tallies of the characters that share their drops, summed
// from the saved file into eight maps from a text key to a count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "savedvars/lua.h"

namespace cm {

// A map from a text key to a count, in the order keys were first added. Open addressing
// over one array of entries; the entries, the slots and the keys' texts all lie in large
// blocks of a blockArena, which several maps may share, so adding a key allocates nothing
// of its own.
class countMap {
 public:
  using entry = std::pair<std::string_view, int64_t>;
  countMap() = default;
  // A map that takes its memory from mem, with other maps.
  explicit countMap(std::shared_ptr<blockArena> mem) : mem_(std::move(mem)) {}
  countMap(const countMap& o);
  countMap(countMap&& o) noexcept { swap(o); }
  countMap& operator=(const countMap& o);
  countMap& operator=(countMap&& o) noexcept {
    countMap gone(std::move(*this));
    swap(o);
    return *this;
  }
  ~countMap() = default;

  // Makes room for n keys in all, so that the map does not grow while they are added.
  void reserve(size_t n);
  // The count under k, made 0 when k is new.
  int64_t& operator[](std::string_view k);
  // Adds n to the count under k, h being hashOf(k).
  void add(std::string_view k, uint32_t h, int64_t n);
  // The hash the map files k under.
  static uint32_t hashOf(std::string_view k);
  // Starts loading the memory that looking up a key of hash h reads first: a large map's
  // slots are seldom in the cache, and a key built meanwhile then need not wait for them.
  void prefetch(uint32_t h) const;
  // The count under k, or nullptr.
  const int64_t* find(std::string_view k) const;
  const entry* begin() const { return items_; }
  const entry* end() const { return items_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void swap(countMap& o) noexcept;
  blockArena& mem();
  size_t slotOf(std::string_view k, uint32_t h) const;
  void rehash(size_t slots);
  void growItems(size_t cap);
  void recycle(void* old, size_t bytes);
  int64_t& at(std::string_view k, uint32_t h);
  std::string_view keep(std::string_view k);
  std::shared_ptr<blockArena> mem_;
  entry* items_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  // Per slot: the key's hash in the high half, its index in items_ plus 1 in the low
  // half; 0 is free. slotCount_ is 0 or a power of two.
  uint64_t* slots_ = nullptr;
  size_t slotCount_ = 0;
  // Room left for keys' texts in the block now in use.
  char* text_ = nullptr;
  size_t textLeft_ = 0;
};

// The eight lists of drop counts, in the order their JSON is written (the totals kept in
// "drops-shared.json" and the rows of a share): X(member, JSON name, whether an empty list
// is written all the same), each with the form of its keys.
#define CM_DROP_LISTS(X)                                                     \
  X(Kills, "kills", true)          /* creature */                            \
  X(Drops, "drops", true)          /* item:creature */                       \
  X(Zones, "zones", true)          /* item|zone */                           \
  X(Tames, "tames", false)         /* creature|family|zone (zone empty for   \
                                      tames without one) */                  \
  X(Spots, "spots", false)         /* creature|zone|x|y */                   \
  X(Vendors, "vendors", false)     /* vendor|name|zone|x|y|item|price|lim */ \
  X(Nodes, "nodes", false)         /* kind|zone|node */                      \
  X(NodeSpots, "nodespots", false) /* kind|zone|node|x|y */

// The lists by their place in CM_DROP_LISTS.
enum class dropList : uint8_t {
#define CM_DROP_LIST_ENUM(member, name, always) member,
  CM_DROP_LISTS(CM_DROP_LIST_ENUM)
#undef CM_DROP_LIST_ENUM
};
#define CM_DROP_LIST_ONE(member, name, always) +1
inline constexpr size_t kDropLists = 0 CM_DROP_LISTS(CM_DROP_LIST_ONE);
#undef CM_DROP_LIST_ONE
constexpr size_t listIndex(dropList l) { return static_cast<size_t>(l); }

// A list's JSON name, and whether it is written when empty.
struct dropListName {
  std::string_view name;
  bool always;
};
inline constexpr dropListName kDropListNames[kDropLists] = {
#define CM_DROP_LIST_NAME(member, name, always) {name, always},
    CM_DROP_LISTS(CM_DROP_LIST_NAME)
#undef CM_DROP_LIST_NAME
};

struct dropTotals {
#define CM_DROP_LIST_MAP(member, name, always) countMap member;
  CM_DROP_LISTS(CM_DROP_LIST_MAP)
#undef CM_DROP_LIST_MAP
};

// The maps of t in list order.
#define CM_DROP_LIST_ADDRESS(member, name, always) &t.member,
inline std::array<countMap*, kDropLists> mapsOf(dropTotals& t) {
  return {CM_DROP_LISTS(CM_DROP_LIST_ADDRESS)};
}
inline std::array<const countMap*, kDropLists> mapsOf(const dropTotals& t) {
  return {CM_DROP_LISTS(CM_DROP_LIST_ADDRESS)};
}
#undef CM_DROP_LIST_ADDRESS

struct countedTotals {
  dropTotals totals;
  int64_t chars = 0;  // characters counted
};

// Sums the tallies of every character of "chars" that shares "drops" and is not skipped.
// The only error is the reader's.
plat::Result<countedTotals> dropTotalsOf(std::string_view bytes);
// The same in two steps, so that a caller can let go of the file once it is read (the
// tree holds its own copies of the texts): the tree keeps only the characters that share
// their drops.
plat::Result<savedVars> readForDrops(std::string_view bytes);
countedTotals dropTotalsOf(const savedVars& parsed);
// Makes room in the empty maps of t for as many keys as like's maps hold, from one store
// (for reading totals of about that size without growing the maps).
void reserveLike(dropTotals& t, const dropTotals& like);

// A finite number rounded to the nearest whole number, halves away from zero. False for
// anything else, and for values beyond the 64-bit range.
std::pair<int64_t, bool> whole(const lv* v);
// A key whose text (keyStr) reads as a whole number greater than zero ("12", 12, "12.0").
std::pair<int64_t, bool> positiveKey(const lv* key);
// A map position strictly between 0 and 100 rounded to a tenth, in its shortest plain
// decimal form ("45.3", "60"); "" for anything else.
std::string mapPos(const lv* v);

// The name and cell patterns, matched against the whole text as UTF-8 characters.
// A place (zone, node, vendor): a letter, then up to 47 letters, apostrophes, spaces or
// hyphens. A family: the same with up to 31 after the first.
bool placeName(std::string_view s);
bool familyName(std::string_view s);
// A map cell "x,y" with x and y from 1 to 99 without leading zeros.
bool cellKey(std::string_view s, std::string_view& x, std::string_view& y);

// The keys of a map in ascending byte order.
std::vector<std::string_view> sortedKeys(const countMap& m);

}  // namespace cm
