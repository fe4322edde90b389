// Combat log line decoder: one line of the game's combat log in, one decoded event (or a
// rejection) out. Only the events the fight builder uses are decoded; every other line is
// rejected after one look at its event name.
//
// A decoded event holds views: into the line, into the caller's splitBuf (a quoted field
// with doubled quotes is unescaped there), or into static text. They stay valid until the
// line or the buffer changes; the fight builder copies what it keeps.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cm {

inline constexpr std::array<std::string_view, 8> damageEvents = {
    "SWING_DAMAGE",          "RANGE_DAMAGE",         "SPELL_DAMAGE",  "SPELL_PERIODIC_DAMAGE",
    "SPELL_BUILDING_DAMAGE", "ENVIRONMENTAL_DAMAGE", "DAMAGE_SHIELD", "DAMAGE_SPLIT"};
inline constexpr std::array<std::string_view, 5> missEvents = {
    "SWING_MISSED", "RANGE_MISSED", "SPELL_MISSED", "SPELL_PERIODIC_MISSED",
    "DAMAGE_SHIELD_MISSED"};
inline constexpr std::array<std::string_view, 2> healEvents = {"SPELL_HEAL", "SPELL_PERIODIC_HEAL"};
inline constexpr std::array<std::string_view, 9> otherEvents = {
    "ZONE_CHANGE",      "UNIT_DIED",          "PARTY_KILL",
    "SPELL_CAST_START", "SPELL_CAST_SUCCESS", "SPELL_CAST_FAILED",
    "SPELL_INTERRUPT",  "SPELL_SUMMON",       "SPELL_AURA_APPLIED"};
inline constexpr std::array<std::string_view, 10> missTypes = {
    "ABSORB", "BLOCK", "DEFLECT", "DODGE", "EVADE", "IMMUNE", "MISS", "PARRY", "REFLECT", "RESIST"};

// Kind codes of decoded events.
namespace kind {
inline constexpr uint8_t zone = 'z';
inline constexpr uint8_t died = 'x';
inline constexpr uint8_t partyKill = 'k';
inline constexpr uint8_t castStart = 's';
inline constexpr uint8_t castSuccess = 'c';
inline constexpr uint8_t summon = 'u';
inline constexpr uint8_t castFailed = 'f';
inline constexpr uint8_t interrupt = 'i';
inline constexpr uint8_t debuff = 'a';
inline constexpr uint8_t damage = 'd';
inline constexpr uint8_t heal = 'h';
inline constexpr uint8_t miss = 'm';
}  // namespace kind

// A decoded combat event (text members are views, see above).
struct cev {
  double t = 0;
  std::string_view ev;
  std::string_view src;
  std::string_view dst;
  std::string_view srcName;
  std::string_view dstName;
  int64_t srcF = 0;
  int64_t dstF = 0;
  int64_t sid = 0;
  std::string_view spell;
  uint8_t kind = 0;
  int64_t amount = 0;
  int64_t over = 0;
  bool crit = false;
  std::string_view extra;
  std::string_view info;
  int64_t hp = 0;
  int64_t maxhp = 0;
};

