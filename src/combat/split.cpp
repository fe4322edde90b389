#include "combat/split.h"

#include <cstring>

#include "combat/scan.h"

namespace cm {

void splitBuf::clear() {
  n_ = 0;
  lazy_ = false;
  more_.clear();
  scratchUsed_ = 0;
}

void splitBuf::push(std::string_view f) {
  if (n_ < kInline)
    inl_[n_] = f;
  else
    more_.push_back(f);
  ++n_;
}

void splitBuf::rest(size_t ci, size_t start) {
  lazy_ = true;
  restCi_ = ci;
  restStart_ = start;
}

namespace {

// Bit i set when an odd number of bits at or below i are set in x.
uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

size_t lastBit(const uint64_t* masks, size_t blocks) {
  for (size_t b = blocks; b-- > 0;)
    if (masks[b]) return b * 64 + 63 - static_cast<size_t>(std::countl_zero(masks[b]));
  return 0;
}
}  // namespace

size_t splitBuf::commaFrom(size_t pos) const {
  if (pos >= len_) return nc_;
  size_t b = pos >> 6;
  uint64_t below = masks_[b] & ((uint64_t{1} << (pos & 63)) - 1);
  return before_[b] + static_cast<size_t>(scan::bitCount(below));
}

size_t splitBuf::select(size_t k) const {
  if (k == 0 && cmask_[0] != 0) return static_cast<size_t>(std::countr_zero(cmask_[0]));
  size_t b = 0, c = 0;
  for (;;) {
    size_t here = static_cast<size_t>(scan::bitCount(cmask_[b]));
    if (c + here > k) break;
    c += here;
    ++b;
  }
  size_t j = k - c;
  if (j > 8) {
    // Far into a block: list them all once.
    list();
    return pos_[k];
  }
  uint64_t m = cmask_[b];
  for (; j > 0; --j) m &= m - 1;
  return b * 64 + static_cast<size_t>(std::countr_zero(m));
}

namespace {

// The quotes of a record block by block, in the usual form: a quote opens a field when an
// even number of quotes comes before it, and then must follow a comma (or start the
// record); the next quote closes it and must come right before a comma (or end the
// record). The commas between such a pair are inside the field.
struct quoteScan {
  uint64_t inside = 0;      // all ones while a quoted field runs on past a block's end
  uint64_t afterComma = 1;  // the bit of a block's first byte: after a comma or the start
  uint64_t pending = 0;     // a closing quote ended the block before: bit 0 must be a comma
  size_t inner = 0;         // commas inside quoted fields
  int64_t lastQuote = -1;
  // Block b of comma bits cm and quote bits qm, `left` bytes of the record from its start:
  // its field boundaries, or false when the record is not of the usual form.
  bool step(size_t b, size_t left, uint64_t cm, uint64_t qm, uint64_t& bounds) {
    bounds = cm;
    if ((qm | inside | pending) != 0) {
      const uint64_t in = qm ? prefixXor(qm) ^ inside : inside;
      const uint64_t open = qm & in, close = qm & ~in;
      const uint64_t valid = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
      const uint64_t follows = ((close << 1) | pending) & valid;
      if ((open & ~((cm << 1) | afterComma)) != 0 || (follows & ~cm) != 0) return false;
      pending = close >> 63;
      inside = 0 - (in >> 63);
      if (const uint64_t within = cm & in) {
        inner += static_cast<size_t>(scan::bitCount(within));
        bounds = cm & ~in;
      }
      if (qm)
        lastQuote = static_cast<int64_t>(b * 64 + 63 - static_cast<size_t>(std::countl_zero(qm)));
    }
    afterComma = cm >> 63;
    return true;
  }
};

}  // namespace

int64_t splitBuf::index(std::string_view rec) {
  if (prepared_) {
    prepared_ = false;
    if (rec.data() == rec_ && rec.size() == len_) return finish(preCount_);
  }
  rec_ = rec.data();
  len_ = rec.size();
  listed_ = false;
  const size_t blocks = (len_ + 63) / 64;
  blocks_ = blocks;
  if (bounds_.size() < blocks + 1) bounds_.resize(blocks + 1);
  if (quotes_.size() < blocks) quotes_.resize(blocks);
  uint64_t* bounds = bounds_.data();
  uint64_t* quotes = quotes_.data();
  // First the masks of every block, then the quotes block by block: the first pass has no
  // branches and its blocks do not wait for one another.
  const size_t full = len_ / 64;
  size_t commas = scan::wholeBlocks(rec_, full, bounds, quotes);
  if (full < blocks) {
    scan::blockOf(rec_, len_, full, bounds[full], quotes[full]);
    commas += static_cast<size_t>(scan::bitCount(bounds[full]));
  }
  return finish(commas);
}

bool splitBuf::indexLine(const char* rec, size_t n, size_t& recLen, size_t& lineLen) {
  prepared_ = false;
#ifdef CM_SCAN_AVX2
  if (scan::kernel() == scanKernel::avx2) {
    // Room for every block up to the end of the n bytes, and the one more the cursor reads.
    const size_t room = n / 64 + 2;
    if (bounds_.size() < room) bounds_.resize(room);
    if (quotes_.size() < room) quotes_.resize(room);
    uint64_t* bounds = bounds_.data();
    uint64_t* qms = quotes_.data();
    size_t count = 0;
    const size_t lf = scan::avx2::lineBlocks(rec, n, bounds, qms, count);
    if (lf == std::string_view::npos) return false;
    size_t e = lf;
    while (e > 0 && rec[e - 1] == '\r') --e;
    // The line feed's block loses the bits from the record's end on; blocks between that
    // end and the line feed hold only carriage returns.
    const size_t blocks = (e + 63) / 64;
    const size_t b = lf / 64;
    if (b + 1 == blocks) {
      const uint64_t keep = (uint64_t{1} << (e - b * 64)) - 1;
      bounds[b] &= keep;
      qms[b] &= keep;
      count += static_cast<size_t>(scan::bitCount(bounds[b]));
    }
    rec_ = rec;
    len_ = e;
    listed_ = false;
    blocks_ = blocks;
    preCount_ = count;
    prepared_ = true;
    recLen = e;
    lineLen = lf + 1;
    return true;
  }
#endif
  // Narrower blocks: memchr and then index()'s own pass are the faster.
  const void* nl = std::memchr(rec, '\n', n);
  if (!nl) return false;
  size_t e = static_cast<size_t>(static_cast<const char*>(nl) - rec);
  lineLen = e + 1;
  while (e > 0 && rec[e - 1] == '\r') --e;
  recLen = e;
  return true;
}

int64_t splitBuf::finish(size_t count) {
  uint64_t* bounds = bounds_.data();
  const uint64_t* qms = quotes_.data();
  const size_t n = len_, blocks = blocks_;
  quoteScan qs;
  for (size_t b = 0; b < blocks; ++b)
    if (!qs.step(b, n - b * 64, bounds[b], qms[b], bounds[b])) return indexAll();
  if (qs.inside != 0) return indexAll();  // a quote that never closes
  simple_ = true;
  cmask_ = bounds;
  nc_ = count - qs.inner;
  lastComma_ = lastBit(cmask_, blocks);
  return qs.lastQuote;
}

int64_t splitBuf::indexAll() {
  simple_ = false;
  const size_t blocks = blocks_;
  if (masks_.size() < blocks + 1) {
    masks_.resize(blocks + 1);
    before_.resize(blocks + 1);
  }
  // Never shrunk: indexLine keeps room for a whole buffer's blocks there.
  if (quotes_.size() < blocks) quotes_.resize(blocks);
  int64_t lastQuote = -1;
  uint32_t count = 0;
  for (size_t b = 0; b < blocks; ++b) {
    uint64_t cm, qm;
    scan::blockOf(rec_, len_, b, cm, qm);
    masks_[b] = cm;
    quotes_[b] = qm;
    before_[b] = count;
    count += static_cast<uint32_t>(scan::bitCount(cm));
    if (qm)
      lastQuote = static_cast<int64_t>(b * 64 + 63 - static_cast<size_t>(std::countl_zero(qm)));
  }
  before_[blocks] = count;
  cmask_ = masks_.data();
  nc_ = count;
  lastComma_ = lastBit(cmask_, blocks);
  return lastQuote;
}

void splitBuf::list() const {
  if (pos_.size() < nc_ + 64) pos_.resize(nc_ + 64);
  uint32_t* out = pos_.data();
  for (size_t b = 0; b < blocks_; ++b) {
    const auto i = static_cast<uint32_t>(b * 64);
    for (uint64_t m = cmask_[b]; m != 0; m &= m - 1)
      *out++ = i + static_cast<uint32_t>(std::countr_zero(m));
  }
  listed_ = true;
}

void splitBuf::reserveScratch(size_t n) {
  if (scratch_.size() < n) scratch_.resize(n);
}

char* splitBuf::scratch(size_t need) {
  char* p = scratch_.data() + scratchUsed_;
  scratchUsed_ += need;
  return p;
}

namespace {

// Unescapes the interior of a quoted field (doubled quotes become one) into buf.
std::string_view unescape(std::string_view raw, splitBuf& buf) {
  char* out = buf.scratch(raw.size());
  size_t o = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    out[o++] = raw[i];
    if (raw[i] == '"' && i + 1 < raw.size() && raw[i + 1] == '"') ++i;
  }
  return std::string_view(out, o);
}

}  // namespace

