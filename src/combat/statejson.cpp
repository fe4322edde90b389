// The JSON form of the read state "combat-state.json".

#include <algorithm>

#include "combat/store.h"
#include "platform/encoding.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace cm {

namespace json = plat::json;

namespace {

constexpr std::string_view kHexKey = "hex:";

// A log's path as a key of the read state: as it stands when it is UTF-8 text, else its
// bytes in hexadecimal after "hex:", so that a name that is not text still matches itself.
std::string stateKey(std::string_view path) {
  size_t i = 0;
  char32_t c = 0;
  while (i < path.size() && plat::nextUtf8(path, i, c)) {
  }
  if (i == path.size() && path.substr(0, kHexKey.size()) != kHexKey) return std::string(path);
  return std::string(kHexKey) + plat::encoding::hex(path);
}

std::string pathOfKey(std::string_view key) {
  std::string out;
  if (key.substr(0, kHexKey.size()) == kHexKey && plat::encoding::unhex(key.substr(4), out))
    return out;
  return std::string(key);
}

// A log's identity as one text: volume and index in hexadecimal, the modification time,
// the length summed up and the sum in hexadecimal, parted by ":".
std::string idText(const logId& id) {
  return plat::format("%llx:%llx:%lld:%lld:%016llx", static_cast<unsigned long long>(id.volume),
                      static_cast<unsigned long long>(id.index), static_cast<long long>(id.mod),
                      static_cast<long long>(id.head), static_cast<unsigned long long>(id.sum));
}

}  // namespace

// The reverse of idText; false for a text of another form.
static bool idOfText(std::string_view t, logId& out) {
  uint64_t parts[5];
  bool hex[5] = {true, true, false, false, true};
  for (int i = 0; i < 5; ++i) {
    size_t end = i < 4 ? t.find(':') : t.size();
    if (end == std::string_view::npos || end == 0 || end > 20) return false;
    uint64_t v = 0;
    bool neg = !hex[i] && t[0] == '-';
    for (size_t j = neg ? 1 : 0; j < end; ++j) {
      char c = t[j];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (hex[i] && c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else
        return false;
      const uint64_t base = hex[i] ? 16 : 10;
      if (v > (UINT64_MAX - d) / base) return false;
      v = v * base + d;
    }
    if (!hex[i] && v > static_cast<uint64_t>(INT64_MAX)) return false;
    parts[i] = neg ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : v;
    t.remove_prefix(i < 4 ? end + 1 : end);
  }
  const auto head = static_cast<int64_t>(parts[3]);
  if (head < 0 || head > kLogHead) return false;
  out = logId{parts[0], parts[1], static_cast<int64_t>(parts[2]), head, parts[4]};
  return true;
}

namespace {

bool plainKey(std::string_view path) { return stateKey(path).size() == path.size(); }

// Calls fn(key as written, value) for each entry of m, in the byte order of the keys as
// written: the map's own order, unless a key had to be written another way.
template <typename Map, typename Fn>
void eachKey(const Map& m, Fn fn) {
  bool plain = true;
  for (const auto& e : m)
    if (!plainKey(e.first)) {
      plain = false;
      break;
    }
  if (plain) {
    for (const auto& [k, v] : m) fn(std::string_view(k), v);
    return;
  }
  std::vector<std::pair<std::string, const typename Map::mapped_type*>> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.emplace_back(stateKey(k), &v);
  std::sort(keys.begin(), keys.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& [k, v] : keys) fn(std::string_view(k), *v);
}

}  // namespace

std::string stateJSON(const combatState& s) {
  json::Writer w;
  // Room for the whole text at once: a state of many logs is tens of megabytes, and
  // growing would hold two copies for a moment.
  size_t room = 256;
  for (const auto& [k, v] : s.Files) room += k.size() + 24;
  for (const auto& [k, v] : s.Zones) room += k.size() + v.size() + 8;
  for (const auto& [k, v] : s.Ids) room += k.size() + 80;
  for (const auto& [k, v] : s.Examined) room += k.size() + 24;
  w.reserve(room);
  w.beginObject();
  w.key("files");
  w.beginObject();
  eachKey(s.Files, [&](std::string_view k, int64_t v) {
    w.key(k);
    w.integer(v);
  });
  w.endObject();
  if (!s.Zones.empty()) {
    w.key("zones");
    w.beginObject();
    eachKey(s.Zones, [&](std::string_view k, const std::string& v) {
      w.key(k);
      w.str(v);
    });
    w.endObject();
  }
  if (!s.LastHash.empty()) {
    w.key("last_hash");
    w.str(s.LastHash);
  }
  if (s.LastSent != 0) {
    w.key("last_sent");
    w.integer(s.LastSent);
  }
  if (s.SentFights != 0) {
    w.key("sent_fights");
    w.integer(s.SentFights);
  }
  if (s.Hold != 0) {
    w.key("hold");
    w.integer(s.Hold);
  }
  if (!s.Ids.empty()) {
    w.key("ids");
    w.beginObject();
    eachKey(s.Ids, [&](std::string_view k, const logId& v) {
      w.key(k);
      w.str(idText(v));
    });
    w.endObject();
  }
  if (!s.Examined.empty()) {
    w.key("examined");
    w.beginObject();
    eachKey(s.Examined, [&](std::string_view k, int64_t v) {
      w.key(k);
      w.integer(v);
    });
    w.endObject();
  }
  w.endObject();
  return w.take();
}

plat::Status readState(std::string_view text, combatState& s) {
  json::Reader r(text);
  if (auto v = r.validate(); !v) return v;
  std::string_view k;
  if (!r.object()) return r.status();
  while (r.member(k)) {
    if (json::keyIs(k, "files")) {
      if (r.object()) {
        std::string key;
        while (r.member(key)) {
          int64_t v = 0;
          if (r.i64(v)) s.Files[pathOfKey(key)] = v;
        }
      }
    } else if (json::keyIs(k, "zones")) {
      if (r.object()) {
        std::string key;
        while (r.member(key)) {
          std::string v;
          if (r.str(v)) s.Zones[pathOfKey(key)] = std::move(v);
        }
      }
    } else if (json::keyIs(k, "ids")) {
      if (r.object()) {
        std::string key;
        while (r.member(key)) {
          std::string_view v;
          logId id;
          // One of another form is passed over: the offset is then trusted.
          if (r.peek() != json::Kind::String)
            r.skip();
          else if (r.str(v) && idOfText(v, id))
            s.Ids[pathOfKey(key)] = id;
        }
      }
    } else if (json::keyIs(k, "examined")) {
      if (r.object()) {
        std::string key;
        while (r.member(key)) {
          int64_t v = 0;
          if (r.i64(v) && v > 0) s.Examined[pathOfKey(key)] = v;
        }
      }
    } else if (json::keyIs(k, "last_hash")) {
      r.str(s.LastHash);
    } else if (json::keyIs(k, "last_sent")) {
      r.i64(s.LastSent);
    } else if (json::keyIs(k, "sent_fights")) {
      r.i64(s.SentFights);
    } else if (json::keyIs(k, "hold")) {
      r.i64(s.Hold);
    } else {
      r.skip();
    }
  }
  return r.status();
}

}  // namespace cm
