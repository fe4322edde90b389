/*
 * Reads the environment, the roaming settings folder, the command line and the program's own path
 * through wide-character Windows calls, and returns them as UTF-8.
 */
#include <windows.h>
// windows.h first: the shell headers need its types.
#include <shellapi.h>
#include <shlobj.h>

#include "platform/env.h"
#include "platform/text.h"

namespace plat {

std::string getEnv(const char* name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  // The first call counted the ending NUL, this one does not, so the resize drops it.
  n = GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  v.resize(n);
  return narrow(v);
}

std::string userConfigDir() {
  PWSTR p = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &p)) && p)
    out = narrow(p);
  CoTaskMemFree(p);
  return out;
}

std::vector<std::string> args(int argc, char** argv) {
  int n = 0;
  // The wide command line keeps characters that argv may lose in the ANSI code page.
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(w[i]));
  LocalFree(w);
  return out;
}

Result<std::string> executablePath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A result as long as the buffer means the path was cut off.
  if (n == 0 || n >= buf.size()) return Err{"cannot find the running program's path"};
  buf.resize(n);
  return narrow(buf);
}

}  // namespace plat
