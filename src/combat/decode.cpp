#include "combat/decode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
// AVX2 scans, compiled beside the SSE2 ones and chosen at run time (GCC and Clang).
#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__) && \
    (defined(__x86_64__) || defined(__i386__))
#define CM_AVX2 1
#include <immintrin.h>
#define CM_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#endif

#include "platform/clock.h"

namespace cm {

// ---- processor features ----

namespace {
#ifdef CM_AVX2
bool avx2Present() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
#else
bool avx2Present() { return false; }
#endif
const bool kAvx2Present = avx2Present();
bool gAvx2 = kAvx2Present;
}  // namespace

bool avx2Scans() { return gAvx2; }
void setAvx2Scans(bool on) { gAvx2 = on && kAvx2Present; }

// ---- field splitting ----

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

std::string_view splitBuf::back() const {
  if (!lazy_) return (*this)[n_ - 1];
  size_t s = nc_ > restCi_ ? lastComma_ + 1 : restStart_;
  return piece(s, len_);
}

std::string_view splitBuf::operator[](size_t i) const {
  if (i < n_) return i < kInline ? inl_[i] : more_[i - kInline];
  size_t k = i - n_;
  size_t s = k == 0 ? restStart_ : comma(restCi_ + k - 1) + 1;
  size_t e = restCi_ + k < nc_ ? nextComma(s) : len_;
  return piece(s, e);
}

void splitBuf::firstBounds(uint32_t* out, size_t k) const {
  size_t got = 0;
  for (size_t b = 0; got < k; ++b)
    for (uint64_t m = cmask_[b]; m != 0 && got < k; m &= m - 1)
      out[got++] = static_cast<uint32_t>(b * 64 + static_cast<size_t>(std::countr_zero(m)));
}

void splitBuf::lastBounds(uint32_t* out, size_t k) const {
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

splitBuf::cursor splitBuf::fromAt(size_t first, size_t start) const {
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

splitBuf::cursor splitBuf::from(size_t first) const {
  cursor c = fromAt(first, restStart_);
  c.ci_ = restCi_;
  if (lazy_ && first > n_) {
    c.ci_ = restCi_ + (first - n_);
    c.s_ = comma(c.ci_ - 1) + 1;
  }
  return c;
}

namespace {
int bitCount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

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

// The comma and double quote bits of block b (64 bytes from b * 64) of the n bytes at p;
// bits past the end are clear.
void blockMasks(const char* p, size_t n, size_t b, uint64_t& cm, uint64_t& qm) {
  const size_t i = b * 64;
#if defined(__SSE2__) || defined(_M_X64)
  // A short last block is read as the 64 bytes that end the record, shifted into place;
  // only a record shorter than a block is copied.
  const char* q = p + i;
  unsigned shift = 0;
  char tail[64];
  if (n - i < 64) {
    if (n >= 64) {
      q = p + n - 64;
      shift = static_cast<unsigned>(64 - (n - i));
    } else {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, n);
      q = tail;
    }
  }
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  __m128i v[4];
  for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
  uint64_t c = 0;
  for (int k = 0; k < 4; ++k)
    c |=
        static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], comma))))
        << (16 * k);
  __m128i any =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v[0], quote), _mm_cmpeq_epi8(v[1], quote)),
                   _mm_or_si128(_mm_cmpeq_epi8(v[2], quote), _mm_cmpeq_epi8(v[3], quote)));
  uint64_t d = 0;
  if (_mm_movemask_epi8(any) != 0) {
    for (int k = 0; k < 4; ++k)
      d |= static_cast<uint64_t>(
               static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], quote))))
           << (16 * k);
  }
  cm = c >> shift;
  qm = d >> shift;
#else
  uint64_t c = 0, d = 0;
  size_t k = n - i < 64 ? n - i : 64;
  for (size_t j = 0; j < k; ++j) {
    if (p[i + j] == ',') c |= uint64_t{1} << j;
    if (p[i + j] == '"') d |= uint64_t{1} << j;
  }
  cm = c;
  qm = d;
#endif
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
  return before_[b] + static_cast<size_t>(bitCount(below));
}

size_t splitBuf::select(size_t k) const {
  if (k == 0 && cmask_[0] != 0) return static_cast<size_t>(std::countr_zero(cmask_[0]));
  size_t b = 0, c = 0;
  for (;;) {
    size_t here = static_cast<size_t>(bitCount(cmask_[b]));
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
        inner += static_cast<size_t>(bitCount(within));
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

namespace {

#ifdef CM_AVX2
// The bits of the 64 bytes lo and hi that equal c's bytes. Always inlined: MinGW's GCC
// cannot align the stack for 256-bit values passed to a function of its own.
CM_TARGET_AVX2 inline __attribute__((always_inline)) uint64_t equalBits(__m256i lo, __m256i hi,
                                                                        __m256i c) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, c))) |
         static_cast<uint64_t>(
             static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, c))))
             << 32;
}

// The comma and quote bits of the whole blocks at p, to cms and qms; gives the commas.
CM_TARGET_AVX2 size_t wholeBlocksAvx2(const char* p, size_t full, uint64_t* cms, uint64_t* qms) {
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i quote = _mm256_set1_epi8('"');
  size_t count = 0;
  for (size_t b = 0; b < full; ++b) {
    const char* q = p + b * 64;
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
    const uint64_t cm = equalBits(lo, hi, comma);
    const uint64_t qm = equalBits(lo, hi, quote);
    cms[b] = cm;
    qms[b] = qm;
    count += static_cast<size_t>(__builtin_popcountll(cm));
  }
  return count;
}

