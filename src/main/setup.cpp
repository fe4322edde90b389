/*
 * Finds Cindermoth.lua on the machine and runs the console dialogue that turns a pairing code and
 * that file into saved settings. The search joins the folders of searchRoots with the flavour
 * folders and looks through the accounts below each; environment, registry and drives reach it
 * only through searchPlaces. setup settles the code and the file before it writes anything, so a
 * dialogue that ends early leaves the settings as they were. Once the settings are saved, a failed
 * send, browser or start-up entry is only reported and the dialogue goes on.
 */
#include "main/setup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "main/desktop.h"
#include "main/pairing.h"
#include "main/send.h"
#include "main/site.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/text.h"
#include "version.h"

namespace cm {

namespace {

// One line on the console; what it carries from outside is shown as plat::visible does.
void say(const std::string& line) { plat::console::out(plat::visible(line) + "\n"); }

// The order decides how the files found under one root are numbered for the player. Entries must
// stay in lower case, because isFlavour compares them with a lower-cased name.
const char* const kFlavours[] = {"_forever_", "_classic_era_", "_classic_", "_retail_"};

// Reads a whole number from 1 to n at the start of the answer (after blanks).
int pick(const std::string& answer, size_t n) {
  size_t i = 0;
  while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t')) ++i;
  // 0 means no usable choice, which is why the numbers shown to the player start at 1.
  if (i == answer.size() || !std::isdigit(static_cast<unsigned char>(answer[i]))) return 0;
  unsigned long long v = 0;
  for (; i < answer.size() && std::isdigit(static_cast<unsigned char>(answer[i])); ++i) {
    v = v * 10 + static_cast<unsigned>(answer[i] - '0');
    // Testing after each digit keeps v from overflowing however long the answer is. With n = 3,
    // "12" gives 1, then 12, and is refused; "2x" stops at the x and gives 2.
    if (v > n) return 0;
  }
  return v >= 1 ? static_cast<int>(v) : 0;
}

// Windows puts quotes around a path copied from Explorer, and they are not part of the name. The
// second loop stops at a, so an answer of quotes alone becomes empty and is not taken for a path.
std::string unquote(std::string s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == '"') ++a;
  while (b > a && s[b - 1] == '"') --b;
  return s.substr(a, b - a);
}

// "Nothing was saved" holds because setup calls chooseFile before it saves or moves any file.
const char* const kEndOfInput =
    "No more input: the set-up stopped here and nothing was saved. Run cindermoth-sync again "
    "to finish it.";

// The saved file, found or asked for. False when the input ended before an answer.
bool chooseFile(config& c) {
  std::vector<std::string> found = candidates();
  // A single find is taken without a question; the player is asked only when there are none or
  // several.
  if (found.size() == 1) {
    c.File = found[0];
    say("Found " + c.File);
    return true;
  }
  std::string answer;
  if (found.empty()) {
    for (;;) {
      bool more = ask("Cindermoth.lua was not found. Paste its full path: ", answer);
      std::string path = unquote(answer);
      // The answer is tried before the end of the input is looked at. Without the test of more
      // below, a closed input would repeat the question forever.
      if (!path.empty() && plat::fs::exists(path)) {
        c.File = path;
        return true;
      }
      if (!more) {
        say("");
        say(kEndOfInput);
        return false;
      }
      say("  no file there");
    }
  }
  say("Cindermoth files found:");
  for (size_t i = 0; i < found.size(); ++i)
    say(plat::format("  %d. %s", static_cast<int>(i + 1), found[i].c_str()));
  for (;;) {
    bool more = ask("Which one? ", answer);
    if (int n = pick(answer, found.size()); n > 0) {
      // pick gives 1 to found.size() here, so the index is within the list.
      c.File = found[static_cast<size_t>(n - 1)];
      return true;
    }
    if (!more) {
      say("");
      say(kEndOfInput);
      return false;
    }
  }
}

}  // namespace

