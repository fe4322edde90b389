/*
 * Prints the saved settings as a report of labelled lines. It loads them afresh on each call, and
 * a failed load, whatever its cause, ends the report with a hint to run the setup. Every line
 * passes through one lambda, which makes the text visible before it adds the line feed.
 */
#include "main/status.h"

#include "combat/paths.h"
#include "main/config.h"
#include "main/log.h"
#include "main/pairing.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "version.h"

namespace cm {

std::string sentDate(int64_t utcSec) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  plat::Civil t = plat::localTime(utcSec);
  // Months count from 1 and the table from 0, so month 3 reads entry 2, "Mar".
  return plat::format("%d %s %04lld %02d:%02d", t.day, kMonths[t.month - 1],
                      static_cast<long long>(t.year), t.hour, t.minute);
}

void status() {
  auto say = [](const std::string& line) { plat::console::out(plat::visible(line) + "\n"); };
  config c;
  if (!load(c)) {
    say("Not set up yet: run cindermoth-sync without options.");
    return;
  }
  say("Cindermoth Sync " CM_VERSION);
  say("File:   " + c.File);
  auto code = parseCode(c.Code);
  // A damaged code changes only this line and the report goes on. An id shorter than 8 characters
  // is shown whole.
  if (code)
    say("Vault:  " + code->vaultId.substr(0, 8) + "...");
  else
    say("Vault:  none (the saved pairing code is damaged: " + code.error() + ")");
  if (c.LastSent < 1)
    say("Sent:   not yet");
  else
    say("Sent:   " + sentDate(c.LastSent));
  if (c.Combat)
    say("Combat: on (sealed fight summaries from " + logsDir(c.File) + ")");
  else
    say("Combat: off (turn on with --combat on)");
  if (c.NoGathers) say("Gathers: held back (turn on with --gathers on)");
  if (!c.Creatures)
    say("Creatures: not shared (turn on with --creatures on)");
  else if (c.Combat)
    say("Creatures: shared (creature-side counts for the Bestiary, nothing about you)");
  else
    say("Creatures: on, but nothing is read until --combat on");
  say("Log:    " + logPath());
}

}  // namespace cm