// The blocks of a line's record at rec (n bytes known) up to the first that holds a line
// feed: their comma and quote bits to cms and qms. Gives the line feed's position (npos:
// none in the n bytes) and the commas of the blocks before its block in count.
CM_TARGET_AVX2 size_t lineBlocksAvx2(const char* rec, size_t n, uint64_t* cms, uint64_t* qms,
                                     size_t& count) {
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i lf = _mm256_set1_epi8('\n');
  size_t c = 0;
  for (size_t b = 0;; ++b) {
    const char* q = rec + b * 64;
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
    const uint64_t cm = equalBits(lo, hi, comma);
    const uint64_t qm = equalBits(lo, hi, quote);
    uint64_t lm = equalBits(lo, hi, lf);
    cms[b] = cm;
    qms[b] = qm;
    const size_t left = n - b * 64;
    if (left < 64) lm &= (uint64_t{1} << left) - 1;
    if (lm != 0) {
      count = c;
      return b * 64 + static_cast<size_t>(std::countr_zero(lm));
    }
    if (left <= 64) return std::string_view::npos;
    c += static_cast<size_t>(__builtin_popcountll(cm));
  }
}
#endif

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
  uint64_t* qms = quotes_.data();
  const char* p = rec.data();
  const size_t n = rec.size();
  const size_t full = n / 64;
  size_t count = 0;  // commas
#if defined(__SSE2__) || defined(_M_X64)
  // Whole blocks: the commas are also counted bytewise (at most four a lane per block,
  // summed every 63 blocks).
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  auto flush = [&] {
    const __m128i s = _mm_sad_epu8(acc, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(s)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
    acc = zero;
  };
  // The comma and quote bits of the 64 bytes at q; the commas are also counted in acc.
  const auto scan = [&](const char* q, uint64_t& cmOut, uint64_t& qmOut) {
    uint64_t cm = 0, qm = 0;  // kept apart from the outputs, which might alias
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
      const __m128i c = _mm_cmpeq_epi8(v, comma);
      acc = _mm_sub_epi8(acc, c);
      cm |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << (16 * k);
      qm |=
          static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote))))
          << (16 * k);
    }
    cmOut = cm;
    qmOut = qm;
  };
  // First the masks of every block, then the quotes block by block: the first pass has no
  // branches and its blocks do not wait for one another.
#ifdef CM_AVX2
  if (gAvx2) {
    count = wholeBlocksAvx2(p, full, bounds, qms);
  } else
#endif
  {
    size_t untilFlush = 63;
    for (size_t b = 0; b < full; ++b) {
      scan(p + b * 64, bounds[b], qms[b]);
      if (--untilFlush == 0) {
        flush();
        untilFlush = 63;
      }
    }
    flush();
  }
  if (full < blocks && n >= 64) {
    // A short last block: the 64 bytes that end the record, shifted into place (its commas
    // are counted from the mask; acc is not summed again).
    const auto shift = static_cast<unsigned>(64 - (n - full * 64));
    uint64_t cm, qm;
    scan(p + n - 64, cm, qm);
    bounds[full] = cm >> shift;
    qms[full] = qm >> shift;
    count += static_cast<size_t>(bitCount(bounds[full]));
  } else if (full < blocks) {
    blockMasks(p, n, full, bounds[full], qms[full]);
    count += static_cast<size_t>(bitCount(bounds[full]));
  }
#else
  for (size_t b = 0; b < blocks; ++b) {
    blockMasks(p, n, b, bounds[b], qms[b]);
    count += static_cast<size_t>(bitCount(bounds[b]));
  }
#endif
  return finish(count);
}

bool splitBuf::indexLine(const char* rec, size_t n, size_t& recLen, size_t& lineLen) {
  prepared_ = false;
#ifdef CM_AVX2
  if (gAvx2) {
    // Room for every block up to the end of the n bytes, and the one more the cursor reads.
    const size_t room = n / 64 + 2;
    if (bounds_.size() < room) bounds_.resize(room);
    if (quotes_.size() < room) quotes_.resize(room);
    uint64_t* bounds = bounds_.data();
    uint64_t* qms = quotes_.data();
    size_t count = 0;
    const size_t lf = lineBlocksAvx2(rec, n, bounds, qms, count);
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
      count += static_cast<size_t>(bitCount(bounds[b]));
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
    blockMasks(rec_, len_, b, cm, qm);
    masks_[b] = cm;
    quotes_[b] = qm;
    before_[b] = count;
    count += static_cast<uint32_t>(bitCount(cm));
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
  const char* base = rec.data();
  const size_t len = rec.size();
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
      size_t c = out.nextComma(start);
      if (c == std::string_view::npos) {
        out.push(std::string_view(base + start, len - start));
        return true;
      }
      out.push(std::string_view(base + start, c - start));
      start = c + 1;
      continue;
    }
    // Quoted: the interior runs from after the opening quote to the closing quote (one
    // followed by a comma or the end), with "" standing for one quote.
    const char* end = base + len;
    const char* p = base + start + 1;
    const char* open = p;
    bool doubled = false;
    const char* stop = end;  // end of the interior
    const char* next = end;  // where the next field starts (end: no more fields)
    bool more = false;
    while (p < end) {
      size_t qi = out.nextQuote(static_cast<size_t>(p - base));
      if (qi == std::string_view::npos) {
        p = end;
        break;
      }
      const char* q = base + qi;
      p = q + 1;
      if (p < end && *p == '"') {
        doubled = true;
        ++p;
        continue;
      }
      if (p < end && *p == ',') {
        stop = q;
        next = p + 1;
        more = true;
        break;
      }
      if (p == end) {
        stop = q;
        break;
      }
      // A lone quote: literal, and the field stays quoted.
    }
    std::string_view raw(open, static_cast<size_t>(stop - open));
    if (doubled) {
      if (!scratchReady) {
        out.reserveScratch(len);  // room for every unescaped field of the record
        scratchReady = true;
      }
      out.push(unescape(raw, out));
    } else {
      out.push(raw);
    }
    if (!more) return true;
    start = static_cast<size_t>(next - base);
  }
}

