// A digest of what reading combat logs gives: every line's decoding, readLogFrom from the
// start and from a resumed offset, and a whole catch-up (updateCombat) over the log; two
// builds of the program that give the same digests read logs alike. Also writes a damaged
// copy of a log (carriage returns, byte-order marks, broken lines) to digest.
//   combat_digest LOG              prints the digests of LOG
//   combat_digest --damage IN OUT  writes a damaged copy of IN
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "combat/logread.h"
#include "combat/split.h"
#include "combat/store.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "savedvars/shared.h"

namespace {

// A running SHA-256 of the parts, each part's length before it.
struct digest {
  std::string acc;
  void add(std::string_view part) {
    acc += std::to_string(part.size());
    acc += ':';
    acc.append(part);
    if (acc.size() > (8u << 20)) fold();
  }
  void add(int64_t v) { add(std::to_string(v)); }
  void add(double v) { add(plat::format("%.17g", v)); }
  void fold() { acc = plat::crypto::sha256(acc); }
  std::string hex() {
    fold();
    std::string out;
    for (unsigned char c : acc) out += plat::format("%02x", c);
    return out.substr(0, 32);
  }
};

// Every line's decoding, through the same line reader readLogFrom uses.
struct decodeSink : cm::lineSink {
  cm::splitBuf buf;
  digest d;
  int64_t lines = 0, ok = 0, unreadable = 0;
  void line(int64_t offset, std::string_view text) override {
    const cm::decoded r = cm::decode(text, buf);
    ++lines;
    ok += r.ok;
    unreadable += r.unreadable;
    if (!r.ok && !r.unreadable) return;
    d.add(offset);
    d.add(static_cast<int64_t>(r.ok));
    d.add(static_cast<int64_t>(r.unreadable));
    if (!r.ok) return;
    const cm::cev& e = r.ev;
    d.add(e.t);
    for (std::string_view s : {e.ev, e.src, e.dst, e.srcName, e.dstName, e.spell, e.extra, e.info})
      d.add(s);
    for (int64_t v : {e.srcF, e.dstF, e.sid, static_cast<int64_t>(e.kind), e.amount, e.over,
                      static_cast<int64_t>(e.crit), e.hp, e.maxhp})
      d.add(v);
  }
  void longLine(int64_t offset, std::string_view head) override {
    d.add(offset);
    d.add(head);
  }
};

void addRead(digest& d, const cm::logRead& r) {
  d.add(static_cast<int64_t>(r.fights.size()));
  for (const cm::Fight& f : r.fights) d.add(cm::fightJSON(f));
  d.add(r.offset);
  d.add(r.unreadable);
  d.add(r.zone);
  d.add(static_cast<int64_t>(r.error.ok()));
}

// The time of the log's last complete line (among its last 64 KiB) with a readable stamp.
int64_t lastStamp(const std::string& path) {
  auto in = plat::fs::openRead(path);
  auto size = plat::fs::stat(path);
  if (!in || !size) return 0;
  const int64_t from = size->size > 65536 ? size->size - 65536 : 0;
  if (!(*in)->seek(from)) return 0;
  std::string text(static_cast<size_t>(size->size - from), '\0');
  auto got = (*in)->read(text.data(), text.size());
  if (!got) return 0;
  text.resize(*got);
  size_t end = text.size();
  while (end > 0) {
    size_t start = text.rfind('\n', end - 1 == 0 ? 0 : end - 2);
    start = start == std::string::npos ? 0 : start + 1;
    std::string_view line(text.data() + start, end - start);
    const size_t sp = line.find("  ");
    double t = 0;
    if (sp != std::string_view::npos && cm::parseTime(line.substr(0, sp), t))
      return static_cast<int64_t>(t);
    if (start == 0) break;
    end = start;
  }
  return 0;
}

int digestOf(const std::string& path) {
  const cm::charMap allowed = {{"Player-1084-0A000001", "Ann-Argent Dawn"}};
  const int64_t now = lastStamp(path) + 3600;

  decodeSink s;
  {
    auto in = plat::fs::openRead(path);
    if (!in) return 1;
    cm::lineReader lr;
    s.d.add(lr.run(**in, 0, s));
  }
  std::printf("decode       %s  (%" PRId64 " lines, %" PRId64 " decoded, %" PRId64 " unreadable)\n",
              s.d.hex().c_str(), s.lines, s.ok, s.unreadable);

  digest reads;
  const cm::logRead whole = cm::readLogFrom(path, 0, "", allowed, now);
  addRead(reads, whole);
  // Resumed from where the first read of the first half stopped.
  const auto size = plat::fs::stat(path);
  if (!size) return 1;
  const cm::logRead first = cm::readLogFrom(path, size->size / 2, "", allowed, now);
  addRead(reads, first);
  addRead(reads, cm::readLogFrom(path, first.offset, first.zone, allowed, now));
  std::printf("readLogFrom  %s  (%zu fights, offset %" PRId64 ")\n", reads.hex().c_str(),
              whole.fights.size(), whole.offset);

  // A catch-up in a program folder and a game folder that holds the log.
  // A folder of this run's own, so that two digests at once do not meet.
  std::string root = (std::filesystem::temp_directory_path() / "cm_combat_digest.XXXXXX").string();
  if (!mkdtemp(root.data())) return 1;
  const std::string app = root + "/app", game = root + "/_retail_";
  const std::string sv = game + "/WTF/Account/A/SavedVariables", logs = game + "/Logs";
  if (!plat::fs::mkdirAll(app) || !plat::fs::mkdirAll(sv) || !plat::fs::mkdirAll(logs)) return 1;
  const std::string log = logs + "/WoWCombatLog-091525_210000.txt";
  std::error_code copyError;
  std::filesystem::copy_file(path, log, copyError);
  if (copyError) return 1;
  if (!plat::fs::setMtime(log, now * 1000000000)) return 1;
  const std::string saved =
      "CindermothDB = { [\"chars\"] = { [\"Player-1084-0A000001\"] = { [\"name\"] = \"Ann\", "
      "[\"share\"] = { [\"me\"] = true } } } }\n";
  digest catchUps;
  const cm::catchUp c = cm::updateCombat(app, sv + "/Cindermoth.lua", cm::allowedChars(saved), now);
  catchUps.add(cm::storeJSON(c.store));
  // The folder, and the copy's volume and file index, differ from run to run; the rest of
  // the log's identity (time, head and sum) is its own.
  cm::combatState state = c.state;
  for (auto& [name, id] : state.Ids) id.volume = id.index = 0;
  std::string stateText = cm::stateJSON(state);
  for (size_t at; (at = stateText.find(root)) != std::string::npos;)
    stateText.replace(at, root.size(), "ROOT");
  catchUps.add(stateText);
  catchUps.add(c.unreadable);
  std::printf("updateCombat %s  (%zu fights, %" PRId64 " unreadable)\n", catchUps.hex().c_str(),
              c.store.Fights.size(), c.unreadable);
  std::filesystem::remove_all(root);
  return 0;
}

// A damaged copy: one line in 20 broken (cut short, a byte changed, a quote or a comma put
// in or taken out), one in 7 ending in a carriage return too, a byte-order mark at the start
// and before one line in 50. Deterministic.
int damage(const std::string& in, const std::string& out) {
  auto text = plat::fs::readFile(in);
  if (!text) return 1;
  uint64_t state = 0x243f6a8885a308d3ULL;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string o = "\xEF\xBB\xBF";
  o.reserve(text->size() + text->size() / 8);
  size_t pos = 0;
  while (pos < text->size()) {
    size_t nl = text->find('\n', pos);
    if (nl == std::string::npos) nl = text->size();
    std::string line = text->substr(pos, nl - pos);
    pos = nl + 1;
    const uint64_t r = next();
    if (r % 50 == 1) o += "\xEF\xBB\xBF";
    if (r % 20 == 0 && !line.empty()) {
      const size_t at = static_cast<size_t>(next() % line.size());
      switch (next() % 5) {
        case 0:
          line.resize(at);
          break;
        case 1:
          line[at] = static_cast<char>(next() & 0xff);
          break;
        case 2:
          line.insert(at, 1, '"');
          break;
        case 3:
          line.insert(at, 1, ',');
          break;
        default:
          line.erase(at, 1);
          break;
      }
      if (line.find('\n') != std::string::npos) line.erase(line.find('\n'));
    }
    o += line;
    if (r % 7 == 3) o += '\r';
    o += '\n';
  }
  return plat::fs::writeFile(out, o) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--damage") == 0) return damage(argv[2], argv[3]);
  if (argc == 2) return digestOf(argv[1]);
  std::fprintf(stderr, "usage: combat_digest LOG | combat_digest --damage IN OUT\n");
  return 2;
}
