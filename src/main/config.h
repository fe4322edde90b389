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

// Reads and decodes the settings file. Any error means the program is not set up. The
// folder and the file lose any permission bits for other users first.
plat::Status load(config& c);
// Writes the whole record: folder (0700), a temporary file of this process beside it
// ("config.json.tmp" and a number, 0600), then rename over the file.
plat::Status save(const config& c);

}  // namespace cm
