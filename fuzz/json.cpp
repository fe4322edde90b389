// Reads any bytes as JSON. Checks that validating and reading never crash, that text which
// validates can be walked to its end without a syntax error, and that writing what was
// read gives JSON that validates and reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace json = plat::json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Walks every value without recursion, writing what it reads. With ints, numbers are read
// as integers (a fraction or a large value is a type error then).
void walk(json::Reader& r, json::Writer& w, bool ints) {
  std::vector<bool> objects;
  std::string s;
  for (;;) {
    switch (r.peek()) {
      case json::Kind::Object:
        if (!r.object()) return;
        w.beginObject();
        objects.push_back(true);
        break;
      case json::Kind::Array:
        if (!r.array()) return;
        w.beginArray();
        objects.push_back(false);
        break;
      case json::Kind::String:
        if (r.str(s))
          w.str(s);
        else
          return;
        break;
      case json::Kind::Number:
        if (ints) {
          int64_t i = 0;
          if (r.i64(i))
            w.integer(i);
          else
            w.null();
        } else {
          double d = 0;
          if (r.num(d))
            w.number(d);
          else
            w.null();
        }
        break;
      case json::Kind::Bool: {
        bool b = false;
        if (!r.boolean(b)) return;
        w.boolean(b);
        break;
      }
      case json::Kind::Null:
        r.skip();
        w.null();
        break;
      case json::Kind::None:
        return;
    }
    for (;;) {
      if (objects.empty() || r.failed()) return;
      if (objects.back()) {
        std::string_view k;
        if (r.member(k)) {
          check(json::keyIs(k, k));
          w.key(k);
          break;
        }
        w.endObject();
      } else {
        if (r.element()) break;
        w.endArray();
      }
      objects.pop_back();
    }
  }
}

std::string rewrite(std::string_view text, bool ints, bool& clean) {
  json::Reader r(text);
  json::Writer w;
  walk(r, w, ints);
  clean = !r.failed();
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool valid = json::Reader(text).validate().ok();
  bool clean = false;
  std::string once = rewrite(text, false, clean);
  if (valid) {
    check(clean);
    check(json::Reader(once).validate().ok());
    bool again = false;
    check(rewrite(once, false, again) == once);
    check(again);
    std::string ints = rewrite(text, true, clean);
    check(clean);
    check(json::Reader(ints).validate().ok());
    // Skipping the whole value lands at its end.
    json::Reader s(text);
    s.skip();
    check(!s.failed());
  }
  return 0;
}
