// Writes a realistic Cindermoth.lua the way the game writes SavedVariables: one entry per
// line, tab indentation, ["key"] = value, positional entries followed by a -- [n]
// comment. The same seed and options always give the same bytes.
//
//   gen_savedvars [--size BYTES] [--chars N] [--shared WHICH] [--drops WHICH] [--seed N] OUT
//
// WHICH picks characters by their index (from 0): "all", "none" or a list such as "0,2".
// --shared ticks "me" (the character goes into the sealed copy), --drops ticks "drops"
// (its tallies are counted); --drops defaults to the --shared choice. By default every
// other character is shared. --size is the file's size to aim for (default 8 MiB less
// 4 KiB, so that it stays under the 8 MiB a send accepts); the file never exceeds it by
// more than a few hundred bytes.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds the whole file as one string in a writer and saves it in one go. main reads the options,
// turns the two character choices into index sets, sets bytes aside for the parts around the
// characters and divides the rest evenly. character then fills its share section by section,
// stopping at growing fractions of its budget. One rng runs through it all, so an extra draw
// anywhere shifts the values after it.
struct rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // n must be above zero, or the remainder divides by zero. The bound itself is left out: below(4)
  // gives 0 to 3, whereas range includes both ends.
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  int range(int lo, int hi) { return lo + below(hi - lo + 1); }
};

// Several names contain apostrophes, and the last two are given as bytes outside ASCII; quote
// copies both kinds unchanged.
const char* const kZones[] = {
    "Elwynn Forest",
    "Westfall",
    "Duskwood",
    "Redridge Mountains",
    "Stormwind City",
    "Durotar",
    "The Barrens",
    "Mulgore",
    "Zul'Drak",
    "Stranglethorn",
    "Tirisfal Glades",
    "Silverpine Forest",
    "Ashenvale",
    "Un'Goro Crater",
    "Winterspring",
    "Eastern Plaguelands",
    "Nagrand",
    "Shadowmoon Valley",
    "Borean Tundra",
    "Howling Fjord",
    "Icecrown",
    "Mount Hyjal",
    "Twilight Highlands",
    "Valley of the Four Winds",
    "Kun-Lai Summit",
    "Zuldazar",
    "Drustvar",
    "Ardenweald",
    "Thaldraszus",
    "Ohn'ahran Plains",
    "Ahn'Qiraj: The Fallen Kingdom",
    "Zone 52",
    "\xD0\x9B\xD0\xB5\xD1\x81 \xD0\xAD\xD0\xBB\xD0\xB2\xD0\xB8\xD0\xBD",
    "\xEC\x97\x98\xEC\x9C\x88 \xEC\x88\xB2",
};
const char* const kFamilies[] = {"Cat",  "Wolf",    "Bear",  "Boar",    "Raptor",    "Spider",
                                 "Crab", "Gorilla", "Hyena", "Serpent", "Core Hound"};
const char* const kNodes[] = {
    "Peacebloom",        "Silverleaf", "Earthroot",    "Mageroyal",       "Briarthorn",
    "Copper Vein",       "Tin Vein",   "Iron Deposit", "Mithril Deposit", "Thorium Vein",
    "Rich Thorium Vein", "Dreamfoil",  "Black Lotus",  "Fel Iron Deposit"};
const char* const kVendors[] = {"Bread Merchant", "Innkeeper Allison", "Brother Danil",
                                "Corina Steele",  "Gina MacGregor",    "Thomas Miller",
                                "Toddrick",       "Tharynn Bouden",    "Kurran Steele"};
const char* const kNames[] = {"Aelric",  "Brynja",   "Caedmon", "Doralei", "Eskil",  "Fenwyn",
                              "Garrosk", "Hallvard", "Isolde",  "Jorund",  "Kaelis", "Liora",
                              "Morwen",  "Nyssa",    "Orlan",   "Perrin"};
const char* const kRealms[] = {"Silvermoon", "Argent Dawn", "Draenor",
                               "Kazzak",     "Tarren Mill", "Ravencrest"};
// The last entry contains double quotes, so it reaches the file with backslashes added by quote.
const char* const kItems[] = {"Linen Cloth", "Copper Ore", "Light Leather", "Rough Stone",
                              "Wool Cloth",  "Tin Ore",    "Silk Cloth",    "\"Lucky\" Charm"};

