#include "main/send.h"

#include <new>
#include <string>
#include <vector>

#include "combat/store.h"
#include "combat/upload.h"
#include "creatures/share.h"
#include "main/desktop.h"
#include "main/dropshare.h"
#include "main/log.h"
#include "main/pairing.h"
#include "main/progress.h"
#include "main/site.h"
#include "platform/fs.h"
#include "platform/pages.h"
#include "savedvars/drops.h"
#include "savedvars/shared.h"
#include "savedvars/strip.h"

namespace cm {

namespace {

// The longest the requests of one send may take together (drops, saved copy, fights,
// creatures): a send that finds another under way waits for it at most this long.
constexpr int64_t kSendWaitMs = (60 + 60 + 120 + 60) * 1000;

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// Seals the payload of the fight summaries and puts it to the site; records the upload once
// the site took it.
plat::Status sendFights(combatStaged& staged, const std::string& address, const codeParts& code) {
  if (!staged.ready) return staged.ready;
  if (staged.payload.empty()) return {};
  try {
    auto sealed = sealWith("CMC1", code.vaultId + ":combat", code.key, staged.payload);
    if (!sealed) return sealed.err();
    std::string().swap(staged.payload);
    const vaultPass pass{code.vaultId, code.token};
    if (plat::Status s = putToSite(siteRequest::combat, address, *sealed, pass); !s) return s;
    commitCombat(staged, sealed->size());
    return {};
  } catch (const std::bad_alloc&) {
    return plat::Err{"not enough memory for the fight summaries", plat::errKind::memory};
  }
}

// Counts the fights of the store the Bestiary has not had, posts them and records them.
plat::Status shareCreatures(const combatStore& store, const std::string& address,
                            plat::Clock& clock) {
  auto staged = stageCreatures(dir(), store);
  if (!staged) return staged.err();
  if (staged->body.empty()) return {};
  auto reply = callSite(siteRequest::creatures, address, staged->body);
  std::string().swap(staged->body);
  return commitCreatures(*staged, reply, clock, refusal);
}

// What a send keeps of the saved file between its steps: the sealed copy, the cuts and
// names of the strip, and the characters whose fights may be shared.
struct readSave {
  stripped cut;
  charMap allowed;
  std::string box;      // the compressed copy, then the container
  plat::Status sealed;  // the error of compressing, given once the drop counts are shared
};

// Reads the tree of the shared characters only and takes from it what the later steps
// need; the tree is let go before the drop counts read the file again.
plat::Result<readSave> readToStrip(const config& c, std::string_view bytes) {
  readSave out;
  auto parsed = readForStrip(bytes);
  if (!parsed) {
    // The drop counts would have been read from the same file.
    logLine("drop counts not shared: %s", plat::visible(parsed.error()).c_str());
    return parsed.err();
  }
  auto plan = planStrip(*parsed);
  if (!plan) return plan.err();
  out.cut = std::move(*plan);
  if (c.Combat) out.allowed = allowedChars(parsed->vars);
  return out;
}

// Cuts the file down where it lies and compresses it from there straight into the buffer
// that becomes the container (sealed just before it is sent); the file is let go.
void compressKept(std::string& bytes, readSave& kept) {
  if (!kept.cut.names.empty()) {
    compactKept(bytes, kept.cut.cuts);
    auto box = compressForSeal(bytes);
    if (box)
      kept.box = std::move(*box);
    else
      kept.sealed = box.err();
  }
  std::string().swap(bytes);
}

// Sums the drop counts of their tree, which is let go before they are shared.
plat::Status shareDropsOf(savedVars&& tree, const std::string& address, bool noGathers) {
  countedTotals counted;
  {
    savedVars gone = std::move(tree);
    counted = dropTotalsOf(gone);
  }
  return shareDrops(address, std::move(counted), noGathers);
}

// The send goes on when the settings cannot be saved, but says so.
void saveOrSay(const config& c) {
  if (plat::Status s = save(c); !s)
    logLine("settings not saved: %s", plat::visible(s.error()).c_str());
}

plat::Err tooLarge(const std::string& path, int64_t size) {
  return plat::Err{
      plat::format("%s is %lld bytes, larger than a Cindermoth file should be; not sent",
                   plat::visible(path).c_str(), static_cast<long long>(size)),
      plat::errKind::tooLarge};
}

// Gives the heap's free memory back to the system when a send ends, whatever way it ends.
struct memoryGivenBack {
  memoryGivenBack() = default;
  memoryGivenBack(const memoryGivenBack&) = delete;
  memoryGivenBack& operator=(const memoryGivenBack&) = delete;
  ~memoryGivenBack() { plat::releaseFreeMemory(); }
};

}  // namespace

plat::Status send(config& c, plat::Clock& clock, bool* uploaded) {
  memoryGivenBack after;
  if (uploaded) *uploaded = false;
  auto code = parseCode(c.Code);
  if (!code) return code.err();
  // One send of the program folder at a time, from its first read to its last write: a
  // send that waited then finds what the other recorded as shared, and shares it no more.
  bool timedOut = false;
  auto held = sendLock(
      kSendWaitMs, [] { logLine("another send is under way; this one waits for it"); }, &timedOut);
  if (!held && timedOut)
    return plat::Err{plat::format("another send was still under way after %lld s; not sent",
                                  static_cast<long long>(kSendWaitMs / 1000))};
  if (!held) return plat::Err{plat::format("cannot take the send lock: %s", held.error().c_str())};
  // Temporary files of the program's own that a process ended before finishing.
  plat::fs::removeLeftovers(dir());

  // The modification time is taken before the read, so a write made while this send runs
  // leaves the file newer than what is recorded and the watcher sends it again.
  auto info = plat::fs::stat(c.File);
  if (!info)
    return plat::Err{
        plat::format("cannot read %s: %s", plat::visible(c.File).c_str(), info.error().c_str())};
  if (info->size > kMaxSaveBytes) return tooLarge(c.File, info->size);
  // The size is checked again on what the read gives: the file may be another by then.
  plat::fs::Refusal why;
  auto bytes = plat::fs::readFile(c.File, static_cast<size_t>(kMaxSaveBytes), &why);
  if (!bytes && why.tooLarge) return tooLarge(c.File, why.tooLarge);
  if (!bytes) return bytes.err();
  if (bytes->find("CindermothDB") == std::string::npos)
    return plat::Err{"that file is not a Cindermoth save; not sent", plat::errKind::damaged};

  // The plan of the cuts, then the tree of the drop counts (which holds its own copies of
  // the texts), then the copy to seal, made in the file's own buffer, which is let go
  // before the drop counts are summed and shared (the requests still go in that order).
  auto kept = readToStrip(c, *bytes);
  if (!kept) return kept.err();
  auto tree = readForDrops(*bytes);
  compressKept(*bytes, *kept);
  std::string address = siteAddress(c.Server);
  plat::Status dropsShared =
      tree ? shareDropsOf(std::move(*tree), address, c.NoGathers) : plat::Status(tree.err());
  if (!dropsShared)
    logLine("drop counts not shared: %s", plat::visible(dropsShared.error()).c_str());
  if (!kept->sealed) return kept->sealed;

  const stripped& cut = kept->cut;
  const int64_t mod = info->mtime.sec;
  if (cut.names.empty()) {
    c.LastMod = mod;
    saveOrSay(c);
    logLine(
        "nothing sent: no character is ticked \"Include in My Cindermoth\" (in game: /cindermoth "
        "share)");
    return {};
  }

  if (plat::Status s = sealInPlace(code->vaultId, code->key, kept->box); !s) return s;
  const vaultPass pass{code->vaultId, code->token};
  if (plat::Status s = putToSite(siteRequest::vault, address, kept->box, pass); !s) return s;

  if (uploaded) *uploaded = true;
  c.LastSent = clock.nowSec();
  c.LastMod = mod;
  saveOrSay(c);
  logLine("sent a sealed copy (%lld KB) of %s; characters: %s; left out: %lld",
          static_cast<long long>(kept->box.size() / 1024), plat::visible(c.File).c_str(),
          plat::visible(joinNames(cut.names)).c_str(), static_cast<long long>(cut.left));
  std::string().swap(kept->box);

  // What follows is shared besides the save; its failures never fail the send.
  if (c.Combat) {
    combatSend fights;
    fights.dir = dir();
    fights.savedPath = c.File;
    fights.allowed = &kept->allowed;
    fights.now = clock.nowSec();
    // The watcher has left the console, so this shows only on a command's terminal.
    progressLine line(plat::systemClock());
    fights.progress = terminalProgress(line);
    combatStaged staged = stageCombat(fights);
    if (plat::Status s = sendFights(staged, address, *code); !s)
      logLine("fight summaries not sent: %s", plat::visible(s.error()).c_str());
    // The creature counts come from the store as combat.json now holds it; one that could
    // not be saved waits, with its fights, for a send that saves it.
    if (c.Creatures && staged.stored) {
      if (plat::Status s = shareCreatures(staged.store, address, clock); !s)
        logLine("creature data not shared: %s (kept to send later)",
                plat::visible(s.error()).c_str());
    }
  }
  return {};
}

}  // namespace cm
