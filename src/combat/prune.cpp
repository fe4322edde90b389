// What the store keeps: the fights of the shared characters, for a year.

#include <algorithm>

#include "combat/store.h"

namespace cm {

void prune(combatStore& s, int64_t now) {
  const double yearAgo = static_cast<double>(now - 31536000);
  const double monthAgo = static_cast<double>(now - 2592000);
  std::vector<Fight> kept;
  kept.reserve(s.Fights.size());
  for (Fight& f : s.Fights) {
    if (s.Chars.find(f.Char) == s.Chars.end() || f.Start < yearAgo) continue;
    if (f.Start < monthAgo) f.Ev.clear();
    kept.push_back(std::move(f));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Fight& a, const Fight& b) { return a.Start < b.Start; });
  s.Fights = std::move(kept);
}

}  // namespace cm