namespace {

// The game's launcher records its install folder here (a 32-bit installer: the 32-bit view).
constexpr const char* kGameKey = "SOFTWARE\\Blizzard Entertainment\\World of Warcraft";

bool isFlavour(const std::string& name) {
  for (const char* f : kFlavours)
    if (plat::asciiLower(name) == f) return true;
  return false;
}

// The install folder as the game's root: the registry may name a flavour folder inside it.
std::string installRoot(std::string path) {
  while (path.size() > 3 && plat::fs::isSep(path.back())) path.pop_back();
  if (path.empty()) return path;
  // A registry path ending in "World of Warcraft\_retail_\" loses its last separator, then the
  // flavour folder, and leaves the "World of Warcraft" folder. Otherwise candidates would add a
  // flavour below a flavour and find nothing. The loop above stops at three characters, so "C:\"
  // keeps its separator.
  if (isFlavour(plat::fs::baseName(path))) return plat::fs::dirName(path);
  return path;
}

void addDriveRoots(std::vector<std::string>& roots, char drive) {
  roots.push_back(std::string(1, drive) + ":\\World of Warcraft");
  roots.push_back(std::string(1, drive) + ":\\Games\\World of Warcraft");
}

#ifndef _WIN32
// The folders in `dir`, in byte order of their names.
std::vector<std::string> subfolders(const std::string& dir) {
  std::vector<std::string> out;
  auto names = plat::fs::list(dir);
  // A folder that cannot be listed counts as empty, so a launcher that is not installed just adds
  // no prefixes.
  if (!names) return out;
  for (const std::string& n : *names) {
    std::string p = plat::fs::join(dir, n);
    if (auto info = plat::fs::stat(p); info && info->dir) out.push_back(p);
  }
  return out;
}

// Wine prefixes the game is usually installed in under Linux: the user's own Wine prefix,
// Lutris's games, Steam's Proton prefixes (native and Flatpak) and Bottles' bottles.
std::vector<std::string> winePrefixes(const searchPlaces& where) {
  std::vector<std::string> prefixes;
  std::string home = where.env("HOME");
  std::string wp = where.env("WINEPREFIX");
  // Taken before the test of HOME, so a prefix named by the environment is searched even when HOME
  // is unset.
  if (!wp.empty()) prefixes.push_back(wp);
  if (home.empty()) return prefixes;
  auto at = [&home](const char* rel) { return plat::fs::join(home, rel); };
  prefixes.push_back(at(".wine"));
  for (const std::string& game : subfolders(at("Games"))) prefixes.push_back(game);
  for (const char* steam : {".steam/steam", ".local/share/Steam",
                            ".var/app/com.valvesoftware.Steam/.local/share/Steam"})
    for (const std::string& app : subfolders(plat::fs::join(at(steam), "steamapps/compatdata")))
      prefixes.push_back(plat::fs::join(app, "pfx"));
  for (const char* bottles :
       {".local/share/bottles/bottles", ".var/app/com.usebottles.bottles/data/bottles/bottles"})
    for (const std::string& bottle : subfolders(at(bottles))) prefixes.push_back(bottle);
  return prefixes;
}
#endif

// Two paths that name one file (through a link, say) give the same key.
std::string fileKey(const std::string& path) {
  std::error_code ec;
  // With the error code, a path that cannot be resolved does not throw; its own lower-cased
  // spelling is then the key.
  std::filesystem::path real = std::filesystem::canonical(std::filesystem::u8path(path), ec);
  if (ec) return plat::asciiLower(path);
  std::u8string text = real.u8string();
  // u8string holds char8_t, so its bytes are copied into a plain string.
  return plat::asciiLower(std::string(text.begin(), text.end()));
}

}  // namespace

searchPlaces systemPlaces() {
  searchPlaces where;
  where.env = [](const char* name) { return plat::getEnv(name); };
  where.installPath = plat::os::machineRegistryText(kGameKey, "InstallPath");
  where.fixedDrives = plat::os::fixedDrives();
  return where;
}

std::vector<std::string> searchRoots(const searchPlaces& where) {
  std::vector<std::string> roots;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles"}) {
    std::string v = where.env(var);
    if (!v.empty()) roots.push_back(plat::fs::join(v, "World of Warcraft"));
  }
  const std::string first = "CDEFG";
  for (char drive : first) addDriveRoots(roots, drive);
  if (std::string install = installRoot(where.installPath); !install.empty())
    roots.push_back(install);
  for (char drive : where.fixedDrives) {
    char d = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
    // Only drives not covered by the fixed list are added: with "CDH", C and D are skipped and H
    // gets its two folders. The range test drops anything that is not a letter.
    if (d >= 'A' && d <= 'Z' && first.find(d) == std::string::npos) addDriveRoots(roots, d);
  }
#ifndef _WIN32
  for (const std::string& p : winePrefixes(where))
    for (const char* pf : {"drive_c/Program Files (x86)", "drive_c/Program Files"})
      roots.push_back(plat::fs::join(plat::fs::join(p, pf), "World of Warcraft"));
#endif
  return roots;
}

std::vector<std::string> candidates() { return candidates(systemPlaces()); }

