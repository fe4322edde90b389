// The start-up entry: written, found, rewritten and removed, through the system's own
// means (reg.exe and the registry on Windows, an XDG autostart file elsewhere), and the
// program's own names on top.
#include <gtest/gtest.h>

#include <string>

#include "helpers.h"
#include "main/desktop.h"
#include "platform/os.h"

#ifdef _WIN32
#include <shellapi.h>
#else
#include <stdlib.h>
#endif

namespace {

#ifdef _WIN32
// Runs the start-up entry functions against the store the system really uses, then reads that
// store by a separate way, so that the functions do not merely confirm each other. On Windows this
// is the current user's registry key; elsewhere it is a desktop file in a configuration folder,
// which the tests redirect through the environment. Each branch first uses the platform functions
// with a test name and then the program's own functions, which supply the name and the running
// executable. The tests start from a state without an entry and end by removing what they wrote.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The type and data count only when found is true, which needs both the key and the value to be
// readable.
struct Value {
  bool found = false;
  DWORD type = 0;
  std::string data;
};

// Read straight from the registry, not through reg.exe.
Value readRunValue(const std::string& name) {
  Value v;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return v;
  std::wstring wname = plat::widen(name);
  DWORD bytes = 0;
  // The first query passes no buffer and only learns the size in bytes; the second fetches the
  // data.
  if (RegQueryValueExW(key, wname.c_str(), nullptr, &v.type, nullptr, &bytes) == ERROR_SUCCESS) {
    // One extra character leaves room for a terminator. The text "ab" stored with its terminator
    // is 6 bytes, so the buffer gets 3 + 1 = 4 characters, is cut back to 3 and ends as 2 once the
    // trailing null is dropped.
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, wname.c_str(), nullptr, &v.type, reinterpret_cast<BYTE*>(buf.data()),
                         &bytes) == ERROR_SUCCESS) {
      buf.resize(bytes / sizeof(wchar_t));
      while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
      v.found = true;
      v.data = plat::narrow(buf);
    }
  }
  RegCloseKey(key);
  return v;
}

// How Windows splits the value's command line when it starts it.
std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(plat::widen(line).c_str(), &n);
  // If the parser fails, argv is null and the result stays empty, which no expected list matches.
  for (int i = 0; argv && i < n; ++i) out.push_back(plat::narrow(argv[i]));
  LocalFree(argv);
  return out;
}

TEST(StartupEntry, WrittenQueriedRewrittenAndDeletedThroughReg) {
  // The process id and counter in the name keep test runs apart in the shared registry key, and
  // the spaces test the quoting of the name as well.
  std::string name = "Cm Startup " + ostest::uniqueName("Reg");
  std::string exe = R"(C:\Program Files (x86)\Cm Sync Test\cindermoth-sync.exe)";
  ASSERT_FALSE(plat::os::startsWithSystem(name));

  plat::Status added = plat::os::addStartupEntry(name, exe, "--run");
  ASSERT_TRUE(added) << added.error();
  Value v = readRunValue(name);
  ASSERT_TRUE(v.found);
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(v.data, "\"" + exe + "\" --run");
  // The path has spaces and brackets, yet must come back as one argument, with the option as the
  // second.
  EXPECT_EQ(splitCommandLine(v.data), (std::vector<std::string>{exe, "--run"}));
  EXPECT_TRUE(plat::os::startsWithSystem(name));

  // Written again from another place, the value names the new path.
  std::string moved = R"(D:\Games\New Place\cm.exe)";
  // Adding under an existing name must replace the value without asking, as nobody is there to
  // answer.
  ASSERT_TRUE(plat::os::addStartupEntry(name, moved, "--run"));
  EXPECT_EQ(readRunValue(name).data, "\"" + moved + "\" --run");

  plat::Status removed = plat::os::removeStartupEntry(name);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(readRunValue(name).found);
  EXPECT_FALSE(plat::os::startsWithSystem(name));
  plat::Status again = plat::os::removeStartupEntry(name);
  ASSERT_FALSE(again);
  // Removing an absent entry is an error, and the exit status of reg.exe is passed on in the text.
  EXPECT_EQ(again.error(), "reg.exe ended with status 1");
}

