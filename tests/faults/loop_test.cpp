// A whole send, and a watcher's send, with each call to the system failing in turn: every
// file operation (open, read, stat, list, create, write, fsync, rename, remove, mkdir) and
// every request (connect, body, reply). For n = 1, 2, ... the n-th call fails (or, in the
// second mode, every call from the n-th on), until a run meets no fault. After each run
// the program folder holds only whole records, nothing is said to be sent that the site
// did not take, no count reaches the site twice, and one more send without faults ends
// with the same files and the same site state as a run that never met a fault.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "combat/store.h"
#include "creatures/share.h"
#include "fakeclock.h"
#include "gamehere.h"
#include "main/config.h"
#include "main/dropshare.h"
#include "main/send.h"
#include "main/watch.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "savedvars/delta.h"

namespace {

using cmtest::gameHere;
using cmtest::logged;
using cmtest::readOr;

enum class faultMode { one, fromThenOn };

// Counts the calls that the hooks see and fails the chosen ones.
struct injector {
  faultMode mode = faultMode::one;
  int failAt = 0;  // 1-based; 0: none fails
  int calls = 0;
  int failed = 0;
  std::string firstFailed;  // which call, for the messages of a failing check

  bool ask(std::string_view op, const std::string& what) {
    ++calls;
    bool fail = failAt > 0 && (mode == faultMode::one ? calls == failAt : calls >= failAt);
    if (fail && failed++ == 0) firstFailed = std::string(op) + " " + what;
    return fail;
  }
  void install() {
    plat::fs::setFaultHook(
        [this](std::string_view op, const std::string& p) { return ask(op, p); });
    plat::http::setFaultHook(
        [this](std::string_view op, const std::string& u) { return ask(op, u); });
  }
  static void remove() {
    plat::fs::setFaultHook(nullptr);
    plat::http::setFaultHook(nullptr);
  }
};

const char* kStateFiles[] = {"config.json", "drops-shared.json", "combat.json", "combat-state.json",
                             "creatures-shared.json"};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

// Whether a state file's text is the record the program writes for it: decoded and
// written again, it gives the same text.
bool readsAsRecord(const std::string& name, const std::string& text) {
  if (name == "config.json") {
    cm::config c;
    return cm::decodeConfig(text, c).ok() && cm::encodeConfig(c) == text;
  }
  if (name == "drops-shared.json") {
    cm::dropTotals t;
    return cm::readDropTotals(text, t).ok() && cm::dropTotalsJson(t) == text;
  }
  if (name == "combat.json") {
    cm::combatStore s;
    return cm::readStore(text, s).ok() && cm::storeJSON(s) == text;
  }
  if (name == "combat-state.json") {
    cm::combatState s;
    return cm::readState(text, s).ok() && cm::stateJSON(s) == text;
  }
  return cm::creatureSharedJSON(cm::parseCreatureShared(text)) == text;
}

// The times a send records ("last_sent", "made") taken out: a run that met a fault sends
// again later than one that did not. So are the file id and time within a log's identity
// ("ids"): each run writes its logs anew; the sum of their first bytes stays.
std::string untimed(const std::string& text) {
  static const std::regex stamp(R"x("(last_sent|made)": ?\d+)x");
  static const std::regex fileId(R"x(":"[0-9a-f]+:[0-9a-f]+:-?\d+:(\d+:[0-9a-f]+)")x");
  return std::regex_replace(std::regex_replace(text, stamp, "\"$1\":0"), fileId, "\":\"$1\"");
}

std::string siteDir() { return plat::fs::join(sites::hostPath(sites::value("dir")), "plain"); }

// What the site holds: the count posts it took (by file name) and the request records.
struct siteMark {
  std::set<std::string> posts;
  size_t requestBytes = 0;
  static siteMark now() {
    siteMark m;
    auto names = plat::fs::list(siteDir());
    if (names)
      for (const std::string& n : *names)
        if (n.rfind("drops-", 0) == 0 || n.rfind("creatures-", 0) == 0) m.posts.insert(n);
    m.requestBytes = readOr(plat::fs::join(siteDir(), "requests.jsonl"), "").size();
    return m;
  }
};

// What reached the site since a mark: kills posted, the distinct creature bodies, and the
// taken requests ("PUT /api/vault" ...) with their number.
struct siteGot {
  long long kills = 0;
  std::set<std::string> creatureBodies;
  std::map<std::string, int> taken;
  std::string vault, fights;  // the last sealed copies, opened, of the vault
};

siteGot since(const siteMark& m, const std::string& vault, const std::string& root) {
  siteGot g;
  siteMark n = siteMark::now();
  static const std::regex kill(R"x("kills":\[\[1234,(\d+)\]\])x");
  for (const std::string& p : n.posts) {
    if (m.posts.count(p)) continue;
    std::string body = readOr(plat::fs::join(siteDir(), p));
    if (p.rfind("drops-", 0) == 0) {
      std::smatch k;
      if (std::regex_search(body, k, kill)) g.kills += std::stoll(k[1]);
    } else {
      g.creatureBodies.insert(body);
    }
  }
  std::string records = readOr(plat::fs::join(siteDir(), "requests.jsonl"), "");
  static const std::regex rec(R"x("method":"(\w+)","path":"([^"]+)".*"status":(\d+))x");
  for (size_t at = m.requestBytes; at < records.size();) {
    size_t nl = records.find('\n', at);
    if (nl == std::string::npos) nl = records.size();
    std::string line = records.substr(at, nl - at);
    std::smatch r;
    if (std::regex_search(line, r, rec) && r[3].str().size() == 3 && r[3].str()[0] == '2')
      ++g.taken[r[1].str() + " " + r[2].str()];
    at = nl + 1;
  }
  std::string vaultDir = plat::fs::join(siteDir(), vault);
  g.vault = readOr(plat::fs::join(vaultDir, "vault.lua"), "");
  g.fights = untimed(replaceAll(readOr(plat::fs::join(vaultDir, "combat.json"), ""), root, "ROOT"));
  return g;
}

// The start of each run: a PC that sent once with combat and creatures on, then gained
// two kills and a new fight.
constexpr int64_t kHour = 3600;

struct runPc {
  gameHere pc;
  cmtest::FakeClock clock;
  siteMark mark;
  std::string root;

  explicit runPc(int64_t now) : clock(now * 1000000000) {
    cm::forgetZoneMemory();
    pc.c.Combat = pc.c.Creatures = true;
    EXPECT_TRUE(cm::save(pc.c));
    pc.oneFight();
    sites::script("plain");
    EXPECT_TRUE(cm::send(pc.c, clock));
    pc.kills(5);
    pc.oneFight("WoWCombatLog-091525_220000.txt", 3600000, cm::fx::NPC_B);
    clock.advanceSec(static_cast<double>(kHour));
    // Written a minute ago by this clock: a watcher sends it at its second pass.
    EXPECT_TRUE(plat::fs::setMtime(pc.save, clock.nowNs() - int64_t{60} * 1000000000));
    root = pc.t.path();
    mark = siteMark::now();
    logged().clear();
  }
  std::string normal(std::string text) const {
    text = replaceAll(std::move(text), pc.c.Code, "CODE");
    text = replaceAll(std::move(text), root, "ROOT");
    // Paths in JSON, where a backslash is written twice.
    return replaceAll(std::move(text), replaceAll(root, "\\", "\\\\"), "ROOT");
  }
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const char* n : kStateFiles) {
      std::string p = plat::fs::join(cm::dir(), n);
      if (plat::fs::exists(p)) out[n] = untimed(normal(readOr(p)));
    }
    return out;
  }
  siteGot site() const { return since(mark, cm::parseCode(pc.c.Code)->vaultId, root); }
};

// How the send under test runs: a --now send, or a watcher's two passes (the first sees
// the file changed, the second sends it once it was left alone).
enum class sendKind { now, watcher };

void runSend(runPc& r, sendKind kind, bool again = false) {
  if (again) {
    // The next run: the game has written the file once more meanwhile.
    r.clock.advanceSec(200);
    EXPECT_TRUE(plat::fs::setMtime(r.pc.save, r.clock.nowNs() - int64_t{60} * 1000000000));
  }
  if (kind == sendKind::now) {
    cm::config c = r.pc.c;
    (void)cm::send(c, r.clock);
    return;
  }
  cm::config c = r.pc.c;
  cm::watcher w{c, r.clock, [&r](cm::config& rec) { return cm::send(rec, r.clock); }, std::nullopt};
  bool watching = true;
  for (int i = 0; i < 2; ++i) {
    if (watching) watching = w.pass();
    r.clock.advanceSec(30);
  }
}

struct outcome {
  std::map<std::string, std::string> files;
  siteGot site;
};

// The run that never met a fault, then the following send (a no-op, but part of what the
// faulted runs are compared with).
outcome reference(int64_t now, sendKind kind) {
  runPc r(now);
  runSend(r, kind);
  runSend(r, kind, true);
  return {r.files(), r.site()};
}

// Runs the loop; gives how many fault points a run without faults meets.
int faultLoop(sendKind kind, faultMode mode) {
  const int64_t now = plat::systemClock().nowSec();
  const outcome want = reference(now, kind);
  EXPECT_EQ(want.site.kills, 2);
  EXPECT_EQ(want.site.creatureBodies.size(), 1u);
  EXPECT_EQ(want.site.taken.count("POST /api/drops"), 1u);
  EXPECT_FALSE(want.site.fights.empty());
  int lostOnce = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(::testing::Message()
                 << "call " << n << " fails" << (mode == faultMode::one ? " (only)" : " and on"));
    if (n > 2000) {
      ADD_FAILURE() << "the loop never ended";
      return 0;
    }
    runPc r(now);
    injector inj;
    inj.mode = mode;
    inj.failAt = n;
    inj.install();
    runSend(r, kind);
    injector::remove();
    SCOPED_TRACE(inj.firstFailed);

    // Every state file is absent or one whole record.
    for (const char* name : kStateFiles) {
      std::string p = plat::fs::join(cm::dir(), name);
      if (!plat::fs::exists(p)) continue;
      EXPECT_TRUE(readsAsRecord(name, readOr(p))) << name << ":\n" << readOr(p);
    }
    // Nothing is said to be sent that the site did not take.
    siteGot got = r.site();
    const struct {
      const char* said;
      const char* request;
    } claims[] = {
        {"sent a sealed copy", "PUT /api/vault"},
        {"shared drop counts", "POST /api/drops"},
        {"sent sealed fight summaries", "PUT /api/vault/combat"},
        {"shared creature data", "POST /api/creatures"},
    };
    for (const auto& k : claims) {
      int said = static_cast<int>(cmtest::linesStarting(k.said).size());
      EXPECT_LE(said, got.taken[k.request]) << k.said;
    }
    EXPECT_LE(got.kills, want.site.kills);

    // One more send without faults ends where the faultless run ended.
    const bool clean = inj.failed == 0;
    runSend(r, kind, true);
    siteGot after = r.site();
    EXPECT_LE(after.kills, want.site.kills) << "drop counts reached the site twice";
    if (mode == faultMode::one || after.kills == want.site.kills) {
      EXPECT_EQ(after.kills, want.site.kills) << "drop counts lost to one fault";
      EXPECT_EQ(r.files(), want.files);
    } else {
      // Every call failing from the post of the counts on: the totals put in place before
      // it cannot be put back, so the counts are taken as shared and go missing; they
      // never go twice.
      EXPECT_EQ(after.kills, 0) << "drop counts sent in part";
      ++lostOnce;
    }
    EXPECT_EQ(after.creatureBodies, want.site.creatureBodies);
    EXPECT_EQ(after.vault, want.site.vault);
    EXPECT_EQ(after.fights, want.site.fights);
    if (::testing::Test::HasFailure()) return n;
    if (clean) {
      if (mode == faultMode::fromThenOn)
        std::printf("runs whose drop counts went missing: %d\n", lostOnce);
      return n - 1;
    }
  }
}

TEST(FaultLoop, SendNowWithOneCallFailing) {
  int points = faultLoop(sendKind::now, faultMode::one);
  std::printf("fault points of a send: %d\n", points);
  EXPECT_GT(points, 20);
}

TEST(FaultLoop, SendNowWithEveryCallFailingFromOneOn) {
  EXPECT_GT(faultLoop(sendKind::now, faultMode::fromThenOn), 20);
}

TEST(FaultLoop, WatcherSendWithOneCallFailing) {
  int points = faultLoop(sendKind::watcher, faultMode::one);
  std::printf("fault points of a watcher's send: %d\n", points);
  EXPECT_GT(points, 20);
}

TEST(FaultLoop, WatcherSendWithEveryCallFailingFromOneOn) {
  EXPECT_GT(faultLoop(sendKind::watcher, faultMode::fromThenOn), 20);
}

}  // namespace
