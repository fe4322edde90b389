// Saves of settings and state that fail inside a send, and a saved file that changes
// between its look-up and its read: what the send says, what it posts, and what the next
// send does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "combat/store.h"
#include "creatures/share.h"
#include "gamehere.h"
#include "main/config.h"
#include "main/dropshare.h"
#include "main/pairing.h"
#include "main/send.h"
#include "main/site.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/logline.h"
#include "platform/text.h"
#include "sites.h"
#include "tempdir.h"

namespace {

using cmtest::gameHere;
using cmtest::linesStarting;
using cmtest::logged;
using cmtest::readOr;

// Makes every write whose path holds `part` fail.
void failWritesOf(const std::string& part) {
  plat::fs::setFaultHook([part](std::string_view op, const std::string& path) {
    return (op == "write" || op == "rename") && path.find(part) != std::string::npos;
  });
}

// How many creature counts the site has been posted.
size_t creaturePosts() {
  std::string text =
      readOr(plat::fs::join(plat::fs::join(sites::hostPath(sites::value("dir")), "plain"),
                            "requests.jsonl"),
             "");
  size_t n = 0;
  for (size_t at = 0; (at = text.find("\"path\":\"/api/creatures\"", at)) != std::string::npos;
       ++at)
    ++n;
  return n;
}

// The creature counts come from the store the send just caught up, once it is saved: a
// store that could not be saved is read again from the logs next time, and its fights are
// counted then, once.
TEST(Saves, CreatureCountsWaitForTheStoreToBeSaved) {
  gameHere pc;
  pc.c.Combat = pc.c.Creatures = true;
  ASSERT_TRUE(cm::save(pc.c));
  pc.oneFight();
  const size_t before = creaturePosts();
  failWritesOf("combat.json");
  sites::script("plain");
  plat::Status s = cm::send(pc.c);
  plat::fs::setFaultHook(nullptr);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(linesStarting("combat store not saved: ").size(), 1u);
  EXPECT_EQ(creaturePosts(), before);
  EXPECT_FALSE(plat::fs::exists(cm::creaturesPath(cm::dir())));

  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    logged().clear();
    sites::script("plain");
    s = cm::send(pc.c);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(creaturePosts(), before + 1);
    EXPECT_EQ(linesStarting("shared creature data from 1 fight(s)").size(), round == 1 ? 1u : 0u);
  }
}

TEST(Saves, DropTotalsThatCannotBeWrittenStopTheirPostInsteadOfRepeatingIt) {
  gameHere pc;
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  const std::string shared = readOr(cm::dropsPath());
  ASSERT_EQ(shared, "{\"kills\":{\"1234\":3},\"drops\":{},\"zones\":{}}");

  pc.kills(5);
  failWritesOf("drops-shared.json");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    logged().clear();
    size_t posts = gameHere::dropPosts();
    sites::script("plain");
    plat::Status s = cm::send(pc.c);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(gameHere::dropPosts(), posts);
    auto said = linesStarting("drop counts not shared: write ");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("drops-shared.json.tmp"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("injected failure"), std::string::npos) << said[0];
    EXPECT_EQ(linesStarting("sent a sealed copy").size(), 1u);
    EXPECT_EQ(readOr(cm::dropsPath()), shared);
    EXPECT_EQ(gameHere::temporaries(), 0u);
  }

  // The disk takes it again: the two kills go once.
  plat::fs::setFaultHook(nullptr);
  size_t posts = gameHere::dropPosts();
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  EXPECT_EQ(gameHere::dropPosts(), posts + 1);
  EXPECT_EQ(readOr(cm::dropsPath()), "{\"kills\":{\"1234\":5},\"drops\":{},\"zones\":{}}");
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  EXPECT_EQ(gameHere::dropPosts(), posts + 1);
}

TEST(Saves, DropTotalsInPlaceBeforeThePostAndPutBackWhenTheSiteSurelyDidNotTakeThem) {
  // A refused post puts the old totals back (here: no file) and leaves no temporary file.
  gameHere pc;
  sites::script("plain", R"([{"path":"/api/drops","status":500,"body":"{\"error\":\"busy\"}"}])");
  ASSERT_TRUE(cm::send(pc.c));
  EXPECT_EQ(linesStarting("drop counts not shared: the site said: busy").size(), 1u);
  EXPECT_FALSE(plat::fs::exists(cm::dropsPath()));
  EXPECT_EQ(gameHere::temporaries(), 0u);

  // Totals that cannot be put in place stop the post.
  logged().clear();
  size_t posts = gameHere::dropPosts();
  plat::fs::setFaultHook([](std::string_view op, const std::string& path) {
    return op == "rename" && path == cm::dropsPath();
  });
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  plat::fs::setFaultHook(nullptr);
  auto said = linesStarting("drop counts not shared: rename ");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("injected failure"), std::string::npos) << said[0];
  EXPECT_EQ(gameHere::dropPosts(), posts);
  EXPECT_FALSE(plat::fs::exists(cm::dropsPath()));
  EXPECT_EQ(gameHere::temporaries(), 0u);

  // The counts went whole but the reply was lost: the site may have counted them, so they
  // are taken as shared and never go again.
  logged().clear();
  plat::http::setFaultHook([](std::string_view op, const std::string& url) {
    return op == "reply" && url.find("/api/drops") != std::string::npos;
  });
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  plat::http::setFaultHook(nullptr);
  EXPECT_EQ(gameHere::dropPosts(), posts + 1);
  EXPECT_EQ(linesStarting("drop counts sent, but the site's reply did not come").size(), 1u);
  EXPECT_EQ(linesStarting("shared drop counts").size(), 0u);
  EXPECT_EQ(readOr(cm::dropsPath()), "{\"kills\":{\"1234\":3},\"drops\":{},\"zones\":{}}");
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  EXPECT_EQ(gameHere::dropPosts(), posts + 1);

  // Counts that surely did not go (no connection) are put back and go at the next send.
  pc.kills(4);
  plat::http::setFaultHook([](std::string_view op, const std::string& url) {
    return op == "connect" && url.find("/api/drops") != std::string::npos;
  });
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  plat::http::setFaultHook(nullptr);
  EXPECT_EQ(gameHere::dropPosts(), posts + 1);
  EXPECT_EQ(readOr(cm::dropsPath()), "{\"kills\":{\"1234\":3},\"drops\":{},\"zones\":{}}");
  sites::script("plain");
  ASSERT_TRUE(cm::send(pc.c));
  EXPECT_EQ(gameHere::dropPosts(), posts + 2);
  EXPECT_EQ(readOr(cm::dropsPath()), "{\"kills\":{\"1234\":4},\"drops\":{},\"zones\":{}}");
}

