// The first start: a pairing code, the saved file, the settings, the first copy, the
// paired page in the browser and the start-up entry.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "main/config.h"

namespace cm {

// What the search for the saved file asks of the system; the tests give their own.
struct searchPlaces {
  std::function<std::string(const char*)> env;  // an environment variable, "" when unset
  std::string installPath;                      // the game's InstallPath in the registry
  std::string fixedDrives;                      // the letters of the fixed drives
};
// This system's: its environment, registry and drives.
searchPlaces systemPlaces();

// The folders searched, in order: ProgramFiles(x86) and ProgramFiles, C: to G: (each
// "\World of Warcraft" and "\Games\World of Warcraft"), the install folder of the
// registry, the same two folders on every other fixed drive; elsewhere than Windows then
// the Wine, Lutris, Steam and Bottles prefixes of the user.
std::vector<std::string> searchRoots(const searchPlaces& where);
// The found paths of Cindermoth.lua, each file once, in search order.
std::vector<std::string> candidates(const searchPlaces& where);
std::vector<std::string> candidates();
// Prints the prompt, reads one line and gives it trimmed; false at the end of the input
// (the answer is then empty).
bool ask(const std::string& prompt, std::string& answer);
// The pairing address: the site address without trailing "/", "/me/#pair=", the code.
std::string pairURL(const config& c);
void setup(const std::string& server, const std::string& code);

}  // namespace cm
