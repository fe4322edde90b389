// Creature totals over generated fights: rows per second for rows in their usual shape and
// for rows kept in their general JSON form.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "combat/fights.h"
#include "creatures/totals.h"

namespace {

// Deterministic fights: the player, a pet, 30 kinds of creature, two other players, and a
// pool of spell names that repeat as they do in a real log.
std::vector<cm::Fight> makeFights(int fights, int rows, bool general) {
  // The standard fixes this engine's sequence, and the code takes remainders instead of using
  // library distributions, so each run gets the same fights. An added draw changes all values
  // after it.
  std::mt19937_64 rng(7);
  std::vector<std::string> spells;
  for (int i = 0; i < 300; ++i) spells.push_back("Spell number " + std::to_string(i));
  // Picked by index, so 'd' makes up about 3 rows in 8 and each other kind 1 in 8.
  const char kinds[] = {'d', 'd', 'd', 'm', 's', 'i', 'h', 'x'};
  std::vector<cm::Fight> out(static_cast<size_t>(fights));
  for (cm::Fight& f : out) {
    f.Zone = "Zone " + std::to_string(rng() % 40);
    f.Died = rng() % 5 == 0;
    // Rows name actors by their index here: 0 is the player, 1 the pet, 2 to 31 the creatures, 32
    // and 33 the other players.
    f.Actors.push_back({"me", "", 0});
    f.Actors.push_back({"pet", "Pet", 0});
    for (int c = 0; c < 30; ++c)
      f.Actors.push_back({"npc", "Creature " + std::to_string(c), 1000 + c});
    f.Actors.push_back({"player", "Player 1", 0});
    f.Actors.push_back({"player", "Player 2", 0});
    const auto nActors = static_cast<int64_t>(f.Actors.size());
    for (int r = 0; r < rows; ++r) {
      cm::evRow e;
      e.ms = r * 37;
      e.kind = kinds[rng() % sizeof kinds];
      e.src = static_cast<int64_t>(rng() % static_cast<uint64_t>(nActors));
      // Half the rows aim at the player outright, the rest at any of the 34 actors.
      e.dst = rng() % 2 ? 0 : static_cast<int64_t>(rng() % static_cast<uint64_t>(nActors));
      size_t sp = rng() % spells.size();
      // The id follows from the name's index, so an id goes with one name in all fights.
      e.sid = static_cast<int64_t>(sp) + 100;
      e.hasSpell = true;
      e.spell = spells[sp];
      e.amount = static_cast<int64_t>(rng() % 5000);
      e.hasExtra = e.kind == 'i';
      e.extra = spells[(sp + 1) % spells.size()];
      e.hp = r < 5 ? -1 : 50000;
      e.maxhp = r < 5 ? -1 : 60000;
      if (!general) {
        f.Ev.add(e);
        continue;
      }
      // The same row as JSON with floats where integers belong.
      std::string j = "[" + std::to_string(e.ms) + ".5,\"" + std::string(1, e.kind) + "\"," +
                      std::to_string(e.src) + ".0," + std::to_string(e.dst) + "," +
                      std::to_string(e.sid) + ",\"" + std::string(e.spell) + "\"," +
                      std::to_string(e.amount) + ",0,0," +
                      (e.hasExtra ? "\"" + std::string(e.extra) + "\"" : std::string("-1")) + "," +
                      std::to_string(e.hp) + "," + std::to_string(e.maxhp) + "]";
      f.Ev.addRaw(j);
    }
    f.Ev.seal();
  }
  return out;
}

void totals(benchmark::State& state, bool general) {
  const int fights = 200, rows = static_cast<int>(state.range(0));
  // Built before the loop, so only the totals are timed.
  std::vector<cm::Fight> input = makeFights(fights, rows, general);
  size_t counted = 0;
  for (auto _ : state) {
    auto counts = cm::creatureTotals(input);
    counted = counts.size();
    benchmark::DoNotOptimize(counts);
  }
  state.counters["creatures"] = static_cast<double>(counted);
  // The figure given is for one iteration, and the library multiplies it by their number: 200
  // fights of 1000 rows in 10 ms show as 20 million rows/s.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(fights) * rows,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TotalsUsualRows(benchmark::State& state) { totals(state, false); }
void BM_TotalsGeneralRows(benchmark::State& state) { totals(state, true); }

BENCHMARK(BM_TotalsUsualRows)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TotalsGeneralRows)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
