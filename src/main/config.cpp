#include "main/config.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/logline.h"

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
void closeToOthers() {
  (void)plat::fs::restrictMode(dir(), 0700);
  (void)plat::fs::restrictMode(cfgPath(), 0600);
}
}  // namespace

plat::Status load(config& c) {
  closeToOthers();
  auto text = plat::fs::readKept(cfgPath(), kMaxConfigBytes);
  if (!text) return text.err();
  return decodeConfig(*text, c);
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
