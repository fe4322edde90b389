/*
 * Moves console text straight through read and write on descriptors 0, 1 and 2, bypassing stdio's
 * buffers. Input left over between readLine calls sits in one unlocked static block, so calls must
 * not overlap.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace plat::console {

namespace {
void writeFd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // write may accept only part of the text; the loop sends the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void out(std::string_view text) { writeFd(1, text); }
void err(std::string_view text) { writeFd(2, text); }

bool outIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {
// Standard input is read a block at a time; what follows a line stays here for the next.
// Only readLine reads standard input.
struct inputBlock {
  char data[65536];
  size_t pos = 0, end = 0;
};
inputBlock input;
}  // namespace

bool readLine(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (input.pos == input.end) {
      ssize_t n = ::read(0, input.data, sizeof input.data);
      if (n < 0 && errno == EINTR) continue;
      // At end of input or on an error, an unterminated last line still counts: "abc" gives true,
      // the next call false.
      if (n <= 0) return any;
      input.pos = 0;
      input.end = static_cast<size_t>(n);
    }
    any = true;
    const char* from = input.data + input.pos;
    const size_t left = input.end - input.pos;
    const auto* nl = static_cast<const char*>(std::memchr(from, '\n', left));
    const size_t take = nl ? static_cast<size_t>(nl - from) : left;
    // Bytes beyond the limit are dropped yet still consumed, so the next call starts on a new
    // line.
    if (line.size() < kMaxLineBytes) line.append(from, std::min(take, kMaxLineBytes - line.size()));
    input.pos += nl ? take + 1 : take;
    if (nl) return true;
  }
}

}  // namespace plat::console
