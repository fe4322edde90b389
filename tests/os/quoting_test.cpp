// Argument quoting for Windows command lines and for desktop entries' Exec lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "platform/os.h"

#ifdef _WIN32
#include <shellapi.h>
#endif

namespace {

// Compares quoted arguments with tables that pair an input with its expected text. The Windows
// table serves three tests: the quoting itself, a round trip through the system's own parser on
// Windows, and a real start of the probe, which writes down what it received. Quoting for Windows
// is plain text work, so its expected results are checked on other platforms too. The desktop
// tests have tables of their own, one for arguments on an Exec line and one for plain values.
struct Case {
  std::string arg;
  std::string quoted;
};

// Quotes are added for an empty argument or one with a space, tab, vertical tab or quote.
// Backslashes change only in front of a quote: they are doubled, and one more escapes the quote if
// it belongs to the argument. Two backslashes before an inner quote thus become 2 * 2 + 1 = 5, and
// a single one at the end of a quoted argument becomes 2, so that it does not escape the closing
// quote.
const std::vector<Case> kWindowsCases = {
    {"abc", "abc"},
    {"", R"("")"},
    {"a b", R"("a b")"},
    {"a\tb", "\"a\tb\""},
    {"a\vb", "\"a\vb\""},
    {R"(a"b)", R"("a\"b")"},
    {R"(a\b)", R"(a\b)"},
    {R"(a\\b)", R"(a\\b)"},
    {R"(\)", R"(\)"},
    {R"(a\"b)", R"("a\\\"b")"},
    {R"(a\\"b)", R"("a\\\\\"b")"},
    {R"(a b\)", R"("a b\\")"},
    {R"(a b\\)", R"("a b\\\\")"},
    {R"(")", R"("\"")"},
    {R"(\\server\share\a b)", R"("\\server\share\a b")"},
    {R"(C:\Program Files\Cm\)", R"("C:\Program Files\Cm\\")"},
    {R"("C:\Program Files\Cm Sync\cm.exe" --run)",
     R"("\"C:\Program Files\Cm Sync\cm.exe\" --run")"},
    {R"(a "b" \"c\")", R"("a \"b\" \\\"c\\\"")"},
    {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
    {"https://example.org/a?b=1&c=2#x", "https://example.org/a?b=1&c=2#x"},
    {"Zürich Ω", "\"Zürich Ω\""},
};

TEST(WindowsQuoting, EachArgument) {
  for (const Case& c : kWindowsCases)
    EXPECT_EQ(plat::os::quoteWindowsArg(c.arg), c.quoted) << "argument: [" << c.arg << "]";
}

TEST(WindowsQuoting, CommandLineOfTheStartupValue) {
  // The value is itself a command line with quotes. It must travel as a single argument, so its
  // inner quotes are escaped and reg.exe stores them as given.
  std::string data = R"("C:\Program Files\Cm Sync\cm.exe" --run)";
  EXPECT_EQ(plat::os::windowsCommandLine({R"(C:\windows\system32\reg.exe)", "add",
                                          R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)",
                                          "/v", "Cm Sync", "/t", "REG_SZ", "/d", data, "/f"}),
            R"(C:\windows\system32\reg.exe add HKCU\Software\Microsoft\Windows\CurrentVersion\Run )"
            R"(/v "Cm Sync" /t REG_SZ /d "\"C:\Program Files\Cm Sync\cm.exe\" --run" /f)");
  EXPECT_EQ(plat::os::windowsCommandLine({}), "");
}

#ifdef _WIN32
// The system's own parser reads every quoted argument back unchanged.
TEST(WindowsQuoting, CommandLineToArgvReadsItBack) {
  for (const Case& c : kWindowsCases) {
    // The argument stands in the middle because the parser treats the program name by other rules.
    // The trailing "end" shows that a quote left open did not swallow what follows.
    std::wstring line = plat::widen(plat::os::windowsCommandLine({"prog.exe", c.arg, "end"}));
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(n, 3) << "argument: [" << c.arg << "]";
    EXPECT_EQ(plat::narrow(argv[1]), c.arg);
    EXPECT_EQ(plat::narrow(argv[2]), "end");
    LocalFree(argv);
  }
}
#endif

// A started program receives every argument as it was given (no shell, no splitting).
TEST(ProgramArguments, ReachAStartedProgramUnchanged) {
  std::string dir = ostest::freshDir("args");
  std::string file = plat::fs::join(dir, "args.txt");
  std::vector<std::string> args{"args", file};
  std::string expected;
  for (const Case& c : kWindowsCases) {
    // The probe writes one argument per line, so one that holds a line break could not be told
    // from two. Of the present table this skips only the vertical tab case.
    if (c.arg.find_first_of("\n\v") != std::string::npos) continue;  // lines are the records
    args.push_back(c.arg);
    expected += c.arg + "\n";
  }
  // A shell on the way would expand $HOME and act on the ; | and > characters.
  args.push_back("$HOME;echo x|y>z");
  expected += "$HOME;echo x|y>z\n";
  auto status = plat::os::run(ostest::probePath(), args);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ostest::readText(file), expected);
}

