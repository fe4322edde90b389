/*
 * Works out which stored fights have not had their creature counts shared, builds one JSON body
 * for them, and records them once the site's reply shows it has them. The caller runs
 * stageCreatures, posts the body itself, then hands the reply and the same staged object to
 * commitCreatures. That object carries the record of shared fights, the pending IDs and the folder
 * from one step to the other. The record is kept on disk as creatures-shared.json, so a fight
 * already marked there is not staged again while the store still holds it.
 */
#include "creatures/share.h"

#include <cmath>
#include <limits>
#include <new>
#include <set>
#include <utility>

#include "combat/store.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/logline.h"
#include "platform/text.h"

namespace cm {

std::string creaturesPath(const std::string& dir) {
  return plat::fs::join(dir, "creatures-shared.json");
}

// A failed read gives an empty record, even when some members had been read before the failure.
creatureShared parseCreatureShared(std::string_view text) {
  creatureShared s;
  if (!readCreatureShared(text, s)) return creatureShared();
  return s;
}

plat::Status readCreatureShared(std::string_view text, creatureShared& s) {
  plat::json::Reader r(text);
  // The whole text is checked before anything is stored, so text that is not JSON leaves s
  // untouched. A failure found after this point may leave s partly filled.
  if (plat::Status v = r.validate(); !v) return v;
  std::string key, id;
  if (r.object()) {
    while (r.member(key)) {
      if (plat::json::keyIs(key, "fights")) {
        if (r.object()) {
          while (r.member(id)) {
            // Set to 0 for each entry, so a value that yields no number does not inherit the start
            // of the fight before it.
            int64_t start = 0;
            r.i64(start);
            s.Fights[id] = start;
          }
        }
      } else if (plat::json::keyIs(key, "said_404")) {
        r.boolean(s.Said404);
      } else if (plat::json::keyIs(key, "last_sent")) {
        r.i64(s.LastSent);
      } else {
        r.skip();
      }
    }
  }
  return r.status();
}

std::string creatureSharedJSON(const creatureShared& s) {
  plat::json::Writer w;
  w.beginObject();
  w.key("fights");
  w.beginObject();
  for (const auto& [id, start] : s.Fights) {
    w.key(id);
    w.integer(start);
  }
  w.endObject();
  // This member and last_sent are written only when they differ from their defaults; a reader
  // starting from a fresh record ends with the same values.
  if (s.Said404) {
    w.key("said_404");
    w.boolean(true);
  }
  if (s.LastSent != 0) {
    w.key("last_sent");
    w.integer(s.LastSent);
  }
  w.endObject();
  return w.take();
}

std::string creatureBodyJSON(const creatureBody& b) {
  plat::json::Writer w;
  w.beginObject();
  w.key("format");
  w.integer(b.Format);
  w.key("client");
  w.str(b.Client);
  w.key("creatures");
  w.beginArray();
  for (const creatureCount& c : b.Creatures) writeCreatureCount(w, c);
  w.endArray();
  w.endObject();
  return w.take();
}

// Picks the fights that still have event rows and whose ID is not in the record. With A and C
// holding rows, B holding none and A recorded, only C comes back. The pointers lead into
// store.Fights, so that vector must not change while they are in use.
std::vector<const Fight*> creatureDelta(const combatStore& store, const creatureShared& s) {
  std::vector<const Fight*> out;
  for (const Fight& f : store.Fights)
    if (!f.Ev.empty() && s.Fights.find(f.ID) == s.Fights.end()) out.push_back(&f);
  return out;
}

namespace {

// A fight's start in whole seconds, cut toward zero.
int64_t startSeconds(double start) {
  // A double holds 2^63 exactly but not the largest int64_t, which is one less. The test is
  // therefore >= against 2^63: converting a value outside the range, or NaN, to an integer is
  // undefined. 1700.9 gives 1700 and -1.5 gives -1.
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  if (std::isnan(start)) return 0;
  if (start >= kTop) return std::numeric_limits<int64_t>::max();
  if (start <= -kTop) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(start));
}

void markShared(creatureShared& s, const std::vector<const Fight*>& fights) {
  for (const Fight* f : fights) s.Fights[f->ID] = startSeconds(f->Start);
}

// A failed write is logged: the fights then count as pending again next time.
void save(const std::string& dir, const creatureShared& s) {
  if (plat::Status w = plat::fs::writeAtomic(creaturesPath(dir), creatureSharedJSON(s), 0600); !w)
    plat::logLine("creature share record not saved: %s", plat::visible(w.error()).c_str());
}

// The "id" of an accepted reply; empty when the reply is not such an object.
std::string replyId(std::string_view body) {
  plat::json::Reader r(body);
  // The reply's text comes from outside, so it is validated and its kind checked before any member
  // is read.
  if (!r.validate()) return {};
  std::string key, id;
  if (r.peek() != plat::json::Kind::Object || !r.object()) return {};
  while (r.member(key)) {
    if (plat::json::keyIs(key, "id"))
      r.str(id);
    else
      r.skip();
  }
  return r.status() ? id : std::string();
}

}  // namespace

