// Small hand-made combat log lines for the tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text.h"

namespace cm::fx {

// Builds complete combat log lines as text, so a test can join them with + into a log with known
// contents. Each event builder joins a stamp, two spaces, the event's fields and a line feed; all
// but the zone change take their unit fields from one helper, which looks up name and flags from
// the GUID. Nothing is stored between calls, so lines appear in the order a test joins them,
// whatever their times.
inline const char* ME = "Player-1-0001";
inline const char* ME2 = "Player-1-0009";  // a second character of the same player
inline const char* PET = "Pet-0-1-2-3-165189-0001";
inline const char* P2 = "Player-1-0002";
inline const char* P3 = "Player-1-0003";
inline const char* NPC_A = "Creature-0-1-2-3-4242-00A";
inline const char* NPC_B = "Creature-0-1-2-3-4343-00B";
inline const char* NPC_C = "Creature-0-1-2-3-4444-00C";
inline const char* NONE = "0000000000000000";

// The two own characters are matched before the "Player-" prefix, which would otherwise give them
// the flags of other players.
inline const char* flagsOf(const std::string& g) {
  if (g == ME || g == ME2) return "0x511";
  if (g == PET) return "0x1111";
  if (g.rfind("Player-", 0) == 0) return "0x514";
  if (g == NONE) return "0x80000000";
  return "0xa48";
}

inline std::string nameOf(const std::string& g) {
  if (g == ME) return "\"Ann-Realm\"";
  if (g == ME2) return "\"Bea-Realm\"";
  if (g == PET) return "\"Wolf\"";
  if (g == P2) return "\"Cid-Realm\"";
  if (g == P3) return "\"Dot-Realm\"";
  if (g == NONE) return "nil";
  // Creature names hold a comma inside the quotes, so NPC_A gives "Ogre, A" and a split that
  // ignores quotes would miscount fields. The GUID must not be empty: size() - 1 would wrap and
  // substr would throw.
  return "\"Ogre, " + g.substr(g.size() - 1) + "\"";
}

// Stamp at ms milliseconds after 9/15/2025 21:00:00 local time; zoneOffset adds "-4".
inline std::string stamp(int64_t ms, bool zoneOffset = false) {
  int64_t s = ms / 1000;
  // 3200 ms gives 21:00:03.200. The hour does not wrap and the date is fixed, so ms must be from 0
  // to below three hours.
  return plat::format("9/15/2025 %d:%02d:%02d.%03d%s", static_cast<int>(21 + s / 3600),
                      static_cast<int>(s / 60 % 60), static_cast<int>(s % 60),
                      static_cast<int>(ms % 1000), zoneOffset ? "-4" : "");
}
inline constexpr double kT0 = 1757962800.0;  // 9/15/2025 21:00:00 in Berlin

// Gives nine fields with no stamp and no comma at the end; callers add both.
inline std::string base(const std::string& ev, const std::string& src, const std::string& dst) {
  return ev + "," + src + "," + nameOf(src) + "," + flagsOf(src) + ",0x0," + dst + "," +
         nameOf(dst) + "," + flagsOf(dst) + ",0x0";
}

// An advanced block of 19 fields describing unit `info`.
inline std::string block(const std::string& info, int64_t hp, int64_t maxhp) {
  return plat::format("%s,0000000000000000,%lld,%lld,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", info.c_str(),
                      static_cast<long long>(hp), static_cast<long long>(maxhp));
}

inline std::string dmg(int64_t ms, const std::string& src, const std::string& dst, int64_t amount,
                       int64_t sid = 133, const std::string& spell = "Fireball", bool crit = false,
                       const std::string& info = "", int64_t hp = 0, int64_t maxhp = 0) {
  std::string tail = plat::format("%lld,\"%s\",0x4", static_cast<long long>(sid), spell.c_str());
  // With an advanced block the amount is written twice, giving 11 fields after the block.
  std::string suffix =
      plat::format("%lld,%lld,-1,4,0,0,0,%s,nil,nil,nil", static_cast<long long>(amount),
                   static_cast<long long>(amount), crit ? "1" : "nil");
  std::string blk = info.empty() ? std::string() : block(info, hp, maxhp) + ",";
  // Without a block the amount stands once, so the line has 22 fields instead of 42, and hp and
  // maxhp are ignored.
  if (info.empty())
    suffix = plat::format("%lld,-1,4,0,0,0,%s,nil,nil,nil", static_cast<long long>(amount),
                          crit ? "1" : "nil");
  return stamp(ms) + "  " + base("SPELL_DAMAGE", src, dst) + "," + tail + "," + blk + suffix + "\n";
}

inline std::string swing(int64_t ms, const std::string& src, const std::string& dst,
                         int64_t amount) {
  // The block describes the attacker, at a fixed 100 of 100 health, and no spell fields come
  // before it.
  return stamp(ms) + "  " + base("SWING_DAMAGE", src, dst) + "," + block(src, 100, 100) + "," +
         plat::format("%lld,%lld,-1,1,0,0,0,nil,nil,nil,nil", static_cast<long long>(amount),
                      static_cast<long long>(amount)) +
         "\n";
}

inline std::string env(int64_t ms, const std::string& dst, const std::string& type,
                       int64_t amount) {
  // The type goes in unquoted, and the amount is written twice although there is no block.
  return stamp(ms) + "  " + base("ENVIRONMENTAL_DAMAGE", NONE, dst) + "," + type + "," +
         plat::format("%lld,%lld,-1,1,0,0,0,nil,nil,nil,nil", static_cast<long long>(amount),
                      static_cast<long long>(amount)) +
         "\n";
}

inline std::string heal(int64_t ms, const std::string& src, const std::string& dst, int64_t amount,
                        int64_t over, const std::string& info = "", int64_t hp = 0,
                        int64_t maxhp = 0) {
  std::string blk = info.empty() ? std::string() : block(info, hp, maxhp) + ",";
  // An amount of 500 with 20 over ends in "500,500,20,0,nil", with or without a block.
  return stamp(ms) + "  " + base("SPELL_HEAL", src, dst) + ",2061,\"Flash Heal\",0x2," + blk +
         plat::format("%lld,%lld,%lld,0,nil", static_cast<long long>(amount),
                      static_cast<long long>(amount), static_cast<long long>(over)) +
         "\n";
}

inline std::string miss(int64_t ms, const std::string& src, const std::string& dst) {
  return stamp(ms) + "  " + base("SPELL_MISSED", src, dst) + ",133,\"Fireball\",0x4,DODGE,nil\n";
}

inline std::string cast(int64_t ms, const char* ev, const std::string& src,
                        const std::string& spell = "Smash") {
  return stamp(ms) + "  " + base(ev, src, NONE) + ",77,\"" + spell + "\",0x1\n";
}

inline std::string interrupt(int64_t ms, const std::string& src, const std::string& dst) {
  // Two spells of three fields each: the one that interrupts, then the one it stopped.
  return stamp(ms) + "  " + base("SPELL_INTERRUPT", src, dst) +
         ",1766,\"Kick\",0x1,686,\"Shadow Bolt\",0x20\n";
}

inline std::string died(int64_t ms, const std::string& dst) {
  return stamp(ms) + "  " + base("UNIT_DIED", NONE, dst) + ",0\n";
}

inline std::string zone(int64_t ms, const std::string& name) {
  // A zone change has no source or target, so base() is not used; the id stays the same whatever
  // the name.
  return stamp(ms) + "  ZONE_CHANGE,2552,\"" + name + "\",0\n";
}

}  // namespace cm::fx
