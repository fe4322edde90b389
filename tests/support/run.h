// Runs a program as a user would: arguments as a list, a changed environment, text on
// standard input, and standard output and error captured.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cmtest {

struct ran {
  int status = -1;  // exit status; -1 when it could not start or was killed
  std::string out;
  std::string err;
  // Peak resident memory of the program in KiB (0 when it could not be measured).
  long long peakKb = 0;
};

struct runSpec {
  std::string exe;
  std::vector<std::string> args;
  // Variables to set (an empty value removes the variable).
  std::vector<std::pair<std::string, std::string>> env;
  std::string input;
  // When not empty: the file whose bytes go to standard input instead of `input` (for
  // inputs too large to hold in the test itself).
  std::string inputFile;
  int timeoutMs = 60000;
  // Start it and return at once, without waiting (for programs that keep running).
  bool noWait = false;
  // Windows: a job object the program joins before it runs, so that it and whatever it
  // starts can be ended together (and nothing else is).
  void* job = nullptr;
  // Linux: the largest file size the program may write (RLIMIT_FSIZE, with SIGXFSZ
  // ignored), so that writes past it fail as on a full disk; -1 for no limit.
  long long fileSizeLimit = -1;
  // Linux: the largest address space the program may take (RLIMIT_AS), so that it runs out
  // of memory there; -1 for no limit. Not set under AddressSanitizer, whose shadow memory
  // alone is larger (see kMemoryLimits).
  long long memoryLimit = -1;
};

// Whether memory limits can be set on the programs run: not under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryLimits = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kMemoryLimits = false;
#else
inline constexpr bool kMemoryLimits = true;
#endif
#else
inline constexpr bool kMemoryLimits = true;
#endif

ran runProgram(const runSpec& job);

}  // namespace cmtest