namespace {

// Leaves out.body unfilled when there is nothing to post, which still counts as success. Only a
// record that could not be read, or a damaged one that could not be moved away, is an error.
plat::Status stage(const std::string& dir, const combatStore& store, creatureStaged& out) {
  out.dir = dir;
  plat::fs::Refusal why;
  auto sharedText = plat::fs::readKept(creaturesPath(dir), kMaxStateBytes, &why);
  creatureShared& shared = out.shared;
  std::string damage;
  // A record that is there but whose read failed stops the share: it may read well next
  // time, and without it every stored fight would seem new and go again.
  if (!sharedText && !why.missing && !why) return sharedText.err();
  if (sharedText) {
    if (plat::Status s = readCreatureShared(*sharedText, shared); !s) damage = s.error();
  } else if (!why.missing) {
    damage = sharedText.error();
  }
  if (!damage.empty()) {
    // What went to the site is unknown, and a post of counts it had already would be
    // counted again (it refuses only the same post twice): the fights stored now count as
    // shared, and only later ones are posted. One of another user was set aside already.
    if (!why.foreign) {
      // Must come before the save below, which writes to the same path and would replace the
      // damaged file. If the move fails, nothing is written.
      auto kept = plat::fs::keepAside(creaturesPath(dir), "damaged");
      if (!kept) {
        plat::logLine("creatures-shared.json is damaged (%s) and could not be kept aside: %s",
                      plat::visible(damage).c_str(), plat::visible(kept.error()).c_str());
        return plat::Err{"the record of shared creature counts is damaged", plat::errKind::damaged};
      }
      plat::logLine("creatures-shared.json is damaged (%s): kept as %s",
                    plat::visible(damage).c_str(),
                    plat::visible(plat::fs::baseName(*kept)).c_str());
    }
    creatureShared fresh;
    // Compared with an empty record, the delta is every stored fight that has rows.
    std::vector<const Fight*> all = creatureDelta(store, fresh);
    markShared(fresh, all);
    save(dir, fresh);
    plat::logLine(
        "the %d stored fight(s) count as shared with the Bestiary; later fights are shared",
        static_cast<int>(all.size()));
    return {};
  }

  // Fights the store no longer holds are forgotten (written with the next save).
  std::set<std::string_view> ids;
  // The set holds views of the IDs inside store.Fights, not copies.
  for (const Fight& f : store.Fights) ids.insert(f.ID);
  for (auto it = shared.Fights.begin(); it != shared.Fights.end();) {
    if (ids.count(it->first))
      ++it;
    else
      it = shared.Fights.erase(it);
  }

  std::vector<const Fight*> pending = creatureDelta(store, shared);
  if (pending.empty()) return {};

  creatureBody body;
  body.Creatures = creatureTotals(pending);
  // These fights have rows but yield no counts. They are marked now, as no reply will come to mark
  // them, and would otherwise be totalled again at every share.
  if (body.Creatures.empty()) {
    markShared(shared, pending);
    save(dir, shared);
    return {};
  }
  out.pending.reserve(pending.size());
  // IDs and starts are copied, so the commit needs neither the store nor pointers into it.
  for (const Fight* f : pending) out.pending.emplace_back(f->ID, startSeconds(f->Start));
  out.kinds = static_cast<int>(body.Creatures.size());
  out.body = creatureBodyJSON(body);
  return {};
}

plat::Status commit(creatureStaged& staged, const plat::Result<plat::http::Reply>& reply,
                    plat::Clock& clock, const creatureRefusal& refusal) {
  if (!reply) return reply.err();
  creatureShared& shared = staged.shared;
  const int status = reply->status;
  // The pending fights stay unmarked, so a later stage picks them up again. Said404 is saved to
  // keep the message from being repeated until a post is accepted.
  if (status == 404) {
    if (!shared.Said404) {
      plat::logLine("the site does not take creature data yet; kept to send later");
      shared.Said404 = true;
      save(staged.dir, shared);
    }
    return {};
  }
  // 409 passes through with the 2xx replies: the site already has this post, so its fights must be
  // marked as well. Any other status returns here with the record unchanged.
  if (!(status >= 200 && status <= 299) && status != 409) {
    if (refusal) return plat::Err{refusal(*reply), plat::errKind::refused};
    return plat::Err{plat::format("the site said: %s", reply->statusText.c_str()),
                     plat::errKind::refused};
  }

  for (const auto& [id, start] : staged.pending) shared.Fights[id] = start;
  shared.Said404 = false;
  shared.LastSent = clock.nowSec();
  save(staged.dir, shared);

  const int n = static_cast<int>(staged.pending.size());
  const int k = staged.kinds;
  if (status == 409) {
    plat::logLine("creature data from %d fight(s) was already with the site; marked as sent", n);
    return {};
  }
  // The id serves only the log line. The fights are already marked and saved, so a reply without a
  // readable id changes nothing else.
  std::string id = replyId(reply->body);
  if (!id.empty())
    plat::logLine(
        "shared creature data from %d fight(s): %d kinds of creature, with the Bestiary as %s", n,
        k, plat::visible(id).c_str());
  else
    plat::logLine("shared creature data from %d fight(s): %d kinds of creature", n, k);
  return {};
}

plat::Err noMemory() {
  return plat::Err{"not enough memory for the creature counts", plat::errKind::memory};
}

}  // namespace

plat::Result<creatureStaged> stageCreatures(const std::string& dir, const combatStore& store) {
  // Out of memory on the way fails this share alone; its record stays as it was.
  try {
    creatureStaged out;
    if (plat::Status s = stage(dir, store, out); !s) return s.err();
    return out;
  } catch (const std::bad_alloc&) {
    return noMemory();
  }
}

plat::Status commitCreatures(creatureStaged& staged, const plat::Result<plat::http::Reply>& reply,
                             plat::Clock& clock, const creatureRefusal& refusal) {
  try {
    return commit(staged, reply, clock, refusal);
  } catch (const std::bad_alloc&) {
    return noMemory();
  }
}

}  // namespace cm