TEST(Saves, StateThatIsThereButCannotBeReadIsNotTakenAsEmpty) {
  // A failing disk at the read of a record: the share or the catch-up waits for the next
  // send instead of taking the record as empty (which posted every count again, or saved
  // a store of the new fights only over the old one).
  for (const char* file : {"drops-shared.json", "combat.json", "creatures-shared.json"}) {
    SCOPED_TRACE(file);
    gameHere pc;
    pc.c.Combat = pc.c.Creatures = true;
    pc.oneFight();
    sites::script("plain");
    ASSERT_TRUE(cm::send(pc.c));
    const std::string path = plat::fs::join(cm::dir(), file);
    const std::string before = readOr(path);
    size_t posts = gameHere::dropPosts();
    pc.kills(5);
    pc.oneFight("WoWCombatLog-091525_220000.txt", 3600000, cmtest::fx::NPC_B);
    logged().clear();
    plat::fs::setFaultHook(
        [&](std::string_view op, const std::string& p) { return op == "open" && p == path; });
    sites::script("plain");
    ASSERT_TRUE(cm::send(pc.c));
    plat::fs::setFaultHook(nullptr);
    EXPECT_EQ(readOr(path), before);
    size_t failed = 0;
    for (const std::string& l : logged())
      if (l.find("open " + path + ": injected failure") != std::string::npos) ++failed;
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(gameHere::dropPosts(), posts + (std::string(file) == "drops-shared.json" ? 0 : 1));
    // The next send catches up: both fights stored, two kills posted in all.
    sites::script("plain");
    ASSERT_TRUE(cm::send(pc.c));
    cm::combatStore st;
    ASSERT_TRUE(cm::readStore(readOr(cm::combatPath(cm::dir())), st));
    EXPECT_EQ(st.Fights.size(), 2u);
    EXPECT_EQ(gameHere::dropPosts(), posts + 1);
    EXPECT_EQ(readOr(cm::dropsPath()), "{\"kills\":{\"1234\":5},\"drops\":{},\"zones\":{}}");
  }
}

TEST(Saves, EachFailedSaveOfSettingsOrStateIsSaidOnce) {
  struct {
    const char* file;
    const char* said;
  } cases[] = {
      {"config.json", "settings not saved: "},
      {"combat.json", "combat store not saved: "},
      {"combat-state.json", "combat read state not saved: "},
      {"creatures-shared.json", "creature share record not saved: "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    gameHere pc;
    pc.c.Combat = pc.c.Creatures = true;
    pc.oneFight();
    failWritesOf(plat::fs::join(cm::dir(), k.file) + ".tmp");
    sites::script("plain");
    plat::Status s = cm::send(pc.c);
    plat::fs::setFaultHook(nullptr);
    ASSERT_TRUE(s.ok()) << s.error();
    auto said = linesStarting(k.said);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("injected failure"), std::string::npos) << said[0];
    EXPECT_EQ(linesStarting("sent a sealed copy").size(), 1u);
    EXPECT_EQ(linesStarting("sent sealed fight summaries").size(), 1u);
    // Nothing else is said to have failed.
    size_t failures = 0;
    for (const std::string& l : logged())
      if (l.find("not saved: ") != std::string::npos) ++failures;
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(gameHere::temporaries(), 0u);
  }
}

TEST(Saves, SavedFileSwappedForALargeOneAfterItsLookUpIsNotSent) {
  gameHere pc;
  const std::string body = readOr(pc.save);
  // Between the look-up of its size and the read, the file becomes 200 MiB.
  plat::fs::setOpenHook([&](const std::string& path) {
    if (path != pc.save) return;
#ifdef _WIN32
    std::filesystem::resize_file(std::filesystem::path(plat::widen(path)), 200u << 20);
#else
    std::filesystem::resize_file(path, 200u << 20);
#endif
  });
  size_t posts = gameHere::dropPosts();
  sites::script("plain");
  plat::Status s = cm::send(pc.c);
  plat::fs::setOpenHook(nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), pc.save +
                           " is 209715200 bytes, larger than a Cindermoth file should be; "
                           "not sent");
  EXPECT_EQ(gameHere::dropPosts(), posts);
  EXPECT_EQ(pc.c.LastSent, 0);
}

}  // namespace
