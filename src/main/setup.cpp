#include "main/setup.h"

#include <cctype>

#include "main/desktop.h"
#include "main/pairing.h"
#include "main/send.h"
#include "main/site.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "version.h"

namespace cm {

namespace {

// One line on the console; what it carries from outside is shown as plat::visible does.
void say(const std::string& line) { plat::console::out(plat::visible(line) + "\n"); }

const char* const kFlavours[] = {"_forever_", "_classic_era_", "_classic_", "_retail_"};

std::vector<std::string> searchRoots() {
  std::vector<std::string> roots;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles"}) {
    std::string v = plat::getEnv(var);
    if (!v.empty()) roots.push_back(plat::fs::join(v, "World of Warcraft"));
  }
  for (char drive : std::string("CDEFG")) {
    roots.push_back(std::string(1, drive) + ":\\World of Warcraft");
    roots.push_back(std::string(1, drive) + ":\\Games\\World of Warcraft");
  }
#ifndef _WIN32
  // Players who run the game under Wine keep it inside a Wine prefix.
  std::string home = plat::getEnv("HOME");
  std::vector<std::string> prefixes;
  std::string wp = plat::getEnv("WINEPREFIX");
  if (!wp.empty())
    prefixes.push_back(wp);
  else if (!home.empty())
    prefixes.push_back(plat::fs::join(home, ".wine"));
  if (!home.empty()) prefixes.push_back(plat::fs::join(home, "Games/world-of-warcraft"));
  for (const std::string& p : prefixes)
    for (const char* pf : {"drive_c/Program Files (x86)", "drive_c/Program Files"})
      roots.push_back(plat::fs::join(plat::fs::join(p, pf), "World of Warcraft"));
#endif
  return roots;
}

// Reads a whole number from 1 to n at the start of the answer (after blanks).
int pick(const std::string& answer, size_t n) {
  size_t i = 0;
  while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t')) ++i;
  if (i == answer.size() || !std::isdigit(static_cast<unsigned char>(answer[i]))) return 0;
  unsigned long long v = 0;
  for (; i < answer.size() && std::isdigit(static_cast<unsigned char>(answer[i])); ++i) {
    v = v * 10 + static_cast<unsigned>(answer[i] - '0');
    if (v > n) return 0;
  }
  return v >= 1 ? static_cast<int>(v) : 0;
}

std::string unquote(std::string s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == '"') ++a;
  while (b > a && s[b - 1] == '"') --b;
  return s.substr(a, b - a);
}

const char* const kEndOfInput =
    "No more input: the set-up stopped here and nothing was saved. Run cindermoth-sync again "
    "to finish it.";

// The saved file, found or asked for. False when the input ended before an answer.
bool chooseFile(config& c) {
  std::vector<std::string> found = candidates();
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

std::vector<std::string> candidates() {
  std::vector<std::string> out, seen;
  for (const std::string& root : searchRoots()) {
    for (const char* flavour : kFlavours) {
      std::string accounts = plat::fs::join(plat::fs::join(root, flavour), "WTF");
      accounts = plat::fs::join(accounts, "Account");
      auto names = plat::fs::list(accounts);
      if (!names) continue;
      for (const std::string& name : *names) {
        std::string path = plat::fs::join(plat::fs::join(accounts, name), "SavedVariables");
        path = plat::fs::join(path, "Cindermoth.lua");
        if (!plat::fs::exists(path)) continue;
        std::string key = plat::asciiLower(path);
        bool dup = false;
        for (const std::string& s : seen) dup = dup || s == key;
        if (dup) continue;
        seen.push_back(key);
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
  return siteBase(siteAddress(c.Server)) + "/me/#pair=" + c.Code;
}

void setup(const std::string& server, const std::string& given, const damagedConfig& damaged) {
  say("Cindermoth Sync " CM_VERSION ": set up");
  say("");
  std::string code = given;
  if (damaged.present) {
    say("The settings file config.json is damaged and could not be read.");
    if (code.empty()) {
      code = codeIn(damaged.text);
      if (!code.empty())
        say("Its pairing code could still be read: it is used again, so your vault on the site "
            "stays the same.");
    }
  }
  config c;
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
    if (!kept) {
      say("Could not keep the damaged settings file aside, so nothing was saved: " + kept.error());
      return;
    }
    say("The damaged settings file is kept as " + *kept);
  }
  if (plat::Status s = save(c); !s) {
    say("Could not save the settings: " + s.error());
    return;
  }
  say("");
  if (plat::Status s = send(c); !s)
    say("The first copy was not sent: " + s.error());
  else
    say("The first sealed copy is on the site.");
  say("Opening My Cindermoth in your browser, already paired with this PC.");
  say("(Another browser or your phone: run \"cindermoth-sync --open\", or use the device code on "
      "My Cindermoth.)");
  if (plat::Status s = openBrowser(pairURL(c)); !s) {
    say("Could not open the browser: " + s.error());
    // The address is this PC's own pairing page; without a browser the player opens it.
    say("Open this address yourself: " + pairURL(c));
  }
  std::string answer;
  ask("Start with Windows and send after each game session? [Y/n] ", answer);
  answer = plat::asciiLower(answer);
  if (!answer.empty() && answer[0] == 'n') {
    say("Run \"cindermoth-sync --now\" whenever you want to send it.");
  } else if (plat::Status s = startWithWindows(true); !s) {
    say("Could not add it to Windows start-up: " + s.error());
  } else {
    say("It will start when you sign in to Windows. Starting it now as well.");
    (void)startWatcher();
  }
  ask("Press Enter to close.", answer);
}

}  // namespace cm
