#include "combat/upload.h"

#include <algorithm>
#include <new>

#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/fs.h"
#include "platform/gzip.h"
#include "platform/json.h"
#include "platform/logline.h"
#include "platform/text.h"

namespace cm {

plat::Result<std::string> gz(std::string_view bytes) { return plat::gzip::compress(bytes); }

namespace {

// Puts made in place of the value of "made" in storeJSON's text, where it lies: the value
// is the second member, written as a whole number, and the text's buffer has room to
// spare. False when the text is not of that shape.
bool putMade(std::string& json, int64_t made) {
  constexpr std::string_view kKey = "\"made\":";
  size_t at = json.find(kKey);
  if (at == std::string::npos || at > 64) return false;
  size_t from = at + kKey.size();
  size_t to = json.find(',', from);
  if (to == std::string::npos) return false;
  json.replace(from, to - from, std::to_string(made));
  return true;
}

// packCombat without touching the store: st tells what to leave out (the rows of the first
// st.cleared fights that have any, then the first st.leftOut fights).
plat::Result<std::string> packWithin(const combatStore& s, size_t limit, packStats& st,
                                     std::string* encoded) {
  st = {};
  // The fights that have rows, oldest first: dropping the rows of the first k of them is
  // what dropping one fight's rows at a time reaches after k steps. The compressed size
  // falls as k grows, so the smallest k within the limit is searched for: guessed from
  // how many row bytes must go (the size falls about in step with them), then checked
  // on both sides, with halving when the guesses do not close in.
  std::vector<size_t> withRows;
  std::vector<double> before;  // row bytes of the fights ahead of each one
  double rowBytes = 0;
  for (size_t i = 0; i < s.Fights.size(); ++i)
    if (!s.Fights[i].Ev.empty()) {
      withRows.push_back(i);
      before.push_back(rowBytes);
      rowBytes += static_cast<double>(s.Fights[i].Ev.bytes());
    }
  before.push_back(rowBytes);
  // Two output buffers for all attempts: the best stream within the limit so far, and the
  // one being tried, swapped when it is the new best.
  std::string best, tried;
  // skip: the oldest fights left out whole, after every row.
  auto attempt = [&](size_t k, size_t skip = 0) -> plat::Status {
    std::vector<bool> drop(s.Fights.size(), false);
    for (size_t j = 0; j < k; ++j) drop[withRows[j]] = true;
    ++st.compressions;
    return plat::gzip::compressInto(storeJSON(s, &drop, skip), tried);
  };
  // The first attempt is the whole store, from its text when the caller has it.
  plat::Status first;
  if (encoded && putMade(*encoded, s.Made)) {
    ++st.compressions;
    first = plat::gzip::compressInto(*encoded, tried);
  } else {
    first = attempt(0);
  }
  if (encoded) std::string().swap(*encoded);
  if (!first) return first.err();
  std::swap(best, tried);
  size_t k = 0;
  if (best.size() > limit) {
    size_t lo = 0, hi = withRows.size();  // over the limit at lo, within it at hi
    if (plat::Status all = attempt(hi); !all) return all.err();
    if (tried.size() > limit) {
      // Still above it with every row left out (one fight too large on its own, or a great
      // many): the oldest fights go whole, as few as bring the rest within the limit, so
      // that one fight cannot hold every later one back. The newest alone must fit.
      const size_t n = s.Fights.size(), bare = tried.size();
      auto tooLarge = [bare] {
        return plat::Err{plat::format("fight summaries too large (%llu bytes compressed)",
                                      static_cast<unsigned long long>(bare)),
                         plat::errKind::tooLarge};
      };
      if (n < 2) return tooLarge();
      if (plat::Status one = attempt(hi, n - 1); !one) return one.err();
      if (tried.size() > limit) return tooLarge();
      std::swap(best, tried);
      size_t over = 0, fits = n - 1;  // left out: above the limit at over, within it at fits
      while (fits - over > 1) {
        const size_t at = over + (fits - over) / 2;
        if (plat::Status m = attempt(hi, at); !m) return m.err();
        if (tried.size() <= limit) {
          fits = at;
          std::swap(best, tried);
        } else {
          over = at;
        }
      }
      plat::logLine(
          "fight summaries: the %llu oldest fights (up to %s) left out of the sealed "
          "copy, too large with them",
          static_cast<unsigned long long>(fits), plat::visible(s.Fights[fits - 1].ID).c_str());
      st.cleared = withRows.size();
      st.leftOut = fits;
      st.compressed = best.size();
      return best;
    }
    double fLo = static_cast<double>(best.size()), fHi = static_cast<double>(tried.size());
    std::swap(best, tried);
    int guesses = 0;
    // Tries k: moves one end of the range; false on failure.
    plat::Status failed;
    auto probe = [&](size_t at) {
      if (plat::Status m = attempt(at); !m) {
        failed = m.err();
        return;
      }
      if (tried.size() <= limit) {
        hi = at;
        fHi = static_cast<double>(tried.size());
        std::swap(best, tried);
      } else {
        lo = at;
        fLo = static_cast<double>(tried.size());
      }
    };
    while (hi - lo > 1 && failed.ok()) {
      size_t at;
      if (guesses++ < 3 && fLo > fHi) {
        double want = before[lo] +
                      (fLo - static_cast<double>(limit)) / (fLo - fHi) * (before[hi] - before[lo]);
        at = static_cast<size_t>(std::lower_bound(before.begin() + static_cast<std::ptrdiff_t>(lo),
                                                  before.begin() + static_cast<std::ptrdiff_t>(hi),
                                                  want) -
                                 before.begin());
        if (at <= lo) at = lo + 1;
        if (at >= hi) at = hi - 1;
        probe(at);
        // And its neighbour on the other side, which closes the range when the guess was
        // right.
        if (failed.ok() && hi - lo > 1) probe(hi == at ? at - 1 : at + 1);
      } else {
        probe(lo + (hi - lo) / 2);
      }
    }
    if (!failed.ok()) return failed.err();
    k = hi;
  }
  st.cleared = k;
  st.compressed = best.size();
  return best;
}

}  // namespace

plat::Result<std::string> packCombat(combatStore& s, size_t limit, packStats* stats,
                                     std::string* encoded) {
  packStats local;
  packStats& st = stats ? *stats : local;
  auto packed = packWithin(s, limit, st, encoded);
  if (!packed) return packed;
  size_t cleared = 0;
  for (Fight& f : s.Fights) {
    if (cleared == st.cleared) break;
    if (f.Ev.empty()) continue;
    f.Ev.clear();
    ++cleared;
  }
  s.Fights.erase(s.Fights.begin(), s.Fights.begin() + static_cast<std::ptrdiff_t>(st.leftOut));
  return packed;
}

namespace {

void saveState(combatStaged& st) {
  plat::Status s = plat::fs::writeAtomic(combatStatePath(st.dir), stateJSON(st.state), 0600);
  // Each file's failure is said once a send, however often it is written.
  if (!s && !st.stateSaid) {
    plat::logLine("combat read state not saved: %s", plat::visible(s.error()).c_str());
    st.stateSaid = true;
  }
}

void catchUpAndStage(const combatSend& in, combatStaged& out) {
  catchUp c =
      updateCombat(in.dir, in.savedPath, in.allowed ? *in.allowed : charMap{}, in.now, in.progress);
  if (!c.readFailed) {
    out.ready = c.readFailed;
    return;
  }
  if (c.mustNotWrite) {
    out.ready = plat::Err{"the damaged combat store could not be kept aside", plat::errKind::io};
    return;
  }
  out.dir = in.dir;
  out.now = in.now;
  out.state = std::move(c.state);
  combatStore& store = out.store;
  store = std::move(c.store);
  combatState& state = out.state;
  // After a damaged store, the site keeps what it holds until the fights read again are
  // as many; from then on uploads go as usual.
  const auto held = static_cast<int64_t>(store.Fights.size());
  const bool holdBack = state.Hold > 0 && held < state.Hold;
  if (!holdBack) state.Hold = 0;
  store.Made = 0;
  std::string text = storeJSON(store);
  out.hash = plat::encoding::hex(plat::crypto::sha256(text));
  // The store first: its fights lie before the offsets the state records, so a failure
  // between the two writes costs a second reading, never a fight.
  // When the store could not be written, the state is not either: the next catch-up then
  // reads the same lines again instead of passing over fights that were never stored.
  // A store larger than the program reads back would count as empty at the next reading
  // and be lost: it is not written, nor the state, so the same lines are read again.
  plat::Status storeSaved =
      text.size() > in.storeLimit
          ? plat::Status{plat::Err{
                plat::format("%llu bytes, more than the %llu bytes it is read back with",
                             static_cast<unsigned long long>(text.size()),
                             static_cast<unsigned long long>(in.storeLimit)),
                plat::errKind::tooLarge}}
          : plat::fs::writeAtomic(combatPath(in.dir), text, 0600);
  out.stored = storeSaved.ok();
  if (!out.stored)
    plat::logLine("combat store not saved: %s", plat::visible(storeSaved.error()).c_str());
  if (out.stored) saveState(out);
  if (c.unreadable > 0)
    plat::logLine("combat log: %lld damage or heal lines could not be read",
                  static_cast<long long>(c.unreadable));
  if (out.hash == state.LastHash || store.Fights.empty()) return;
  if (holdBack) {
    plat::logLine(
        "fight summaries not sent: after a damaged store, %lld fights are held, fewer "
        "than the %lld the site has",
        static_cast<long long>(held), static_cast<long long>(state.Hold));
    return;
  }
  // What follows holds the text until it is compressed, then lets it go. The store itself
  // stays whole: the shares after this one read it as combat.json holds it.
  store.Made = in.now;
  // Encoded once: the text just written, with this send's "made".
  packStats st;
  auto packed = packWithin(store, in.limit, st, &text);
  if (!packed) {
    out.ready = packed.err();
    return;
  }
  out.payload = std::move(*packed);
  out.payloadFights = store.Fights.size() - st.leftOut;
}

}  // namespace

combatStaged stageCombat(const combatSend& in) {
  combatStaged out;
  // Out of memory on the way (a store or logs far beyond what a PC holds) fails this upload
  // alone, as any failure of it does; the store and state on disk stay as they were.
  try {
    catchUpAndStage(in, out);
  } catch (const std::bad_alloc&) {
    out.payload.clear();
    out.ready = plat::Err{"not enough memory for the fight summaries", plat::errKind::memory};
  }
  return out;
}

void commitCombat(combatStaged& staged, size_t sentBytes) {
  combatState& state = staged.state;
  state.LastHash = staged.hash;
  state.LastSent = staged.now;
  state.SentFights = static_cast<int64_t>(staged.payloadFights);
  if (staged.stored) saveState(staged);
  plat::logLine("sent sealed fight summaries (%llu KB): %llu fights",
                static_cast<unsigned long long>(sentBytes / 1024),
                static_cast<unsigned long long>(staged.payloadFights));
}

}  // namespace cm
