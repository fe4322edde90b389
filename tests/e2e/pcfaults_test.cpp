// Faults of the PC met by the program as a user would meet them: a program folder that
// cannot be written, a disk that fills up, damaged settings and state files, a saved file
// changing while it is sent, and several processes of the program saving at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "main/config.h"
#include "paired.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "sites.h"

namespace {

using cmtest::paired;
using cmtest::readOr;

bool decodes(const std::string& text, cm::config& c) { return cm::decodeConfig(text, c).ok(); }

TEST(PcFaults, ProcessesSavingAtOnceLeaveTheOldOrTheNewSettings) {
  paired p;
  const std::vector<std::string> switches[] = {{"--combat", "on"},    {"--combat", "off"},
                                               {"--creatures", "on"}, {"--creatures", "off"},
                                               {"--gathers", "off"},  {"--gathers", "on"}};
#ifdef _WIN32
  const int rounds = 4;  // every start is slow under Wine
#else
  const int rounds = 15;
#endif
  // Meanwhile another reader keeps loading the file: it must always be whole.
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::string torn_text;
  std::thread reader([&] {
    while (!done) {
      auto text = plat::fs::readFile(p.config);
      cm::config c;
      if (text && (!decodes(*text, c) || c.Code != p.code)) {
        if (torn++ == 0) torn_text = *text;
      }
    }
  });
  for (int round = 0; round < rounds; ++round) {
    std::vector<cmtest::ran> results(std::size(switches));
    std::vector<std::thread> runs;
    for (size_t i = 0; i < std::size(switches); ++i)
      runs.emplace_back([&, i] { results[i] = p.run(switches[i]); });
    for (auto& t : runs) t.join();
    for (size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(switches[i][0] + " " + switches[i][1]);
      EXPECT_EQ(results[i].status, 0) << results[i].out;
      EXPECT_EQ(results[i].out.find("Not set up"), std::string::npos) << results[i].out;
      EXPECT_EQ(results[i].out.find("Could not save"), std::string::npos) << results[i].out;
    }
    cm::config c;
    ASSERT_TRUE(decodes(readOr(p.config), c)) << readOr(p.config);
    EXPECT_EQ(c.Code, p.code);
    EXPECT_EQ(c.File, p.save);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << torn_text;
  // No temporary file is left behind.
  EXPECT_EQ(p.state().size(), 1u);
}

}  // namespace
