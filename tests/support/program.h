// Where the built cindermoth-sync is, as a path this process can start.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace cmtest {

// Whether this Windows build runs under Wine, whose system libraries differ from Windows'
// in a few places the tests meet.
inline bool underWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// The build gives the path as the build machine sees it; a Windows build run under Wine
// reaches the same file through the drive that maps the root folder.
inline std::string hostPath(std::string p) {
#ifdef _WIN32
  if (!p.empty() && p[0] == '/') {
    for (char& c : p)
      if (c == '/') c = '\\';
    p = "Z:" + p;
  }
#endif
  return p;
}

}  // namespace cmtest