// The array length is deduced from the argument, so a table can grow without a change at its
// callers. Growing one does change what a given seed produces.
template <class T, size_t N>
const char* pick(rng& r, T (&arr)[N]) {
  return arr[r.below(static_cast<int>(N))];
}

// Lua string literal as the game writes it.
std::string quote(const char* s) {
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    // Just the quote and the backslash are escaped. A line break would go through raw and break
    // the one entry per line layout, so the tables must not contain one.
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

// Appends Lua text to out and keeps the nesting in depth, which sets the number of tabs. Calls to
// open and close must balance, or the following lines are indented wrongly and the braces do not
// match. Keys and values arrive as finished Lua text: strings already in quotes, numbers bare, so
// that a key becomes ["kc"] or [123].
struct writer {
  std::string out;
  int depth = 0;
  void indent() { out.append(static_cast<size_t>(depth), '\t'); }
  void open(const std::string& key) {
    indent();
    out += "[" + key + "] = {\n";
    ++depth;
  }
  void close() {
    // Lowered before indenting, so that the closing brace lines up with the line that opened the
    // table.
    --depth;
    indent();
    out += depth == 0 ? "}\n" : "},\n";
  }
  void field(const std::string& key, const std::string& value) {
    indent();
    out += "[" + key + "] = " + value + ",\n";
  }
  // n goes into the comment alone. Lua numbers such entries by their order, so the caller has to
  // count up from 1 without gaps for the comment to be true.
  void positional(const std::string& value, int n) {
    indent();
    out += value + ", -- [" + std::to_string(n) + "]\n";
  }
};

std::string num(int v) { return std::to_string(v); }
std::string pos(rng& r) {
  // Positions with up to two decimals, as the add-on rounds them.
  int v = r.range(1, 9999);
  char buf[32];
  // Multiples of 100 are also multiples of 10, so this test has to come first; otherwise 1200
  // would come out as 12.0.
  if (v % 100 == 0) {
    std::snprintf(buf, sizeof buf, "%d", v / 100);
  } else if (v % 10 == 0) {
    std::snprintf(buf, sizeof buf, "%d.%d", v / 100, (v % 100) / 10);
  } else {
    // The padding keeps the zero in 1205, which gives 12.05 and not 12.5.
    std::snprintf(buf, sizeof buf, "%d.%02d", v / 100, v % 100);
  }
  return buf;
}

// chars matters for "all" alone. Indices in a list are not compared with it; one beyond the last
// character has no effect, because main looks up existing indices. Repeated indices collapse in
// the set.
std::set<int> parseChoice(const char* which, int chars) {
  std::set<int> out;
  if (!std::strcmp(which, "all")) {
    for (int i = 0; i < chars; ++i) out.insert(i);
  } else if (std::strcmp(which, "none") != 0) {
    const char* p = which;
    while (*p) {
      // atoi stops at the comma by itself, and the scan below then moves p past it. With "0,2" the
      // first round inserts 0 and the second 2.
      out.insert(std::atoi(p));
      while (*p && *p != ',') ++p;
      if (*p == ',') ++p;
    }
  }
  return out;
}

// Writes one character's tables until about budget bytes of them are written.
void character(writer& w, rng& r, int index, bool me, bool drops, size_t budget) {
  // Budgets are measured from this point, so what earlier characters wrote does not count.
  const size_t begin = w.out.size();
  std::string name = kNames[index % 16];
  // Past the sixteen base names a letter keeps them apart: index 16 gives 16 / 16 = 1 and so
  // "Aelricb".
  if (index >= 16) name += std::string(1, static_cast<char>('a' + (index / 16) % 26));
  std::string realm = kRealms[index % 6];
  std::string full = name + "-" + realm;
  w.open(quote(full.c_str()));
  w.open("\"share\"");
  w.field("\"me\"", me ? "true" : "false");
  w.field("\"drops\"", drops ? "true" : "false");
  w.close();
  w.field("\"full\"", quote(full.c_str()));
  w.field("\"name\"", quote(name.c_str()));
  w.field("\"level\"", num(r.range(10, 70)));
  w.field("\"played\"", num(r.range(1000, 9000000)));
  w.field("\"gold\"", num(r.range(0, 99999999)));

  auto spent = [&] { return w.out.size() - begin; };
  // Shares are cumulative marks, not section sizes. With a budget of 100000 bytes, kc ends just
  // past 10000 and loot just past 48000, so loot gets what lies between, less the tames. The loops
  // test before an entry is written, so a section can overshoot by one entry; the next one starts
  // from the real count, which keeps overshoots from adding up.
  auto upTo = [&](double share) {
    return static_cast<size_t>(static_cast<double>(budget) * share);
  };

  w.open("\"kc\"");
  while (spent() < upTo(0.10)) w.field(num(r.range(1, 220000)), num(r.range(1, 900)));
  w.close();

  w.open("\"tames\"");
  // A fixed six entries, without a look at the budget; their bytes come out of the room left for
  // loot.
  for (int i = 0; i < 6; ++i) {
    w.open(num(r.range(1, 220000)));
    w.field("\"fam\"", quote(pick(r, kFamilies)));
    w.open("\"zones\"");
    int sum = 0;
    for (int k = r.range(1, 3); k > 0; --k) {
      int n = r.range(1, 4);
      sum += n;
      w.field(quote(pick(r, kZones)), num(n));
    }
    w.close();
    // The total is the sum of the zone counts or up to two more: zones with 3 and 1 give an n from
    // 4 to 6.
    w.field("\"n\"", num(sum + r.range(0, 2)));
    w.close();
  }
  w.close();

  w.open("\"loot\"");
  w.open("\"tally\"");
  while (spent() < upTo(0.48)) {
    w.open(num(r.range(1, 210000)));
    w.open("\"fromId\"");
    for (int k = r.range(1, 6); k > 0; --k) w.field(num(r.range(1, 220000)), num(r.range(1, 60)));
    w.close();
    w.open("\"zones\"");
    for (int k = r.range(1, 3); k > 0; --k) w.field(quote(pick(r, kZones)), num(r.range(1, 60)));
    w.close();
    w.close();
  }
  w.close();
  w.field("\"last\"", num(r.range(1000000, 2000000000)));
  w.close();

  w.open("\"kpos\"");
  while (spent() < upTo(0.72)) {
    w.open(num(r.range(1, 220000)));
    for (int z = r.range(1, 2); z > 0; --z) {
      w.open(quote(pick(r, kZones)));
      for (int k = r.range(1, 10); k > 0; --k)
        w.field("\"" + num(r.range(1, 99)) + "," + num(r.range(1, 99)) + "\"", num(r.range(1, 9)));
      w.close();
    }
    w.close();
  }
  w.close();

  w.open("\"vend\"");
  while (spent() < upTo(0.82)) {
    w.open(num(r.range(1, 220000)));
    w.field("\"name\"", quote(pick(r, kVendors)));
    w.field("\"zone\"", quote(pick(r, kZones)));
    w.field("\"n\"", num(r.range(1, 20)));
    w.field("\"x\"", pos(r));
    w.field("\"y\"", pos(r));
    w.open("\"items\"");
    for (int k = r.range(1, 12); k > 0; --k) {
      w.open(num(r.range(1, 210000)));
      w.field("\"p\"", num(r.range(0, 500000)));
      // About one item in four gets this field; the others lack it altogether instead of holding
      // false.
      if (r.below(4) == 0) w.field("\"lim\"", "true");
      w.close();
    }
    w.close();
    w.close();
  }
  w.close();

  for (const char* key : {"nodes", "nodespots"}) {
    // Both keys share the loops below. nodespots nests one level deeper: a node holds coordinate
    // keys with counts, where nodes has a plain count.
    bool spots = std::strcmp(key, "nodespots") == 0;
    w.open(quote(key));
    for (const char* kind : {"herb", "mine", "fish"}) {
      w.open(quote(kind));
      // In nodes, herb runs to 0.84 and mine to 0.86; in nodespots the marks are 0.90 and 0.96.
      // fish has the same mark as mine, which has been reached by then, so its table comes out
      // empty.
      while (spent() <
             upTo(spots ? (kind[0] == 'h' ? 0.90 : 0.96) : (kind[0] == 'h' ? 0.84 : 0.86))) {
        w.open(quote(pick(r, kZones)));
        for (int k = r.range(1, 4); k > 0; --k) {
          if (spots) {
            w.open(quote(pick(r, kNodes)));
            for (int c = r.range(1, 8); c > 0; --c)
              w.field("\"" + num(r.range(1, 99)) + "," + num(r.range(1, 99)) + "\"",
                      num(r.range(1, 5)));
            w.close();
          } else {
            w.field(quote(pick(r, kNodes)), num(r.range(1, 300)));
          }
        }
        w.close();
      }
      w.close();
    }
    w.close();
  }

  w.open("\"recent\"");
  // The list fills the rest of the budget, stopping 200 bytes early to leave room for the last
  // entry and the closing braces. The subtraction is unsigned, so budget must be at least 200;
  // main passes no less than 2048.
  int n = 0;
  while (spent() < budget - 200) w.positional(quote(pick(r, kItems)), ++n);
  w.close();
  w.close();
}

}  // namespace

