// The progress line of the logs being read: its text, how often it is rewritten, and that
// it is gone before a log line and at the end.
#include "main/progress.h"

#include <gtest/gtest.h>

#include "fakeclock.h"
#include "platform/logline.h"

namespace cm {
namespace {

constexpr int64_t kMB = int64_t(1) << 20;

TEST(Progress, SizesInHumanUnits) {
  struct {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {10189, "10 KB"},
      {432013312, "412 MB"},
      {1610612736, "1.5 GB"},
      {int64_t(5) << 40, "5.0 TB"},
      {int64_t(3000) << 40, "3000 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
  EXPECT_EQ(progressText({432013312, 1610612736, 1, 3}),
            "Reading combat logs: 412 MB of 1.5 GB, 1 of 3 logs done");
}

std::vector<std::string>& logged() {
  static std::vector<std::string> l;
  return l;
}

TEST(Progress, RewrittenAFewTimesASecondAndClearedAtTheEnd) {
  cmtest::FakeClock clock(1'000'000'000);
  std::string screen;
  plat::setLogSink([](const std::string& m) { logged().push_back(m); });
  logged().clear();
  {
    progressLine line(clock, [&screen](std::string_view t) { screen += t; });
    line.update({0, 0, 0, 0});  // nothing to read: nothing shown
    EXPECT_EQ(screen, "");
    line.update({0, 2048 * kMB, 0, 2});
    const std::string first = "\rReading combat logs: 0 bytes of 2.0 GB, 0 of 2 logs done";
    EXPECT_EQ(screen, first);
    line.update({100 * kMB, 2048 * kMB, 0, 2});  // within 250 ms: not rewritten
    EXPECT_EQ(screen, first);
    clock.sleepNs(300'000'000);
    line.update({1024 * kMB, 2048 * kMB, 1, 2});
    EXPECT_EQ(screen, first + "\rReading combat logs: 1.0 GB of 2.0 GB, 1 of 2 logs done ");
    // A log line meanwhile: the progress text is cleared first, and shows again later.
    screen.clear();
    plat::logLine("combat log %s not read", "x");
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_EQ(screen, "\r" + std::string(55, ' ') + "\r");
    clock.sleepNs(300'000'000);
    screen.clear();
    line.update({1536 * kMB, 2048 * kMB, 1, 2});
    EXPECT_EQ(screen, "\rReading combat logs: 1.5 GB of 2.0 GB, 1 of 2 logs done");
    // The last log done: cleared at once, whatever the time.
    screen.clear();
    line.update({2048 * kMB, 2048 * kMB, 2, 2});
    EXPECT_EQ(screen, "\r" + std::string(55, ' ') + "\r");
    screen.clear();
  }
  EXPECT_EQ(screen, "");  // nothing left to clear at the end
  // The log's own sink is back.
  plat::logLine("after");
  EXPECT_EQ(logged().back(), "after");
  plat::setLogSink(nullptr);
}

TEST(Progress, AShorterLineCoversTheLongerOneBefore) {
  cmtest::FakeClock clock(0);
  std::string screen;
  progressLine line(clock, [&screen](std::string_view t) { screen += t; });
  line.update({1000, 200 * kMB, 0, 12});
  screen.clear();
  clock.sleepNs(1'000'000'000);
  line.update({2 * kMB, 200 * kMB, 10, 12});
  EXPECT_EQ(screen, "\rReading combat logs: 2.0 MB of 200 MB, 10 of 12 logs done   ");
  screen.clear();
  clock.sleepNs(1'000'000'000);
  line.update({3 * kMB, 4 * kMB, 1, 2});  // shorter than the line on screen
  EXPECT_EQ(screen, "\rReading combat logs: 3.0 MB of 4.0 MB, 1 of 2 logs done  ");
}

}  // namespace
}  // namespace cm