// ---- numbers ----

namespace {

bool parseDec(std::string_view s, int64_t& out) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  bool neg = false;
  if (n != 0 && (p[0] == '+' || p[0] == '-')) {
    neg = p[0] == '-';
    i = 1;
  }
  if (i == n) return false;
  uint64_t v = 0;
  // Eighteen digits always fit; only longer numbers need the range test.
  const size_t safe = n - i <= 18 ? n : i + 18;
  for (; i < safe; ++i) {
    unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (d > 9) return false;
    v = v * 10 + d;
  }
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < n; ++i) {
    unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (d > 9) return false;
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// Hexadecimal digit values, 0xff for other bytes.
struct hexTable {
  uint8_t v[256];
  constexpr hexTable() : v() {
    for (int c = 0; c < 256; ++c)
      v[c] = c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
             : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
             : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
                                    : uint8_t{0xff};
  }
};
constexpr hexTable kHex;

}  // namespace

int64_t num(std::string_view s) {
  int64_t v = 0;
  return parseDec(s, v) ? v : 0;
}

int64_t flags(std::string_view s) {
  if (s.size() >= 3 && s.size() <= 17 && s[0] == '0' && s[1] == 'x') {
    // The usual form: "0x" and up to fifteen digits, which always fit.
    uint64_t v = 0;
    uint8_t bad = 0;
    for (size_t i = 2; i < s.size(); ++i) {
      const uint8_t d = kHex.v[static_cast<unsigned char>(s[i])];
      bad |= d;
      v = (v << 4) | (d & 0xf);
    }
    if (bad != 0xff) return static_cast<int64_t>(v);
    if (kHex.v[static_cast<unsigned char>(s[2])] != 0xff) return 0;  // a bad digit later
  }
  if (s.size() >= 2 && s[0] == '0' && s[1] == 'x') s.remove_prefix(2);
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  bool neg = false;
  if (n != 0 && (p[0] == '+' || p[0] == '-')) {
    neg = p[0] == '-';
    i = 1;
  }
  if (i == n) return 0;
  uint64_t v = 0;
  bool over = false;
  // Fifteen digits always fit; only longer numbers need the overflow test.
  const size_t safe = n - i <= 15 ? n : i + 15;
  for (; i < safe; ++i) {
    uint8_t d = kHex.v[static_cast<unsigned char>(p[i])];
    if (d == 0xff) return 0;
    v = (v << 4) | d;
  }
  for (; i < n; ++i) {
    uint8_t d = kHex.v[static_cast<unsigned char>(p[i])];
    if (d == 0xff) return 0;
    if (v > (UINT64_MAX >> 4)) over = true;
    v = (v << 4) | d;
  }
  if (neg) {
    if (over || v > (uint64_t{1} << 63)) return INT64_MIN;
    return static_cast<int64_t>(0 - v);
  }
  if (over || v > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(v);
}

// ---- time stamps ----

namespace {

// A decimal floating-point number at the start of s: sign, digits, fraction, exponent.
// Gives the length read (0: none).
size_t floatPrefix(std::string_view s, double& out) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t k = j;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
    if (k > j) i = k;
  }
  // The common case, "SS.fff", without strtod: up to 15 digits make an exact integer,
  // and one division by an exact power of ten is correctly rounded.
  std::string_view t = s.substr(0, i);
  if (digits <= 15 && t.size() == digits + (t.find('.') != std::string_view::npos)) {
    int64_t mant = 0, scale = 1;
    bool dot = false;
    for (char c : t) {
      if (c == '.') {
        dot = true;
        continue;
      }
      mant = mant * 10 + (c - '0');
      if (dot) scale *= 10;
    }
    out = static_cast<double>(mant) / static_cast<double>(scale);
    return i;
  }
  char tmp[64];
  if (t.size() >= sizeof tmp) {
    std::string big(t);
    out = std::strtod(big.c_str(), nullptr);
  } else {
    std::memcpy(tmp, t.data(), t.size());
    tmp[t.size()] = '\0';
    out = std::strtod(tmp, nullptr);
  }
  if (out - out != 0) return 0;  // infinite
  return i;
}

// A zone offset: "+" or "-", digits, and optionally ":" and more digits.
bool zoneOffset(std::string_view s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  size_t i = 1, d = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++d;
  if (d == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != ':') return false;
  ++i;
  d = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++d;
  return d > 0 && i == s.size();
}

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Local wall-clock seconds to UTC seconds, remembering the offset of each calendar hour
// whose offset does not change within it.
int64_t wallToUtc(int64_t wall) {
  struct slot {
    int64_t hour = INT64_MIN;
    int64_t offset = 0;
  };
  thread_local slot cache[32];
  int64_t h = floorDiv(wall, 3600);
  slot& s = cache[static_cast<uint64_t>(h) % 32];
  if (s.hour == h) return wall - s.offset;
  int64_t a = h * 3600;
  int64_t offA = a - plat::localToUtc(a);
  int64_t offB = (a + 3599) - plat::localToUtc(a + 3599);
  if (offA != offB) return plat::localToUtc(wall);  // a change of offset inside this hour
  s.hour = h;
  s.offset = offA;
  return wall - offA;
}

