/*
 * Turns the command line into one action per run and gives back the process exit code. runMain
 * parses the arguments and hands over to a single handler. Most handlers load the stored config
 * afresh, so the config on disk is what one run passes to the next. The three sharing settings go
 * through one routine driven by a table entry, while the watching paths first check that no other
 * copy runs and hide the console before they call watch. Unusable options give 2, an action that
 * reports failure through its exit code gives 1.
 */
#include "main/cli.h"

#include "main/config.h"
#include "main/desktop.h"
#include "main/log.h"
#include "main/options.h"
#include "main/send.h"
#include "main/setup.h"
#include "main/status.h"
#include "main/watch.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace cm {

namespace {

constexpr const char* kNotSetUp = "Not set up yet: run cindermoth-sync without options.";

// One line on the console; what it carries from outside is shown as plat::visible does.
void say(const std::string& line) { plat::console::out(plat::visible(line) + "\n"); }

// One of the three sharing settings, switched from the command line.
struct settingSwitch {
  const char* usage;
  // Plain function pointers, so the lambdas in the tables below must capture nothing; all they
  // need comes in through the config.
  void (*set)(config&, bool on);
  // Called after set, so the lines can depend on the other settings in the same config.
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
      // Added only while combat logs are off, since the creature counts are made from the fights
      // those logs give.
      if (!c.Combat) l.push_back("It needs combat logs on too: run --combat on.");
      return l;
    },
    {"Creatures: off. Nothing more is shared."}};

// The stored flag is the negative one: "on" writes NoGathers = false and "off" writes true.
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

// Needs an existing config, because it changes one field of what was loaded and saves the whole.
// The value is lowercased first, so "ON" works like "on"; any other word prints the usage and
// returns before anything is changed or saved.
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

int runRemove() {
  // Either is done when what it removes is gone, also when it was never there.
  bool done = true;
  if (plat::Status s = startWithWindows(false); !s && startupEntryExists()) {
    say("Could not remove it from Windows start-up: " + s.error());
    done = false;
  }
  // Runs even when the start-up entry could not be removed, so one failure does not keep the
  // pairing code on this PC.
  if (plat::Status s = plat::fs::remove(cfgPath()); !s && plat::fs::exists(cfgPath())) {
    say("Could not remove the pairing code from this PC: " + s.error());
    done = false;
  }
  if (!done) return 1;
  say("Removed: it no longer starts with Windows and the pairing code is forgotten on this PC.");
  say("To delete the sealed copy on the site, use \"Stop automatic updates\" on My Cindermoth.");
  return 0;
}

int runOpen() {
  config c;
  if (!load(c)) {
    say(kNotSetUp);
    return 1;
  }
  if (plat::Status s = openBrowser(pairURL(c)); !s) say("Could not open the browser: " + s.error());
  return 0;
}

int runNow(const options& o) {
  config c;
  if (!load(c)) {
    say(kNotSetUp);
    return 1;
  }
  // Replaces the server in the loaded config before send gets it; an empty option keeps the stored
  // one.
  if (!o.server.empty()) c.Server = o.server;
  if (plat::Status s = send(c); !s) {
    say("Not sent: " + s.error());
    return 1;
  }
  return 0;
}

int runWatcher() {
  hideConsole();
  std::string problem;
  // The result and the problem text are separate: a problem is logged whichever way the check
  // went, but only a false result ends the run.
  const bool alone = singleInstance(&problem);
  if (!problem.empty()) logLine("%s", plat::visible(problem).c_str());
  if (!alone) return 0;
  config c;
  if (plat::Status s = load(c); !s) {
    logLine("not set up: %s", plat::visible(s.error()).c_str());
    return 0;
  }
  watch(c);
  return 0;
}

// Without a loadable config this becomes the setup, which also receives what load noted in
// damaged. Otherwise it shows the status and goes on to watch in this same process.
int runBare(const options& o) {
  config c;
  damagedConfig damaged;
  if (!load(c, &damaged)) {
    setup(o.server, o.code, damaged);
    return 0;
  }
  status();
  say("");
  std::string problem;
  const bool alone = singleInstance(&problem);
  if (!problem.empty()) logLine("%s", plat::visible(problem).c_str());
  // A false result has two meanings, told apart by the problem text: with text the check itself
  // had trouble, without it another copy is running. This case must come first, or the message
  // below would wrongly speak of a running copy.
  if (!alone && !problem.empty()) {
    say("Cindermoth Sync cannot watch in the background now: " + problem + ".");
    std::string line;
    // Only waits for Enter: a console that gives nothing to read leaves nothing to wait for.
    (void)plat::console::readLine(line);
    return 0;
  }
  if (!alone) {
    say("Cindermoth Sync is already running. If that is an older version, close it first (Task "
        "Manager,");
    say("\"cindermoth-sync\"), then run this one again. Options: --now, --open, --status, "
        "--remove.");
    std::string line;
    // Only waits for Enter: a console that gives nothing to read leaves nothing to wait for.
    (void)plat::console::readLine(line);
    return 0;
  }
  // Rewrite an existing start-up entry so it names the executable that runs now.
  if (startupEntryExists()) {
    // Done only for an entry that exists, as writing it regardless would add the program to
    // Windows start-up for someone who does not have it there. A failure is only logged and
    // watching still begins.
    if (plat::Status s = startWithWindows(true); !s)
      logLine("the start-up entry still names an earlier program: %s",
              plat::visible(s.error()).c_str());
  }
  say("Watching for your Cindermoth file in the background. This window closes in a few "
      "seconds.");
  say("Options: --now, --open, --status, --remove.");
  // The time is in nanoseconds, so this is 4 seconds to read the lines above before the console is
  // hidden.
  plat::systemClock().sleepNs(4'000'000'000);
  hideConsole();
  watch(c);
  return 0;
}

}  // namespace

int runMain(const std::vector<std::string>& args) {
  useConsoleLog();
  // Drops the program name, so {"prog", "--now"} leaves {"--now"}. An empty list is handled apart
  // because stepping past its begin would be undefined.
  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  parsed p = parseOptions(rest);
  if (p.outcome == parseOutcome::help) {
    plat::console::err(usageText());
    return 0;
  }
  if (p.outcome == parseOutcome::error) {
    plat::console::err(plat::visible(p.error) + "\n" + usageText());
    return 2;
  }
  const options& o = p.opts;
  // The order of these tests is the precedence: with both creatures and now set, only the switch
  // runs and nothing is sent by this call.
  if (!o.creatures.empty()) return runSwitch(kCreatures, o.creatures);
  if (!o.gathers.empty()) return runSwitch(kGathers, o.gathers);
  if (!o.combat.empty()) return runSwitch(kCombat, o.combat);
  if (o.remove) return runRemove();
  if (o.status) {
    status();
    return 0;
  }
  if (o.open) return runOpen();
  if (o.now) return runNow(o);
  if (o.run) return runWatcher();
  return runBare(o);
}

}  // namespace cm
