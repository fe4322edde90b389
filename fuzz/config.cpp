// Reads any bytes as the settings file. Checks that text which is not JSON decodes to
// nothing, that whatever was decoded (all of it, or the part before a wrong type) is
// written as an indented file that decodes back to the same record without an error, and
// that writing that record again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/config.h"
#include "platform/json.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool same(const cm::config& a, const cm::config& b) {
  return a.Code == b.Code && a.File == b.File && a.Server == b.Server && a.LastSent == b.LastSent &&
         a.LastMod == b.LastMod && a.Combat == b.Combat && a.NoGathers == b.NoGathers &&
         a.Creatures == b.Creatures;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  cm::config c;
  plat::Status s = cm::decodeConfig(in, c);
  if (!plat::json::Reader(in).validate().ok()) {
    check(!s.ok());
    check(same(c, cm::config{}));
  }
  if (s.ok()) check(s.error().empty());

  std::string text = cm::encodeConfig(c);
  check(!text.empty() && text.front() == '{' && text.back() == '}');
  cm::config back;
  plat::Status again = cm::decodeConfig(text, back);
  check(again.ok());
  check(same(back, c));
  check(cm::encodeConfig(back) == text);
  return 0;
}