// The fields of one record, found 64 bytes at a time with bit masks. For the usual record,
// whose quotes each open a field (at its start) and close it (right before a comma or the
// end), the field boundaries are the commas outside the quotes, found in one pass: fields
// are then given out from those commas, a quoted one without its quotes. Any other record
// (doubled quotes, a quote inside a field, one that never closes) is walked field by field
// up to its last double quote (the first kInline fields stored inline, the rest in a
// vector); the quote-free rest is given out from the commas. The positions of the commas are
// listed from the masks only when a field far along is asked for. Unescaped quoted fields
// live in the scratch text.
class splitBuf {
 public:
  static constexpr size_t kInline = 64;
  splitBuf() = default;
  splitBuf(const splitBuf&) = delete;  // it points into its own masks
  splitBuf& operator=(const splitBuf&) = delete;
  // Finds the commas of rec; gives the position of its last double quote (-1: none). When
  // simple() is true after it, the commas are the field boundaries.
  int64_t index(std::string_view rec);
  // For the line reader: the record that starts at rec and runs to the first line feed in
  // the n bytes there, less the carriage returns right before that line feed. With AVX2,
  // the line feed is found in the same pass as the record's commas and quotes, and the
  // next index() of the record only finishes from those. False when the n bytes hold no
  // line feed; else
  // recLen is the record's length and lineLen that of the line from rec (its line feed
  // included). The 64 bytes after the n must be readable; what they hold does not matter.
  bool indexLine(const char* rec, size_t n, size_t& recLen, size_t& lineLen);
  void forget() { prepared_ = false; }  // drops what indexLine found
  bool simple() const { return simple_; }
  void clear();
  void push(std::string_view f);
  // Fields from here on are the texts between the remaining commas, from comma ci on;
  // the first starts at byte start.
  void rest(size_t ci, size_t start);
  size_t size() const { return lazy_ ? n_ + (nc_ - restCi_) + 1 : n_; }
  std::string_view operator[](size_t i) const;
  // Reads the fields from one on in turn, each found from the one before.
  class cursor {
   public:
    std::string_view next() {
      const splitBuf& b = *b_;
      if (!b.lazy_ || i_ < b.n_) return b[i_++];
      size_t e = b.len_;
      if (ci_ < b.nc_) {
        // The next comma is in this block or a later one; the bits of this block left to
        // read are kept, so that each field costs a few instructions.
        if (!walk_) at(s_);
        // Most often the comma is in this block or the next one: that step is taken
        // without a branch (the masks have room for one block more than the record).
        const uint64_t ahead = b.cmask_[block_ + 1];
        const bool empty = m_ == 0;
        block_ += static_cast<size_t>(empty);
        m_ = empty ? ahead : m_;
        while (m_ == 0) m_ = b.cmask_[++block_];
        e = block_ * 64 + static_cast<size_t>(std::countr_zero(m_));
        m_ &= m_ - 1;
      }
      std::string_view f = b.piece(s_, e);
      s_ = e + 1;
      ++ci_;
      ++i_;
      return f;
    }
    void skip() { next(); }

   private:
    friend class splitBuf;
    void at(size_t start) {  // the state for a field starting at byte start
      s_ = start;
      block_ = start >> 6;
      m_ = start < b_->len_ ? b_->cmask_[block_] & (~uint64_t{0} << (start & 63)) : 0;
      walk_ = true;
    }
    const splitBuf* b_;
    size_t i_, s_, ci_, block_;
    uint64_t m_;
    bool walk_;  // block_ and m_ are set
  };
  // A cursor at field `first` (which must exist).
  cursor from(size_t first) const;
  // For a simple record: the positions of its first k boundaries (it must have them), the
  // field between two of them, and a cursor at field `first`, which starts at byte start.
  void firstBounds(uint32_t* out, size_t k) const;
  void lastBounds(uint32_t* out, size_t k) const;  // the last k, the last first
  std::string_view field(size_t s, size_t e) const { return piece(s, e); }
  cursor fromAt(size_t first, size_t start) const;
  std::string_view back() const;  // the last field
  size_t commaCount() const { return nc_; }
  // Position of comma k (0-based, k < commaCount()).
  size_t comma(size_t k) const {
    if (!listed_) return select(k);
    return pos_[k];
  }
  // The first comma at or after pos: its index, or commaCount() when there is none (not
  // for a simple record).
  size_t commaFrom(size_t pos) const;
  // The position of the first comma at or after pos, npos when there is none.
  size_t nextComma(size_t pos) const { return nextIn(cmask_, pos); }
  // The same for double quotes (not for a simple record).
  size_t nextQuote(size_t pos) const { return nextIn(quotes_.data(), pos); }
  // Room for unescaped text: reserveScratch(record length) once per record, then
  // scratch(n) hands out n bytes of it, stable until the next clear().
  void reserveScratch(size_t n);
  char* scratch(size_t need);

 private:
  void list() const;  // fills pos_ from the masks
  size_t select(size_t k) const;
  size_t nextIn(const uint64_t* masks, size_t pos) const {
    if (pos >= len_) return std::string_view::npos;
    size_t b = pos >> 6;
    uint64_t m = masks[b] & (~uint64_t{0} << (pos & 63));
    while (m == 0) {
      if (++b == blocks_) return std::string_view::npos;
      m = masks[b];
    }
    return b * 64 + static_cast<size_t>(std::countr_zero(m));
  }
  // The field from byte s to e; in a simple record a quoted one loses its quotes.
  std::string_view piece(size_t s, size_t e) const {
    // Without a branch: fields alternate between quoted and not.
    const size_t q = static_cast<size_t>(simple_ && e - s >= 2 && rec_[s] == '"');
    return std::string_view(rec_ + s + q, e - s - 2 * q);
  }
  int64_t indexAll();  // commas and quotes as they stand, for the walk
  int64_t finish(size_t count);  // the quotes' pass over the masks; count: the commas

