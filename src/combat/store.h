// The combat store "combat.json" and the read state "combat-state.json", their JSON forms,
// and the catch-up that brings them up to date from the game's combat logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "combat/fights.h"
#include "combat/logread.h"
#include "platform/result.h"

namespace cm {

struct combatStore {
  int64_t Format = 0;
  int64_t Made = 0;
  charMap Chars;
  std::vector<Fight> Fights;
  bool everFights = false;  // "fights" is null while the store never held a list
};

struct combatState {
  std::map<std::string, int64_t> Files;
  std::map<std::string, std::string> Zones;
  std::string LastHash;
  int64_t LastSent = 0;
  int64_t SentFights = 0;  // "sent_fights": how many fights the last upload held
  // "hold": after a damaged store, the fights the site holds; no upload goes with fewer.
  int64_t Hold = 0;
  // Per log: which file was read (missing in a state of an older version: the offset is
  // then trusted), and where a line too long to keep was left, still without its end.
  std::map<std::string, logId> Ids;
  std::map<std::string, int64_t> Examined;
};

// The largest "combat.json" read. The store has no cap of its own, but what of it can be
// sent is bounded: the sealed copy carries at most kCombatLimit (6 MiB) compressed, and the
// fights without their event rows compress about 8 to 1 (bench/gen_combatstore), so the
// part that must fit stays below 100 MiB; event rows, kept 30 days and left out of the
// copy first, come on top (about 40 MB for a month of 1,700 fights). A larger file is
// logged and counts as unreadable (an empty store).
inline constexpr size_t kMaxStoreBytes = size_t{512} << 20;
// What a store read from a text of n bytes may take in memory: kStoreMemoryFactor times n,
// and kStoreMemorySlack besides, so that small stores are never refused. A store the program
// wrote takes less than three times its text (a fight with no rows at all, about 200 bytes
// of text, takes some 500 bytes; its rows take less than their text), so only a store with
// records out of proportion to its size (a file of millions of empty fights) comes near the
// bound: such a store is refused as damaged, before it takes more.
inline constexpr size_t kStoreMemoryFactor = 8;
inline constexpr size_t kStoreMemorySlack = size_t{1} << 20;
// The largest "combat-state.json" (and other small state files) read: far above what
// the program writes.
inline constexpr size_t kMaxStateBytes = size_t{64} << 20;

// The two files in the program folder dir.
std::string combatPath(const std::string& dir);
std::string combatStatePath(const std::string& dir);

// JSON forms. Reading keeps what it could decode; text that is not JSON gives an error and
// leaves the record as it was.
// With dropEvents, the fights marked in it are written without their event rows; the first
// skipFights fights are left out.
std::string storeJSON(const combatStore& s, const std::vector<bool>* dropEvents = nullptr,
                      size_t skipFights = 0);
plat::Status readStore(std::string_view json, combatStore& out);
std::string stateJSON(const combatState& s);
plat::Status readState(std::string_view json, combatState& out);

// What loading "combat.json" found.
enum class storeFile { missing, read, damaged, unreadable };
struct storeLoad {
  storeFile kind = storeFile::missing;
  std::string why;         // damaged: the reason
  bool keptAside = false;  // damaged: moved out of the way, so a new store may be written
};
// Reads "combat.json" of dir into out. A file there that cannot be read as the store (it
// cannot be read, is too large, is not JSON, readStore refuses it, or it belongs to another
// user) is damaged: out is left empty, the file is kept aside as "combat.json.damaged-<n>"
// (one of another user: "combat.json.foreign-<n>") and that is logged. One that is there
// but whose read failed is unreadable: left in place, and out left empty.
storeLoad loadStore(const std::string& dir, combatStore& out);

struct catchUp {
  combatStore store;
  combatState state;
  int64_t unreadable = 0;
  bool damagedStore = false;  // the store was damaged: the logs were read again from start
  bool mustNotWrite = false;  // and it is still in place: writing would lose it
  // Set when combat.json or combat-state.json is there but could not be read: nothing of
  // this catch-up may then be saved over them.
  plat::Status readFailed;
};

// How far the reading of the logs got: the bytes to read in all (what the logs gained
// since they were last read) and the logs to read.
struct logProgress {
  int64_t bytesDone = 0, bytesTotal = 0;
  int logsDone = 0, logsTotal = 0;
};
using progressFn = std::function<void(const logProgress&)>;

// Reads the store and state of dir, reads what the logs gained since, gives zones to
// fights without one and prunes. allowed: the shared characters of the saved file at
// savedPath, player GUID to display name. now: seconds since 1970. Writes nothing.
// progress, when given, hears how far the reading got: before the first log, as each log
// is read (about once per MiB) and after the last.
catchUp updateCombat(const std::string& dir, const std::string& savedPath, charMap allowed,
                     int64_t now, const progressFn& progress = {});

// Gives a zone to each fight without one from the zone changes of the logs; gives how
// many got one. Zone changes of a log are remembered within the process by path, size and
// modification time, and only what a log gained is read again.
int64_t fixZones(combatStore& s, const std::vector<std::string>& logs);
// Bytes fixZones has read from logs in this process (tests).
int64_t fixZonesBytesRead();
void forgetZoneMemory();  // tests

// Drops fights of characters no longer allowed or older than 365 days, clears the event
// rows of those older than 30 days, and sorts by start.
void prune(combatStore& s, int64_t now);

}  // namespace cm
