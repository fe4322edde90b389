// The catch-up: the store and state brought up to date from the game's combat logs.

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "combat/logread.h"
#include "combat/paths.h"
#include "combat/store.h"
#include "platform/fs.h"
#include "platform/logline.h"
#include "platform/text.h"

namespace cm {

namespace {

// Hash and equality of fights by id, the fights named by their place in a list; a bare id
// is looked up among them as it stands.
struct idAtPlace {
  using is_transparent = void;
  const std::vector<Fight>* fights;
  std::string_view id(size_t i) const { return (*fights)[i].ID; }
  static std::string_view id(std::string_view s) { return s; }
  template <typename K>
  size_t operator()(const K& k) const {
    return std::hash<std::string_view>{}(id(k));
  }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return id(a) == id(b);
  }
};

}  // namespace

namespace {

// The logs the catch-up will read and the bytes they gained, for the progress report.
logProgress toRead(const std::vector<std::string>& logs, const combatState& rs, int64_t now) {
  logProgress p;
  for (const std::string& path : logs) {
    auto info = plat::fs::stat(path);
    if (!info) continue;
    auto have = rs.Files.find(path);
    if (have == rs.Files.end() && info->mtime.sec < now - 2592000) continue;
    if (have != rs.Files.end() && have->second == info->size) continue;
    int64_t from = have == rs.Files.end() || have->second > info->size ? 0 : have->second;
    p.bytesTotal += info->size - from;
    ++p.logsTotal;
  }
  return p;
}

// readLogFrom, telling progress how far it got: the bytes of this log read so far added to
// those of the logs before it (capped: a log may grow while it is read), then one log more.
logRead readCounted(const std::string& path, int64_t from, const std::string& zone,
                    const charMap& chars, int64_t now, int64_t size, const progressFn& progress,
                    logProgress& shown, const logMark& mark, lineReader& lr) {
  if (!progress) return readLogFrom(path, from, zone, chars, now, mark, lr);
  const int64_t before = shown.bytesDone, start = from >= 0 && from <= size ? from : 0;
  auto upTo = [&](int64_t offset) {
    shown.bytesDone = std::min(shown.bytesTotal, before + std::max<int64_t>(0, offset - start));
  };
  logRead r = readLogFrom(path, from, zone, chars, now, mark, lr, [&](int64_t offset) {
    upTo(offset);
    progress(shown);
  });
  upTo(size);
  shown.logsDone = std::min(shown.logsTotal, shown.logsDone + 1);
  progress(shown);
  return r;
}

}  // namespace

