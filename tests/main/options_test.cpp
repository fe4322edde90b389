/*
 * Runs argument lists through parseOptions and checks the outcome, the error text and the
 * resulting settings, then checks the order and wording of usageText. A table drives the parsing,
 * one argument list per row, with nothing carried from one row to the next.
 */
#include "main/options.h"

#include <gtest/gtest.h>

namespace cm {
namespace {

// The defaults keep rows short: a help row needs only its outcome, and an error row only its text
// as well.
struct optCase {
  std::vector<std::string> args;
  parseOutcome outcome;
  std::string error = {};
  bool now = false, run = false;
  std::string combat = {}, server = {};
};

TEST(Options, Table) {
  const optCase cases[] = {
      {{}, parseOutcome::ok, "", false, false, "", ""},
      {{"--now"}, parseOutcome::ok, "", true, false, "", ""},
      {{"-now"}, parseOutcome::ok, "", true, false, "", ""},
      {{"--now=false"}, parseOutcome::ok, "", false, false, "", ""},
      {{"--now=T", "--run=1"}, parseOutcome::ok, "", true, true, "", ""},
      {{"--now=yes"}, parseOutcome::error, "invalid boolean value \"yes\" for -now: parse error"},
      {{"--combat", "on"}, parseOutcome::ok, "", false, false, "on", ""},
      {{"--combat=on"}, parseOutcome::ok, "", false, false, "on", ""},
      {{"-combat", "--now"}, parseOutcome::ok, "", false, false, "--now", ""},
      {{"--combat="}, parseOutcome::ok, "", false, false, "", ""},
      {{"--combat"}, parseOutcome::error, "flag needs an argument: -combat"},
      {{"--server=https://x/=y"}, parseOutcome::ok, "", false, false, "", "https://x/=y"},
      {{"--bogus"}, parseOutcome::error, "flag provided but not defined: -bogus"},
      {{"---now"}, parseOutcome::error, "bad flag syntax: ---now"},
      {{"-=x"}, parseOutcome::error, "bad flag syntax: -=x"},
      // Parsing stops at the first argument that is not an option, or after "--".
      {{"file", "--now"}, parseOutcome::ok, "", false, false, "", ""},
      {{"--", "--now"}, parseOutcome::ok, "", false, false, "", ""},
      {{"-", "--now"}, parseOutcome::ok, "", false, false, "", ""},
      {{"--run", "x", "--bogus"}, parseOutcome::ok, "", false, true, "", ""},
      {{"-h"}, parseOutcome::help},
      {{"-help"}, parseOutcome::help},
      {{"--help"}, parseOutcome::help},
      {{"--now", "--help"}, parseOutcome::help},
  };
  for (const optCase& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    parsed p = parseOptions(c.args);
    ASSERT_EQ(p.outcome, c.outcome);
    EXPECT_EQ(p.error, c.error);
    // After an error or a help request the settings are not checked, so callers should not count
    // on them.
    if (c.outcome != parseOutcome::ok) continue;
    EXPECT_EQ(p.opts.now, c.now);
    EXPECT_EQ(p.opts.run, c.run);
    EXPECT_EQ(p.opts.combat, c.combat);
    EXPECT_EQ(p.opts.server, c.server);
  }
}

TEST(Options, UsageListsEveryOptionWithItsHelpInNameOrder) {
  std::string u = usageText();
  EXPECT_EQ(u.rfind("Usage of cindermoth-sync:\n", 0), 0u);
  // Options with a value are followed by "string"; switches end the line at once.
  const char* order[] = {"-code string",   "-combat string", "-creatures string", "-gathers string",
                         "-now\n",         "-open\n",        "-remove\n",         "-run\n",
                         "-server string", "-status\n"};
  size_t at = 0;
  for (const char* o : order) {
    // Each search starts at the previous hit, so a name listed too early is not found and the test
    // fails.
    size_t found = u.find(o, at);
    ASSERT_NE(found, std::string::npos) << o;
    at = found;
  }
  EXPECT_NE(u.find("  -remove\n    \tstop starting with Windows and forget the pairing code\n"),
            std::string::npos);
}

}  // namespace
}  // namespace cm
