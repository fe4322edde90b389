#include "combat/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "combat/paths.h"
#include "combat/upload.h"
#include "inflate.h"
#include "logfixture.h"
#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/fs.h"
#include "platform/gzip.h"
#include "platform/json.h"
#include "platform/logline.h"
#include "savedchars.h"
#include "savedvars/shared.h"
#include "tempdir.h"

namespace cm {
namespace {

using namespace fx;

constexpr int64_t kDay = 86400;
const int64_t kNow = static_cast<int64_t>(kT0) + 10 * kDay;  // ten days after the fights

using fxsaved::savedFile;

TEST(Store, LogsDir) {
  std::string sep(1, plat::fs::kSep);
  std::string saved = sep + "g" + sep + "_retail_" + sep + "WTF" + sep + "Account" + sep + "ACC" +
                      sep + "SavedVariables" + sep + "Cindermoth.lua";
  EXPECT_EQ(logsDir(saved), sep + "g" + sep + "_retail_" + sep + "Logs");
}

TEST(Store, JsonForms) {
  combatStore s;
  s.Format = 1;
  EXPECT_EQ(storeJSON(s), "{\"format\":1,\"made\":0,\"chars\":{},\"fights\":null}");
  s.everFights = true;
  s.Chars = {{"Player-2", "B<"}, {"Player-1", "A"}};
  EXPECT_EQ(storeJSON(s),
            "{\"format\":1,\"made\":0,\"chars\":{\"Player-1\":\"A\",\"Player-2\":\"B\\u003c\"},"
            "\"fights\":[]}");
  combatState st;
  EXPECT_EQ(stateJSON(st), "{\"files\":{}}");
  st.Files = {{"b", 2}, {"a", 1}};
  st.Zones = {{"a", ""}};
  st.LastHash = "ab";
  st.LastSent = 5;
  EXPECT_EQ(
      stateJSON(st),
      "{\"files\":{\"a\":1,\"b\":2},\"zones\":{\"a\":\"\"},\"last_hash\":\"ab\",\"last_sent\":5}");
  combatState back;
  ASSERT_TRUE(readState(stateJSON(st), back));
  EXPECT_EQ(stateJSON(back), stateJSON(st));
  // Keys match without regard to case; unknown members are passed over.
  combatState other;
  ASSERT_TRUE(readState("{\"FILES\":{\"x\":3},\"Last_Hash\":\"h\",\"extra\":[1,{}]}", other));
  EXPECT_EQ(other.Files.at("x"), 3);
  EXPECT_EQ(other.LastHash, "h");
  EXPECT_FALSE(readState("{\"files\":", other));

  // Names that are not UTF-8 keep their bytes (hexadecimal after "hex:", as does a name
  // that begins so); the logs' identities and the ends of long lines come back too.
  combatState named;
  const std::string odd = "/L/WoWCombatLog-\xff.txt", hexLike = "hex:41";
  named.Files = {{odd, 7}, {hexLike, 8}, {"/L/a", 9}};
  named.Zones = {{odd, "Z"}};
  named.Ids[odd] = logId{0xfd00, 0x2a, -123, 4, 0xff};
  named.Examined["/L/a"] = 99;
  const std::string text = stateJSON(named);
  EXPECT_EQ(text.find("\\ufffd"), std::string::npos) << text;
  EXPECT_NE(text.find("\"hex:2f4c2f576f57436f6d6261744c6f672dff2e747874\":7"), std::string::npos)
      << text;
  combatState named2;
  ASSERT_TRUE(readState(text, named2));
  EXPECT_EQ(named2.Files, named.Files);
  EXPECT_EQ(named2.Zones, named.Zones);
  ASSERT_EQ(named2.Ids.count(odd), 1u);
  EXPECT_EQ(named2.Ids[odd].volume, 0xfd00u);
  EXPECT_EQ(named2.Ids[odd].index, 0x2au);
  EXPECT_EQ(named2.Ids[odd].mod, -123);
  EXPECT_EQ(named2.Ids[odd].head, 4);
  EXPECT_EQ(named2.Ids[odd].sum, 0xffu);
  // An identity of another form is passed over: the offset is then trusted.
  combatState odd2;
  ASSERT_TRUE(readState("{\"files\":{\"/a\":1},\"ids\":{\"/a\":\"1:2:x:4:5\",\"/b\":7}}", odd2));
  EXPECT_TRUE(odd2.Ids.empty());
  EXPECT_EQ(named2.Examined, named.Examined);
  EXPECT_EQ(stateJSON(named2), text);
}

TEST(Store, RowsReadBackAsWritten) {
  // Usual rows in their packed form, and rows of other shapes kept as they were.
  std::string fight =
      "{\"id\":\"Player-1-0001-5\",\"char\":\"Player-1-0001\",\"start\":0.005,\"end\":1.5,"
      "\"done\":3,\"taken\":0,\"heal_in\":0,\"heal_out\":0,\"kills\":0,\"actors\":[{\"k\":\"me\"},"
      "{\"k\":\"npc\",\"n\":\"Ogre\",\"npc\":42}],\"out\":[[0,1,\"A\",1,0,0,3,3],[0,1.5,\"B\"],"
      "[0,1,\"C\",1,0,0,-0,3]],"
      "\"in\":[],\"heals\":[],\"ev\":[[0,\"d\",0,1,1,\"A\",3,0,0,-1,-1,-1],"
      "[1,\"d\",0,1,-1,-1,3,0,0,\"G\",-1,-1],[2,\"d\",0,1],[3,\"dd\",0,1,1,\"A\",3,0,0,-1,-1,-1],"
      "[4,\"d\",0.5,1,1,\"A\",3,0,0,-1,-1,-1],[5,\"m\",0,1,1,7,3,0,0,-1,-1,-1],"
      "[6,\"x\",0,1,1,\"A\",3,0,0,-1,-1,[1,{\"a\":null}]],[7,\"d\",-0,1,1,\"A\",3,0,0,-1,-1,-1],"
      "[100000000000000000000,\"x\",1e+300,true,"
      "null,\"\\u003c\",0,0,0,0,0,0]]}";
  std::string text =
      "{\"format\":1,\"made\":0,\"chars\":{\"Player-1-0001\":\"Ann\"},\"fights\":[" + fight + "]}";
  combatStore s;
  ASSERT_TRUE(readStore(text, s));
  ASSERT_EQ(s.Fights.size(), 1u);
  EXPECT_EQ(s.Fights[0].Ev.size(), 9u);
  // "-0" (a float's form, never an integer's) is kept as it stands.
  EXPECT_EQ(storeJSON(s), text);
  // Something that is not JSON leaves the record as it was.
  combatStore t;
  EXPECT_FALSE(readStore(text.substr(0, text.size() - 1), t));
  EXPECT_TRUE(t.Fights.empty());
  EXPECT_FALSE(t.everFights);
}

// Records out of proportion to the text that holds them: the whole store is refused, as a
// damaged one, before it takes more than a few times its size in memory.
TEST(StoreJson, RecordsOutOfProportionToTheTextAreRefused) {
  const std::string head = "{\"format\":1,\"made\":0,\"chars\":{},\"fights\":[";
  const auto repeat = [](const std::string& one, size_t n) {
    std::string out = one;
    out.reserve(n * (one.size() + 1));
    for (size_t i = 1; i < n; ++i) out += "," + one;
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty fights", head + repeat("{}", 1000000) + "]}"},
      {"empty actors", head + "{\"actors\":[" + repeat("{}", 1000000) + "]}]}"},
      {"characters", "{\"chars\":{" + repeat("\"\":\"\"", 1000000) + "}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    combatStore s;
    s.Format = 7;
    plat::Status st = readStore(c.text, s);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "the combat store holds more records than its size allows");
    EXPECT_EQ(s.Format, 7);  // left as it was
    EXPECT_TRUE(s.Fights.empty());
  }
  // The same number of empty fights in a text their size: read.
  combatStore s;
  ASSERT_TRUE(readStore(head + repeat("{}" + std::string(200, ' '), 20000) + "]}", s));
  EXPECT_EQ(s.Fights.size(), 20000u);
}