TEST(StartupEntry, ProgramNamesAndTheRunningExecutable) {
  auto exe = plat::executablePath();
  ASSERT_TRUE(exe);
  (void)cm::startWithWindows(false);
  // This works on the user's real key, so an entry from earlier is removed first. The result of
  // that removal is ignored because it fails when there was nothing to remove.
  ASSERT_FALSE(cm::startupEntryExists());
  plat::Status on = cm::startWithWindows(true);
  ASSERT_TRUE(on) << on.error();
  Value v = readRunValue("Cindermoth Sync");
  ASSERT_TRUE(v.found);
  EXPECT_EQ(v.data, "\"" + *exe + "\" --run");
  EXPECT_TRUE(cm::startupEntryExists());
  ASSERT_TRUE(cm::startWithWindows(false));
  EXPECT_FALSE(cm::startupEntryExists());
  EXPECT_FALSE(cm::startWithWindows(false));
}
#else
// Points the user's configuration folder at a fresh one for the test.
class ConfigHome {
 public:
  ConfigHome() : dir_(ostest::freshDir("config")) {
    const char* old = getenv("XDG_CONFIG_HOME");
    // An unset variable and an empty one are kept apart, so that the destructor restores exactly
    // what was there.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~ConfigHome() {
    if (had_)
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  std::string entry(const std::string& name) const {
    // Only builds the path. The autostart folder is not made here, so addStartupEntry has to
    // create it in the new configuration folder.
    return plat::fs::join(plat::fs::join(dir_, "autostart"), name + ".desktop");
  }

 private:
  std::string dir_, old_;
  bool had_ = false;
};

TEST(StartupEntry, AutostartFileWithAQuotedPath) {
  ConfigHome home;
  std::string name = "Cm Startup Test";
  // The path holds each kind of character that needs care. The backslash in bin\x becomes four in
  // the file, the quotes and the dollar sign get two backslashes in front, and 100% becomes 100%%.
  std::string exe = R"(/opt/My "Sync" $5/bin\x/cm sync 100%)";
  ASSERT_FALSE(plat::os::startsWithSystem(name));
  plat::Status added = plat::os::addStartupEntry(name, exe, "--run");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(ostest::readText(home.entry(name)),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Cm Startup Test\n"
            R"(Exec="/opt/My \\"Sync\\" \\$5/bin\\\\x/cm sync 100%%" --run)"
            "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(plat::os::startsWithSystem(name));

  ASSERT_TRUE(plat::os::addStartupEntry(name, "/usr/local/bin/cm", "--run"));
  std::string text = ostest::readText(home.entry(name));
  // The line breaks on both sides pin the match to a whole line, so a path still in quotes or with
  // something after the option would not pass.
  EXPECT_NE(text.find("\nExec=/usr/local/bin/cm --run\n"), std::string::npos) << text;

  ASSERT_TRUE(plat::os::removeStartupEntry(name));
  EXPECT_FALSE(plat::fs::exists(home.entry(name)));
  EXPECT_FALSE(plat::os::startsWithSystem(name));
  EXPECT_FALSE(plat::os::removeStartupEntry(name));
}

TEST(StartupEntry, ProgramNamesAndTheRunningExecutable) {
  ConfigHome home;
  auto exe = plat::executablePath();
  ASSERT_TRUE(exe);
  ASSERT_FALSE(cm::startupEntryExists());
  plat::Status on = cm::startWithWindows(true);
  ASSERT_TRUE(on) << on.error();
  std::string text = ostest::readText(home.entry("Cindermoth Sync"));
  // The location of the test program varies, so the expected text is built with desktopExecArg,
  // whose own rules are checked in the quoting tests.
  EXPECT_NE(text.find("\nExec=" + plat::os::desktopExecArg(*exe) + " --run\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nName=Cindermoth Sync\n"), std::string::npos) << text;
  EXPECT_TRUE(cm::startupEntryExists());
  ASSERT_TRUE(cm::startWithWindows(false));
  EXPECT_FALSE(cm::startupEntryExists());
  EXPECT_FALSE(cm::startWithWindows(false));
}

TEST(StartupEntry, NoConfigurationFolder) {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  // Copied before the variables are unset, because the pointers from getenv need not stay valid
  // after that. Later the pointers are only compared with null.
  std::string savedXdg = xdg ? xdg : "", savedHome = home ? home : "";
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  plat::Status s = plat::os::addStartupEntry("Cm Startup Test", "/bin/true", "--run");
  EXPECT_FALSE(plat::os::startsWithSystem("Cm Startup Test"));
  // The environment is restored before the first ASSERT, which would otherwise leave the function
  // early with HOME missing for later tests. A variable that was unset before stays unset.
  if (xdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  if (home) setenv("HOME", savedHome.c_str(), 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "cannot find the user's configuration folder");
}
#endif

}  // namespace
