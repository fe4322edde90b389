// The line sink under readLogFrom, for logread.cpp and its tests.
#pragma once

#include "combat/decode.h"
#include "combat/fightbuilder.h"
#include "combat/linesink.h"
#include "combat/split.h"

namespace cm {

// The sink under readLogFrom: decodes each line and feeds its event to the reader. Through
// lines(), a line that names a decoded event has its end found in the pass over its
// record's commas and quotes.
class logDecoder final : public lineSink {
 public:
  explicit logDecoder(reader& r) : r_(r) {}
  void line(int64_t offset, std::string_view text) override;
  void longLine(int64_t offset, std::string_view head) override;
  size_t lines(int64_t offset, const char* data, size_t n) override;
  // Texts cut to kMaxLogText bytes so far.
  int64_t cut() const { return cut_; }

 private:
  // Out of the way of the usual line, which never needs it.
  [[gnu::noinline, gnu::cold]] void cutTexts(cev& e);
  static bool wants(const cev& e, const void* self);
  // Put in line in both callers: it runs for every decoded line.
  CM_ALWAYS_INLINE void event(int64_t offset, const eventLine& l);
  reader& r_;
  splitBuf fields_;
  decoded d_;
  bool declined_ = false;  // the last damage or heal event was read no further than its units
  int64_t cut_ = 0;
};
}  // namespace cm
