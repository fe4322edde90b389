/*
 * Checks the conversion to local time, the form of a log line, and when the log file is created,
 * extended or moved aside. logLine writes to logPath() in one of two modes: after useConsoleLog it
 * creates a missing folder, after useFileOnlyLog it drops the line instead. The mode outlasts a
 * test, so the tests that choose file-only switch back at their end.
 */
#include "main/log.h"

#include <gtest/gtest.h>

#include <regex>

#include "main/config.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "tempdir.h"

namespace cm {
namespace {

using cmtest::readOr;
using cmtest::TempDir;

TEST(LocalTime, FollowsTheZoneWithDaylightSaving) {
  // Tests run with TZ=Europe/Berlin: CET in winter, CEST in summer.
  struct {
    int64_t utc;
    const char* local;
  } cases[] = {
      {1700000000, "2023-11-14 23:13:20"},  // winter, +1
      {1690000000, "2023-07-22 06:26:40"},  // summer, +2
      {0, "1970-01-01 01:00:00"},
  };
  for (const auto& c : cases) {
    plat::Civil t = plat::localTime(c.utc);
    std::string got =
        plat::format("%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(t.year), t.month,
                     t.day, t.hour, t.minute, t.second);
    EXPECT_EQ(got, c.local) << c.utc;
  }
}

TEST(Log, LineForm) {
  std::string line = logStamped("sent 3");
  // Two spaces part the time from the text, and the line brings its own newline.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  sent 3\n)")))
      << line;
}

TEST(Log, ConsoleVariantCreatesTheFolderAndAppends) {
  TempDir t;
  cmtest::AppDataScope scope(t.path());
  useConsoleLog();
  logLine("first %d", 1);
  logLine("second %s", "two");
  std::string text = readOr(logPath());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\S+ \S+  first 1\n\S+ \S+  second two\n)")))
      << text;
}

TEST(Log, RotatesOnlyAboveTheLimit) {
  TempDir t;
  cmtest::AppDataScope scope(t.path());
  useFileOnlyLog();
  // The file-only mode set above does not create the folder, so the test has to.
  ASSERT_TRUE(plat::fs::mkdirAll(dir()));
  // Exactly the limit: the next line is appended.
  ASSERT_TRUE(plat::fs::writeFile(logPath(), std::string(kLogRotateBytes, 'a')));
  logLine("x");
  EXPECT_FALSE(plat::fs::exists(logPath() + ".old"));
  auto size = plat::fs::stat(logPath())->size;
  EXPECT_GT(size, kLogRotateBytes);
  // One byte over: the next line starts a new file and the old one moves aside,
  // replacing an earlier generation.
  ASSERT_TRUE(plat::fs::writeFile(logPath() + ".old", "older"));
  ASSERT_TRUE(plat::fs::writeFile(logPath(), std::string(kLogRotateBytes + 1, 'b')));
  logLine("y");
  EXPECT_EQ(plat::fs::stat(logPath() + ".old")->size, kLogRotateBytes + 1);
  std::string fresh = readOr(logPath());
  EXPECT_EQ(fresh.substr(fresh.size() - 4), "  y\n");
  // Equal sizes show that nothing of the old file was carried over. The time has a fixed width, so
  // the sizes match even if the second changes between the two calls: 19 + 2 + 1 + 1 = 23.
  EXPECT_EQ(fresh.size(), logStamped("y").size());
  useConsoleLog();
}

TEST(Log, FileOnlyVariantNeverCreatesTheFolder) {
  TempDir t;
  cmtest::AppDataScope scope(t.path());
  useFileOnlyLog();
  logLine("lost");
  EXPECT_FALSE(plat::fs::exists(dir()));
  ASSERT_TRUE(plat::fs::mkdirAll(dir()));
  logLine("kept");
  std::string text = readOr(logPath());
  EXPECT_NE(text.find("  kept\n"), std::string::npos);
  // The line logged without a folder is gone for good; it is not kept back and written later.
  EXPECT_EQ(text.find("lost"), std::string::npos);
  useConsoleLog();
}

}  // namespace
}  // namespace cm
