#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "platform/text.h"

namespace plat::console {

namespace {
// A console gets UTF-16 through WriteConsoleW so every letter shows; a file or pipe gets
// the UTF-8 bytes unchanged.
void writeHandle(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  DWORD mode;
  if (GetConsoleMode(h, &mode)) {
    std::wstring w = widen(text);
    DWORD done = 0;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD done = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) || done == 0)
      return;
    text.remove_prefix(done);
  }
}
}  // namespace

void out(std::string_view text) { writeHandle(STD_OUTPUT_HANDLE, text); }
void err(std::string_view text) { writeHandle(STD_ERROR_HANDLE, text); }

bool outIsTerminal() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

bool readLine(std::string& line) {
  line.clear();
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
  DWORD mode;
  if (GetConsoleMode(h, &mode)) {
    // Typed or pasted text arrives as UTF-16 and becomes UTF-8 here. The console ends
    // each line with CR LF; a line that starts with Ctrl+Z is the end of the input, as
    // for the C runtime.
    std::wstring w;
    bool any = false;
    for (;;) {
      wchar_t c;
      DWORD got = 0;
      if (!ReadConsoleW(h, &c, 1, &got, nullptr) || got == 0) break;
      any = true;
      if (c == L'\n') break;
      if (w.size() < kMaxLineBytes) w += c;
    }
    if (!w.empty() && w.back() == L'\r') w.pop_back();
    if (!w.empty() && w.front() == L'\x1a') return false;
    line = narrow(w);
    return any;
  }
  // A file or pipe is read a block at a time; what follows a line stays here for the next.
  static char data[65536];
  static DWORD pos = 0, end = 0;
  bool any = false;
  for (;;) {
    if (pos == end) {
      DWORD got = 0;
      if (!ReadFile(h, data, sizeof data, &got, nullptr) || got == 0) return any;
      pos = 0;
      end = got;
    }
    any = true;
    const char* from = data + pos;
    const size_t left = end - pos;
    const auto* nl = static_cast<const char*>(std::memchr(from, '\n', left));
    const size_t take = nl ? static_cast<size_t>(nl - from) : left;
    if (line.size() < kMaxLineBytes) line.append(from, std::min(take, kMaxLineBytes - line.size()));
    pos += static_cast<DWORD>(nl ? take + 1 : take);
    if (nl) return true;
  }
}

}  // namespace plat::console
