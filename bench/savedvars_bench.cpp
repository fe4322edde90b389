// Speed and memory of the SavedVariables reader, the stripping and the drop totals on a
// generated save (bench/gen_savedvars). The file is named by CM_SAVED_FILE.
//
//   savedvars_bench [benchmark flags]        the Google Benchmark runs
//   savedvars_bench --once WHAT FILE         one run in a fresh process, for whole-process
//                                            figures: WHAT is read, parse, strip or totals
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/pages.h"
#include "savedvars/lua.h"
#include "savedvars/strip.h"
#if __has_include("savedvars/drops.h")
#include "savedvars/drops.h"
#define CM_HAVE_DROPS 1
#endif

// Counts the bytes the program holds, to give the peak of one call.
namespace {
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};
}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  size_t now = g_live += n;
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  g_live -= *reinterpret_cast<size_t*>(base);
  std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void* operator new[](size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

// The fastest of the repetitions, the figure least touched by other load on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

const std::string& input() {
  static std::string data = [] {
    const char* path = std::getenv("CM_SAVED_FILE");
    if (!path) {
      std::fprintf(stderr, "savedvars_bench: set CM_SAVED_FILE to a generated save\n");
      std::exit(2);
    }
    auto r = plat::fs::readFile(path);
    if (!r) {
      std::fprintf(stderr, "savedvars_bench: %s\n", r.error().c_str());
      std::exit(2);
    }
    return std::move(r).value();
  }();
  return data;
}

// Runs f and reports the peak of the bytes it allocated beyond what was held before:
// from the heap and in page blocks (which are reserved whole: their untouched pages take
// no memory, so this is an upper bound; the whole-process peak resident set of
// scripts/bench is the figure that counts).
template <class F>
void peakOf(benchmark::State& state, F f) {
  size_t before = g_live.load();
  g_peak = before;
  plat::resetPageBlockPeak();
  size_t pagesBefore = plat::pageBlockBytes();
  f();
  double bytes = static_cast<double>(g_peak.load() - before) +
                 static_cast<double>(plat::pageBlockPeak() - pagesBefore);
  state.counters["peak_MiB"] = bytes / (1024.0 * 1024.0);
  state.counters["peak_x_file"] = bytes / static_cast<double>(input().size());
}

void BM_parseSaved(benchmark::State& state) {
  const std::string& in = input();
  for (auto _ : state) {
    auto r = cm::parseSaved(in);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  peakOf(state, [&] { auto r = cm::parseSaved(in); });
}
BENCHMARK(BM_parseSaved)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void BM_stripFile(benchmark::State& state) {
  const std::string& in = input();
  for (auto _ : state) {
    auto r = cm::stripFile(in);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  peakOf(state, [&] { auto r = cm::stripFile(in); });
}
BENCHMARK(BM_stripFile)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

#ifdef CM_HAVE_DROPS
void BM_dropTotalsOf(benchmark::State& state) {
  const std::string& in = input();
  for (auto _ : state) {
    auto r = cm::dropTotalsOf(in);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  peakOf(state, [&] { auto r = cm::dropTotalsOf(in); });
}
BENCHMARK(BM_dropTotalsOf)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
#endif

// One call in this process, then exit: the whole-process figures of scripts/bench. The
// process ends without freeing what the call built, as a program that is done would.
int onceRun(const std::string& what, const char* path) {
  // The input is mapped, not copied: the bytes a program reads the file into are no part
  // of the parse.
  const auto* file = new plat::mappedFile(path);
  if (!file->ok()) {
    std::fprintf(stderr, "savedvars_bench: cannot read %s\n", path);
    return 1;
  }
  std::string_view data = file->bytes();
  if (what == "read") return data.empty() ? 1 : 0;
  auto report = [](const auto& r) {
    if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
    return r ? 0 : 1;
  };
  if (what == "parse") return report(*new auto(cm::parseSaved(data)));
  if (what == "strip") return report(*new auto(cm::stripFile(data)));
#ifdef CM_HAVE_DROPS
  if (what == "totals") return report(*new auto(cm::dropTotalsOf(data)));
#endif
  std::fprintf(stderr, "savedvars_bench: unknown --once %s\n", what.c_str());
  return 2;
}

int once(const std::string& what, const char* path) {
  int rc = onceRun(what, path);
  std::fflush(nullptr);
  std::_Exit(rc);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--once") == 0) return once(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