// A fight that starts at a time no log gives is passed over; the others stay.
TEST(StoreJson, FightsStartingAtImpossibleTimesArePassedOver) {
  combatStore s;
  ASSERT_TRUE(
      readStore("{\"fights\":[{\"id\":\"a\",\"start\":253402300799},{\"id\":\"b\",\"start\":1e300},"
                "{\"id\":\"c\",\"start\":-1},{\"id\":\"d\",\"start\":1757962800.5}]}",
                s));
  ASSERT_EQ(s.Fights.size(), 1u);
  EXPECT_EQ(s.Fights[0].ID, "d");
}

Fight fightAt(const std::string& who, double start, bool rows = true) {
  Fight f;
  f.Char = who;
  f.Start = start;
  f.End = start + 1;
  f.ID = who + "-" + std::to_string(static_cast<long long>(start * 1000));
  f.Done = 1;
  if (rows) {
    evRow r;
    r.kind = 'd';
    r.hasSpell = true;
    r.spell = "Fireball";
    f.Ev.add(r);
  }
  return f;
}

TEST(Store, Prune) {
  struct Row {
    const char* who;
    int64_t daysAgo;
    bool kept;
    bool rows;
  } rows[] = {
      {ME, 366, false, false}, {ME, 364, true, false}, {ME, 31, true, false},
      {ME, 29, true, true},    {ME, 1, true, true},    {P2, 1, false, false},
  };
  combatStore s;
  s.Chars = {{ME, "Ann"}};
  for (const Row& r : rows)
    s.Fights.push_back(fightAt(r.who, static_cast<double>(kNow - r.daysAgo * kDay)));
  std::reverse(s.Fights.begin(), s.Fights.end());
  prune(s, kNow);
  std::vector<const Row*> kept;
  for (const Row& r : rows)
    if (r.kept) kept.push_back(&r);
  ASSERT_EQ(s.Fights.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_DOUBLE_EQ(s.Fights[i].Start, static_cast<double>(kNow - kept[i]->daysAgo * kDay));
    EXPECT_EQ(!s.Fights[i].Ev.empty(), kept[i]->rows) << kept[i]->daysAgo;
  }
  EXPECT_EQ(fightJSON(s.Fights[0]).find("\"ev\""), std::string::npos);
}

