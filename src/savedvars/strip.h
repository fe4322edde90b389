// Cutting a saved file down to the characters the player shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "savedvars/lua.h"
#include "savedvars/shared.h"

namespace cm {

// One byte range to cut, [a, b).
struct span {
  int64_t a = 0;
  int64_t b = 0;
};

struct stripped {
  std::string bytes;               // the file without the cut entries
  std::vector<std::string> names;  // the shared characters, in file order
  int64_t left = 0;                // distinct characters left out
  std::vector<span> cuts;          // the ranges taken out of the input, ascending
};

// Removes from the file every character of CindermothDB's "chars" that is not shared
// with "me" or is skipped, and those characters' entries of "skip"; every other byte
// stays as it was.
plat::Result<stripped> stripFile(std::string_view bytes);

// The same in two steps, for a caller that wants the tree or the bytes between the cuts
// without a copy of the file: readForStrip reads the file keeping only the characters
// shared with "me" (the others are cut whole, so their trees are never needed), and
// planStrip gives names, left and cuts (bytes stays empty).
plat::Result<savedVars> readForStrip(std::string_view bytes);
plat::Result<stripped> planStrip(const savedVars& parsed);
// The pieces of the file that remain between the cuts, in order.
std::vector<std::string_view> keptPieces(std::string_view bytes, const std::vector<span>& cuts);
// Cuts the file down where it lies: the kept pieces are moved down over the cut ones, and
// bytes ends as what stripFile would give, without a second buffer.
void compactKept(std::string& bytes, const std::vector<span>& cuts);

}  // namespace cm
