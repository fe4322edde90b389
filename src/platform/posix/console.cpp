#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void out(std::string_view text) { writeFd(1, text); }
void err(std::string_view text) { writeFd(2, text); }

bool outIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool readLine(std::string& line) {
  line.clear();
  bool any = false;
  char c;
  for (;;) {
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace plat::console