// A game folder: the saved file and the Logs folder beside it as the game lays them out.
class GameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace sf = std::filesystem;
    root_ = tmp_.path();
    std::string flavour = plat::fs::join(root_, "_retail_");
    std::string sv = plat::fs::join(
        plat::fs::join(plat::fs::join(plat::fs::join(flavour, "WTF"), "Account"), "ACC"),
        "SavedVariables");
    sf::create_directories(sv);
    logs_ = plat::fs::join(flavour, "Logs");
    sf::create_directories(logs_);
    app_ = plat::fs::join(root_, "app");
    sf::create_directories(app_);
    savedPath_ = plat::fs::join(sv, "Cindermoth.lua");
    saved_ = savedFile();
    forgetZoneMemory();
    plat::setLogSink([](const std::string& m) { logged().push_back(m); });
    logged().clear();
  }
  void TearDown() override {
    plat::setLogSink(nullptr);
    plat::fs::setFaultHook(nullptr);
  }
  static std::vector<std::string>& logged() {
    static std::vector<std::string> l;
    return l;
  }
  std::string log(const std::string& name) { return plat::fs::join(logs_, name); }
  void writeLog(const std::string& name, const std::string& text, int64_t mtime) {
    ASSERT_TRUE(plat::fs::writeFile(log(name), text));
    ASSERT_TRUE(plat::fs::setMtime(log(name), mtime * 1000000000));
  }
  // The game wrote the saved file just before the send.
  catchUp run(int64_t now = kNow) {
    EXPECT_TRUE(plat::fs::writeFile(savedPath_, saved_));
    EXPECT_TRUE(plat::fs::setMtime(savedPath_, now * 1000000000));
    return updateCombat(app_, savedPath_, allowedChars(saved_), now);
  }
  void save(const catchUp& c) {
    ASSERT_TRUE(plat::fs::writeFile(combatPath(app_), storeJSON(c.store)));
    ASSERT_TRUE(plat::fs::writeFile(combatStatePath(app_), stateJSON(c.state)));
  }
  // Points a send at this game folder and program folder, with the characters saved_ shares.
  void aimAt(combatSend& in) {
    in.dir = app_;
    in.savedPath = savedPath_;
    allowed_ = allowedChars(saved_);
    in.allowed = &allowed_;
  }
  cmtest::TempDir tmp_;  // a folder of this test's own, removed with what it holds
  std::string root_, logs_, app_, savedPath_, saved_;
  charMap allowed_;  // the shared characters of saved_, for a send
};

std::string fightOf(int64_t ms, const std::string& who = ME, int64_t amount = 100) {
  return dmg(ms, who, NPC_A, amount) + dmg(ms + 1000, NPC_A, who, 10);
}

TEST_F(GameFolder, NewLogsOldAndRecent) {
  std::string text = zone(0, "Dornogal") + fightOf(1000);
  writeLog("WoWCombatLog-old.txt", text, kNow - 31 * kDay);
  writeLog("WoWCombatLog-new.txt", text, kNow - 29 * kDay);
  writeLog("Other.txt", text, kNow);
  catchUp c = run();
  EXPECT_EQ(c.state.Files.at(log("WoWCombatLog-old.txt")), static_cast<int64_t>(text.size()));
  EXPECT_EQ(c.state.Files.at(log("WoWCombatLog-new.txt")), static_cast<int64_t>(text.size()));
  EXPECT_EQ(c.state.Files.size(), 2u);
  EXPECT_EQ(c.state.Zones.count(log("WoWCombatLog-old.txt")), 0u);
  EXPECT_EQ(c.state.Zones.at(log("WoWCombatLog-new.txt")), "Dornogal");
  ASSERT_EQ(c.store.Fights.size(), 1u);  // from the recent log only
  EXPECT_EQ(c.store.Fights[0].Zone, "Dornogal");
  EXPECT_EQ(c.store.Format, 1);
  EXPECT_EQ(c.store.Chars, (charMap{{ME, "Ann-Realm"}, {ME2, "Player-1-0009"}}));
}

// A read state that cannot be read whole is said so in the log; the logs it does not name
// are read again from their start, and the fights already held are not taken twice.
TEST_F(GameFolder, ADamagedReadStateIsLoggedAndNoFightIsDoubled) {
  writeLog("WoWCombatLog-a.txt", zone(0, "Dornogal") + fightOf(1000), kNow - kDay);
  writeLog("WoWCombatLog-b.txt", fightOf(900000) + fightOf(990000), kNow - kDay);
  const catchUp first = run();
  ASSERT_EQ(first.store.Fights.size(), 3u);
  save(first);
  auto stateLines = [] {
    size_t n = 0;
    for (const std::string& m : logged())
      n += m.rfind("combat-state.json cannot be read whole (", 0) == 0;
    return n;
  };
  EXPECT_EQ(stateLines(), 0u);
  (void)run();
  EXPECT_EQ(stateLines(), 0u);  // a sound state says nothing
  std::string typeError = stateJSON(first.state);
  std::string key;  // as the state writes it (a path's back slashes escaped)
  plat::json::appendString(key, log("WoWCombatLog-a.txt"));
  key += ':';
  const size_t at = typeError.find(key);
  ASSERT_NE(at, std::string::npos);
  typeError.insert(at + key.size(), "\"x\",\"_\":");  // the offset of a now a text
  for (const std::string& state : {std::string("{\"files\": {"), typeError}) {
    SCOPED_TRACE(state);
    logged().clear();
    ASSERT_TRUE(plat::fs::writeFile(combatStatePath(app_), state));
    const catchUp c = run();
    EXPECT_EQ(stateLines(), 1u);
    EXPECT_EQ(storeJSON(c.store), storeJSON(first.store));
    EXPECT_EQ(c.state.Files, first.state.Files);
  }
}

// The shared texts of the fights do not pile up from one catch-up to the next: once a
// catch-up's results are gone, the pool is as before it, whatever names the logs held;
// the store read back keeps every text of its fights while it lives.
TEST_F(GameFolder, SharedTextsLastAsLongAsTheCatchUp) {
  const size_t before = pooledTexts();
  std::string stored;
  for (int session = 0; session < 3; ++session) {
    std::string text = zone(0, "Zone " + std::to_string(session));
    for (int i = 0; i < 40; ++i)
      text += dmg(1000 + session * 60000 + i * 100, ME, NPC_A, 100, 2000 + i,
                  "Spell " + std::to_string(session) + "-" + std::to_string(i));
    writeLog("WoWCombatLog-" + std::to_string(session) + ".txt", text, kNow - kDay);
    {
      const catchUp c = run();
      ASSERT_EQ(c.store.Fights.size(), static_cast<size_t>(session + 1));
      EXPECT_GE(pooledTexts(), before + 40);
      save(c);
      stored = storeJSON(c.store);
    }
    EXPECT_EQ(pooledTexts(), before) << session;
  }
  combatStore back;
  ASSERT_TRUE(readStore(stored, back));
  EXPECT_EQ(storeJSON(back), stored);
  EXPECT_NE(stored.find("Spell 0-39"), std::string::npos);
  EXPECT_NE(stored.find("Spell 2-0"), std::string::npos);
}

