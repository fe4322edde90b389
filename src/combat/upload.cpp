#include "combat/upload.h"

#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/fs.h"
#include "platform/gzip.h"
#include "platform/json.h"
#include "platform/logline.h"

namespace cm {

plat::Result<std::string> gz(std::string_view bytes) { return plat::gzip::compress(bytes); }

namespace {

// The store's JSON with the event rows of the fights marked in `drop` left out.
std::string storeWithout(const combatStore& s, const std::vector<bool>& drop) {
  plat::json::Writer w;
  w.beginObject();
  w.key("format");
  w.integer(s.Format);
  w.key("made");
  w.integer(s.Made);
  w.key("chars");
  w.beginObject();
  for (const auto& [k, v] : s.Chars) {
    w.key(k);
    w.str(v);
  }
  w.endObject();
  w.key("fights");
  if (!s.everFights && s.Fights.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (size_t i = 0; i < s.Fights.size(); ++i) {
      if (drop[i]) {
        Fight f;
        const Fight& o = s.Fights[i];
        // Everything but the rows: a shallow copy of the small members.
        f.ID = o.ID;
        f.Char = o.Char;
        f.Start = o.Start;
        f.End = o.End;
        f.Zone = o.Zone;
        f.Done = o.Done;
        f.Taken = o.Taken;
        f.HealIn = o.HealIn;
        f.HealOut = o.HealOut;
        f.Kills = o.Kills;
        f.Died = o.Died;
        f.LowHP = o.LowHP;
        f.MaxHP = o.MaxHP;
        f.Actors = o.Actors;
        f.Out = o.Out;
        f.In = o.In;
        f.Heals = o.Heals;
        writeFight(w, f);
      } else {
        writeFight(w, s.Fights[i]);
      }
    }
    w.endArray();
  }
  w.endObject();
  return w.take();
}

}  // namespace

plat::Result<std::string> sealCombat(const std::string& vaultId, const std::string& key,
                                     combatStore& s, const sealFn& seal, size_t limit,
                                     sealStats* stats) {
  sealStats local;
  sealStats& st = stats ? *stats : local;
  st = {};
  // The fights that have rows, oldest first: dropping the rows of the first k of them is
  // what dropping one fight's rows at a time reaches after k steps. The compressed size
  // falls as k grows, so the smallest k within the limit is found by halving.
  std::vector<size_t> withRows;
  for (size_t i = 0; i < s.Fights.size(); ++i)
    if (!s.Fights[i].Ev.empty()) withRows.push_back(i);
  auto attempt = [&](size_t k) -> plat::Result<std::string> {
    std::vector<bool> drop(s.Fights.size(), false);
    for (size_t j = 0; j < k; ++j) drop[withRows[j]] = true;
    ++st.compressions;
    return gz(storeWithout(s, drop));
  };
  auto best = attempt(0);
  if (!best) return best.err();
  size_t k = 0;
  if (best->size() > limit) {
    size_t hi = withRows.size();
    auto all = attempt(hi);
    if (!all) return all.err();
    if (all->size() > limit)
      return plat::Err{plat::format("fight summaries too large (%llu bytes compressed)",
                                    static_cast<unsigned long long>(all->size()))};
    size_t lo = 0;  // over the limit at lo, within it at hi
    best = std::move(all);
    while (hi - lo > 1) {
      size_t mid = lo + (hi - lo) / 2;
      auto m = attempt(mid);
      if (!m) return m.err();
      if (m->size() <= limit) {
        hi = mid;
        best = std::move(m);
      } else {
        lo = mid;
      }
    }
    k = hi;
  }
  for (size_t j = 0; j < k; ++j) s.Fights[withRows[j]].Ev.clear();
  st.cleared = k;
  st.compressed = best->size();
  return seal("CMC1", vaultId + ":combat", key, *best);
}

plat::Status sendCombat(const combatSend& in) {
  catchUp c = updateCombat(in.dir, in.savedPath, in.saved, in.now);
  combatStore& store = c.store;
  combatState& state = c.state;
  store.Made = 0;
  std::string text = storeJSON(store);
  std::string hash = plat::encoding::hex(plat::crypto::sha256(text));
  // The store first: its fights lie before the offsets the state records, so a failure
  // between the two writes costs a second reading, never a fight.
  // When the store could not be written, the state is not either: the next catch-up then
  // reads the same lines again instead of passing over fights that were never stored.
  bool stored = plat::fs::writeAtomic(combatPath(in.dir), text, 0600).ok();
  text.clear();
  text.shrink_to_fit();
  if (stored) (void)plat::fs::writeAtomic(combatStatePath(in.dir), stateJSON(state), 0600);
  if (c.unreadable > 0)
    plat::logLine("combat log: %lld damage or heal lines could not be read",
                  static_cast<long long>(c.unreadable));
  if (hash == state.LastHash || store.Fights.empty()) return {};
  store.Made = in.now;
  auto sealed = sealCombat(in.vaultId, in.key, store, in.seal, in.limit);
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
  if (stored) (void)plat::fs::writeAtomic(combatStatePath(in.dir), stateJSON(state), 0600);
  plat::logLine("sent sealed fight summaries (%llu KB): %llu fights",
                static_cast<unsigned long long>(length / 1024),
                static_cast<unsigned long long>(store.Fights.size()));
  return {};
}

}  // namespace cm
