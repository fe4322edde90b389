// Zones for fights without one, from the zone changes of the logs, remembered within the
// process.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "combat/logread.h"
#include "combat/split.h"
#include "combat/store.h"
#include "platform/fs.h"
#include "platform/logline.h"
#include "platform/text.h"

namespace cm {

namespace {

struct zc {
  double t;
  std::string zone;
};

// What the process knows of one log's zone changes: those of its complete lines up to
// `done`, for the size and modification time it had then.
struct zoneMemory {
  int64_t size = -1;
  plat::fs::fileTime mtime;
  int64_t done = 0;
  std::vector<zc> changes;
};

std::map<std::string, zoneMemory>& zoneMemories() {
  static std::map<std::string, zoneMemory> m;
  return m;
}
int64_t gZoneBytes = 0;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kZoneMark = "  ZONE_CHANGE,";

void zoneLine(std::string_view line, std::vector<zc>& out, splitBuf& buf) {
  if (line.substr(0, 3) == kBom) line.remove_prefix(3);
  decoded d = decode(line, buf);
  if (!d.ok || d.ev.kind != kind::zone || d.ev.extra.empty() || d.ev.extra == "UNKNOWN AREA")
    return;
  out.push_back({d.ev.t, std::string(d.ev.extra)});
}

// The next line holding the zone mark at or after pos, found through its rare "Z".
size_t findZoneMark(std::string_view block, size_t pos) {
  const char* b = block.data();
  while (pos < block.size()) {
    const void* z = std::memchr(b + pos, 'Z', block.size() - pos);
    if (!z) return std::string_view::npos;
    size_t at = static_cast<size_t>(static_cast<const char*>(z) - b);
    if (at >= 2 && block.substr(at - 2, kZoneMark.size()) == kZoneMark) return at - 2;
    pos = at + 1;
  }
  return std::string_view::npos;
}

void zonesOf(std::string_view block, std::vector<zc>& out, splitBuf& fields) {
  size_t pos = 0;
  while ((pos = findZoneMark(block, pos)) != std::string_view::npos) {
    size_t ls = block.rfind('\n', pos);
    ls = ls == std::string_view::npos ? 0 : ls + 1;
    size_t le = block.find('\n', pos);
    le = le == std::string_view::npos ? block.size() : le + 1;
    zoneLine(block.substr(ls, le - ls), out, fields);
    pos = le;
  }
}

// The zone changes of the complete lines handed over, found in each block at once.
class zoneSink final : public lineSink {
 public:
  explicit zoneSink(std::vector<zc>& out) : out_(out) {}
  // Only a line longer than the buffer comes here one by one: a zone change is never that
  // long, and such a line is passed over.
  void line(int64_t, std::string_view) override {}
  void longLine(int64_t, std::string_view) override {}
  size_t longestLine() const override { return 0; }
  size_t lines(int64_t, const char* data, size_t n) override {
    size_t lastNl = 0;
    for (size_t i = n; i > 0; --i)
      if (data[i - 1] == '\n') {
        lastNl = i;
        break;
      }
    zonesOf(std::string_view(data, lastNl), out_, fields_);
    return lastNl;
  }
  splitBuf& fields() { return fields_; }

 private:
  std::vector<zc>& out_;
  splitBuf fields_;
};

// Scans the log from `from`, its current position, for lines holding the zone mark.
// Complete lines go to `complete` and move `done` past them; a last line without a line
// feed goes to `partial`.
void scanZones(plat::fs::InFile& in, int64_t from, int64_t& done, std::vector<zc>& complete,
               std::vector<zc>& partial, lineReader& lr) {
  zoneSink sink(complete);
  done = lr.run(in, from, sink);
  gZoneBytes += lr.bytesRead();
  zonesOf(lr.unfinished(), partial, sink.fields());
}

}  // namespace

int64_t fixZonesBytesRead() { return gZoneBytes; }
void forgetZoneMemory() { zoneMemories().clear(); }

int64_t fixZones(combatStore& s, const std::vector<std::string>& logs) {
  bool any = false;
  for (const Fight& f : s.Fights)
    if (f.Zone.empty()) any = true;
  if (!any) return 0;
  std::vector<zc> all;
  std::optional<lineReader> lr;  // one buffer for every log
  for (const std::string& path : logs) {
    auto in = plat::fs::openRead(path);
    if (!in) continue;
    auto info = (*in)->info();
    if (!info) continue;
    zoneMemory& m = zoneMemories()[path];
    std::vector<zc> partial;
    bool same = m.size == info->size && m.mtime == info->mtime;
    if (!same || m.done < info->size) {
      // Grown: read on from the last complete line. Shorter, or rewritten at the same
      // size: read again from the start.
      int64_t from = m.done;
      if (m.size < 0 || info->size < m.done || (m.size == info->size && !same)) {
        m.changes.clear();
        from = 0;
      }
      if (from > 0 && !(*in)->seek(from)) {
        m.changes.clear();
        from = 0;
        if (plat::Status back = (*in)->seek(0); !back) {
          // Where the file stands is not known: it is read from its start next time.
          plat::logLine("combat log %s: zone changes not read: %s",
                        plat::visible(plat::fs::baseName(path)).c_str(),
                        plat::visible(back.error()).c_str());
          m = zoneMemory{};
          continue;
        }
      }
      int64_t done = from;
      if (!lr) lr.emplace();
      scanZones(**in, from, done, m.changes, partial, *lr);
      m.done = done;
      m.size = info->size;
      m.mtime = info->mtime;
    }
    all.insert(all.end(), m.changes.begin(), m.changes.end());
    all.insert(all.end(), partial.begin(), partial.end());
  }
  std::stable_sort(all.begin(), all.end(), [](const zc& a, const zc& b) { return a.t < b.t; });
  int64_t given = 0;
  for (Fight& f : s.Fights) {
    if (!f.Zone.empty()) continue;
    auto it = std::upper_bound(all.begin(), all.end(), f.Start,
                               [](double t, const zc& z) { return t < z.t; });
    if (it == all.begin()) continue;
    const zc& z = *(it - 1);
    if (f.Start - z.t < 86400) {
      f.Zone = z.zone;
      ++given;
    }
  }
  return given;
}

}  // namespace cm