TEST(ProgramArguments, ExitStatusAndStartFailure) {
  // With no further argument the probe ends with 2. A non-zero exit is still a successful run, and
  // the status is handed back as the value.
  auto status = plat::os::run(ostest::probePath(), {"unknown-command"});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 2);
  // The folder is new and empty, so the program cannot exist. Both ways of starting must report
  // this to the caller, and only the prefix is compared because the rest depends on the system.
  std::string missing = plat::fs::join(ostest::freshDir("missing"), "no-such-program.exe");
  auto none = plat::os::run(missing, {"x"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().rfind("cannot start no-such-program.exe: ", 0), 0u) << none.error();
  plat::Status detached = plat::os::startDetached(missing, {"x"});
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().rfind("cannot start no-such-program.exe: ", 0), 0u)
      << detached.error();
}

TEST(DesktopExec, EachArgument) {
  // Two layers apply. Inside quotes, a backslash goes before each quote, backtick, dollar sign and
  // backslash; then the key file's own escaping doubles every backslash. One backslash therefore
  // grows to 2 and then 4, and a dollar sign gets 2 in front. A percent sign is doubled because it
  // starts a field code, but does not call for quotes by itself.
  const std::vector<Case> cases = {
      {"/usr/bin/cindermoth-sync", "/usr/bin/cindermoth-sync"},
      {"--run", "--run"},
      {"", R"("")"},
      {"/home/a b/cs", R"("/home/a b/cs")"},
      {R"(/opt/say "hi"/cs)", R"("/opt/say \\"hi\\"/cs")"},
      {"/opt/$HOME/cs", R"("/opt/\\$HOME/cs")"},
      {"/opt/`x`/cs", R"("/opt/\\`x\\`/cs")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
      {"/opt/50%/cs", "/opt/50%%/cs"},
      {"/opt/50% off/cs", R"("/opt/50%% off/cs")"},
      {"/opt/it's", R"("/opt/it's")"},
      {"/opt/a=b", R"("/opt/a=b")"},
      {"/opt/line\nbreak", R"("/opt/line\nbreak")"},
      {"/opt/tab\there", R"("/opt/tab\there")"},
      {"/opt/(x);y|z&w<v>u~t*s?r#q", R"("/opt/(x);y|z&w<v>u~t*s?r#q")"},
      {"/opt/Zürich", "/opt/Zürich"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::os::desktopExecArg(c.arg), c.quoted) << "argument: [" << c.arg << "]";
}

TEST(DesktopValue, KeyFileEscapesOnly) {
  // Only backslash, line feed, tab and carriage return are escaped here. Quotes, dollar signs and
  // percent signs stay as they are, unlike on an Exec line.
  const std::vector<Case> cases = {
      {"Cindermoth Sync", "Cindermoth Sync"},
      {"", ""},
      {R"(back\slash)", R"(back\\slash)"},
      {"line\nbreak\tand\rreturn", R"(line\nbreak\tand\rreturn)"},
      {R"(say "hi" $x `y` 50%)", R"(say "hi" $x `y` 50%)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::os::desktopValue(c.arg), c.quoted) << "value: [" << c.arg << "]";
}

}  // namespace
