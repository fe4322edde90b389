#include "main/cli.h"

#include "main/config.h"
#include "main/log.h"
#include "main/options.h"
#include "platform/console.h"
#include "platform/text.h"

namespace cm {

namespace {

constexpr const char* kNotSetUp = "Not set up yet: run cindermoth-sync without options.";

void say(const std::string& line) { plat::console::out(line + "\n"); }

// One of the three sharing settings, switched from the command line.
struct settingSwitch {
  const char* usage;
  void (*set)(config&, bool on);
  std::vector<const char*> (*linesOn)(const config&);
  std::vector<const char*> linesOff;
};

const settingSwitch kCreatures{
    "Use --creatures on or --creatures off.",
    [](config& c, bool on) { c.Creatures = on; },
    [](const config& c) {
      std::vector<const char*> l = {
          "Creatures: on. From your fights, counts about the creatures only (their abilities, "
          "hits,",
          "interrupts, how often players died to them) are shared for the site's Bestiary. "
          "Nothing about",
          "you is sent: no character, name, realm or time of day."};
      if (!c.Combat) l.push_back("It needs combat logs on too: run --combat on.");
      return l;
    },
    {"Creatures: off. Nothing more is shared."}};

const settingSwitch kGathers{
    "Use --gathers on or --gathers off.",
    [](config& c, bool on) { c.NoGathers = !on; },
    [](const config&) {
      return std::vector<const char*>{
          "Gathers: shared with the drop counts (anything held back goes with the next share)."};
    },
    {"Gathers: held back. They are kept unsent and go when you turn this on again."}};

const settingSwitch kCombat{
    "Use --combat on or --combat off.",
    [](config& c, bool on) { c.Combat = on; },
    [](const config&) {
      return std::vector<const char*>{
          "Combat logs: on. After each session the new part of the game's combat logs is read "
          "on this PC",
          "and fight summaries of the characters you include in My Cindermoth are sent sealed, "
          "like the",
          "save. Other players are never named. The raw log never leaves this PC.",
          "In game, tick \"Combat log on at login\" in /cindermoth so the game writes the log."};
    },
    {"Combat logs: off. Nothing more is sent; to delete what was sent, use My Cindermoth."}};

int runSwitch(const settingSwitch& sw, const std::string& value) {
  config c;
  if (!load(c)) {
    say(kNotSetUp);
    return 1;
  }
  std::string v = plat::asciiLower(value);
  if (v != "on" && v != "off") {
    say(sw.usage);
    return 1;
  }
  bool on = v == "on";
  sw.set(c, on);
  if (on) {
    for (const char* l : sw.linesOn(c)) say(l);
  } else {
    for (const char* l : sw.linesOff) say(l);
  }
  if (plat::Status s = save(c); !s) {
    say("Could not save the setting: " + s.error());
    return 1;
  }
  return 0;
}

}  // namespace

int runMain(const std::vector<std::string>& args) {
  useConsoleLog();
  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  parsed p = parseOptions(rest);
  if (p.outcome == parseOutcome::help) {
    plat::console::err(usageText());
    return 0;
  }
  if (p.outcome == parseOutcome::error) {
    plat::console::err(p.error + "\n" + usageText());
    return 2;
  }
  const options& o = p.opts;
  if (!o.creatures.empty()) return runSwitch(kCreatures, o.creatures);
  if (!o.gathers.empty()) return runSwitch(kGathers, o.gathers);
  if (!o.combat.empty()) return runSwitch(kCombat, o.combat);
  return 0;
}

}  // namespace cm