TEST_F(GameFolder, GrownTruncatedUnchangedAndDeletedLogs) {
  std::string name = "WoWCombatLog-a.txt";
  std::string first = zone(0, "Dornogal") + fightOf(1000);
  writeLog(name, first, kNow - kDay);
  catchUp c = run();
  ASSERT_EQ(c.store.Fights.size(), 1u);
  save(c);

  // Grown: read from the offset, with the zone stored for it.
  std::string more = fightOf(100000);
  writeLog(name, first + more, kNow - kDay);
  c = run();
  ASSERT_EQ(c.store.Fights.size(), 2u);
  EXPECT_EQ(c.store.Fights[1].Zone, "Dornogal");
  EXPECT_EQ(c.state.Files.at(log(name)), static_cast<int64_t>(first.size() + more.size()));
  save(c);

  // Truncated below the offset: read again from 0; the known fight is not added twice.
  std::string again = fightOf(1000);
  writeLog(name, again, kNow - kDay);
  c = run();
  EXPECT_EQ(c.store.Fights.size(), 2u);
  EXPECT_EQ(c.state.Files.at(log(name)), static_cast<int64_t>(again.size()));
  save(c);

  // A size equal to the offset: not read, even though it now holds another fight.
  std::string other = fightOf(500000);
  ASSERT_EQ(other.size(), again.size());
  writeLog(name, other, kNow - kDay);
  c = run();
  EXPECT_EQ(c.store.Fights.size(), 2u);
  save(c);

  // Deleted: its entries go, and "zones" is left out once empty.
  ASSERT_TRUE(plat::fs::remove(log(name)));
  c = run();
  EXPECT_TRUE(c.state.Files.empty());
  EXPECT_TRUE(c.state.Zones.empty());
  EXPECT_EQ(stateJSON(c.state), "{\"files\":{}}");
  EXPECT_EQ(c.store.Fights.size(), 2u);  // stored fights stay
}