namespace {

// A quoted field of rec from its opening quote at start: its interior runs to the closing
// quote (one followed by a comma or the end), with "" standing for one quote; a lone quote
// inside is literal.
struct quotedField {
  std::string_view raw;  // the interior as it stands
  bool doubled = false;  // it holds "" (raw must be unescaped)
  size_t next = 0;       // where the next field starts; 0: no more fields
};

quotedField quoted(std::string_view rec, size_t start, const splitBuf& out) {
  const char* base = rec.data();
  const char* end = base + rec.size();
  const char* open = base + start + 1;
  const char* p = open;
  quotedField f;
  const char* stop = end;  // end of the interior
  while (p < end) {
    const size_t qi = out.nextQuote(static_cast<size_t>(p - base));
    if (qi == std::string_view::npos) break;
    const char* q = base + qi;
    p = q + 1;
    if (p < end && *p == '"') {
      f.doubled = true;
      ++p;
      continue;
    }
    if (p < end && *p == ',') {
      stop = q;
      f.next = static_cast<size_t>(p + 1 - base);
      break;
    }
    if (p == end) {
      stop = q;
      break;
    }
  }
  f.raw = std::string_view(open, static_cast<size_t>(stop - open));
  return f;
}

}  // namespace

bool splitFields(std::string_view rec, splitBuf& out) {
  out.clear();
  if (rec.empty()) return false;
  if (rec.size() > UINT32_MAX) return false;  // never a line of the game; see the reader's bound
  const int64_t lastQuote = out.index(rec);
  if (out.simple()) {
    // Every field is the text between two boundaries.
    out.rest(0, 0);
    return true;
  }
  // Field by field up to the last quote.
  const char* base = rec.data();
  size_t start = 0;
  bool scratchReady = false;
  for (;;) {
    if (static_cast<int64_t>(start) > lastQuote) {
      // No quote from here on: the rest are the texts between the commas.
      out.rest(out.commaFrom(start), start);
      return true;
    }
    if (base[start] != '"') {
      // Unquoted: up to the next comma.
      const size_t c = out.nextComma(start);
      if (c == std::string_view::npos) {
        out.push(rec.substr(start));
        return true;
      }
      out.push(std::string_view(base + start, c - start));
      start = c + 1;
      continue;
    }
    const quotedField f = quoted(rec, start, out);
    if (f.doubled && !scratchReady) {
      out.reserveScratch(rec.size());  // room for every unescaped field of the record
      scratchReady = true;
    }
    out.push(f.doubled ? unescape(f.raw, out) : f.raw);
    if (f.next == 0) return true;
    start = f.next;
  }
}

}  // namespace cm
