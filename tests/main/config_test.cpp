/*
 * Checks how the settings record turns into JSON text and back, where its file lives and what a
 * failed save leaves behind. encodeConfig and decodeConfig are tried on plain text first; save and
 * load then take the same route through a real file at cfgPath(). That path depends on environment
 * variables, so tests that touch the disk first point it at a temporary folder through
 * AppDataScope. The environment and the fault hook belong to the whole process and must be put
 * back before a test ends.
 */
#include "main/config.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fs.h"
#include "tempdir.h"

namespace cm {
namespace {

using cmtest::TempDir;

// The code and file keys are written even when empty; the other keys are left out while they hold
// zero, false or an empty string.
TEST(Config, EmptyRecordKeepsOnlyCodeAndFile) {
  EXPECT_EQ(encodeConfig(config{}), "{\n  \"code\": \"\",\n  \"file\": \"\"\n}");
}

TEST(Config, FullRecordInTheIndentedFormAndOrder) {
  config c;
  c.Code = "cmv1.abc";
  c.File = "C:\\Games\\<WoW> & \"x\"\\Cindermoth.lua";
  c.Server = "https://example.test/";
  c.LastSent = 1700000000;
  // Only zero is left out, so a negative time is still written.
  c.LastMod = -5;
  c.Combat = c.NoGathers = c.Creatures = true;
  EXPECT_EQ(
      encodeConfig(c),
      "{\n"
      "  \"code\": \"cmv1.abc\",\n"
      "  \"file\": \"C:\\\\Games\\\\\\u003cWoW\\u003e \\u0026 \\\"x\\\"\\\\Cindermoth.lua\",\n"
      "  \"server\": \"https://example.test/\",\n"
      "  \"last_sent\": 1700000000,\n"
      "  \"last_mod\": -5,\n"
      "  \"combat\": true,\n"
      "  \"no_gathers\": true,\n"
      "  \"creatures\": true\n"
      "}");
}

TEST(Config, DecodeMatchesKeysInAnyCaseAndSkipsOthers) {
  config c;
  ASSERT_TRUE(decodeConfig(R"({"CODE":"k","File":"f","extra":{"a":[1,{"b":2}]},"Last_Sent":7,)"
                           R"("combat":true,"NO_GATHERS":false})",
                           c));
  EXPECT_EQ(c.Code, "k");
  EXPECT_EQ(c.File, "f");
  EXPECT_EQ(c.LastSent, 7);
  EXPECT_TRUE(c.Combat);
  EXPECT_FALSE(c.NoGathers);
  EXPECT_EQ(c.Server, "");
}

TEST(Config, DecodeRejects) {
  const char* bad[] = {
      "",                       // empty
      "{\"code\":\"x\"",        // truncated
      "not json",               //
      "{\"code\":5}",           // wrong type
      "{\"last_sent\":\"7\"}",  // wrong type
      "{\"last_sent\":1.5}",    // not a whole number
      "{\"combat\":\"true\"}",  // wrong type
      "[]",                     // not an object
  };
  for (const char* text : bad) {
    config c;
    EXPECT_FALSE(decodeConfig(text, c).ok()) << text;
  }
}

TEST(Config, DirFallsBackFromAppDataToTheConfigFolderToRelative) {
  TempDir t;
  {
    cmtest::AppDataScope scope(t.path());
    EXPECT_EQ(dir(), plat::fs::join(t.path(), "Cindermoth Sync"));
    EXPECT_EQ(cfgPath(), plat::fs::join(dir(), "config.json"));
  }
#ifndef _WIN32
  // An empty value counts as not set, which lets the next choice in line take over.
  cmtest::AppDataScope scope("");
  // The old values are put back at the end. The checks in between use EXPECT, which carries on
  // after a failure, so the restore is still reached.
  std::string oldXdg = plat::getEnv("XDG_CONFIG_HOME"), oldHome = plat::getEnv("HOME");
  cmtest::setEnv("XDG_CONFIG_HOME", t.path());
  EXPECT_EQ(dir(), plat::fs::join(t.path(), "Cindermoth Sync"));
  cmtest::setEnv("XDG_CONFIG_HOME", "");
  cmtest::setEnv("HOME", "");
  EXPECT_EQ(cfgPath(), plat::fs::join("Cindermoth Sync", "config.json"));
  cmtest::setEnv("XDG_CONFIG_HOME", oldXdg);
  cmtest::setEnv("HOME", oldHome);
#endif
}

TEST(Config, SaveThenLoadRoundTripsAndLeavesNoTemporary) {
  TempDir t;
  cmtest::AppDataScope scope(t.path());
  config c;
  c.Code = "cmv1.x";
  c.File = "/w/Cindermoth.lua";
  c.NoGathers = true;
  ASSERT_TRUE(save(c));
  EXPECT_EQ(cmtest::readOr(cfgPath()), encodeConfig(c));
  // The text goes to a ".tmp" file that is then renamed, so none may remain after a success.
  EXPECT_FALSE(plat::fs::exists(cfgPath() + ".tmp"));
  config back;
  ASSERT_TRUE(load(back));
  EXPECT_EQ(back.Code, c.Code);
  EXPECT_TRUE(back.NoGathers);
#ifndef _WIN32
  auto perms = std::filesystem::status(cfgPath()).permissions();
  // The mask drops special bits such as setgid, which a folder may inherit, and compares only the
  // read, write and execute bits.
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto dperms = std::filesystem::status(dir()).permissions();
  EXPECT_EQ(dperms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
#endif
}

TEST(Config, LoadFailsWithoutAFileAndSaveFailsWhenTheFolderIsAFile) {
  TempDir t;
  cmtest::AppDataScope scope(t.path());
  config c;
  EXPECT_FALSE(load(c).ok());
  // A plain file now holds the folder's name, so the folder cannot be made.
  ASSERT_TRUE(plat::fs::writeFile(dir(), "in the way"));
  EXPECT_FALSE(save(c).ok());
}

TEST(Config, FailedRenameKeepsTheOldFileWhole) {
  TempDir t;
  cmtest::AppDataScope scope(t.path());
  config c;
  c.Code = "old";
  ASSERT_TRUE(save(c));
  // Returning true makes the named operation fail. Only the final rename is hit, so the new text
  // has been written by then, but not over the old file.
  plat::fs::setFaultHook([](std::string_view op, const std::string&) { return op == "rename"; });
  c.Code = "new";
  EXPECT_FALSE(save(c).ok());
  plat::fs::setFaultHook(nullptr);
  config back;
  ASSERT_TRUE(load(back));
  EXPECT_EQ(back.Code, "old");
}

}  // namespace
}  // namespace cm
