/*
 * Turns a Win32 error code into text with FormatMessageW, and into "error" with the number when
 * the system has none.
 */
#include "platform/win32/syserr.h"

#include "platform/text.h"

namespace plat::win {

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = narrow(std::wstring_view(buf, n));
    LocalFree(buf);
  }
  // Full stops go too, since callers build the text into longer messages.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = format("error %lu", static_cast<unsigned long>(code));
  return text;
}

}  // namespace plat::win