catchUp updateCombat(const std::string& dir, const std::string& savedPath, charMap allowed,
                     int64_t now, const progressFn& progress) {
  catchUp c;
  combatStore& st = c.store;
  combatState& rs = c.state;
  const storeLoad loaded = loadStore(dir, st);
  // A file that is there but could not be read (a failing disk, a file another program
  // holds) is not taken as empty: nothing of this catch-up may be saved over it.
  if (loaded.kind == storeFile::unreadable) c.readFailed = plat::Err{loaded.why};
  plat::fs::Refusal why;
  if (auto text = plat::fs::readKept(combatStatePath(dir), kMaxStateBytes, &why); text) {
    // What could be read is kept. A log the state no longer names is taken as new (read
    // from its start when recent), and a fight already held is not taken twice.
    if (plat::Status read = readState(*text, rs); !read)
      plat::logLine(
          "combat-state.json cannot be read whole (%s): the combat logs it does not name are "
          "taken as new",
          plat::visible(read.error()).c_str());
  } else if (!why.missing && !why) {
    c.readFailed = text.err();
  }
  if (loaded.kind == storeFile::damaged) {
    // The offsets lie past fights the store no longer holds: every log is read again from
    // its start (ids already held are not doubled), and the site keeps the fights it holds
    // until an upload has as many.
    c.damagedStore = true;
    c.mustNotWrite = !loaded.keptAside;
    rs.Files.clear();
    rs.Hold = std::max(rs.Hold, rs.SentFights);
  }
  st.Format = 1;
  st.Chars = std::move(allowed);

  std::vector<std::string> logs;
  std::string ldir = logsDir(savedPath);
  if (auto names = plat::fs::list(ldir); names) {
    for (const std::string& n : *names) {
      if (n.size() >= 16 && n.compare(0, 12, "WoWCombatLog") == 0 &&
          n.compare(n.size() - 4, 4, ".txt") == 0)
        logs.push_back(plat::fs::join(ldir, n));
    }
  }
  std::sort(logs.begin(), logs.end());

  // The fights already held, kept as their places in st.Fights and looked up by id: views
  // of the ids would not last, as the fights (short ids within them) move when the list
  // grows, and a fight moved into the list leaves an empty string behind.
  const idAtPlace by{&st.Fights};
  std::unordered_set<size_t, idAtPlace, idAtPlace> known(st.Fights.size() * 2, by, by);
  for (size_t i = 0; i < st.Fights.size(); ++i) known.insert(i);

  logProgress shown;
  if (progress) {
    shown = toRead(logs, rs, now);
    progress(shown);
  }
  // A clock well past every file the program reads (a clock set a year ahead) must not
  // age what is stored: then nothing is pruned and no log is passed over as old.
  std::vector<std::pair<const std::string*, plat::fs::Info>> found;
  found.reserve(logs.size());
  int64_t newest = 0;
  if (auto saved = plat::fs::stat(savedPath); saved) newest = saved->mtime.sec;
  for (const std::string& path : logs) {
    auto info = plat::fs::stat(path);
    if (!info) continue;
    newest = std::max(newest, info->mtime.sec);
    found.emplace_back(&path, *info);
  }
  const bool clockAhead = newest > 0 && now - newest > 86400;
  if (clockAhead)
    plat::logLine(
        "the clock is %lld days past the newest game file: no fight pruned and no log passed "
        "over as old this time",
        static_cast<long long>((now - newest) / 86400));

  lineReader lr;  // one buffer for every log
  for (const auto& [at, info] : found) {
    const std::string& path = *at;
    auto have = rs.Files.find(path);
    if (have == rs.Files.end() && !clockAhead && info.mtime.sec < now - 2592000) {
      rs.Files[path] = info.size;
      continue;
    }
    auto id = rs.Ids.find(path);
    auto ex = rs.Examined.find(path);
    const int64_t seen = ex == rs.Examined.end() ? 0 : ex->second;
    // Unchanged: the same size (or the same end of a long line), and the file as read
    // before, when that is known.
    if (have != rs.Files.end() && (have->second == info.size || seen == info.size) &&
        have->second >= 0 && id != rs.Ids.end() && id->second.mod == plat::fs::nsOf(info.mtime))
      continue;
    int64_t from = have == rs.Files.end() ? 0 : have->second;
    auto z = rs.Zones.find(path);
    std::string zone = z == rs.Zones.end() ? std::string() : z->second;
    logMark mark;
    mark.id = id == rs.Ids.end() ? nullptr : &id->second;
    mark.examined = seen;
    logRead r = readCounted(path, from, zone, st.Chars, now, info.size, progress, shown, mark, lr);
    if (!r.error.ok()) {
      plat::logLine("combat log %s not read: %s", plat::visible(plat::fs::baseName(path)).c_str(),
                    plat::visible(r.error.error()).c_str());
      continue;
    }
    if (r.cut > 0)
      plat::logLine("combat log %s: %lld names longer than %llu bytes cut",
                    plat::visible(plat::fs::baseName(path)).c_str(), static_cast<long long>(r.cut),
                    static_cast<unsigned long long>(kMaxLogText));
    rs.Files[path] = r.offset;
    rs.Zones[path] = r.zone;
    rs.Ids[path] = std::move(r.id);
    if (r.examined > r.offset)
      rs.Examined[path] = r.examined;
    else
      rs.Examined.erase(path);
    c.unreadable += r.unreadable;
    for (Fight& f : r.fights) {
      if (known.find(std::string_view(f.ID)) != known.end()) continue;
      st.Fights.push_back(std::move(f));
      known.insert(st.Fights.size() - 1);
      st.everFights = true;
    }
  }
  for (auto it = rs.Files.begin(); it != rs.Files.end();) {
    // Only a log that is gone is forgotten; one whose look-up failed keeps its place.
    bool gone = false;
    if (!plat::fs::stat(it->first, &gone) && gone) {
      rs.Zones.erase(it->first);
      rs.Ids.erase(it->first);
      rs.Examined.erase(it->first);
      it = rs.Files.erase(it);
    } else {
      ++it;
    }
  }
  for (auto* m : {&rs.Ids}) {
    for (auto it = m->begin(); it != m->end();)
      it = rs.Files.count(it->first) ? std::next(it) : m->erase(it);
  }
  for (auto it = rs.Examined.begin(); it != rs.Examined.end();)
    it = rs.Files.count(it->first) ? std::next(it) : rs.Examined.erase(it);
  fixZones(st, logs);
  if (clockAhead)
    prune(st, std::numeric_limits<int64_t>::min() / 2);  // the characters only
  else
    prune(st, now);
  return c;
}

}  // namespace cm