// Fights whose ids are short enough to live inside their strings: a character "Player-1"
// in a log of early 1970, so that the fight at 400 s is "Player-1-400000". A fight already
// known is never added again, whether it came from the store or from a log read before it,
// while the list of fights grows around it.
TEST_F(GameFolder, ShortFightIdsKnownOnce) {
  const std::string who = "Player-1";
  const int64_t now = 10 * kDay;
  saved_ =
      "CindermothDB = { [\"chars\"] = { [\"Player-1\"] = { [\"name\"] = \"Z\", "
      "[\"share\"] = { [\"me\"] = true } } } }";
  // Lines of fightOf at ms after 1/1/1970 01:00:00 in Berlin, that is after 0 s, with
  // "Player-1" flagged as the player.
  auto early = [&](int64_t ms) {
    std::string t = fightOf(ms, who);
    for (size_t at; (at = t.find("9/15/2025 21:")) != std::string::npos;)
      t.replace(at, 13, "1/1/1970 1:");
    for (size_t at; (at = t.find(",0x514,")) != std::string::npos;) t.replace(at, 7, ",0x511,");
    return t;
  };
  struct Case {
    const char* what;
    std::vector<double> stored;              // starts of the fights in combat.json
    std::vector<std::vector<int64_t>> logs;  // fights of each log, by their ms
    std::vector<std::string> ids;
  } cases[] = {
      {"stored, then met again after a new one",
       {400},
       {{100000, 400000}},
       {"Player-1-100000", "Player-1-400000"}},
      {"two stored, both met again after a new one",
       {400, 700},
       {{100000, 400000, 700000}},
       {"Player-1-100000", "Player-1-400000", "Player-1-700000"}},
      {"the same fight in two logs",
       {},
       {{400000}, {100000, 400000}},
       {"Player-1-100000", "Player-1-400000"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove_all(logs_);
    std::filesystem::create_directories(logs_);
    combatStore st;
    st.Format = 1;
    for (double start : k.stored) st.Fights.push_back(fightAt(who, start));
    ASSERT_TRUE(plat::fs::writeFile(combatPath(app_), storeJSON(st)));
    (void)plat::fs::remove(combatStatePath(app_));
    for (size_t i = 0; i < k.logs.size(); ++i) {
      std::string text;
      for (int64_t ms : k.logs[i]) text += early(ms);
      writeLog("WoWCombatLog-" + std::to_string(i) + ".txt", text, now - kDay);
    }
    catchUp c = run(now);
    std::vector<std::string> ids;
    for (const Fight& f : c.store.Fights) ids.push_back(f.ID);
    EXPECT_EQ(ids, k.ids);
  }
}

TEST_F(GameFolder, CharactersNoLongerSharedLoseTheirFights) {
  writeLog("WoWCombatLog-a.txt", fightOf(1000, ME) + fightOf(100000, ME2), kNow - kDay);
  catchUp c = run();
  ASSERT_EQ(c.store.Fights.size(), 2u);
  save(c);
  struct Row {
    std::string saved;
    size_t left;
  } rows[] = {{savedFile(false), 1}, {savedFile(true, true), 1}, {savedFile(), 2}};
  for (const Row& r : rows) {
    saved_ = r.saved;
    catchUp d = run();
    ASSERT_EQ(d.store.Fights.size(), r.left);
    if (r.left == 1) {
      EXPECT_EQ(d.store.Fights[0].Char, ME2);
    }
    EXPECT_EQ(d.store.Chars.count(ME), r.left == 2 ? 1u : 0u);
  }
}

TEST_F(GameFolder, ZonesFromTheLogsWithinADay) {
  // Fights stored without zone; zone changes in a log at various distances before them.
  const double tA = kT0 + 2 * kDay, tB = tA + 200000, tC = tB + 10;
  combatStore s;
  s.Chars = {{ME, "Ann"}};
  for (double start : {tA, tB, tC, tC + 1}) s.Fights.push_back(fightAt(ME, start));
  s.Fights[3].Zone = "Kept";
  auto at = [](double t) { return static_cast<int64_t>((t - kT0) * 1000); };
  std::string text = zone(at(tA - 86400), "DayOld") + zone(at(tB - 86399), "Near") +
                     zone(at(tB - 100), "UNKNOWN AREA") + zone(at(tB - 50), "") +
                     zone(at(tC + 5), "Later");
  writeLog("WoWCombatLog-z.txt", text, kNow);
  int64_t given = fixZones(s, {log("WoWCombatLog-z.txt"), log("WoWCombatLog-missing.txt")});
  EXPECT_EQ(s.Fights[0].Zone, "");      // its change is exactly a day back
  EXPECT_EQ(s.Fights[1].Zone, "Near");  // 86,399 s back; the unknown and empty are passed over
  EXPECT_EQ(s.Fights[2].Zone, "");      // "Near" is now over a day back, "Later" after it
  EXPECT_EQ(s.Fights[3].Zone, "Kept");
  EXPECT_EQ(given, 1);
}

// The zone changes of a log read in blocks: a change across the edge of the reader's
// buffer is found, a line longer than the buffer is passed over whatever it holds, and a
// last change without its line feed counts but is read again once its line is complete.
TEST_F(GameFolder, ZoneChangesAcrossBlocksLongLinesAndAnUnfinishedLine) {
  std::string text = zone(1000, "First");
  const std::string filler = dmg(1500, NPC_A, NPC_B, 5);
  while (text.size() + filler.size() < kLogBuffer - 20) text += filler;
  while (text.size() < kLogBuffer - 20) text += "-\n";
  const std::string straddle = zone(3000, "Straddle");
  ASSERT_GT(text.size() + straddle.size(), kLogBuffer);
  text += straddle;
  text += zone(4000, "Long" + std::string(kLogBuffer + 10, 'x'));
  const std::string last = zone(6000, "Last");
  const std::string unfinished = last.substr(0, last.size() - 1);
  writeLog("WoWCombatLog-z.txt", text + unfinished, kNow);
  auto zonesAt = [&](std::initializer_list<double> after) {
    combatStore s;
    for (double t : after) s.Fights.push_back(fightAt(ME, kT0 + t));
    fixZones(s, {log("WoWCombatLog-z.txt")});
    std::vector<std::string> out;
    for (const Fight& f : s.Fights) out.push_back(f.Zone);
    return out;
  };
  int64_t before = fixZonesBytesRead();
  EXPECT_EQ(zonesAt({0.5, 2, 3.5, 5, 7}),
            (std::vector<std::string>{"", "First", "Straddle", "Straddle", "Last"}));
  EXPECT_EQ(fixZonesBytesRead() - before, static_cast<int64_t>(text.size() + unfinished.size()));
  // The line completed and one more: read from the start of the unfinished line on.
  const std::string more = zone(8000, "More");
  writeLog("WoWCombatLog-z.txt", text + last + more, kNow);
  before = fixZonesBytesRead();
  EXPECT_EQ(zonesAt({7, 9}), (std::vector<std::string>{"Last", "More"}));
  EXPECT_EQ(fixZonesBytesRead() - before, static_cast<int64_t>(last.size() + more.size()));
}

// The progress of a catch-up: the bytes and logs still to read, counted up as they are
// read, ending at their totals; a log read before counts only what it gained.
TEST_F(GameFolder, ProgressCountsTheBytesAndLogsToRead) {
  std::string big;
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += fightOf(1000 + i * 5000);
  std::string small = zone(0, "Dornogal") + fightOf(1000);
  writeLog("WoWCombatLog-a.txt", big, kNow - kDay);
  writeLog("WoWCombatLog-b.txt", small, kNow - kDay);
  writeLog("WoWCombatLog-old.txt", small, kNow - 40 * kDay);  // too old: not read
  std::vector<logProgress> seen;
  auto record = [&seen](const logProgress& p) { seen.push_back(p); };
  catchUp c = updateCombat(app_, savedPath_, allowedChars(saved_), kNow, record);
  const int64_t total = static_cast<int64_t>(big.size() + small.size());
  ASSERT_GE(seen.size(), 5u);  // the start, a few within the big log, each log's end
  EXPECT_EQ(seen.front().bytesDone, 0);
  EXPECT_EQ(seen.front().logsDone, 0);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].bytesTotal, total) << i;
    EXPECT_EQ(seen[i].logsTotal, 2) << i;
    EXPECT_LE(seen[i].bytesDone, total) << i;
    if (i > 0) {
      EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone) << i;
      EXPECT_GE(seen[i].logsDone, seen[i - 1].logsDone) << i;
    }
  }
  EXPECT_EQ(seen.back().bytesDone, total);
  EXPECT_EQ(seen.back().logsDone, 2);
  // Within the big log, before it ended: part of its bytes, no log done.
  bool within = false;
  for (const logProgress& p : seen)
    within = within || (p.logsDone == 0 && p.bytesDone > 0 && p.bytesDone < total);
  EXPECT_TRUE(within);
  // With or without a listener, the same catch-up.
  EXPECT_EQ(storeJSON(c.store), storeJSON(run().store));
  save(c);

  std::string more = fightOf(900000000);
  writeLog("WoWCombatLog-b.txt", small + more, kNow - kDay);
  seen.clear();
  (void)updateCombat(app_, savedPath_, allowedChars(saved_), kNow, record);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().bytesTotal, static_cast<int64_t>(more.size()));
  EXPECT_EQ(seen.back().bytesDone, static_cast<int64_t>(more.size()));
  EXPECT_EQ(seen.back().logsTotal, 1);
}

