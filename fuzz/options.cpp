// Reads any bytes as a command line (arguments separated by NUL bytes). Checks that the
// outcome is the same on every parse, that every text value comes from the arguments (a
// whole argument, or what follows "=" in one), that what was parsed written out again as
// "--name=value" and "-name value" parses to the same options, and that arguments after
// a lone "--" change nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "main/options.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool same(const cm::options& a, const cm::options& b) {
  return a.run == b.run && a.now == b.now && a.status == b.status && a.remove == b.remove &&
         a.open == b.open && a.server == b.server && a.code == b.code && a.combat == b.combat &&
         a.creatures == b.creatures && a.gathers == b.gathers;
}

bool same(const cm::parsed& a, const cm::parsed& b) {
  return a.outcome == b.outcome && a.error == b.error &&
         (a.outcome != cm::parseOutcome::ok || same(a.opts, b.opts));
}

// The value is empty, a whole argument, or the part of an argument after its first "=".
bool fromArgs(const std::string& v, const std::vector<std::string>& args) {
  if (v.empty()) return true;
  for (const std::string& a : args) {
    if (a == v) return true;
    size_t eq = a.find('=');
    if (eq != std::string::npos && a.compare(eq + 1, std::string::npos, v) == 0) return true;
  }
  return false;
}

struct textOption {
  const char* name;
  std::string cm::options::*field;
};
const textOption kTexts[] = {{"server", &cm::options::server},
                             {"code", &cm::options::code},
                             {"combat", &cm::options::combat},
                             {"creatures", &cm::options::creatures},
                             {"gathers", &cm::options::gathers}};
struct switchOption {
  const char* name;
  bool cm::options::*field;
};
const switchOption kSwitches[] = {{"run", &cm::options::run},
                                  {"now", &cm::options::now},
                                  {"status", &cm::options::status},
                                  {"remove", &cm::options::remove},
                                  {"open", &cm::options::open}};

// The options written out again: "--name=value" (long) or "-name" "value" (short).
std::vector<std::string> written(const cm::options& o, bool longForm) {
  std::vector<std::string> out;
  for (const switchOption& s : kSwitches)
    if (o.*(s.field))
      out.push_back(longForm ? std::string("--") + s.name : std::string("-") + s.name);
  for (const textOption& t : kTexts) {
    const std::string& v = o.*(t.field);
    if (v.empty()) continue;
    if (longForm) {
      out.push_back(std::string("--") + t.name + "=" + v);
    } else {
      out.push_back(std::string("-") + t.name);
      out.push_back(v);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!in.empty()) {
    size_t at = 0;
    for (;;) {
      size_t nul = in.find('\0', at);
      args.emplace_back(
          in.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
      if (nul == std::string_view::npos) break;
      at = nul + 1;
    }
  }
  if (args.size() > 64) return 0;

  cm::parsed p = cm::parseOptions(args);
  check(same(p, cm::parseOptions(args)));
  if (p.outcome == cm::parseOutcome::error) {
    check(!p.error.empty());
    return 0;
  }
  check(p.error.empty());
  if (p.outcome == cm::parseOutcome::help) return 0;

  for (const textOption& t : kTexts) check(fromArgs(p.opts.*(t.field), args));

  for (bool longForm : {true, false}) {
    cm::parsed again = cm::parseOptions(written(p.opts, longForm));
    check(again.outcome == cm::parseOutcome::ok);
    check(same(again.opts, p.opts));
  }

  std::vector<std::string> more = args;
  more.push_back("--");
  more.push_back("--bogus");
  more.push_back("--now");
  check(same(cm::parseOptions(more), p));
  return 0;
}
