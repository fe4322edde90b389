// Writes a combat store ("combat.json") of about the given size: one character's fights
// over a year, the recent ones with their event rows. Deterministic for a given seed.
//   gen_combatstore OUT SIZE_MB [SEED]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "combat/store.h"
#include "platform/fs.h"

namespace {

// Fills one cm::combatStore in memory, turns it into text with cm::storeJSON and writes that to
// OUT. The number of fights is worked out from the requested size before the first one is built,
// so the real size is known, and printed, at the end. A single rng feeds the loop, and adding or
// reordering a draw therefore changes the fights that follow.
struct rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  int64_t range(int64_t lo, int64_t hi) {
    // Both ends are included: range(0, 4) takes next() % 5. hi must not be below lo, as hi = lo -
    // 1 would divide by zero.
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
};

const char* kSpells[] = {"Fireball",       "Pyroblast",    "Fire Blast", "Scorch",       "Ignite",
                         "Phoenix Flames", "Rolling Acid", "Acid Bolt",  "Binding Webs", "Melee"};
const char* kFoes[] = {"Sureki Webmage", "Ascended Voidspeaker", "Sikran, Captain of the Sureki",
                       "Queen Ansurek", "Nerubian Lord"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_combatstore OUT SIZE_MB [SEED]\n");
    return 2;
  }
  size_t target = static_cast<size_t>(std::strtoull(argv[2], nullptr, 10)) * 1000000;
  rng r{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1};
  const std::string me = "Player-1084-0A000001";
  cm::combatStore s;
  s.Format = 1;
  s.everFights = true;
  s.Chars = {{me, "Ann-Argent Dawn"}};
  const double now = 1767222000;  // 2026-01-01
  // Fights spread evenly over the year, so that the last 30 days (with rows) hold about
  // three fifths of the bytes.
  const size_t count = target / 2500 + 1;
  // For SIZE_MB 10, count is 10000000 / 2500 + 1 = 4001 and step about 7774 seconds. The + 1 keeps
  // count above zero here.
  const double step = 360 * 86400.0 / static_cast<double>(count);
  double t = now - 360 * 86400.0;
  for (size_t n = 0; n < count; ++n) {
    cm::Fight f;
    f.Char = me;
    f.Start = t + static_cast<double>(r.range(0, 999)) / 1000;
    t += step;
    f.End = f.Start + static_cast<double>(r.range(20, 300));
    f.ID = me + "-" + std::to_string(static_cast<long long>(f.Start * 1000));
    f.Zone = "Nerub-ar Palace";
    // The order matters, since totals and rows name actors by position: 0 is me, 1 the pet, 2 to 1
    // + foes the enemies and 2 + foes the other player.
    f.Actors.push_back({"me", "", 0});
    f.Actors.push_back({"pet", "Wolf", 0});
    int foes = static_cast<int>(r.range(1, 4));
    for (int i = 0; i < foes; ++i)
      f.Actors.push_back({"npc", kFoes[r.range(0, 4)], 215000 + r.range(0, 200)});
    f.Actors.push_back({"player", "Player 1", 0});
    for (int i = 0; i < 6; ++i) {
      cm::agg g;
      g.a = r.range(0, 1);
      g.sid = 133 + i;
      g.spell = kSpells[i];
      g.hits = r.range(1, 90);
      g.total = g.hits * r.range(1000, 90000);
      // total is a multiple of hits, so this division leaves no remainder.
      g.big = g.total / g.hits * 2;
      f.Out.add(g);
      // Out and In share the figures; the second add changes just the actor, to one of the foes.
      g.a = r.range(2, 2 + foes - 1);
      f.In.add(g);
    }
    f.Done = 123456789;
    f.Taken = 2345678;
    f.LowHP = 12345;
    f.MaxHP = 850000;
    // Event rows only within the last 30 days, as the store keeps them.
    if (f.Start > now - 30 * 86400.0) {
      int rows = static_cast<int>(r.range(200, 700));
      for (int i = 0; i < rows; ++i) {
        cm::evRow e;
        e.ms = i * 137 + r.range(0, 100);
        // Four of the nine letters are d, so about 4 in 9 rows get that kind.
        e.kind = "ddddhmsxc"[r.range(0, 8)];
        e.src = r.range(-1, 2 + foes);
        e.dst = r.range(0, 2 + foes);
        e.sid = 133 + r.range(0, 9);
        e.hasSpell = true;
        e.spell = kSpells[r.range(0, 9)];
        e.amount = e.kind == 'd' || e.kind == 'h' ? r.range(100, 900000) : 0;
        e.crit = r.range(0, 3) == 0;
        e.hasExtra = e.kind == 'm';
        e.extra = "DODGE";
        // Hit points are given where the target is actor 0; other rows carry -1 in both fields.
        bool hp = e.dst == 0;
        e.hp = hp ? r.range(1, 850000) : -1;
        e.maxhp = hp ? 850000 : -1;
        f.Ev.add(e);
      }
    }
    s.Fights.push_back(std::move(f));
  }
  std::sort(s.Fights.begin(), s.Fights.end(),
            [](const cm::Fight& a, const cm::Fight& b) { return a.Start < b.Start; });
  std::string text = cm::storeJSON(s);
  if (!plat::fs::writeFile(argv[1], text)) return 1;
  std::printf("%zu bytes, %zu fights\n", text.size(), s.Fights.size());
  return 0;
}