bool splitThree(std::string_view s, char sep, std::string_view out[3]) {
  size_t a = s.find(sep);
  if (a == std::string_view::npos) return false;
  size_t b = s.find(sep, a + 1);
  if (b == std::string_view::npos) return false;
  if (s.find(sep, b + 1) != std::string_view::npos) return false;
  out[0] = s.substr(0, a);
  out[1] = s.substr(a + 1, b - a - 1);
  out[2] = s.substr(b + 1);
  return true;
}

}  // namespace

namespace {

// The whole seconds since 1970 of the minute a stamp's date and clock pieces name.
bool minuteOf(std::string_view date, std::string_view hourText, std::string_view minuteText,
              int64_t& out) {
  std::string_view d[3];
  if (!splitThree(date, '/', d)) return false;
  int64_t month = num(d[0]), day = num(d[1]), year = num(d[2]);
  int64_t hour = num(hourText), minute = num(minuteText);
  // Bounds that keep the calendar arithmetic inside 64 bits; no log holds such values.
  auto within = [](int64_t v, int64_t lim) { return v >= -lim && v <= lim; };
  if (!within(year, 1000000000) || !within(month, 10000000000) || !within(day, 1000000000000) ||
      !within(hour, 10000000000000) || !within(minute, 100000000000000))
    return false;
  out = wallToUtc(plat::daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60);
  return true;
}

}  // namespace

namespace {

// Lines come in time order, so most stamps repeat the minute of the one before: the text up
// to the colon before the seconds, and its value.
struct minuteCache {
  char key[40];
  size_t len = 0;
  int64_t base = 0;
};
thread_local minuteCache tMinute;

// Equality of two texts of n bytes, eight at a time.
bool sameBytes(const char* a, const char* b, size_t n) {
  if (n < 8) return std::memcmp(a, b, n) == 0;
  uint64_t x, y;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a + n - 8, 8);
  std::memcpy(&y, b + n - 8, 8);
  return x == y;
}

bool isDigit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') <= 9; }

// A zone offset as clients write it right after the milliseconds: an optional sign, digits,
// and optionally ":" and two more digits ("9", "-4", "10", "+5:30").
bool clientOffset(std::string_view s) {
  size_t i = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
  const size_t digitsFrom = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i == digitsFrom) return false;
  if (i == s.size()) return true;
  return s.size() - i == 3 && s[i] == ':' && isDigit(s[i + 1]) && isDigit(s[i + 2]);
}

// What current clients write, "SS.fff" and a zone offset of two bytes ("-4", "10"), tested
// at once: each digit byte less '0' (by exclusive or, which maps only '0'..'9' to 0..9)
// must be at most 9.
inline bool clientSeconds(const char* s, double& secs) {
  uint64_t x;
  std::memcpy(&x, s, 8);
  const uint64_t y = x ^ 0x3030303030303030ULL;
  const uint64_t over = (((y & 0x7f7f7f7f7f7f7f7fULL) + 0x7676767676767676ULL) | y) &
                        0x8000808080008080ULL;  // bytes 0, 1, 3, 4, 5 and 7
  if (over != 0 || s[2] != '.' || (s[6] != '-' && s[6] != '+' && !isDigit(s[6]))) return false;
  const auto d = [&](int i) { return static_cast<int64_t>((y >> (8 * i)) & 0xff); };
  secs = static_cast<double>(d(0) * 10000 + d(1) * 1000 + d(3) * 100 + d(4) * 10 + d(5)) / 1000.0;
  return true;
}

// The seconds of a stamp. At most three digits after the point belong to the seconds; what
// follows them is a zone offset, passed over. Seconds with fewer digits after the point, or
// with no point, are read as a number and may be followed by a signed offset.
bool secondsOf(std::string_view secText, double& secs) {
  const char* s = secText.data();
  const size_t n = secText.size();
  if (n == 8 && clientSeconds(s, secs)) return true;
  if (n >= 6 && isDigit(s[0]) && isDigit(s[1]) && s[2] == '.' && isDigit(s[3]) && isDigit(s[4]) &&
      isDigit(s[5])) {
    const int64_t mant = (s[0] - '0') * 10000 + (s[1] - '0') * 1000 + (s[3] - '0') * 100 +
                         (s[4] - '0') * 10 + (s[5] - '0');
    secs = static_cast<double>(mant) / 1000.0;
    return n == 6 || clientOffset(secText.substr(6));
  }
  const size_t dot = secText.find('.');
  if (dot != std::string_view::npos && n - dot > 3 && isDigit(s[dot + 1]) &&
      isDigit(s[dot + 2]) && isDigit(s[dot + 3])) {
    const std::string_view seconds = secText.substr(0, dot + 4);
    if (floatPrefix(seconds, secs) != seconds.size()) return false;
    return seconds.size() == n || clientOffset(secText.substr(seconds.size()));
  }
  const size_t used = floatPrefix(secText, secs);
  if (used == 0) return false;
  return used == n || zoneOffset(secText.substr(used));
}

}  // namespace

