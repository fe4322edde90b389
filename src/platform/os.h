// The few dealings with the operating system itself: one watcher per session, leaving
// the console, the start-up entry, the browser, and starting this program again.
#pragma once

#include <string>

#include "platform/result.h"

namespace plat::os {

// True when this process now holds the session's instance name (kept until it ends).
bool singleInstance();
// Leaves the console (Windows: FreeConsole; Linux: detaches from the terminal).
void hideConsole();
// Adds (on) or removes (off) the entry that starts "<exe>" --run at sign-in.
Status startWithSystem(bool on);
// Whether that entry exists.
bool startsWithSystem();
// Hands a web address to the user's browser; not waited for.
Status openBrowser(const std::string& url);
// Starts the running executable again with the single argument "--run", detached.
Status startBackground();

}  // namespace plat::os
