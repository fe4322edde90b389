// Large but possible inputs sent as a user would: a saved file of 5,000 characters and a
// combat store of 10,000 fights. Each is sent whole and right, within a bounded memory.
#include <gtest/gtest.h>

#include "combat/store.h"
#include "paired.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "sites.h"

namespace {

using cmtest::paired;
using cmtest::readOr;

TEST(Load, SavedFileOfFiveThousandCharacters) {
  std::string save = "CindermothDB = {\n\t[\"chars\"] = {\n";
  for (int i = 0; i < 5000; ++i)
    save += plat::format(
        "\t\t[\"Player-1-%05d\"] = {\n\t\t\t[\"full\"] = \"Char%d-Realm\",\n\t\t\t[\"share\"] = "
        "{\n\t\t\t\t[\"me\"] = %s,\n\t\t\t},\n\t\t\t[\"notes\"] = \"%s\",\n\t\t},\n",
        i, i, i % 2 == 0 ? "true" : "false", std::string(200, 'n').c_str());
  save += "\t},\n}\n";
  paired p(save);
  sites::script("plain");
  cmtest::ran r = p.now();
  EXPECT_EQ(r.status, 0) << r.out.substr(0, 500);
  EXPECT_NE(r.out.find("; left out: 2500\n"), std::string::npos)
      << r.out.substr(r.out.size() - 300);
  std::string got = p.received();
  EXPECT_NE(got.find("\"Char4998-Realm\""), std::string::npos);
  EXPECT_EQ(got.find("\"Char4999-Realm\""), std::string::npos);
  if (r.peakKb > 0) {
    EXPECT_LT(r.peakKb, 200 * 1024) << "peak memory in KiB";
  }
}

TEST(Load, CombatStoreOfTenThousandFights) {
  paired p;
  p.settings(",\"combat\":true,\"creatures\":true");
  p.writeLog("WoWCombatLog-010125_100000.txt", cmtest::fightsLog(10000));
  sites::script("plain");
  cmtest::ran r = p.now();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(": 10000 fights\n"), std::string::npos) << r.out;
  cm::combatStore s;
  ASSERT_TRUE(cm::readStore(readOr(p.file("combat.json")), s).ok());
  EXPECT_EQ(s.Fights.size(), 10000u);
  if (r.peakKb > 0) {
    EXPECT_LT(r.peakKb, 400 * 1024) << "peak memory in KiB";
  }
  // A second send with nothing new reads no more and sends nothing more.
  sites::script("plain");
  cmtest::ran again = p.now();
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.find("sent sealed fight summaries"), std::string::npos) << again.out;
}

}  // namespace