bool parseTime(std::string_view stamp, double& out) {
  minuteCache& cache = tMinute;
  // A stamp that starts with the remembered text has its space and first two colons there.
  if (cache.len != 0 && stamp.size() >= cache.len &&
      sameBytes(stamp.data(), cache.key, cache.len)) {
    double secs = 0;
    if (stamp.size() == cache.len + 8 && clientSeconds(stamp.data() + cache.len, secs)) {
      out = static_cast<double>(cache.base) + secs;
      return true;
    }
    if (!secondsOf(stamp.substr(cache.len), secs)) return false;
    out = static_cast<double>(cache.base) + secs;
    return true;
  }
  size_t sp = stamp.find(' ');
  if (sp == std::string_view::npos) return false;
  // Hour and minute, then the seconds (a zone offset after them may hold one more ":").
  size_t c1 = stamp.find(':', sp + 1);
  if (c1 == std::string_view::npos) return false;
  size_t c2 = stamp.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return false;
  double secs = 0;
  if (!secondsOf(stamp.substr(c2 + 1), secs)) return false;
  std::string_view key = stamp.substr(0, c2 + 1);
  int64_t base;
  if (!minuteOf(stamp.substr(0, sp), stamp.substr(sp + 1, c1 - sp - 1),
                stamp.substr(c1 + 1, c2 - c1 - 1), base))
    return false;
  if (key.size() <= sizeof cache.key) {
    std::memcpy(cache.key, key.data(), key.size());
    cache.len = key.size();
    cache.base = base;
  }
  out = static_cast<double>(base) + secs;
  return true;
}

// ---- layouts ----

layoutResult layout(size_t n, size_t prefix, size_t suffixLen) {
  // n = prefix + block + base + suffixLen, with block 19, 17 or 0 and base 1 or 0: each
  // sum occurs once. A damage tail one short of the full form keeps the base amount.
  static constexpr layoutResult byRest[21] = {{0, 0, true},
                                              {0, 1, true},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {},
                                              {17, 0, true},
                                              {17, 1, true},
                                              {19, 0, true},
                                              {19, 1, true}};
  if (n < prefix + suffixLen) return {};
  const size_t d = n - prefix - suffixLen;
  if (d > 20) return {};
  if (suffixLen == 10 && d == 19) return {19, 1, true};
  return byRest[d];
}

// ---- event names ----

namespace {

enum evId : uint8_t {
  evNone,
  evSwingDamage,
  evEnvDamage,
  evDamage,
  evSwingMissed,
  evMissed,
  evHeal,
  evZone,
  evDied,
  evPartyKill,
  evCastStart,
  evCastSuccess,
  evCastFailed,
  evInterrupt,
  evSummon,
  evAura,
};

struct nameEntry {
  std::string_view name;
  evId id;
};

// The decoded names in a small open-addressed table keyed by length and last eight bytes;
// the longest has 21 characters, the shortest 9.
struct nameTable {
  static constexpr size_t kMaxLen = 24;
  static constexpr size_t kSlots = 128;
  nameEntry slot[kSlots] = {};
  uint64_t words[kSlots][3] = {};  // each name's bytes, zero-padded to kMaxLen
  uint64_t keep[kMaxLen][3] = {};  // by length: the bytes of the three words a name covers
  static size_t hash(const char* p, size_t n) {
    uint64_t x;
    std::memcpy(&x, p + n - 8, 8);
    return static_cast<size_t>(((x ^ n) * 0x9e3779b97f4a7c15ULL) >> 57);
  }
  nameTable() {
    auto add = [&](std::string_view n, evId id) {
      size_t h = hash(n.data(), n.size());
      while (slot[h].id != evNone) h = (h + 1) % kSlots;
      slot[h] = {n, id};
      std::memcpy(words[h], n.data(), n.size());
    };
    for (size_t len = 0; len < kMaxLen; ++len)
      for (size_t w = 0; w < 3; ++w)
        for (size_t i = 0; i < 8; ++i)
          if (w * 8 + i < len) keep[len][w] |= uint64_t{0xff} << (8 * i);
    for (auto n : damageEvents)
      add(n, n == "SWING_DAMAGE"           ? evSwingDamage
             : n == "ENVIRONMENTAL_DAMAGE" ? evEnvDamage
                                           : evDamage);
    for (auto n : missEvents) add(n, n == "SWING_MISSED" ? evSwingMissed : evMissed);
    for (auto n : healEvents) add(n, evHeal);
    add("ZONE_CHANGE", evZone);
    add("UNIT_DIED", evDied);
    add("PARTY_KILL", evPartyKill);
    add("SPELL_CAST_START", evCastStart);
    add("SPELL_CAST_SUCCESS", evCastSuccess);
    add("SPELL_CAST_FAILED", evCastFailed);
    add("SPELL_INTERRUPT", evInterrupt);
    add("SPELL_SUMMON", evSummon);
    add("SPELL_AURA_APPLIED", evAura);
  }
  // The same for the name at the start of a text of at least kMaxLen bytes, its three
  // words compared at once.
  evId findAt(const char* text, size_t len) const {
    if (len >= kMaxLen || len < 8) return evNone;
    uint64_t x[3];
    std::memcpy(x, text, sizeof x);
    for (int w = 0; w < 3; ++w) x[w] &= keep[len][w];
    for (size_t h = hash(text, len);; h = (h + 1) % kSlots) {
      const nameEntry& e = slot[h];
      if (e.id == evNone) return evNone;
      if (e.name.size() == len &&
          ((x[0] ^ words[h][0]) | (x[1] ^ words[h][1]) | (x[2] ^ words[h][2])) == 0)
        return e.id;
    }
  }
  evId find(std::string_view n) const {
    if (n.size() >= kMaxLen || n.size() < 8) return evNone;
    for (size_t h = hash(n.data(), n.size());; h = (h + 1) % kSlots) {
      const nameEntry& e = slot[h];
      if (e.id == evNone) return evNone;
      if (e.name.size() == n.size() && same(e.name.data(), n.data(), n.size())) return e.id;
    }
  }
  // Equality of two texts of n >= 8 bytes, eight bytes at a time.
  static bool same(const char* a, const char* b, size_t n) {
    uint64_t x, y;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
};

const nameTable& names() {
  static const nameTable t;
  return t;
}
// Built before main, like the other fixed tables.
[[maybe_unused]] const nameTable& namesAtStart = names();

bool isMissType(std::string_view s) {
  for (auto m : missTypes)
    if (m == s) return true;
  return false;
}

}  // namespace

namespace {

// The first "  " of a line (npos: none). The stamp before it is short, so the first 32
// bytes are tested at once where the line is long enough.
size_t doubleSpace(std::string_view line) {
  const char* d = line.data();
  const size_t n = line.size();
  size_t sp = 0;
#if defined(__SSE2__) || defined(_M_X64)
  if (n >= 33) {
    const __m128i space = _mm_set1_epi8(' ');
    auto at = [&](size_t i) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
    };
    uint32_t here = at(0) | (at(16) << 16);
    uint32_t next = at(1) | (at(17) << 16);
    if (uint32_t both = here & next) return static_cast<size_t>(std::countr_zero(both));
    sp = 32;
  }
#endif
  while (sp + 1 < n) {
    const void* q = std::memchr(d + sp, ' ', n - 1 - sp);
    if (!q) return std::string_view::npos;
    sp = static_cast<size_t>(static_cast<const char*>(q) - d);
    if (d[sp + 1] == ' ') return sp;
    sp += 2;
  }
  return std::string_view::npos;
}

}  // namespace