std::vector<std::string> candidates(const searchPlaces& where) {
  std::vector<std::string> out, seen;
  for (const std::string& root : searchRoots(where)) {
    for (const char* flavour : kFlavours) {
      std::string accounts = plat::fs::join(plat::fs::join(root, flavour), "WTF");
      accounts = plat::fs::join(accounts, "Account");
      // A root or flavour that does not exist fails here and is passed over, so searchRoots may
      // name folders without checking them.
      auto names = plat::fs::list(accounts);
      if (!names) continue;
      for (const std::string& name : *names) {
        std::string path = plat::fs::join(plat::fs::join(accounts, name), "SavedVariables");
        path = plat::fs::join(path, "Cindermoth.lua");
        if (!plat::fs::exists(path)) continue;
        // Both the path as searched and the resolved one are remembered. The registry may name a
        // folder already searched on a drive, or a link may lead to it; either way the second find
        // matches and the first one stays in the list.
        std::string key = plat::asciiLower(path), same = fileKey(path);
        if (std::find(seen.begin(), seen.end(), key) != seen.end() ||
            std::find(seen.begin(), seen.end(), same) != seen.end())
          continue;
        seen.push_back(key);
        seen.push_back(same);
        out.push_back(path);
      }
    }
  }
  return out;
}

bool ask(const std::string& prompt, std::string& answer) {
  plat::console::out(prompt);
  bool more = plat::console::readLine(answer);
  answer = std::string(plat::trimSpace(answer));
  return more;
}

std::string pairURL(const config& c) {
  // The code stands after the "#", the part of an address a browser does not send to the server.
  // siteBase keeps a trailing "/" in the settings from doubling the one before "me".
  return siteBase(siteAddress(c.Server)) + "/me/#pair=" + c.Code;
}

void setup(const std::string& server, const std::string& given, const damagedConfig& damaged) {
  say("Cindermoth Sync " CM_VERSION ": set up");
  say("");
  std::string code = given;
  if (damaged.present) {
    say("The settings file config.json is damaged and could not be read.");
    // A code given by the caller goes before the one in the damaged file.
    if (code.empty()) {
      code = codeIn(damaged.text);
      if (!code.empty())
        say("Its pairing code could still be read: it is used again, so your vault on the site "
            "stays the same.");
    }
  }
  config c;
  // A code that does not parse ends the set-up instead of being replaced by a new one, which would
  // pair with another vault.
  if (!code.empty()) {
    auto parts = parseCode(code);
    if (!parts) {
      say(parts.error());
      return;
    }
    c.Code = std::string(trimCode(code));
  } else {
    auto fresh = newCode();
    if (!fresh) {
      say("Could not make a pairing: " + fresh.error());
      return;
    }
    c.Code = *fresh;
  }
  if (!chooseFile(c)) return;
  c.Server = server;
  if (damaged.present) {
    // Saved over, the damaged file would be gone: it goes aside first, under a name of its
    // own, for the player (or support) to look into.
    auto kept = keepDamagedConfig();
    // If the damaged file cannot be kept, the set-up stops before save could write over it.
    if (!kept) {
      say("Could not keep the damaged settings file aside, so nothing was saved: " + kept.error());
      return;
    }
    say("The damaged settings file is kept as " + *kept);
  }
  // Saved before the first send, so the pairing and the file are kept even when that send fails.
  if (plat::Status s = save(c); !s) {
    say("Could not save the settings: " + s.error());
    return;
  }
  say("");
  // send also succeeds when no character is ticked; this flag tells that case from a real upload.
  bool uploaded = false;
  if (plat::Status s = send(c, plat::systemClock(), &uploaded); !s)
    say("The first copy was not sent: " + s.error());
  else if (uploaded)
    say("The first sealed copy is on the site.");
  else
    say("No copy was sent yet: none of your characters is ticked \"Include in My Cindermoth\". "
        "Tick one in game (/cindermoth share); it goes with the next send.");
  say("Opening My Cindermoth in your browser, already paired with this PC.");
  say("(Another browser or your phone: run \"cindermoth-sync --open\", or use the device code on "
      "My Cindermoth.)");
  if (plat::Status s = openBrowser(pairURL(c)); !s) {
    // The address itself is never shown: players stream their screens.
    say("Could not open the browser: " + s.error());
    say("Open My Cindermoth in a browser later with \"cindermoth-sync --open\".");
  }
  std::string answer;
  ask("Start with Windows and send after each game session? [Y/n] ", answer);
  answer = plat::asciiLower(answer);
  // Only an answer starting with "n" or "N" declines. An empty one, also at the end of the input,
  // means yes, as the capital Y in the prompt says.
  if (!answer.empty() && answer[0] == 'n') {
    say("Run \"cindermoth-sync --now\" whenever you want to send it.");
  } else if (plat::Status s = startWithWindows(true); !s) {
    say("Could not add it to Windows start-up: " + s.error());
  } else {
    say("It will start when you sign in to Windows. Starting it now as well.");
    // The start-up entry is already made, so a failure here only delays the watcher to the next
    // sign-in.
    if (plat::Status started = startWatcher(); !started)
      say("Could not start it now (" + started.error() + "); it starts when you next sign in.");
  }
  // Holds a console window opened just for the set-up until the last messages are read.
  ask("Press Enter to close.", answer);
}

}  // namespace cm
