#include "combat/upload.h"

#include <algorithm>
#include <new>

#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/fs.h"
#include "platform/gzip.h"
#include "platform/json.h"
#include "platform/logline.h"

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

}  // namespace

plat::Result<std::string> sealCombat(const std::string& vaultId, const std::string& key,
                                     combatStore& s, const sealFn& seal, size_t limit,
                                     sealStats* stats, std::string* encoded) {
  sealStats local;
  sealStats& st = stats ? *stats : local;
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
  auto attempt = [&](size_t k) -> plat::Status {
    std::vector<bool> drop(s.Fights.size(), false);
    for (size_t j = 0; j < k; ++j) drop[withRows[j]] = true;
    ++st.compressions;
    return plat::gzip::compressInto(storeJSON(s, &drop), tried);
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
    if (tried.size() > limit)
      return plat::Err{plat::format("fight summaries too large (%llu bytes compressed)",
                                    static_cast<unsigned long long>(tried.size()))};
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
  for (size_t j = 0; j < k; ++j) s.Fights[withRows[j]].Ev.clear();
  st.cleared = k;
  st.compressed = best.size();
  std::string().swap(tried);
  return seal("CMC1", vaultId + ":combat", key, best);
}

namespace {

plat::Status catchUpAndSend(const combatSend& in) {
  catchUp c = in.allowed ? updateCombat(in.dir, in.savedPath, *in.allowed, in.now, in.progress)
                         : updateCombat(in.dir, in.savedPath, in.saved, in.now, in.progress);
  combatStore& store = c.store;
  combatState& state = c.state;
  store.Made = 0;
  std::string text = storeJSON(store);
  std::string hash = plat::encoding::hex(plat::crypto::sha256(text));
  // The store first: its fights lie before the offsets the state records, so a failure
  // between the two writes costs a second reading, never a fight.
  // When the store could not be written, the state is not either: the next catch-up then
  // reads the same lines again instead of passing over fights that were never stored.
  plat::Status storeSaved = plat::fs::writeAtomic(combatPath(in.dir), text, 0600);
  const bool stored = storeSaved.ok();
  if (!stored)
    plat::logLine("combat store not saved: %s", plat::visible(storeSaved.error()).c_str());
  // Each file's failure is said once a send, however often it is written.
  bool stateSaid = false;
  auto saveState = [&] {
    plat::Status s = plat::fs::writeAtomic(combatStatePath(in.dir), stateJSON(state), 0600);
    if (!s && !stateSaid) {
      plat::logLine("combat read state not saved: %s", plat::visible(s.error()).c_str());
      stateSaid = true;
    }
  };
  if (stored) saveState();
  if (c.unreadable > 0)
    plat::logLine("combat log: %lld damage or heal lines could not be read",
                  static_cast<long long>(c.unreadable));
  if (hash == state.LastHash || store.Fights.empty()) return {};
  // What follows holds the text until it is compressed, then lets it go.
  store.Made = in.now;
  // Encoded once: the text just written, with this send's "made".
  auto sealed = sealCombat(in.vaultId, in.key, store, in.seal, in.limit, nullptr, &text);
  if (!sealed) return sealed.err();
  std::string base = in.server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  combatRequest req;
  req.url = base + "/api/vault/combat";
  req.headers = {{"X-Vault-Id", in.vaultId},
                 {"Content-Type", "application/octet-stream"},
                 {"Authorization", "Bearer " + in.token}};
  size_t length = sealed->size();
  req.body = std::move(*sealed);
  req.timeoutMs = 120000;
  if (auto s = in.put(req); !s) return s;
  state.LastHash = hash;
  state.LastSent = in.now;
  if (stored) saveState();
  plat::logLine("sent sealed fight summaries (%llu KB): %llu fights",
                static_cast<unsigned long long>(length / 1024),
                static_cast<unsigned long long>(store.Fights.size()));
  return {};
}

}  // namespace

plat::Status sendCombat(const combatSend& in) {
  // Out of memory on the way (a store or logs far beyond what a PC holds) fails this share
  // alone, as any failure of it does; the store and state on disk stay as they were.
  try {
    return catchUpAndSend(in);
  } catch (const std::bad_alloc&) {
    return plat::Err{"not enough memory for the fight summaries"};
  }
}

}  // namespace cm