TEST_F(GameFolder, SecondCatchUpReadsNoLogBytes) {
  // The fight has no zone and the log none to give: every catch-up looks for one.
  std::string text = fightOf(1000) + zone(5000, "UNKNOWN AREA");
  writeLog("WoWCombatLog-a.txt", text, kNow - kDay);
  catchUp c = run();
  ASSERT_EQ(c.store.Fights.size(), 1u);
  EXPECT_EQ(c.store.Fights[0].Zone, "");
  save(c);
  int64_t before = fixZonesBytesRead();
  c = run();
  EXPECT_EQ(fixZonesBytesRead(), before);
  // Appended lines are read, and only they.
  std::string more = zone(200000, "Dornogal");
  writeLog("WoWCombatLog-a.txt", text + more, kNow - kDay);
  before = fixZonesBytesRead();
  c = run();
  EXPECT_EQ(fixZonesBytesRead() - before, static_cast<int64_t>(more.size()));
  EXPECT_EQ(c.store.Fights[0].Zone, "");  // a zone change after the fight
}

// ---- sending ----

// The caller's part of an upload, as the program's send does it: the payload sealed as
// "CMC1" with the vault id and ":combat", then sent; the site is a fake that keeps the
// bodies and gives the answer set.
struct sent {
  std::vector<std::string> requests;  // the sealed bodies
  plat::Status answer;
};

using sealFn = std::function<plat::Result<std::string>(
    std::string_view magic, std::string_view aad, std::string_view key, std::string_view payload)>;

struct sendCase : combatSend {
  std::string vaultId, key;
  sealFn seal;
  sent* site = nullptr;
};

sendCase sendIn(sent& s) {
  sendCase in;
  in.vaultId = std::string(32, 'a');
  in.key = std::string(32, 'k');
  in.now = kNow;
  in.seal = [](std::string_view magic, std::string_view aad, std::string_view key,
               std::string_view payload) -> plat::Result<std::string> {
    auto nonce = plat::crypto::randomBytes(12);
    if (!nonce) return nonce.err();
    auto c = plat::crypto::aes256gcmSeal(key, *nonce, aad, payload);
    if (!c) return c.err();
    return std::string(magic) + *nonce + *c;
  };
  in.site = &s;
  return in;
}

plat::Status sendCombat(const sendCase& in) {
  combatStaged staged = stageCombat(in);
  if (!staged.ready) return staged.ready;
  if (staged.payload.empty()) return {};
  auto sealed = in.seal("CMC1", in.vaultId + ":combat", in.key, staged.payload);
  if (!sealed) return sealed.err();
  in.site->requests.push_back(*sealed);
  if (!in.site->answer) return in.site->answer;
  commitCombat(staged, sealed->size());
  return {};
}

// The payload within the limit, sealed.
plat::Result<std::string> sealCombat(const std::string& vaultId, const std::string& key,
                                     combatStore& s, const sealFn& seal, size_t limit,
                                     packStats* stats = nullptr, std::string* encoded = nullptr) {
  auto packed = packCombat(s, limit, stats, encoded);
  if (!packed) return packed;
  return seal("CMC1", vaultId + ":combat", key, *packed);
}

std::string openContainer(const std::string& body, const std::string& aad) {
  auto plain =
      plat::crypto::aes256gcmOpen(std::string(32, 'k'), body.substr(4, 12), aad, body.substr(16));
  if (!plain) return "";
  auto json = cmtest::gunzip(*plain);
  return json ? *json : "";
}

// A store larger than what is read back is never written over the one on disk: it would
// count as empty at the next reading. The state stays too, so the lines are read again.
TEST_F(GameFolder, AStoreTooLargeToReadBackIsNotWritten) {
  sent s;
  sendCase in = sendIn(s);
  aimAt(in);
  ASSERT_TRUE(sendCombat(in));
  const std::string before = *plat::fs::readFile(combatPath(app_));
  const std::string state = *plat::fs::readFile(combatStatePath(app_));
  writeLog("WoWCombatLog-a.txt", zone(0, "Dornogal") + fightOf(1000), kNow - kDay);
  in.storeLimit = before.size() + 10;
  logged().clear();
  ASSERT_TRUE(sendCombat(in));
  EXPECT_EQ(*plat::fs::readFile(combatPath(app_)), before);
  EXPECT_EQ(*plat::fs::readFile(combatStatePath(app_)), state);
  ASSERT_FALSE(logged().empty());
  EXPECT_EQ(logged()[0].rfind("combat store not saved: ", 0), 0u) << logged()[0];
  EXPECT_NE(logged()[0].find(" bytes it is read back with"), std::string::npos) << logged()[0];
  // Within the bound again: written, and the fight is there.
  in.storeLimit = kMaxStoreBytes;
  ASSERT_TRUE(sendCombat(in));
  combatStore st;
  ASSERT_TRUE(readStore(*plat::fs::readFile(combatPath(app_)), st));
  EXPECT_EQ(st.Fights.size(), 1u);
}

