#include "main/config.h"

#include <utility>

#include "main/pairing.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/logline.h"
#include "platform/text.h"

namespace cm {

namespace {
constexpr const char* kFolderName = "Cindermoth Sync";
}

std::string dir() {
  std::string base = plat::getEnv("APPDATA");
  if (base.empty()) base = plat::userConfigDir();
  if (base.empty()) return kFolderName;
  return plat::fs::join(base, kFolderName);
}

std::string cfgPath() { return plat::fs::join(dir(), "config.json"); }

std::string encodeConfig(const config& c) {
  plat::json::Writer w(true);
  w.beginObject();
  w.key("code");
  w.str(c.Code);
  w.key("file");
  w.str(c.File);
  if (!c.Server.empty()) {
    w.key("server");
    w.str(c.Server);
  }
  if (c.LastSent != 0) {
    w.key("last_sent");
    w.integer(c.LastSent);
  }
  if (c.LastMod != 0) {
    w.key("last_mod");
    w.integer(c.LastMod);
  }
  if (c.Combat) {
    w.key("combat");
    w.boolean(true);
  }
  if (c.NoGathers) {
    w.key("no_gathers");
    w.boolean(true);
  }
  if (c.Creatures) {
    w.key("creatures");
    w.boolean(true);
  }
  w.endObject();
  return w.take();
}

plat::Status decodeConfig(std::string_view text, config& c) {
  plat::json::Reader r(text);
  if (plat::Status v = r.validate(); !v) return v;
  if (r.object()) {
    std::string key;
    while (r.member(key)) {
      using plat::json::keyIs;
      if (keyIs(key, "code"))
        r.str(c.Code);
      else if (keyIs(key, "file"))
        r.str(c.File);
      else if (keyIs(key, "server"))
        r.str(c.Server);
      else if (keyIs(key, "last_sent"))
        r.i64(c.LastSent);
      else if (keyIs(key, "last_mod"))
        r.i64(c.LastMod);
      else if (keyIs(key, "combat"))
        r.boolean(c.Combat);
      else if (keyIs(key, "no_gathers"))
        r.boolean(c.NoGathers);
      else if (keyIs(key, "creatures"))
        r.boolean(c.Creatures);
      else
        r.skip();
    }
  }
  std::string e = r.error();
  if (!e.empty()) return plat::Err{e};
  return {};
}

namespace {
// The folder and the settings file (which holds the pairing code) are for this user
// alone: one found open to others, as a folder made by some other tool may be, is closed.
// One that is not there yet (before the first start) has nothing to close.
void closeToOthers() {
  for (const auto& [path, mode] : {std::pair{dir(), 0700}, std::pair{cfgPath(), 0600}}) {
    if (plat::Status s = plat::fs::restrictMode(path, mode); !s && plat::fs::exists(path))
      plat::logLine("%s may be open to other users: %s", plat::visible(path).c_str(),
                    plat::visible(s.error()).c_str());
  }
}
}  // namespace

plat::Status load(config& c, damagedConfig* damaged) {
  closeToOthers();
  plat::fs::Refusal why;
  auto text = plat::fs::readKept(cfgPath(), kMaxConfigBytes, &why);
  if (!text) {
    // Missing is the usual "not set up"; a file of another user was set aside (readKept
    // said so); anything else is a damaged file, already logged when it was turned down.
    if (!why.missing && !why.foreign) {
      if (!why) plat::logLine("config.json not read: %s", plat::visible(text.error()).c_str());
      if (damaged) damaged->present = true;
    }
    return text.err();
  }
  config decoded;
  if (plat::Status s = decodeConfig(*text, decoded); !s) {
    plat::logLine("config.json not read: %s", plat::visible(s.error()).c_str());
    if (damaged) {
      damaged->present = true;
      damaged->text = std::move(*text);
    }
    return s;
  }
  c = std::move(decoded);
  return {};
}

plat::Result<std::string> keepDamagedConfig() { return plat::fs::keepAside(cfgPath(), "damaged"); }

std::string codeIn(std::string_view text) {
  // The first "code" member as the writer puts it: "code", a colon, a string; whatever
  // follows the string may be cut away.
  for (size_t at = text.find("\"code\""); at != std::string_view::npos;
       at = text.find("\"code\"", at + 1)) {
    size_t i = at + 6;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
      ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
      ++i;
    if (i >= text.size() || text[i] != '"') continue;
    size_t end = text.find('"', i + 1);
    if (end == std::string_view::npos) continue;
    std::string_view code = text.substr(i + 1, end - i - 1);
    if (parseCode(code)) return std::string(trimCode(code));
  }
  return {};
}

plat::Status save(const config& c) {
  if (plat::Status s = plat::fs::mkdirAll(dir(), 0700); !s) return s;
  closeToOthers();
  // The temporary file is this process's own: with one shared name, a second save running
  // at the same time truncates or renames away the first one's file, and config.json can
  // end up empty or holding the tail of another record.
  return plat::fs::writeAtomic(cfgPath(), encodeConfig(c), 0600);
}

}  // namespace cm