bool decodedEvent(std::string_view name) { return names().find(name) != evNone; }

decoded decode(std::string_view line) {
  thread_local splitBuf buf;
  return decode(line, buf);
}

decoded decode(std::string_view line, splitBuf& f) { return decode(line, f, nullptr, nullptr); }

namespace {

// The end of a name's search (see peek) and the name's lookup.
bool nameOf(std::string_view stamp, std::string_view rec, const char* comma, eventLine& out) {
  std::string_view name;
  if (comma)
    name = rec.substr(0, static_cast<size_t>(comma - rec.data()));
  else if (rec.size() < nameTable::kMaxLen)
    name = rec;
  else
    return false;
  evId id = rec.size() >= nameTable::kMaxLen ? names().findAt(name.data(), name.size())
                                             : names().find(name);
  if (id == evNone) return false;
  out.stamp = stamp;
  out.rec = rec;
  out.name = name;
  out.id = id;
  return true;
}

}  // namespace

bool peek(std::string_view line, eventLine& out) {
#if defined(__SSE2__) || defined(_M_X64)
  // The usual line has its stamp, the double space and the event name in its first 64
  // bytes: their spaces and commas are found at once.
  if (line.size() >= 64) {
    const char* d = line.data();
    size_t len = line.size();
    while (len > 0 && (d[len - 1] == '\n' || d[len - 1] == '\r')) --len;
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i comma = _mm_set1_epi8(',');
    uint64_t sm = 0, cm = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * k));
      sm |=
          static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space))))
          << (16 * k);
      cm |=
          static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma))))
          << (16 * k);
    }
    // Bytes past len are line ends, neither spaces nor commas.
    if (const uint64_t both = sm & (sm >> 1)) {
      const auto sp = static_cast<size_t>(std::countr_zero(both));
      const size_t start = sp + 2;  // of the record; the double space lies before len
      const size_t reach = std::min(len - start, nameTable::kMaxLen);
      if (start + reach <= 64 && start < 64) {
        const uint64_t within = reach >= 64 ? ~uint64_t{0} : (uint64_t{1} << reach) - 1;
        const uint64_t m = (cm >> start) & within;
        return nameOf(line.substr(0, sp), std::string_view(d + start, len - start),
                      m ? d + start + std::countr_zero(m) : nullptr, out);
      }
    }
  }
#endif
  // 1. Time stamp and record.
  size_t sp = doubleSpace(line);
  if (sp == std::string_view::npos) return false;
  std::string_view stamp = line.substr(0, sp);
  std::string_view rec = line.substr(sp + 2);
  while (!rec.empty() && (rec.back() == '\n' || rec.back() == '\r')) rec.remove_suffix(1);
  // 3. Event name: no decoded name is as long as kMaxLen, so only that far is searched.
  const size_t reach = std::min(rec.size(), nameTable::kMaxLen);
  const void* comma = nullptr;
#if defined(__SSE2__) || defined(_M_X64)
  if (rec.size() >= 32) {
    const __m128i c = _mm_set1_epi8(',');
    const auto at = [&](size_t i) {
      return static_cast<uint32_t>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rec.data() + i)), c)));
    };
    const uint32_t m = (at(0) | (at(16) << 16)) & ((uint32_t{1} << reach) - 1);
    if (m) comma = rec.data() + std::countr_zero(m);
  } else {
    comma = std::memchr(rec.data(), ',', reach);
  }
#else
  comma = std::memchr(rec.data(), ',', reach);
#endif
  return nameOf(stamp, rec, static_cast<const char*>(comma), out);
}

