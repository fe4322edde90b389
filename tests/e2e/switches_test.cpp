// The program run as a user would, for the setting switches and the option parser.
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/text.h"
#include "program.h"
#include "run.h"
#include "tempdir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using cmtest::readOr;
using cmtest::TempDir;

// Ends with its line feed because the tests compare it with the whole output, or with everything
// after the first line, so text printed after it fails them too.
const std::string kNotSetUp = "Not set up yet: run cindermoth-sync without options.\n";

// Points APPDATA at the test's own folder, which is where the program then finds and saves
// config.json. Standard output and standard error come back separately in the result, along with
// the exit status.
cmtest::ran runIn(const std::string& appdata, std::vector<std::string> args) {
  cmtest::runSpec s;
  s.exe = cmtest::hostPath(CM_PROGRAM);
  s.args = std::move(args);
  s.env = {{"APPDATA", appdata}};
  return cmtest::runProgram(s);
}

// Has to name the same folder the program uses under APPDATA. If the two differed, settings
// written here would go unseen and the program would answer that it is not set up.
std::string programFolder(const std::string& appdata) {
  return plat::fs::join(appdata, "Cindermoth Sync");
}

// A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
// runs on. ASSERT also needs the helper to return void.
void writeSettings(const std::string& appdata, const std::string& json) {
  ASSERT_TRUE(plat::fs::mkdirAll(programFolder(appdata)));
  ASSERT_TRUE(plat::fs::writeFile(plat::fs::join(programFolder(appdata), "config.json"), json));
}

// Already in the form the program saves, indented by two spaces and with no line feed at the end.
// No switch is set in it, so turning creatures on from here also prints the reminder about combat
// logs.
const char* kSettings = "{\n  \"code\": \"cmv1.x\",\n  \"file\": \"/nowhere/Cindermoth.lua\"\n}";

TEST(Switches, WithoutSettingsEachSwitchSaysNotSetUp) {
  TempDir t;
  for (const char* sw : {"--combat", "--gathers", "--creatures"}) {
    cmtest::ran r = runIn(t.path(), {sw, "on"});
    EXPECT_EQ(r.status, 1) << sw;
    EXPECT_EQ(r.out, kNotSetUp) << sw;
  }
  // A refused switch must not leave behind a settings file that holds nothing but the switch.
  EXPECT_FALSE(plat::fs::exists(plat::fs::join(programFolder(t.path()), "config.json")));
}

