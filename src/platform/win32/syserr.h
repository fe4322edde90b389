// The system's text for a Win32 error code, as UTF-8 without the trailing line break.
#pragma once

#include <windows.h>

#include <string>

namespace plat::win {

std::string errorText(DWORD code);

}  // namespace plat::win
