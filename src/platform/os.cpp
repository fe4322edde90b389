#include "platform/os.h"

#include "platform/env.h"

namespace plat::os {

Status startWithSystem(bool on, const std::string& name, const std::string& arg) {
  if (!on) return removeStartupEntry(name);
  Result<std::string> exe = executablePath();
  if (!exe) return exe.err();
  return addStartupEntry(name, *exe, arg);
}

Status startBackground(const std::string& arg) {
  Result<std::string> exe = executablePath();
  if (!exe) return exe.err();
  return startDetached(*exe, {arg});
}

std::string quoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; then each one is doubled and
    // the quote itself gets one more.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');  // they stand before the closing quote
  out += '"';
  return out;
}

std::string windowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    line += quoteWindowsArg(a);
  }
  return line;
}

std::string desktopValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string desktopExecArg(std::string_view arg) {
  // Two layers: the Exec quoting (an argument holding a reserved character goes in
  // double quotes, with \" \` \$ \\ escaped inside; %% stands for a literal %), then the
  // key file's string escapes, which turn every backslash of the first layer into two.
  const bool quote =
      arg.empty() || arg.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`=") != std::string_view::npos;
  std::string exec = quote ? "\"" : "";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      exec += '\\';
      exec += c;
    } else if (c == '%') {
      exec += "%%";
    } else {
      exec += c;
    }
  }
  if (quote) exec += '"';
  return desktopValue(exec);
}

}  // namespace plat::os
