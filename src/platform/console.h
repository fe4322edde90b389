// The console: UTF-8 text out (shown correctly on a Windows console, passed as bytes
// when redirected) and lines in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat::console {

void out(std::string_view text);  // standard output
void err(std::string_view text);  // standard error
// Whether standard output is a terminal (a console window on Windows), not a file or pipe.
bool outIsTerminal();
// The longest line kept by readLine: far more than any path or answer.
inline constexpr size_t kMaxLineBytes = 32768;
// One line of standard input without its line feed; false at the end of the input
// when nothing was read. Of a longer line the first kMaxLineBytes are kept; the rest is
// read and passed over.
bool readLine(std::string& line);

}  // namespace plat::console
