// Field splitter: one record of a combat log line split at its commas, under lenient
// double quotes, 64 bytes at a time with bit masks (the byte scans are in scan.h).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace cm {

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
    CM_ALWAYS_INLINE std::string_view next() {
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
  int64_t indexAll();            // commas and quotes as they stand, for the walk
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

// ---- the accessors read for every field, inline ----

inline std::string_view splitBuf::back() const {
  if (!lazy_) return (*this)[n_ - 1];
  size_t s = nc_ > restCi_ ? lastComma_ + 1 : restStart_;
  return piece(s, len_);
}

inline std::string_view splitBuf::operator[](size_t i) const {
  if (i < n_) return i < kInline ? inl_[i] : more_[i - kInline];
  size_t k = i - n_;
  size_t s = k == 0 ? restStart_ : comma(restCi_ + k - 1) + 1;
  size_t e = restCi_ + k < nc_ ? nextComma(s) : len_;
  return piece(s, e);
}

CM_ALWAYS_INLINE void splitBuf::firstBounds(uint32_t* out, size_t k) const {
  size_t got = 0;
  for (size_t b = 0; got < k; ++b)
    for (uint64_t m = cmask_[b]; m != 0 && got < k; m &= m - 1)
      out[got++] = static_cast<uint32_t>(b * 64 + static_cast<size_t>(std::countr_zero(m)));
}

CM_ALWAYS_INLINE void splitBuf::lastBounds(uint32_t* out, size_t k) const {
  size_t got = 0;
  for (size_t b = blocks_; got < k;) {
    --b;
    for (uint64_t m = cmask_[b]; m != 0 && got < k;) {
      const auto hi = static_cast<unsigned>(63 - std::countl_zero(m));
      out[got++] = static_cast<uint32_t>(b * 64 + hi);
      m ^= uint64_t{1} << hi;
    }
  }
}

inline splitBuf::cursor splitBuf::fromAt(size_t first, size_t start) const {
  cursor c;
  c.b_ = this;
  c.i_ = first;
  c.ci_ = first;
  c.s_ = start;
  c.block_ = 0;
  c.m_ = 0;
  c.walk_ = false;
  return c;
}

inline splitBuf::cursor splitBuf::from(size_t first) const {
  cursor c = fromAt(first, restStart_);
  c.ci_ = restCi_;
  if (lazy_ && first > n_) {
    c.ci_ = restCi_ + (first - n_);
    c.s_ = comma(c.ci_ - 1) + 1;
  }
  return c;
}

// Splits one record at commas with lenient double quotes: a field that starts with a quote
// is quoted (commas inside are literal, "" stands for one quote, the closing quote ends
// it, a lone quote inside is literal, an unclosed one runs to the end); a quote inside an
// unquoted field is an ordinary character; spaces are kept. False only for an empty record.
bool splitFields(std::string_view record, splitBuf& out);

}  // namespace cm