namespace {

// peekHead from the space, comma and line end bits of the line's first 64 bytes. With no
// line end among them, the line is longer, and peek finds the same double space and, from
// it, looks no further than kMaxLen bytes: within the 64 when the record starts early
// enough. The record then holds at least kMaxLen bytes, so the name is looked up as peek
// looks it up.
inline int headFrom(const char* d, uint64_t sm, uint64_t cm, uint64_t em, eventLine& out) {
  const uint64_t both = sm & (sm >> 1);
  if (em != 0 || both == 0) return -1;
  const auto sp = static_cast<size_t>(std::countr_zero(both));
  const size_t start = sp + 2;
  if (start + nameTable::kMaxLen > 64) return -1;
  const uint64_t m = (cm >> start) & ((uint64_t{1} << nameTable::kMaxLen) - 1);
  if (m == 0) return 0;
  return nameOf(std::string_view(d, sp), std::string_view(d + start, 64 - start),
                d + start + std::countr_zero(m), out)
             ? 1
             : 0;
}

struct headBits {
  uint64_t spaces, commas, ends;  // ends: line feeds and carriage returns
};

#ifdef CM_AVX2
// Only the bits: no vector value lives past this function (MinGW's GCC cannot align the
// stack for one).
CM_TARGET_AVX2 headBits headBitsAvx2(const char* d) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 32));
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i ends =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(lo, lf), _mm256_cmpeq_epi8(lo, cr)),
                      _mm256_or_si256(_mm256_cmpeq_epi8(hi, lf), _mm256_cmpeq_epi8(hi, cr)));
  headBits h;
  h.spaces = equalBits(lo, hi, space);
  h.commas = equalBits(lo, hi, comma);
  h.ends = static_cast<uint32_t>(_mm256_movemask_epi8(ends));
  return h;
}
#endif

}  // namespace

int peekHead(const char* d, eventLine& out) {
#if defined(__SSE2__) || defined(_M_X64)
  headBits h;
#ifdef CM_AVX2
  if (gAvx2) {
    h = headBitsAvx2(d);
  } else
#endif
  {
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    uint64_t sm = 0, cm = 0;
    __m128i ends = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * k));
      sm |=
          static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space))))
          << (16 * k);
      cm |=
          static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma))))
          << (16 * k);
      ends = _mm_or_si128(ends, _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    }
    h = {sm, cm, static_cast<uint64_t>(_mm_movemask_epi8(ends))};
  }
  return headFrom(d, h.spaces, h.commas, h.ends, out);
#else
  (void)d;
  (void)out;
  return -1;
#endif
}

decoded decode(std::string_view line, splitBuf& f, wantsRest wants, const void* ctx) {
  eventLine l;
  if (!peek(line, l)) return decoded{};
  return decode(l, f, wants, ctx);
}

namespace {

// Whether "DEBUFF" occurs in rec. Unit GUIDs are full of capital hex digits, so a search
// led by the first letter stops often; 16 places at a time are tested for its first, second
// and last letters, and only those are compared whole.
bool hasDebuff(std::string_view rec) {
  constexpr std::string_view word = "DEBUFF";
  const char* p = rec.data();
  const size_t n = rec.size();
  size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i d = _mm_set1_epi8('D'), e = _mm_set1_epi8('E'), f = _mm_set1_epi8('F');
  for (; i + 16 + word.size() - 1 <= n; i += 16) {
    const auto at = [&](size_t k) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k));
    };
    const __m128i hit =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at(0), d), _mm_cmpeq_epi8(at(1), e)),
                      _mm_cmpeq_epi8(at(5), f));
    for (auto m = static_cast<uint32_t>(_mm_movemask_epi8(hit)); m != 0; m &= m - 1)
      if (std::memcmp(p + i + std::countr_zero(m), word.data(), word.size()) == 0) return true;
  }
#endif
  return rec.substr(i).find(word) != std::string_view::npos;
}

// Resets every member one by one: cheaper for a result reused line after line than a
// fresh one, which compilers clear with a block store.
void reset(decoded& r) {
  cev& e = r.ev;
  e.t = 0;
  e.ev = {};
  e.src = {};
  e.dst = {};
  e.srcName = {};
  e.dstName = {};
  e.srcF = 0;
  e.dstF = 0;
  e.sid = 0;
  e.spell = {};
  e.kind = 0;
  e.amount = 0;
  e.over = 0;
  e.crit = false;
  e.extra = {};
  e.info = {};
  e.hp = 0;
  e.maxhp = 0;
  r.ok = false;
  r.unreadable = false;
}

}  // namespace

decoded decode(const eventLine& l, splitBuf& f, wantsRest wants, const void* ctx) {
  decoded r;
  decode(l, f, wants, ctx, r);
  return r;
}

