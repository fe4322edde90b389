// Combat log line decoder: one line of the game's combat log in, one decoded event (or a
// rejection) out. Only the events the fight builder uses are decoded; every other line is
// rejected after one look at its event name.
//
// A decoded event holds views: into the line, into the caller's splitBuf (split.h; a quoted field
// with doubled quotes is unescaped there), or into static text. They stay valid until the
// line or the buffer changes; the fight builder copies what it keeps.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace cm {

// Names, spell names, zone names and the other texts of an event are kept to this many
// bytes (cut at a character's edge). The game's longest are well under 100 bytes (a
// character with its realm, a creature's or a spell's name); a longer one comes only from
// a damaged or crafted log, and cut, it can no longer make a store too large to read back.
inline constexpr size_t kMaxLogText = 1024;

class splitBuf;  // split.h

inline constexpr std::array<std::string_view, 8> damageEvents = {
    "SWING_DAMAGE",          "RANGE_DAMAGE",         "SPELL_DAMAGE",  "SPELL_PERIODIC_DAMAGE",
    "SPELL_BUILDING_DAMAGE", "ENVIRONMENTAL_DAMAGE", "DAMAGE_SHIELD", "DAMAGE_SPLIT"};
inline constexpr std::array<std::string_view, 5> missEvents = {
    "SWING_MISSED", "RANGE_MISSED", "SPELL_MISSED", "SPELL_PERIODIC_MISSED",
    "DAMAGE_SHIELD_MISSED"};
inline constexpr std::array<std::string_view, 2> healEvents = {"SPELL_HEAL", "SPELL_PERIODIC_HEAL"};
inline constexpr std::array<std::string_view, 9> otherEvents = {
    "ZONE_CHANGE",      "UNIT_DIED",          "PARTY_KILL",
    "SPELL_CAST_START", "SPELL_CAST_SUCCESS", "SPELL_CAST_FAILED",
    "SPELL_INTERRUPT",  "SPELL_SUMMON",       "SPELL_AURA_APPLIED"};
inline constexpr std::array<std::string_view, 10> missTypes = {
    "ABSORB", "BLOCK", "DEFLECT", "DODGE", "EVADE", "IMMUNE", "MISS", "PARRY", "REFLECT", "RESIST"};

// The spell id a melee swing is given (with the name "Melee"): the game's own for an
// auto-attack, since a swing's line names no spell.
inline constexpr int64_t kMeleeSpell = 6603;

// Kind codes of decoded events.
namespace kind {
inline constexpr uint8_t zone = 'z';
inline constexpr uint8_t died = 'x';
inline constexpr uint8_t partyKill = 'k';
inline constexpr uint8_t castStart = 's';
inline constexpr uint8_t castSuccess = 'c';
inline constexpr uint8_t summon = 'u';
inline constexpr uint8_t castFailed = 'f';
inline constexpr uint8_t interrupt = 'i';
inline constexpr uint8_t debuff = 'a';
inline constexpr uint8_t damage = 'd';
inline constexpr uint8_t heal = 'h';
inline constexpr uint8_t miss = 'm';
}  // namespace kind

// The largest amount of one damage or heal event (and its overkill or overhealing) that is
// read: ten thousand times the largest hits the game writes (a few billion). A line with a
// larger or negative amount is unreadable, so that sums of amounts stay far from the 64-bit
// range.
inline constexpr int64_t kMaxAmount = 1000000000000000;  // 1e15
// The range of event times read, in seconds since 1970-01-01 UTC: from 1970 to the start of
// 2100. A stamp outside it makes its line unreadable, so that fight times, their ids (start
// in milliseconds) and row times stay far inside 64 bits.
inline constexpr double kLatestStamp = 4102444800.0;  // 2100-01-01 00:00 UTC
inline bool saneStamp(double t) { return t >= 0 && t < kLatestStamp; }
inline bool saneAmount(int64_t v) {  // 0 to kMaxAmount, in one comparison
  return static_cast<uint64_t>(v) <= static_cast<uint64_t>(kMaxAmount);
}

// A decoded combat event (text members are views, see above).
struct cev {
  double t = 0;
  std::string_view ev;
  std::string_view src;
  std::string_view dst;
  std::string_view srcName;
  std::string_view dstName;
  int64_t srcF = 0;
  int64_t dstF = 0;
  int64_t sid = 0;
  std::string_view spell;
  uint8_t kind = 0;
  int64_t amount = 0;
  int64_t over = 0;
  bool crit = false;
  std::string_view extra;
  std::string_view info;
  int64_t hp = 0;
  int64_t maxhp = 0;
};

struct decoded {
  cev ev;
  bool ok = false;
  bool unreadable = false;
};

// Decodes one log line (a trailing line feed and carriage returns may be attached).
decoded decode(std::string_view line, splitBuf& buf);
// The same for a caller that needs little of most damage and heal events: for those,
// wants(event, ctx) is asked once the time, kind, units, names and flags are filled. When it
// says no, the event is given with only these (spell, amounts and the advanced fields left
// as they start), which spares reading the rest; whether the line is unreadable is decided
// as always.
using wantsRest = bool (*)(const cev& e, const void* ctx);
decoded decode(std::string_view line, splitBuf& buf, wantsRest wants, const void* ctx);
// A line split for decoding: its time stamp, record and event name.
struct eventLine {
  std::string_view stamp, rec, name;
  int id = 0;
};
// The first look at a line: false for one that decode passes over at once, giving neither
// ok nor unreadable (no time stamp and record, or an event that is not decoded); else the
// line split for the decode below, which then gives what decode(line, ...) gives.
bool peek(std::string_view line, eventLine& out);
// The same look for a line of which only the first 64 bytes need be known: 1 when those
// hold no line feed or carriage return, and the stamp and a decoded event name (out is
// then what peek gives but for out.rec, which ends with the 64 bytes); 0 when they hold
// no line end and the stamp and a name that is not decoded (peek gives false); -1 when
// peek must see the whole line.
int peekHead(const char* line, eventLine& out);
decoded decode(const eventLine& line, splitBuf& buf, wantsRest wants, const void* ctx);
// The same into out, whose earlier contents are all replaced.
void decode(const eventLine& line, splitBuf& buf, wantsRest wants, const void* ctx, decoded& out);
// The same with a buffer of this thread: the views stay valid until its next decode.
decoded decode(std::string_view line);

// Time stamp "M/D/YYYY H:MM:SS.fff" (local time) to seconds since 1970 UTC. What follows
// the third digit after the point is a zone offset ("9", "-4", "10", "+5:30"), accepted and
// passed over.
bool parseTime(std::string_view stamp, double& out);
// Unit flags: an optional leading "0x" and a hexadecimal number, clamped to 64 signed
// bits; 0 when it does not parse.
int64_t flags(std::string_view s);
// A decimal number in the 64-bit signed range, else 0.
int64_t num(std::string_view s);

struct layoutResult {
  int block = 0;  // size of the advanced block: 19, 17 or 0
  int base = 0;   // 1 when a base-amount field follows the amount
  bool ok = false;
};
// Chooses the layout of a damage (suffixLen 10) or heal (suffixLen 4) tail of n fields
// with `prefix` fields before the advanced block.
layoutResult layout(size_t n, size_t prefix, size_t suffixLen);

// Whether the event name is one of the decoded events.
bool decodedEvent(std::string_view name);

}  // namespace cm
