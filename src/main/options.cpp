/*
 * Turns the argument list into a parsed value in one pass, looking each name up in a single table
 * that also feeds the usage text. A table row points at the member of options it sets, so a new
 * option needs a row and a member, with no branch of its own in the parser. The first bad argument
 * ends the pass with an error; whatever was set before it stays in the result.
 */
#include "main/options.h"

#include <algorithm>

namespace cm {

namespace {

// In a row one of flag and text is set and the other is null, in step with isSwitch: the parser
// writes through flag when isSwitch is true and through text when it is false.
struct optionDef {
  const char* name;
  bool isSwitch;
  const char* help;
  bool options::*flag;
  std::string options::*text;
};

const optionDef kOptions[] = {
    {"run", true, "watch the file and send it after each session", &options::run, nullptr},
    {"now", true, "send the file once, now", &options::now, nullptr},
    {"status", true, "show what is set up", &options::status, nullptr},
    {"remove", true, "stop starting with Windows and forget the pairing code", &options::remove,
     nullptr},
    {"server", false, "site address (for testing)", nullptr, &options::server},
    {"open", true, "open My Cindermoth paired with this PC", &options::open, nullptr},
    {"code", false, "use an existing pairing code", nullptr, &options::code},
    {"combat", false, "on or off: also send sealed fight summaries from the game's combat logs",
     nullptr, &options::combat},
    {"creatures", false,
     "on or off: share creature-side counts from your fights for the site's Bestiary (off "
     "unless turned on)",
     nullptr, &options::creatures},
    {"gathers", false,
     "on or off: share herb and ore gathers with the drop counts (on unless turned off)", nullptr,
     &options::gathers},
};

const optionDef* find(const std::string& name) {
  for (const optionDef& d : kOptions)
    if (name == d.name) return &d;
  return nullptr;
}

// The truth values a switch accepts after "=".
bool parseBool(const std::string& v, bool& out) {
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue)
    if (v == t) return out = true, true;
  for (const char* f : kFalse)
    if (v == f) return out = false, true;
  return false;
}

}  // namespace

std::string usageText() {
  std::vector<const optionDef*> sorted;
  for (const optionDef& d : kOptions) sorted.push_back(&d);
  // The names are compared as text; the bare pointers would sort by address, that is in table
  // order.
  std::sort(sorted.begin(), sorted.end(), [](const optionDef* a, const optionDef* b) {
    return std::string_view(a->name) < std::string_view(b->name);
  });
  std::string out = "Usage of cindermoth-sync:\n";
  for (const optionDef* d : sorted) {
    out += "  -";
    out += d->name;
    if (!d->isSwitch) out += " string";
    out += "\n    \t";
    out += d->help;
    out += "\n";
  }
  return out;
}

parsed parseOptions(const std::vector<std::string>& args) {
  parsed p;
  size_t i = 0;
  auto fail = [&p](std::string msg) {
    p.outcome = parseOutcome::error;
    p.error = std::move(msg);
    return p;
  };
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // the first argument that is not an option
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // a lone "--" ends the options
    }
    std::string name = s.substr(dashes);
    // Refuses "---x", which leaves "-x" here, and "--=v", which leaves "=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    // Cut at the first "=", so "--code=a=b" has the value "a=b".
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const optionDef* d = find(name);
    if (!d) {
      if (name == "help" || name == "h") {
        p.outcome = parseOutcome::help;
        return p;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (d->isSwitch) {
      // A bare switch means true and does not take the next argument: "--run false" sets run, then
      // parsing stops at "false".
      bool v = true;
      if (hasValue && !parseBool(value, v))
        return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      p.opts.*(d->flag) = v;
    } else {
      if (!hasValue) {
        if (i >= args.size()) return fail("flag needs an argument: -" + name);
        // The next argument is taken whatever it looks like: "--code --now" sets code to "--now".
        value = args[i++];
      }
      p.opts.*(d->text) = value;
    }
  }
  return p;
}

}  // namespace cm
