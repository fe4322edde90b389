// Where the first start looks for the saved file: the order of the folders searched, and
// the files found in a fake system (environment, registry value, drives, home folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "main/setup.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "tempdir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#endif

namespace cm {
namespace {

using plat::fs::join;

searchPlaces fake(std::map<std::string, std::string> vars, std::string install = {},
                  std::string drives = {}) {
  searchPlaces where;
  where.env = [vars](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  where.installPath = std::move(install);
  where.fixedDrives = std::move(drives);
  return where;
}

std::vector<std::string> partsRoots() {
  std::vector<std::string> out;
  for (char d : std::string("CDEFG")) {
    out.push_back(std::string(1, d) + ":\\World of Warcraft");
    out.push_back(std::string(1, d) + ":\\Games\\World of Warcraft");
  }
  return out;
}

TEST(SearchRoots, TheOrderOfTheFoldersSearched) {
#ifdef _WIN32
  const std::string pf86 = "C:\\Program Files (x86)", pf = "C:\\Program Files";
  const std::string install = "D:\\Blizzard\\World of Warcraft\\_retail_\\";
  const std::string installRoot = "D:\\Blizzard\\World of Warcraft";
#else
  const std::string pf86 = "/pf86", pf = "/pf";
  const std::string install = "/opt/Blizzard/World of Warcraft/_classic_/";
  const std::string installRoot = "/opt/Blizzard/World of Warcraft";
#endif
  std::vector<std::string> want = {join(pf86, "World of Warcraft"), join(pf, "World of Warcraft")};
  for (const std::string& r : partsRoots()) want.push_back(r);
  want.push_back(installRoot);
  // The other fixed drives, C: to G: not again, in letter order.
  for (const char* r : {"H:\\World of Warcraft", "H:\\Games\\World of Warcraft",
                        "Z:\\World of Warcraft", "Z:\\Games\\World of Warcraft"})
    want.push_back(r);
  std::vector<std::string> got =
      searchRoots(fake({{"ProgramFiles(x86)", pf86}, {"ProgramFiles", pf}}, install, "CDHZ"));
  // (No HOME and no WINEPREFIX: no Wine prefix either.)
  EXPECT_EQ(got, want);

  // An install folder that is the game's own root is taken as it is; none, and no
  // variables, leave the drives alone.
  std::vector<std::string> plain = searchRoots(fake({}, installRoot, ""));
  std::vector<std::string> plainWant = partsRoots();
  plainWant.push_back(installRoot);
  EXPECT_EQ(plain, plainWant);
  EXPECT_EQ(searchRoots(fake({})), partsRoots());
}

// One saved file in a game folder: <root>/<flavour>/WTF/Account/<account>/SavedVariables.
std::string addSave(const std::string& root, const std::string& flavour,
                    const std::string& account) {
  std::string d = join(join(join(join(root, flavour), "WTF"), "Account"), account);
  d = join(d, "SavedVariables");
  EXPECT_TRUE(plat::fs::mkdirAll(d));
  std::string path = join(d, "Cindermoth.lua");
  EXPECT_TRUE(plat::fs::writeFile(path, "CindermothDB = {}\n"));
  return path;
}

// The registry's install folder is searched with its flavour folders, after the Parts' own
// roots, and a file found through two of them is listed once.
TEST(Candidates, TheRegistryInstallFolderWithItsFlavours) {
  cmtest::TempDir t;
  std::string game = join(t.file("Blizzard"), "World of Warcraft");
  std::string retail = addSave(game, "_retail_", "ACC");
  std::string classic = addSave(game, "_classic_era_", "ACC");
  std::string pf = t.file("pf");
  std::string other = addSave(join(pf, "World of Warcraft"), "_retail_", "ZED");

  auto found = candidates(fake({{"ProgramFiles", pf}}, join(game, "_retail_")));
  EXPECT_EQ(found, (std::vector<std::string>{other, classic, retail}));
  // The same folder as ProgramFiles(x86) too: each file once, where it was found first.
  auto twice = candidates(fake({{"ProgramFiles(x86)", t.file("Blizzard")}}, game));
  EXPECT_EQ(twice, (std::vector<std::string>{classic, retail}));
}

#ifndef _WIN32
// Under Linux: the user's Wine prefix, Lutris's games, Steam's Proton prefixes and Bottles'
// bottles, in that order; Steam reached through its usual link is listed once.
TEST(Candidates, TheWineLutrisSteamAndBottlesPrefixes) {
  cmtest::TempDir t;
  std::string home = t.file("home");
  auto inPrefix = [](const std::string& prefix, const char* pf) {
    return join(join(join(prefix, "drive_c"), pf), "World of Warcraft");
  };
  std::string own = addSave(inPrefix(t.file("myprefix"), "Program Files (x86)"), "_retail_", "A");
  std::string wine = addSave(inPrefix(join(home, ".wine"), "Program Files"), "_retail_", "A");
  std::string lutrisA =
      addSave(inPrefix(join(home, "Games/battlenet"), "Program Files (x86)"), "_retail_", "A");
  std::string lutrisB = addSave(
      inPrefix(join(home, "Games/world-of-warcraft"), "Program Files (x86)"), "_classic_", "A");
  std::string steamApps = join(home, ".local/share/Steam/steamapps/compatdata");
  std::string steam =
      addSave(inPrefix(join(steamApps, "2805730/pfx"), "Program Files (x86)"), "_retail_", "A");
  ASSERT_TRUE(plat::fs::mkdirAll(join(home, ".steam")));
  std::filesystem::create_directory_symlink(join(home, ".local/share/Steam"),
                                            join(home, ".steam/steam"));
  std::string bottle =
      addSave(inPrefix(join(home, ".local/share/bottles/bottles/WoW"), "Program Files (x86)"),
              "_retail_", "A");
  // A file in ~/Games that is not a folder, and a prefix without the game, are passed over.
  ASSERT_TRUE(plat::fs::writeFile(join(home, "Games/notes.txt"), "x"));
  ASSERT_TRUE(plat::fs::mkdirAll(join(home, "Games/empty/drive_c")));

  auto found = candidates(fake({{"HOME", home}, {"WINEPREFIX", t.file("myprefix")}}));
  EXPECT_EQ(found, (std::vector<std::string>{own, wine, lutrisA, lutrisB,
                                             join(home,
                                                  ".steam/steam/steamapps/compatdata/"
                                                  "2805730/pfx/drive_c/Program Files "
                                                  "(x86)/World of Warcraft/_retail_/WTF/"
                                                  "Account/A/SavedVariables/Cindermoth.lua"),
                                             bottle}));
  (void)steam;  // the same file as the one found through ~/.steam/steam
}
#endif

#ifdef _WIN32
// The value is read from the registry's 32-bit view: a value of the same name in the
// 64-bit view is not the game's.
TEST(Registry, InstallPathFromThe32BitView) {
  const wchar_t* key = L"SOFTWARE\\Cindermoth Sync Test\\World of Warcraft";
  auto put = [&](REGSAM view, const wchar_t* data) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                              &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(h, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                             static_cast<DWORD>((wcslen(data) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(h);
  };
  put(KEY_WOW64_64KEY, L"C:\\sixty-four\\");
  put(KEY_WOW64_32KEY, L"C:\\Games\\Wörld of Warcraft\\_retail_\\");
  std::string k = plat::narrow(key);
  EXPECT_EQ(plat::os::machineRegistryText(k, "InstallPath"),
            "C:\\Games\\W\xc3\xb6rld of Warcraft\\_retail_\\");
  EXPECT_EQ(plat::os::machineRegistryText(k, "Missing"), "");
  EXPECT_EQ(plat::os::machineRegistryText(k + " not there", "InstallPath"), "");
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, view, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Cindermoth Sync Test", KEY_WOW64_32KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Cindermoth Sync Test", KEY_WOW64_64KEY, 0);
}

TEST(Drives, TheSystemDriveIsFixed) {
  std::string drives = plat::os::fixedDrives();
  EXPECT_NE(drives.find('C'), std::string::npos) << drives;
}
#endif

}  // namespace
}  // namespace cm
