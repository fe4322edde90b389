#include "main/send.h"

#include <string>
#include <vector>

#include "combat/upload.h"
#include "creatures/share.h"
#include "main/dropshare.h"
#include "main/log.h"
#include "main/pairing.h"
#include "main/site.h"
#include "platform/fs.h"
#include "savedvars/strip.h"

namespace cm {

namespace {

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// Sends a request of another unit under the site's rules.
plat::Status putToSite(const combatRequest& req) {
  auto reply = callSite({"PUT", req.url, req.headers, req.body, req.timeoutMs});
  if (!reply) return reply.err();
  if (!accepted(*reply)) return plat::Err{refusal(*reply)};
  return {};
}

// The send goes on when the settings cannot be saved, but says so.
void saveOrSay(const config& c) {
  if (plat::Status s = save(c); !s) logLine("settings not saved: %s", s.error().c_str());
}

plat::Err tooLarge(const std::string& path, int64_t size) {
  return plat::Err{
      plat::format("%s is %lld bytes, larger than a Cindermoth file should be; not sent",
                   path.c_str(), static_cast<long long>(size))};
}

}  // namespace

plat::Status send(config& c, plat::Clock& clock) {
  auto code = parseCode(c.Code);
  if (!code) return code.err();
  // Temporary files of the program's own that a process ended before finishing.
  plat::fs::removeLeftovers(dir());

  // The modification time is taken before the read, so a write made while this send runs
  // leaves the file newer than what is recorded and the watcher sends it again.
  auto info = plat::fs::stat(c.File);
  if (!info)
    return plat::Err{plat::format("cannot read %s: %s", c.File.c_str(), info.error().c_str())};
  if (info->size > kMaxSaveBytes) return tooLarge(c.File, info->size);
  // The size is checked again on what the read gives: the file may be another by then.
  plat::fs::Refusal why;
  auto bytes = plat::fs::readFile(c.File, static_cast<size_t>(kMaxSaveBytes), &why);
  if (!bytes && why.tooLarge) return tooLarge(c.File, why.tooLarge);
  if (!bytes) return bytes.err();
  if (bytes->find("CindermothDB") == std::string::npos)
    return plat::Err{"that file is not a Cindermoth save; not sent"};

  std::string address = siteAddress(c.Server);
  if (plat::Status s = shareDrops(address, *bytes, c.NoGathers); !s)
    logLine("drop counts not shared: %s", s.error().c_str());

  auto cut = stripFile(*bytes);
  if (!cut) return cut.err();
  const int64_t mod = plat::fs::seconds(info->mtimeNs);
  if (cut->names.empty()) {
    c.LastMod = mod;
    saveOrSay(c);
    logLine(
        "nothing sent: no character is ticked \"Include in My Cindermoth\" (in game: /cindermoth "
        "share)");
    return {};
  }

  auto box = seal(code->vaultId, code->key, cut->bytes);
  if (!box) return box.err();

  SiteCall call{"PUT",
                siteBase(address) + "/api/vault",
                {{"X-Vault-Id", code->vaultId},
                 {"Content-Type", "application/octet-stream"},
                 {"Authorization", "Bearer " + code->token}},
                *box,
                60000};
  auto reply = callSite(call);
  if (!reply) return reply.err();
  if (!accepted(*reply)) return plat::Err{refusal(*reply)};

  c.LastSent = clock.nowSec();
  c.LastMod = mod;
  saveOrSay(c);
  logLine("sent a sealed copy (%lld KB) of %s; characters: %s; left out: %lld",
          static_cast<long long>(box->size() / 1024), c.File.c_str(), joinNames(cut->names).c_str(),
          static_cast<long long>(cut->left));

  // What follows is shared besides the save; its failures never fail the send.
  if (c.Combat) {
    combatSend fights;
    fights.dir = dir();
    fights.savedPath = c.File;
    fights.saved = *bytes;
    fights.vaultId = code->vaultId;
    fights.token = code->token;
    fights.key = code->key;
    fights.server = address;
    fights.now = clock.nowSec();
    fights.seal = sealWith;
    fights.put = putToSite;
    if (plat::Status s = sendCombat(fights); !s)
      logLine("fight summaries not sent: %s", s.error().c_str());
    if (c.Creatures) {
      creatureSite site;
      site.post = [&address](const std::string& body) {
        return callSite({"POST",
                         siteBase(address) + "/api/creatures",
                         {{"Content-Type", "application/json"}},
                         body,
                         60000});
      };
      site.refusal = refusal;
      if (plat::Status s = shareCreatures(dir(), site, clock); !s)
        logLine("creature data not shared: %s (kept to send later)", s.error().c_str());
    }
  }
  return {};
}

}  // namespace cm
