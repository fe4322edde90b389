// Creature totals for the Bestiary: the event rows of stored fights turned into counts per
// kind of creature (how fights against it went, which abilities it used). Pure computation:
// no files, no state, nothing about the player in the result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "combat/fights.h"

namespace plat::json {
class Writer;
}

namespace cm {

struct ability {
  int64_t Spell = 0;
  std::string Name;
  int64_t Casts = 0;
  int64_t Hits = 0;
  int64_t Misses = 0;
  int64_t Damage = 0;
  int64_t MaxHit = 0;
  int64_t Interrupted = 0;
  int64_t KillingBlow = 0;
  int64_t InterruptsP = 0;
  std::map<std::string, int64_t> Stopped;
};

struct creatureCount {
  int64_t NPC = 0;
  std::string Name;
  std::map<std::string, int64_t> Zones;
  int64_t Fights = 0;
  int64_t Kills = 0;
  int64_t Deaths = 0;
  int64_t Won = 0;
  int64_t Died = 0;
  int64_t WonInterrupted = 0;
  int64_t DiedInterrupted = 0;
  int64_t WonLowStart = 0;
  int64_t DiedLowStart = 0;
  std::vector<ability> Abilities;
  // Ability key "%d|%s" (spell id, name) to its position in Abilities. Not written out.
  std::unordered_map<std::string, size_t> abilityBy;
  // Name to the position of the first ability with that name (interrupt lookup).
  std::unordered_map<std::string, size_t> firstByName;
};

// The most abilities written per creature.
inline constexpr size_t kMaxAbilities = 80;

// One cell of an event row in its general JSON form.
struct evCell {
  enum class Kind : uint8_t { Other, Int, Float, Text };
  Kind kind = Kind::Other;
  int64_t i = 0;
  double f = 0;
  std::string_view s;
};

// The first twelve cells of an event row and how many values the row holds in all. Texts
// point into the row they were read from or into `own`; the view lives as long as both.
struct evCells {
  size_t n = 0;
  std::array<evCell, 12> c;
  char kind1 = 0;  // the kind letter of a row in its usual shape
  std::array<std::string, 12> own;
};

// Cells of a row in its usual shape.
void cellsOf(const evRow& row, evCells& out);
// Cells of a row kept as JSON text; anything but an array gives a row of no values.
void cellsOf(std::string_view json, evCells& out);

// A column as a whole number: integers unchanged, floating-point numbers cut toward zero
// (held within the 64-bit range), anything else -1.
int64_t evInt(const evCells& row, size_t col);
// A column as text: texts unchanged, anything else the empty text.
std::string_view evStr(const evCells& row, size_t col);

// Counts per kind of creature over the fights, sorted by NPC; fights without event rows and
// rows with fewer than 12 values are passed over.
std::vector<creatureCount> creatureTotals(const std::vector<const Fight*>& fights);
std::vector<creatureCount> creatureTotals(const std::vector<Fight>& fights);

void writeCreatureCount(plat::json::Writer& w, const creatureCount& c);

}  // namespace cm
