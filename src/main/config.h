// The settings record, its file config.json, and the program folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/result.h"

namespace cm {

struct config {
  std::string Code;
  std::string File;
  std::string Server;
  int64_t LastSent = 0;
  int64_t LastMod = 0;
  bool Combat = false;
  bool NoGathers = false;
  bool Creatures = false;
};

// The program folder: APPDATA joined with "Cindermoth Sync", else the system's per-user
// configuration folder, else the relative "Cindermoth Sync". Worked out at every call.
std::string dir();
std::string cfgPath();

// The indented form of config.json.
std::string encodeConfig(const config& c);
// Decodes into c (which should start empty); an error when the text is not JSON or a
// member has the wrong type. What was decoded stays in c.
plat::Status decodeConfig(std::string_view text, config& c);

// The largest settings file read; a larger one is logged and counts as unreadable.
inline constexpr size_t kMaxConfigBytes = 1u << 20;

// What load found when it could not use the settings file.
struct damagedConfig {
  bool present = false;  // a file was there but could not be read or decoded
  std::string text;      // what could be read of it (empty when nothing could)
};

// Reads and decodes the settings file. Any error means the program is not set up; a file
// that is there but cannot be read or decoded is logged with the reason, and described in
// *damaged. The folder and the file lose any permission bits for other users first.
plat::Status load(config& c, damagedConfig* damaged = nullptr);
// Moves a damaged settings file aside before a new one is saved over it: to
// "config.json.damaged-<n>" in the program folder. Gives the new path.
plat::Result<std::string> keepDamagedConfig();
// The pairing code still held by the text of a damaged settings file (the value of
// "code"), or empty when none that parseCode accepts is there.
std::string codeIn(std::string_view damagedText);
// Writes the whole record: folder (0700), a temporary file of this process beside it
// ("config.json.tmp" and a number, 0600), then rename over the file.
plat::Status save(const config& c);

}  // namespace cm