void decode(const eventLine& l, splitBuf& f, wantsRest wants, const void* ctx, decoded& r) {
  reset(r);
  const std::string_view name = l.name, rec = l.rec;
  const auto id = static_cast<evId>(l.id);
  // 4, 5.
  double t = 0;
  if (!parseTime(l.stamp, t)) {
    r.unreadable = true;
    return;
  }
  // An aura is read only as a debuff, and a record without that word has none: such a
  // line (most auras) is neither split nor unreadable.
  if (id == evAura && !hasDebuff(rec)) return;
  if (!splitFields(rec, f)) {
    r.unreadable = true;
    return;
  }
  cev& e = r.ev;
  e.t = t;
  e.ev = name;
  size_t nf = f.size();
  // 7. Zone change.
  if (id == evZone) {
    if (nf < 3) return;
    e.kind = kind::zone;
    e.extra = f[2];
    r.ok = true;
    return;
  }
  if (nf < 9) return;
  // 9. Base fields and tail.
  splitBuf::cursor at;
  if (f.simple() && nf >= 10) {
    // The first nine boundaries at once, and the cursor put at field 9 from them.
    uint32_t b[9];
    f.firstBounds(b, 9);
    e.src = f.field(b[0] + 1, b[1]);
    e.srcName = f.field(b[1] + 1, b[2]);
    e.srcF = flags(f.field(b[2] + 1, b[3]));
    e.dst = f.field(b[4] + 1, b[5]);
    e.dstName = f.field(b[5] + 1, b[6]);
    e.dstF = flags(f.field(b[6] + 1, b[7]));
    at = f.fromAt(9, b[8] + 1);
  } else {
    at = f.from(1);
    e.src = at.next();
    e.srcName = at.next();
    e.srcF = flags(at.next());
    at.skip();
    e.dst = at.next();
    e.dstName = at.next();
    e.dstF = flags(at.next());
    at.skip();  // now at field 9, the first of the tail
  }
  size_t n = nf - 9;
  if (nf >= 10) {
    std::string_view last = f.back();
    if ((last.size() == 2 && last[0] == 'S' && last[1] == 'T') ||
        (last.size() == 3 && last[0] == 'A' && last[1] == 'O' && last[2] == 'E'))
      --n;
  }
  auto spellFrom = [&]() {
    e.sid = num(at.next());
    e.spell = at.next();
  };
  // 10-14.
  switch (id) {
    case evDied:
      e.kind = kind::died;
      r.ok = true;
      return;
    case evPartyKill:
      e.kind = kind::partyKill;
      r.ok = true;
      return;
    case evCastStart:
    case evCastSuccess:
    case evSummon:
      if (n < 3) return;
      spellFrom();
      e.kind = id == evCastStart     ? kind::castStart
               : id == evCastSuccess ? kind::castSuccess
                                     : kind::summon;
      r.ok = true;
      return;
    case evCastFailed:
      if (n < 4) return;
      spellFrom();
      at.skip();
      e.extra = at.next();  // tail field 3
      e.kind = kind::castFailed;
      r.ok = true;
      return;
    case evInterrupt:
      if (n < 5) return;
      spellFrom();
      at.skip();
      at.skip();
      e.extra = at.next();  // tail field 4
      e.kind = kind::interrupt;
      r.ok = true;
      return;
    case evAura: {
      if (n < 4) return;
      const std::string_view sid = at.next(), spell = at.next();
      at.skip();
      const std::string_view type = at.next();  // tail field 3
      if (type.size() != 6 || std::memcmp(type.data(), "DEBUFF", 6) != 0) return;
      e.sid = num(sid);
      e.spell = spell;
      e.kind = kind::debuff;
      r.ok = true;
      return;
    }
    default:
      break;
  }
  if (wants && (id == evSwingDamage || id == evEnvDamage || id == evDamage || id == evHeal)) {
    // The caller may need no more than the units: then only the layout is checked.
    e.kind = id == evHeal ? kind::heal : kind::damage;
    if (!wants(e, ctx)) {
      const size_t p = id == evDamage || id == evHeal ? 3 : 0;
      const bool fits =
          (p == 0 || n >= 3) &&
          (id == evHeal ? layout(n, p, 4) : layout(n, p + (id == evEnvDamage), 10)).ok;
      if (!fits) {
        e.kind = 0;
        r.unreadable = true;
        return;
      }
      r.ok = true;
      return;
    }
    e.kind = 0;
  }
  // 15. Prefix and environment flag.
  size_t P = 0, E = 0;
  if (id == evSwingDamage || id == evSwingMissed) {
    e.sid = 6603;
    e.spell = "Melee";
  } else if (id == evEnvDamage) {
    E = 1;
  } else {
    if (n < 3) {
      r.unreadable = true;
      return;
    }
    spellFrom();
    P = 3;
  }
  // The last boundaries of a simple record, for the fields near its end, which most tails
  // are read from: lb[m] is boundary nc - 1 - m.
  constexpr size_t kBack = 13;
  uint32_t lb[kBack];
  const bool fromBack = f.simple() && f.commaCount() >= kBack;
  if (fromBack) f.lastBounds(lb, kBack);
  auto tail = [&](size_t i) {
    const size_t j = 9 + i;
    const size_t fromEnd = nf - 1 - j;
    if (fromBack && fromEnd < kBack)
      return f.field(lb[fromEnd] + 1, fromEnd == 0 ? rec.size() : lb[fromEnd - 1]);
    return f[j];
  };
  auto readBlock = [&](int A) {
    if (A > 0) {
      e.info = tail(P);
      e.hp = num(tail(P + 2));
      e.maxhp = num(tail(P + 3));
    }
  };
  if (id == evSwingDamage || id == evEnvDamage || id == evDamage) {
    layoutResult L = layout(n, P + E, 10);
    if (!L.ok) {
      r.unreadable = true;
      return;
    }
    size_t A = static_cast<size_t>(L.block), B = static_cast<size_t>(L.base);
    size_t S = P + A + E;
    readBlock(L.block);
    if (E) e.spell = tail(P + A);
    e.amount = num(tail(S));
    e.over = num(tail(S + 1 + B));
    if (e.over < 0) e.over = 0;
    e.crit = tail(S + 6 + B) == "1";
    if (S + 7 + B < n && tail(S + 7 + B) == "1") e.extra = "G";
    e.kind = kind::damage;
    r.ok = true;
    return;
  }
  if (id == evHeal) {
    layoutResult L = layout(n, P, 4);
    if (!L.ok) {
      r.unreadable = true;
      return;
    }
    size_t A = static_cast<size_t>(L.block), B = static_cast<size_t>(L.base);
    size_t S = P + A;
    readBlock(L.block);
    e.amount = num(tail(S));
    e.over = num(tail(S + 1 + B));
    e.crit = tail(S + 3 + B) == "1";
    e.kind = kind::heal;
    r.ok = true;
    return;
  }
  // 18. Misses.
  for (size_t i = P; i < n; ++i) {
    if (isMissType(tail(i))) {
      e.extra = tail(i);
      e.kind = kind::miss;
      r.ok = true;
      return;
    }
  }
  return;
}

}  // namespace cm