TEST_F(GameFolder, SendingTheStore) {
  sent s;
  sendCase in = sendIn(s);
  aimAt(in);

  // No fight: both files written, nothing sent, nothing said about a send.
  ASSERT_TRUE(sendCombat(in));
  EXPECT_TRUE(s.requests.empty());
  auto store = plat::fs::readFile(combatPath(app_));
  ASSERT_TRUE(store);
  EXPECT_EQ(*store,
            "{\"format\":1,\"made\":0,\"chars\":{\"Player-1-0001\":\"Ann-Realm\","
            "\"Player-1-0009\":\"Player-1-0009\"},\"fights\":null}");
  EXPECT_TRUE(plat::fs::exists(combatStatePath(app_)));
  EXPECT_TRUE(logged().empty());

  // A fight and an unreadable line: sent, with the store as combat.json holds it.
  writeLog("WoWCombatLog-a.txt",
           zone(0, "Dornogal") + fightOf(1000) + stamp(3000) + "  " + base("SPELL_HEAL", ME, ME) +
               ",1\n",
           kNow - kDay);
  ASSERT_TRUE(sendCombat(in));
  ASSERT_EQ(s.requests.size(), 1u);
  const std::string& body = s.requests[0];
  EXPECT_EQ(body.substr(0, 4), "CMC1");
  std::string json = openContainer(body, in.vaultId + ":combat");
  store = plat::fs::readFile(combatPath(app_));
  ASSERT_TRUE(store);
  std::string made0 = json;
  size_t m = made0.find("\"made\":" + std::to_string(kNow));
  ASSERT_NE(m, std::string::npos);
  made0.replace(m, 7 + std::to_string(kNow).size(), "\"made\":0");
  EXPECT_EQ(made0, *store);
  EXPECT_EQ(openContainer(body, in.vaultId), "");  // the additional data counts
  combatState st;
  ASSERT_TRUE(readState(*plat::fs::readFile(combatStatePath(app_)), st));
  EXPECT_EQ(st.LastHash, plat::encoding::hex(plat::crypto::sha256(*store)));
  EXPECT_EQ(st.LastSent, kNow);
  ASSERT_EQ(logged().size(), 2u);
  EXPECT_EQ(logged()[0], "combat log: 1 damage or heal lines could not be read");
  EXPECT_EQ(logged()[1], "sent sealed fight summaries (" + std::to_string(body.size() / 1024) +
                             " KB): 1 fights");

  // Unchanged: nothing sent, combat.json rewritten with "made" 0.
  std::string made77 = *store;
  made77.replace(made77.find("\"made\":0"), 8, "\"made\":77");
  ASSERT_TRUE(plat::fs::writeFile(combatPath(app_), made77));
  ASSERT_TRUE(sendCombat(in));
  EXPECT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(*plat::fs::readFile(combatPath(app_)), *store);

  // A refusal keeps the last accepted hash.
  writeLog("WoWCombatLog-a.txt",
           zone(0, "Dornogal") + fightOf(1000) + stamp(3000) + "  " + base("SPELL_HEAL", ME, ME) +
               ",1\n" + fightOf(200000),
           kNow - kDay);
  s.answer = plat::Err{"the site said: 500 Internal Server Error"};
  plat::Status refused = sendCombat(in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the site said: 500 Internal Server Error");
  EXPECT_EQ(s.requests.size(), 2u);
  combatState after;
  ASSERT_TRUE(readState(*plat::fs::readFile(combatStatePath(app_)), after));
  EXPECT_EQ(after.LastHash, st.LastHash);
  combatStore now;
  ASSERT_TRUE(readStore(*plat::fs::readFile(combatPath(app_)), now));
  EXPECT_EQ(now.Fights.size(), 2u);  // saved before the send all the same
}

TEST_F(GameFolder, NoFightLostWhateverWriteFails) {
  std::string text = zone(0, "Dornogal");
  for (int i = 0; i < 6; ++i) text += fightOf(i * 60000);
  writeLog("WoWCombatLog-a.txt", text, kNow - kDay);
  sent s;
  sendCase in = sendIn(s);
  aimAt(in);
  // Each write operation of a send, made to fail in turn; a good send follows each time.
  for (int failAt = 0; failAt < 8; ++failAt) {
    std::filesystem::remove(combatPath(app_));
    std::filesystem::remove(combatStatePath(app_));
    int ops = 0;
    plat::fs::setFaultHook([&](std::string_view, const std::string&) { return ops++ == failAt; });
    (void)sendCombat(in);
    plat::fs::setFaultHook(nullptr);
    ASSERT_TRUE(sendCombat(in));
    combatStore st;
    ASSERT_TRUE(readStore(*plat::fs::readFile(combatPath(app_)), st));
    ASSERT_EQ(st.Fights.size(), 6u) << failAt;
    for (size_t i = 1; i < st.Fights.size(); ++i) EXPECT_NE(st.Fights[i].ID, st.Fights[i - 1].ID);
  }
}

// ---- sealing under the limit ----

// The store of n fights with event rows, oldest first.
combatStore bigStore(int n, int rowsEach) {
  combatStore s;
  s.Format = 1;
  s.everFights = true;
  s.Chars = {{ME, "Ann"}};
  uint64_t x = 12345;
  for (int i = 0; i < n; ++i) {
    Fight f = fightAt(ME, kT0 + i * 100, false);
    for (int j = 0; j < rowsEach; ++j) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      evRow r;
      r.ms = static_cast<int64_t>(x >> 40);
      r.kind = 'd';
      r.amount = static_cast<int64_t>(x >> 33);
      r.hasSpell = true;
      r.spell = "Fireball";
      f.Ev.add(r);
    }
    s.Fights.push_back(std::move(f));
  }
  return s;
}

