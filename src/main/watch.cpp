#include "main/watch.h"

#include <algorithm>

#include "main/log.h"
#include "main/send.h"
#include "platform/fs.h"

namespace cm {

namespace {

// The settings as they are in the file now: a command run meanwhile (--remove, a switch,
// --now) must not be undone by the record this watcher loaded at its start. The times
// this watcher set in memory after a failed attempt keep their spacing.
enum class reload { ok, removed, failed };

reload refresh(config& c, std::string& error) {
  if (!plat::fs::exists(cfgPath())) return reload::removed;
  config now;
  if (plat::Status s = load(now); !s) {
    error = s.error();
    return reload::failed;
  }
  now.LastSent = std::max(now.LastSent, c.LastSent);
  c = now;
  return reload::ok;
}

}  // namespace

bool watcher::pass() {
  auto info = plat::fs::stat(c.File);
  if (!info) return true;
  if (plat::fs::seconds(info->mtimeNs) == c.LastMod) return true;
  if (!pending || *pending != info->mtimeNs) {
    pending = info->mtimeNs;
    return true;
  }
  // A last send in the future (sent while the clock was ahead, or the clock set back since)
  // counts as long ago: it must not hold sends back until the clock catches up. So does a
  // write in the future: it was made before the clock was set back, and the file has been
  // seen unchanged since.
  auto ready = [&](const plat::fs::Info& f) {
    const int64_t now = clock.nowSec(), nowNs = clock.nowNs();
    return (nowNs - f.mtimeNs >= kQuietNs || f.mtimeNs > nowNs) &&
           (c.LastSent > now || now - c.LastSent >= kSpacingSec);
  };
  if (!ready(*info)) return true;

  std::string error;
  switch (refresh(c, error)) {
    case reload::removed:
      logLine("the pairing was removed on this PC: watching stops");
      return false;
    case reload::failed:
      logLine("not sent: %s (trying again in a few minutes)", plat::visible(error).c_str());
      c.LastSent = clock.nowSec();
      pending.reset();
      return true;
    case reload::ok:
      break;
  }
  // The file may have been sent meanwhile, or may now be another file.
  info = plat::fs::stat(c.File);
  if (!info || plat::fs::seconds(info->mtimeNs) == c.LastMod) {
    pending.reset();
    return true;
  }
  if (*pending != info->mtimeNs) {
    pending = info->mtimeNs;
    return true;
  }
  if (!ready(*info)) return true;

  if (plat::Status s = sendFn(c); !s) {
    logLine("not sent: %s (trying again in a few minutes)", plat::visible(s.error()).c_str());
    c.LastSent = clock.nowSec();
  }
  pending.reset();
  return true;
}

void watch(config& c, plat::Clock& clock) {
  logLine("watching %s", plat::visible(c.File).c_str());
  watcher w{c, clock, [&clock](config& rec) { return send(rec, clock); }, std::nullopt};
  while (w.pass()) clock.sleepNs(kPollNs);
}

}  // namespace cm