int main(int argc, char** argv) {
  size_t size = 8 * 1024 * 1024 - 4096;
  int chars = 12;
  const char* shared = nullptr;
  const char* drops = nullptr;
  uint64_t seed = 1;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop's own i, so that a value is not taken for an option or for OUT on the next
    // round.
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "gen_savedvars: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--size") {
      size = std::strtoull(next(), nullptr, 10);
    } else if (a == "--chars") {
      chars = std::atoi(next());
    } else if (a == "--shared") {
      shared = next();
    } else if (a == "--drops") {
      drops = next();
    } else if (a == "--seed") {
      seed = std::strtoull(next(), nullptr, 10);
    } else if (a[0] == '-') {
      std::fprintf(stderr,
                   "usage: gen_savedvars [--size BYTES] [--chars N] [--shared WHICH] "
                   "[--drops WHICH] [--seed N] OUT\n");
      return 2;
    } else {
      out = argv[i];
    }
  }
  if (!out || chars < 1) {
    std::fprintf(stderr, "gen_savedvars: give the output file (and at least one character)\n");
    return 2;
  }
  std::set<int> me;
  if (shared) {
    me = parseChoice(shared, chars);
  } else {
    // Even indices: with 12 characters these are 0, 2, 4, 6, 8 and 10.
    for (int i = 0; i < chars; i += 2) me.insert(i);
  }
  std::set<int> dr = drops ? parseChoice(drops, chars) : me;

  rng r{seed};
  writer w;
  w.out.reserve(size + 4096);
  w.out += "\nCindermothDB = {\n";
  // The line above was written by hand, because open would put the name in brackets; depth has to
  // be raised to match.
  w.depth = 1;
  w.field("\"ver\"", "7");
  w.open("\"chars\"");
  // What the rest of the file takes, so that the characters fill the remainder.
  const size_t tail = 400 + static_cast<size_t>(chars) * 40;
  // Sizes are unsigned, so the comparison must precede the subtraction: a small --size would
  // otherwise wrap around to an enormous budget. For 12 characters tail is 400 + 480 = 880.
  size_t per =
      size > tail + w.out.size() ? (size - tail - w.out.size()) / static_cast<size_t>(chars) : 0;
  // This floor also protects the budget - 200 in character. With a small --size it decides the
  // result: 12 characters then aim for about 12 * 2048 bytes.
  if (per < 2048) per = 2048;
  for (int i = 0; i < chars; ++i) character(w, r, i, me.count(i) > 0, dr.count(i) > 0, per);
  w.close();
  w.open("\"skip\"");
  w.field("\"Olderalt-Nowhere\"", "true");
  w.close();
  w.open("\"settings\"");
  w.field("\"minimap\"", "false");
  w.field("\"scale\"", "0.85");
  w.close();
  w.depth = 0;
  w.out += "}\nCindermothLog = {\n\t\"session started\", -- [1]\n\t\"session ended\", -- [2]\n}\n";

  FILE* f = std::fopen(out, "wb");
  // The order matters: nothing is written without an open file, and fclose is checked too, since
  // buffered bytes may fail to reach the disk until then.
  if (!f || std::fwrite(w.out.data(), 1, w.out.size(), f) != w.out.size() || std::fclose(f)) {
    std::fprintf(stderr, "gen_savedvars: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