// The rule one fight at a time: the compressed size after each drop.
size_t dropsOneByOne(combatStore s, size_t limit, size_t& compressed) {
  size_t dropped = 0;
  for (;;) {
    compressed = gz(storeJSON(s))->size();
    if (compressed <= limit) return dropped;
    size_t i = 0;
    while (i < s.Fights.size() && s.Fights[i].Ev.empty()) ++i;
    if (i == s.Fights.size()) return SIZE_MAX;
    s.Fights[i].Ev.clear();
    ++dropped;
  }
}

TEST(Seal, FewestOldestRowsWithinTheLimit) {
  sent unused;
  sendCase in = sendIn(unused);
  combatStore base = bigStore(20, 40);
  size_t full = gz(storeJSON(base))->size();
  size_t bare = 0;
  {
    combatStore s = base;
    for (Fight& f : s.Fights) f.Ev.clear();
    bare = gz(storeJSON(s))->size();
  }
  ASSERT_LT(bare, full);
  for (size_t limit : {full, full - 1, (full + bare) / 2, bare + 1, bare}) {
    combatStore s = base;
    size_t want = 0;
    size_t wantSize = 0;
    want = dropsOneByOne(base, limit, wantSize);
    packStats st;
    auto c = sealCombat(in.vaultId, in.key, s, in.seal, limit, &st);
    ASSERT_TRUE(c) << limit;
    EXPECT_EQ(st.cleared, want) << limit;
    EXPECT_EQ(st.compressed, wantSize) << limit;
    EXPECT_EQ(c->size(), wantSize + 32);
    for (size_t i = 0; i < s.Fights.size(); ++i) EXPECT_EQ(s.Fights[i].Ev.empty(), i < want);
    EXPECT_EQ(openContainer(*c, in.vaultId + ":combat"), storeJSON(s));
  }
  // Above the limit with every row left out: the fewest oldest fights go whole, counted
  // one at a time here.
  combatStore rowless = base;
  for (Fight& f : rowless.Fights) f.Ev.clear();
  const size_t newest = gz(storeJSON(rowless, nullptr, rowless.Fights.size() - 1))->size();
  for (size_t limit : {bare - 1, (bare + newest) / 2, newest}) {
    size_t want = 0;
    while (gz(storeJSON(rowless, nullptr, want))->size() > limit) ++want;
    combatStore s = base;
    packStats st;
    auto c = sealCombat(in.vaultId, in.key, s, in.seal, limit, &st);
    ASSERT_TRUE(c) << limit;
    EXPECT_EQ(st.leftOut, want) << limit;
    EXPECT_EQ(s.Fights.size(), base.Fights.size() - want);
    EXPECT_EQ(s.Fights.front().ID, base.Fights[want].ID);
    EXPECT_EQ(openContainer(*c, in.vaultId + ":combat"), storeJSON(s));
    EXPECT_LE(st.compressions, 12) << limit;
  }
  // The newest fight alone above the limit: nothing to send.
  combatStore s = base;
  auto tooBig = sealCombat(in.vaultId, in.key, s, in.seal, newest - 1);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error(),
            "fight summaries too large (" + std::to_string(bare) + " bytes compressed)");
}

// The store's text as written to disk (another "made") stands in for encoding it again:
// the container holds what encoding the store with this send's "made" gives, and the same
// rows are left out when it is over the limit.
TEST(Seal, FromTheStoredTextAsFromTheRecords) {
  sent unused;
  sendCase in = sendIn(unused);
  combatStore base = bigStore(20, 40);
  base.Made = 0;
  const std::string stored = storeJSON(base);
  size_t full = gz(storeJSON(base))->size();
  for (size_t limit : {full + 100, full / 2}) {
    SCOPED_TRACE(limit);
    combatStore a = base, b = base;
    a.Made = b.Made = kNow;
    std::string text = stored;
    packStats sa, sb;
    auto ca = sealCombat(in.vaultId, in.key, a, in.seal, limit, &sa, &text);
    auto cb = sealCombat(in.vaultId, in.key, b, in.seal, limit, &sb);
    ASSERT_TRUE(ca);
    ASSERT_TRUE(cb);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(sa.cleared > 0, limit < full);
    EXPECT_EQ(sa.cleared, sb.cleared);
    EXPECT_EQ(sa.compressed, sb.compressed);
    EXPECT_EQ(sa.compressions, sb.compressions);
    std::string opened = openContainer(*ca, in.vaultId + ":combat");
    EXPECT_EQ(opened, openContainer(*cb, in.vaultId + ":combat"));
    EXPECT_EQ(opened, storeJSON(a));
    EXPECT_NE(opened.find("\"made\":" + std::to_string(kNow) + ","), std::string::npos);
  }
}

TEST(Seal, ThreeHundredFightsInFewCompressions) {
  sent unused;
  sendCase in = sendIn(unused);
  combatStore base = bigStore(400, 6);
  size_t want = 300;
  combatStore cut = base;
  for (size_t i = 0; i < want; ++i) cut.Fights[i].Ev.clear();
  size_t limit = gz(storeJSON(cut))->size();
  packStats st;
  auto c = sealCombat(in.vaultId, in.key, base, in.seal, limit, &st);
  ASSERT_TRUE(c);
  EXPECT_LE(st.cleared, want);  // never more rows dropped than the rule would
  EXPECT_GE(st.cleared, want - 5);
  EXPECT_LE(st.compressed, limit);
  EXPECT_LE(st.compressions, 12);
}

}  // namespace
}  // namespace cm
