// Reader of the Lua subset that World of Warcraft writes into SavedVariables files.
// One pass over the bytes gives the top-level assignments as a tree of values that
// records, for every assignment and every table entry, the byte range it occupies in the
// file, so that entries can be cut out of the file's own bytes.
//
// The tree is compact: a node is 12 bytes and an entry 32, table entries and strings
// longer than eight bytes live in storage owned by the savedVars that parseSaved returns, and every
// node, string and entry list stays valid for as long as that savedVars lives (moving it keeps them
// valid too).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/arena.h"
#include "platform/result.h"

namespace cm {

struct lent;

// One value. kind is 's' (string), 'n' (number), 'b' (boolean), 't' (table) or 'x'
// (any other word, such as nil); 0 marks a missing key. Accessors of another kind's
// field give empty, zero or false.
struct lv {
  uint8_t kind = 0;
  bool b = false;

  // The decoded bytes of a string, or an other word as written.
  std::string_view s() const {
    if (kind != 's' && kind != 'x') return {};
    if (small_ != kStored) return {reinterpret_cast<const char*>(raw_), small_};
    const char* p = stored();
    uint32_t n;
    std::memcpy(&n, p, sizeof n);
    return {p + sizeof n, n};
  }
  double n() const {
    if (kind != 'n') return 0;
    double d;
    std::memcpy(&d, raw_, sizeof d);
    return d;
  }
  // The entries of a table, in file order.
  std::span<const lent> ents() const;
  // The value of the first entry whose key is a string equal to name byte for byte;
  // nullptr when there is none or this is not a table.
  const lv* get(std::string_view name) const;

  static lv number(double d) {
    lv v;
    v.kind = 'n';
    std::memcpy(v.raw_, &d, sizeof d);
    return v;
  }
  static lv boolean(bool value) {
    lv v;
    v.kind = 'b';
    v.b = value;
    return v;
  }

 private:
  friend class lparser;
  static constexpr uint8_t kStored = 0xFF;
  const char* stored() const {
    const char* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  // A string of up to eight bytes is held in raw_ with its length here; a longer one, or
  // a table's entries, lies in the tree's storage behind a 32-bit length, and raw_
  // holds the address (small_ is then kStored). A number's double is held in raw_.
  uint8_t small_ = 0;
  uint8_t spare_ = 0;
  unsigned char raw_[8] = {};
};
static_assert(sizeof(lv) == 12);

// One table entry: the bracketed key (kind 0 for a positional entry), the value, and the
// half-open byte range [start, end) the entry occupies in the file. Offsets are 32-bit:
// the reader takes files below 4 GiB only.
struct lent {
  lv key;
  lv val;
  uint32_t start = 0;
  uint32_t end = 0;
  const lv* keyNode() const { return key.kind ? &key : nullptr; }
};

inline std::span<const lent> lv::ents() const {
  if (kind != 't' || small_ != kStored) return {};
  const char* p = stored();
  uint32_t n;
  std::memcpy(&n, p, sizeof n);
  return {reinterpret_cast<const lent*>(p + sizeof(uint32_t)), n};
}

inline const lv* lv::get(std::string_view name) const {
  const size_t n = name.size();
  for (const lent& e : ents()) {
    if (e.key.kind != 's') continue;
    // A key of up to eight bytes is held in the node itself; with a name known when this
    // is compiled the comparison is a load or two.
    if (n <= 8) {
      if (e.key.small_ == n && std::memcmp(e.key.raw_, name.data(), n) == 0) return &e.val;
    } else if (e.key.s() == name) {
      return &e.val;
    }
  }
  return nullptr;
}

// One top-level assignment; end is just past the value.
struct svar {
  std::string name;
  lv val;
  int64_t start = 0;
  int64_t end = 0;
};

// Storage for the strings and entry lists of one tree: large zeroed blocks from the
// system, never moved, freed all together (1 MiB at first, doubling up to 64 MiB).
using blockArena = plat::pageArena;

// The assignments of a file in file order, and the storage their trees use.
struct savedVars {
  std::vector<svar> vars;
  blockArena mem;
};

// The reading state: the input, which is never changed, and the position in it.
class lparser {
 public:
  // keep, when given, is offered each character table (see parseSaved below).
  explicit lparser(std::string_view in, bool (*keep)(const lv& character) = nullptr);
  plat::Result<savedVars> parse();

 private:
  bool value(lv& out, int depth);
  bool table(lv& out, int depth);
  bool str(lv& out);
  bool quickString(const unsigned char* p, size_t n, size_t& i, lv& out);
  void ws();
  bool fail(const char* msg);
  void setString(lv& out, std::string_view bytes);

  std::string_view in_;
  size_t pos_ = 0;
  const char* err_ = nullptr;
  char unexpected_[24] = {};
  savedVars* out_ = nullptr;
  std::vector<lent> stack_;  // entries of the tables being read, innermost last
  std::string buf_;          // decoded string with escapes
  bool (*keep_)(const lv&) = nullptr;
  // What the next table read is to the keep filter: nothing, a CindermothDB table or the
  // "chars" table in one.
  enum class role : uint8_t { none, db, chars };
  role next_ = role::none;
};

// Reads a SavedVariables file. The error is "not a SavedVariables file: %s at line %d".
plat::Result<savedVars> parseSaved(std::string_view bytes);
// The same, for a reader that looks at some characters only: each value of the "chars"
// table of a "CindermothDB" assignment is offered to keep once it is read, and one turned
// down is left as an empty other word, the memory it took used again for what follows.
// The file is checked whole all the same: the result and errors are those of
// parseSaved but for the values turned down.
plat::Result<savedVars> parseSaved(std::string_view bytes, bool (*keep)(const lv& character));

// Whether w reads whole as a decimal number (optional sign, digits with an optional point
// and fraction, optional exponent), and its value: the nearest double, zero when too
// small to represent. A word beyond the double range is not a number.
bool readNumber(std::string_view w, double& out);

// The text of a key: a string's bytes, or a whole number below 1e15 in magnitude in
// decimal. The flag is false (and the text empty) for anything else or none.
std::pair<std::string, bool> keyStr(const lv* key);

// The value of the first assignment named "CindermothDB" that holds a table, or nullptr.
const lv* cindermothDB(const std::vector<svar>& vars);

}  // namespace cm
