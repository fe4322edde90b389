#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/fs.h"
#include "platform/os.h"
#include "platform/text.h"
#include "platform/url.h"
#include "platform/win32/syserr.h"

namespace plat::os {

namespace {

constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A kernel32 function looked up by name; null when the system lacks it.
template <class Fn>
Fn kernel32(const char* name) {
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  if (!k) return nullptr;
  // Through the generic function pointer type, which every function pointer converts to.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(k, name)));
}

using CreateMutexWFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
using FreeConsoleFn = BOOL(WINAPI*)();

// The system's own copy of a helper program (reg.exe, rundll32.exe). Taken from the system
// folder rather than searched for, so that a file of that name in the current folder or
// beside this program is never run instead.
std::string systemProgram(const char* file) {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return file;
  return narrow(std::wstring_view(buf, n)) + "\\" + file;
}

// Starts a program with its standard handles on NUL. Gives the process handle, which the
// caller closes, or an error.
Result<HANDLE> launch(const std::string& program, const std::vector<std::string>& args,
                      DWORD flags) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring line = widen(windowsCommandLine(argv));
  std::wstring app = widen(program);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, OPEN_EXISTING, 0, nullptr);
  bool withNul = nul != INVALID_HANDLE_VALUE;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  // Only the NUL handle is passed on: other inheritable handles of this process (such as
  // the pipes of whoever started it) must not stay open in a program that runs on.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<void*> attrs((size + sizeof(void*) - 1) / sizeof(void*) + 1);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  bool listed = withNul && InitializeProcThreadAttributeList(list, 1, 0, &size);
  if (listed) {
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nul, sizeof nul,
                                  nullptr, nullptr)) {
      si.lpAttributeList = list;
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  // Without the list nothing is inherited at all, and the standard handles stay unset.
  bool inherit = si.lpAttributeList != nullptr;
  if (inherit) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul;
  }
  PROCESS_INFORMATION pi{};
  BOOL made = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                             nullptr, &si.StartupInfo, &pi);
  DWORD error = GetLastError();
  if (listed) DeleteProcThreadAttributeList(list);
  if (withNul) CloseHandle(nul);
  if (!made)
    return Err{format("cannot start %s: %s", fs::baseName(program).c_str(),
                      win::errorText(error).c_str())};
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Runs reg.exe with these arguments; an exit status other than 0 is an error.
Status reg(const std::vector<std::string>& args) {
  Result<int> status = run(systemProgram("reg.exe"), args);
  if (!status) return status.err();
  if (*status != 0) return Err{format("reg.exe ended with status %d", *status)};
  return {};
}

}  // namespace

bool singleInstance(const std::string& name, const std::string&) {
  static const CreateMutexWFn createMutex = kernel32<CreateMutexWFn>("CreateMutexW");
  if (!createMutex) return false;
  std::wstring wname = widen(name);
  HANDLE h = createMutex(nullptr, FALSE, wname.c_str());
  if (!h) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);  // another process holds the name; this handle is of no use
    return false;
  }
  return true;  // never closed: the name stays taken until the process ends
}

void hideConsole() {
  static const FreeConsoleFn freeConsole = kernel32<FreeConsoleFn>("FreeConsole");
  if (freeConsole) freeConsole();  // a failure changes nothing for the caller
}

Status addStartupEntry(const std::string& name, const std::string& exePath,
                       const std::string& arg) {
  std::string data = "\"" + exePath + "\" " + arg;
  return reg({"add", kRunKey, "/v", name, "/t", "REG_SZ", "/d", data, "/f"});
}

Status removeStartupEntry(const std::string& name) {
  return reg({"delete", kRunKey, "/v", name, "/f"});
}

bool startsWithSystem(const std::string& name) { return reg({"query", kRunKey, "/v", name}).ok(); }

Status openBrowser(const std::string& url) {
  Status ok = url::checkWebAddress(url);
  if (!ok) return ok;
  auto status =
      startWatched(systemProgram("rundll32.exe"), {"url.dll,FileProtocolHandler", url}, 3000);
  if (!status) return status.err();
  if (*status != 0)
    return Err{format("the browser could not be started (rundll32 ended with status %d)", *status)};
  return {};
}