  std::array<std::string_view, kInline> inl_{};
  std::vector<std::string_view> more_;
  size_t n_ = 0;
  bool lazy_ = false;
  bool simple_ = false;
  size_t restCi_ = 0, restStart_ = 0;
  const char* rec_ = nullptr;
  size_t len_ = 0;
  std::vector<uint64_t> masks_;      // comma bits of each 64-byte block
  std::vector<uint64_t> quotes_;     // double quote bits likewise
  std::vector<uint32_t> before_;     // commas before each block; one more entry holds all
  std::vector<uint64_t> bounds_;     // field boundaries of a simple record, likewise
  const uint64_t* cmask_ = nullptr;  // the commas in use: masks_ or bounds_
  size_t blocks_ = 0;
  size_t nc_ = 0;
  size_t lastComma_ = 0;
  mutable std::vector<uint32_t> pos_;  // positions of the commas, ascending, once listed
  mutable bool listed_ = false;
  std::string scratch_;
  size_t scratchUsed_ = 0;
  bool prepared_ = false;  // indexLine found the masks of rec_ (preCount_ commas)
  size_t preCount_ = 0;
};

// Splits one record at commas with lenient double quotes: a field that starts with a quote
// is quoted (commas inside are literal, "" stands for one quote, the closing quote ends
// it, a lone quote inside is literal, an unclosed one runs to the end); a quote inside an
// unquoted field is an ordinary character; spaces are kept. False only for an empty record.
bool splitFields(std::string_view record, splitBuf& out);

struct decoded {
  cev ev;
  bool ok = false;
  bool unreadable = false;
};

// Decodes one log line (a trailing line feed and carriage returns may be attached).
decoded decode(std::string_view line, splitBuf& buf);
// The same for a caller that needs little of most damage and heal events: for those,
// wants(event, ctx) is asked once the time, kind, units, names and flags are filled. When it
// says no, the event is given with only these (spell, amounts and the advanced fields left
// as they start), which spares reading the rest; whether the line is unreadable is decided
// as always.
using wantsRest = bool (*)(const cev& e, const void* ctx);
decoded decode(std::string_view line, splitBuf& buf, wantsRest wants, const void* ctx);
// A line split for decoding: its time stamp, record and event name.
struct eventLine {
  std::string_view stamp, rec, name;
  int id = 0;
};
// The first look at a line: false for one that decode passes over at once, giving neither
// ok nor unreadable (no time stamp and record, or an event that is not decoded); else the
// line split for the decode below, which then gives what decode(line, ...) gives.
bool peek(std::string_view line, eventLine& out);
// The same look for a line of which only the first 64 bytes need be known: 1 when those
// hold no line feed or carriage return, and the stamp and a decoded event name (out is
// then what peek gives but for out.rec, which ends with the 64 bytes); 0 when they hold
// no line end and the stamp and a name that is not decoded (peek gives false); -1 when
// peek must see the whole line.
int peekHead(const char* line, eventLine& out);
decoded decode(const eventLine& line, splitBuf& buf, wantsRest wants, const void* ctx);
// The same into out, whose earlier contents are all replaced.
void decode(const eventLine& line, splitBuf& buf, wantsRest wants, const void* ctx, decoded& out);
// The same with a buffer of this thread: the views stay valid until its next decode.
decoded decode(std::string_view line);

// Time stamp "M/D/YYYY H:MM:SS.fff" (local time) to seconds since 1970 UTC. What follows
// the third digit after the point is a zone offset ("9", "-4", "10", "+5:30"), accepted and
// passed over.
bool parseTime(std::string_view stamp, double& out);
// Unit flags: an optional leading "0x" and a hexadecimal number, clamped to 64 signed
// bits; 0 when it does not parse.
int64_t flags(std::string_view s);
// A decimal number in the 64-bit signed range, else 0.
int64_t num(std::string_view s);

struct layoutResult {
  int block = 0;  // size of the advanced block: 19, 17 or 0
  int base = 0;   // 1 when a base-amount field follows the amount
  bool ok = false;
};
// Chooses the layout of a damage (suffixLen 10) or heal (suffixLen 4) tail of n fields
// with `prefix` fields before the advanced block.
layoutResult layout(size_t n, size_t prefix, size_t suffixLen);

// Whether the event name is one of the decoded events.
bool decodedEvent(std::string_view name);

// Whether the block scans above use AVX2, which is chosen at start where the processor
// has it. Tests turn it off to run the SSE2 scans; turning it on where the processor
// lacks it changes nothing.
bool avx2Scans();
void setAvx2Scans(bool on);

}  // namespace cm
