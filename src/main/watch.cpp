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
  // Only a file that is gone ends the watcher, not one that could not be looked at.
  bool missing = false;
  if (auto st = plat::fs::stat(cfgPath(), &missing); !st) {
    if (missing) return reload::removed;
    error = st.error();
    return reload::failed;
  }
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
  if (info->mtime.sec == c.LastMod) return true;
  if (!pending || *pending != info->mtime) {
    pending = info->mtime;
    return true;
  }
  // A last send in the future (sent while the clock was ahead, or the clock set back since)
  // counts as long ago: it must not hold sends back until the clock catches up. So does a
  // write in the future: it was made before the clock was set back, and the file has been
  // seen unchanged since.
  auto ready = [&](const plat::fs::Info& f) {
    const int64_t now = clock.nowSec();
    const int64_t since = plat::fs::nsSince(f.mtime, clock.nowNs());
    return (since >= kQuietNs || since < 0) &&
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
  if (!info || info->mtime.sec == c.LastMod) {
    pending.reset();
    return true;
  }
  if (*pending != info->mtime) {
    pending = info->mtime;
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