// The value is taken in any case, here "OFF". Holding back is what gets stored, as "no_gathers":
// true.
TEST(Switches, GathersOffHoldsBackAndSavesTheIndentedForm) {
  TempDir t;
  writeSettings(t.path(), kSettings);
  cmtest::ran r = runIn(t.path(), {"--gathers", "OFF"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Gathers: held back. They are kept unsent and go when you turn this on again.\n");
  // Compares the whole text: the members already there keep their order and values, and the new
  // one follows them.
  EXPECT_EQ(readOr(plat::fs::join(programFolder(t.path()), "config.json")),
            "{\n  \"code\": \"cmv1.x\",\n  \"file\": \"/nowhere/Cindermoth.lua\",\n"
            "  \"no_gathers\": true\n}");
}

TEST(Switches, TableOfValuesLinesAndStatuses) {
  struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    const char* member;  // expected in config.json afterwards, or nullptr when untouched
  } cases[] = {
      {{"--combat", "yes"}, 1, "Use --combat on or --combat off.\n", nullptr},
      {{"--combat", " on"}, 1, "Use --combat on or --combat off.\n", nullptr},
      {{"--creatures=maybe"}, 1, "Use --creatures on or --creatures off.\n", nullptr},
      {{"--gathers", "ON "}, 1, "Use --gathers on or --gathers off.\n", nullptr},
      {{"--combat", "On"},
       0,
       "Combat logs: on. After each session the new part of the game's combat logs is read on "
       "this PC\nand fight summaries of the characters you include in My Cindermoth are sent "
       "sealed, like the\nsave. Other players are never named. The raw log never leaves this "
       "PC.\nIn game, tick \"Combat log on at login\" in /cindermoth so the game writes the "
       "log.\n",
       "\"combat\": true"},
      {{"--creatures", "on"},
       0,
       "Creatures: on. From your fights, counts about the creatures only (their abilities, "
       "hits,\ninterrupts, how often players died to them) are shared for the site's Bestiary. "
       "Nothing about\nyou is sent: no character, name, realm or time of day.\nIt needs combat "
       "logs on too: run --combat on.\n",
       "\"creatures\": true"},
      {{"--creatures", "off"}, 0, "Creatures: off. Nothing more is shared.\n", "\"file\""},
      {{"--combat", "off"},
       0,
       "Combat logs: off. Nothing more is sent; to delete what was sent, use My Cindermoth.\n",
       "\"file\""},
      {{"--gathers=on"},
       0,
       "Gathers: shared with the drop counts (anything held back goes with the next share).\n",
       "\"file\""},
      // Only the first switch in the fixed order acts.
      {{"--combat", "on", "--creatures", "off"},
       0,
       "Creatures: off. Nothing more is shared.\n",
       "\"file\""},
  };
  for (const auto& c : cases) {
    // The "--name=value" form is a single argument, so args[1] exists only in the two-argument
    // rows.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // A new folder for each row, so that a switch saved by one row cannot change what the next one
    // prints.
    TempDir t;
    writeSettings(t.path(), kSettings);
    std::string cfg = plat::fs::join(programFolder(t.path()), "config.json");
    cmtest::ran r = runIn(t.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    std::string after = readOr(cfg);
    if (!c.member) {
      EXPECT_EQ(after, kSettings);
    } else {
      // Rows that give "file" as the member check that the earlier settings survive the save,
      // since kSettings already holds it.
      EXPECT_NE(after.find(c.member), std::string::npos) << after;
    }
  }
}

TEST(Switches, CreaturesOnWithCombatOnSaysNoMore) {
  TempDir t;
  writeSettings(t.path(), "{\"code\":\"c\",\"file\":\"f\",\"combat\":true}");
  cmtest::ran r = runIn(t.path(), {"--creatures", "on"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Creatures: on."), std::string::npos);
  EXPECT_EQ(r.out.find("It needs combat logs on too"), std::string::npos);
}

// One member of the wrong type, a string where "combat" takes a boolean, makes the program refuse
// the whole file, although code and file are present.
TEST(Switches, SettingsOfTheWrongTypeCountAsNotSetUp) {
  TempDir t;
  writeSettings(t.path(), "{\"code\":\"c\",\"file\":\"f\",\"combat\":\"yes\"}");
  cmtest::ran r = runIn(t.path(), {"--combat", "on"});
  EXPECT_EQ(r.status, 1);
  // The file and the reason first, then the usual answer.
  EXPECT_NE(r.out.find("  config.json not read: wrong JSON type"), std::string::npos) << r.out;
  // Drops the first line, the one with the reason. Without any line feed, npos + 1 wraps to 0 and
  // the whole output is compared.
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), kNotSetUp);
}

TEST(Switches, SaveFailureIsReported) {
  TempDir t;
  writeSettings(t.path(), kSettings);
  std::string file = plat::fs::join(programFolder(t.path()), "config.json");
  // Built here and not through runIn, because one branch below also has to set a file size limit.
  cmtest::runSpec s;
  s.exe = cmtest::hostPath(CM_PROGRAM);
  s.args = {"--combat", "on"};
  s.env = {{"APPDATA", t.path()}};
#ifdef _WIN32
  // Another program holds the settings file open and does not let it be replaced.
  HANDLE h =
      CreateFileW(plat::widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  cmtest::ran r = cmtest::runProgram(s);
  // Closed only once the program has ended, so the file stays held during the whole attempt to
  // save.
  CloseHandle(h);
#else
  // A full disk: not one byte more can be written.
  s.fileSizeLimit = 0;
  cmtest::ran r = cmtest::runProgram(s);
#endif
  EXPECT_EQ(r.status, 1);
  // The leading line feed requires the message to start a line of its own, after other output.
  EXPECT_NE(r.out.find("\nCould not save the setting: "), std::string::npos) << r.out;
  EXPECT_EQ(readOr(file), kSettings);
  auto names = plat::fs::list(programFolder(t.path()));
  ASSERT_TRUE(names.ok());
  // The one name expected is config.json itself.
  EXPECT_EQ(names->size(), 1u) << "a temporary file was left behind";
}

// Errors of the option parser exit with 2, unlike a wrong on/off value, which exits with 1. Asking
// for help exits with 0.
TEST(Parser, ExitStatuses) {
  TempDir t;
  cmtest::ran bogus = runIn(t.path(), {"--bogus"});
  EXPECT_EQ(bogus.status, 2);
  EXPECT_EQ(bogus.out, "");
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(
      bogus.err.rfind("flag provided but not defined: -bogus\nUsage of cindermoth-sync:\n", 0), 0u)
      << bogus.err;
  EXPECT_NE(bogus.err.find("  -combat string\n"), std::string::npos);

  cmtest::ran noValue = runIn(t.path(), {"--code"});
  EXPECT_EQ(noValue.status, 2);
  cmtest::ran badBool = runIn(t.path(), {"--now=maybe"});
  EXPECT_EQ(badBool.status, 2);

  cmtest::ran help = runIn(t.path(), {"-h"});
  EXPECT_EQ(help.status, 0);
  // The usage text goes to standard error even when it was asked for.
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err.rfind("Usage of cindermoth-sync:\n", 0), 0u);
}

TEST(Switches, NonAsciiProgramFolder) {
  TempDir t;
  std::string appdata =
      plat::fs::join(t.path(), "Zo\xC3\xAB \xD0\x90\xD0\xBD\xD0\xB4\xD1\x80\xD0\xB5\xD0\xB9");
  ASSERT_TRUE(plat::fs::mkdirAll(appdata));
  writeSettings(appdata, kSettings);
  cmtest::ran r = runIn(appdata, {"--combat", "on"});
  EXPECT_EQ(r.status, 0);
  // Read back through the same path, which shows that the program saved into this folder and not
  // into one with a garbled name.
  EXPECT_NE(readOr(plat::fs::join(programFolder(appdata), "config.json")).find("\"combat\": true"),
            std::string::npos);
}

}  // namespace