std::string machineRegistryText(const std::string& key, const std::string& value) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(key).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY,
                    &h) != ERROR_SUCCESS)
    return {};
  std::wstring name = widen(value);
  std::wstring text;
  DWORD type = 0, bytes = 0;
  // Asked twice: the size, then the value (it may grow between the two; then it is left).
  if (RegQueryValueExW(h, name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes <= 65536) {
    std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (RegQueryValueExW(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                         &got) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      size_t n = got / sizeof(wchar_t);
      while (n > 0 && buf[n - 1] == L'\0') --n;  // the stored end mark, if there is one
      text.assign(buf.data(), n);
    }
  }
  RegCloseKey(h);
  return narrow(text);
}

std::string fixedDrives() {
  std::string out;
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) == DRIVE_FIXED) out += static_cast<char>('A' + i);
  }
  return out;
}

Result<int> run(const std::string& program, const std::vector<std::string>& args) {
  Result<HANDLE> proc = launch(program, args, CREATE_NO_WINDOW);
  if (!proc) return proc.err();
  DWORD code = 0;
  bool done =
      WaitForSingleObject(*proc, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(*proc, &code);
  DWORD error = GetLastError();
  CloseHandle(*proc);
  if (!done)
    return Err{format("cannot wait for %s: %s", fs::baseName(program).c_str(),
                      win::errorText(error).c_str())};
  return static_cast<int>(code);
}

Result<int> startWatched(const std::string& program, const std::vector<std::string>& args,
                         int waitMs) {
  Result<HANDLE> proc = launch(program, args, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  if (!proc) return proc.err();
  DWORD code = 0;
  bool ended = WaitForSingleObject(*proc, static_cast<DWORD>(waitMs)) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(*proc, &code);
  CloseHandle(*proc);
  return ended ? static_cast<int>(code) : 0;
}

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  Result<HANDLE> proc = launch(program, args, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  if (!proc) return proc.err();
  CloseHandle(*proc);
  return {};
}

Result<HeldLock> takeLock(const std::string& name, const std::string& lockDir, int64_t waitMs,
                          const std::function<void()>& onWait, bool* timedOut) {
  // The folder's identity, not its spelling, names the mutex.
  HANDLE folder =
      CreateFileW(widen(lockDir).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE)
    return Err{format("cannot open %s: %s", visible(lockDir).c_str(),
                      win::errorText(GetLastError()).c_str())};
  BY_HANDLE_FILE_INFORMATION id{};
  const bool known = GetFileInformationByHandle(folder, &id) != 0;
  const DWORD idError = GetLastError();
  CloseHandle(folder);
  if (!known)
    return Err{
        format("cannot open %s: %s", visible(lockDir).c_str(), win::errorText(idError).c_str())};
  std::string full = format(
      "%s-%08lx-%08lx%08lx", name.c_str(), static_cast<unsigned long>(id.dwVolumeSerialNumber),
      static_cast<unsigned long>(id.nFileIndexHigh), static_cast<unsigned long>(id.nFileIndexLow));
  HANDLE m = CreateMutexW(nullptr, FALSE, widen(full).c_str());
  if (!m)
    return Err{format("cannot make the lock %s: %s", full.c_str(),
                      win::errorText(GetLastError()).c_str())};
  DWORD got = WaitForSingleObject(m, 0);
  if (got == WAIT_TIMEOUT) {
    if (onWait) onWait();
    const int64_t ms = std::min<int64_t>(std::max<int64_t>(waitMs, 0), INFINITE - 1);
    got = WaitForSingleObject(m, static_cast<DWORD>(ms));
  }
  // An abandoned mutex: its holder ended without letting go, and this process holds it now.
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return HeldLock(reinterpret_cast<intptr_t>(m));
  const DWORD error = GetLastError();
  CloseHandle(m);
  if (got == WAIT_TIMEOUT) {
    if (timedOut) *timedOut = true;
    return Err{format("the lock %s was still held by another process after %lld ms", full.c_str(),
                      static_cast<long long>(waitMs))};
  }
  return Err{format("cannot take the lock %s: %s", full.c_str(), win::errorText(error).c_str())};
}

void HeldLock::release() {
  if (h_ == kNone) return;
  HANDLE m = reinterpret_cast<HANDLE>(h_);
  ReleaseMutex(m);
  CloseHandle(m);
  h_ = kNone;
}

}  // namespace plat::os
