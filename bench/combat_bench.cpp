// Reading a combat log: readLogFrom (decoding and building the logging player's fights)
// against a plain pass over the same file through a 1 MiB buffer that only finds the
// lines. The log comes from gen_combatlog; CM_COMBAT_LOG names it (default: a 64 MiB log
// generated into the temporary folder).
//   combat_bench [benchmark flags]
//   combat_bench --once FILE   one readLogFrom, then MB/s, fights and peak memory
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "combat/logread.h"
#include "combat/split.h"
#include "combat/store.h"
#include "combat/upload.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "savedvars/shared.h"

namespace {

// Times several ways through a combat log or a stored combat.json and prints throughput, in most
// modes with peak memory. main tries the one-shot modes first, each a single timed run; any other
// command line goes to the benchmark library, whose registered log benchmarks fetch their file
// through logPath before the timed loop starts. gDir has to be set before those run, because
// logPath uses it to find the generator. Peak memory is a high-water mark of the whole process, so
// a one-shot mode gives a figure not mixed with other benchmarks.
std::string gDir;  // folder of this executable, where gen_combatlog lies too
const cm::charMap kAllowed = {{"Player-1084-0A000001", "Ann-Argent Dawn"}};

std::string logPath() {
  if (const char* p = std::getenv("CM_COMBAT_LOG")) return p;
  std::string path = "/tmp/cm_bench_combatlog.txt";
  // A log left by an earlier run is reused as it is, so a change to gen_combatlog shows here only
  // once that file is deleted.
  if (!plat::fs::exists(path)) {
    std::string cmd = "\"" + plat::fs::join(gDir, "gen_combatlog") + "\" " + path + " 64";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  return path;
}

int64_t fileSize(const std::string& path) {
  auto st = plat::fs::stat(path);
  // When stat fails the size counts as 0, so the reported throughput drops to 0 while the run
  // itself goes on.
  return st ? st->size : 0;
}

// The reference: the same buffer, the same search for line feeds, nothing else.
int64_t plainSplit(const std::string& path) {
  auto in = plat::fs::openRead(path);
  if (!in) std::abort();
  // Static because 1 MiB is a lot for a stack; calls therefore share it and must not overlap. The
  // bytes from beg to end are those read but not yet assigned to a complete line.
  static char buf[1 << 20];
  size_t beg = 0, end = 0;
  int64_t lines = 0;
  for (;;) {
    size_t scan = beg;
    // With "ab\ncd" in the buffer, the first search finds index 2, so scan and beg become 3 and
    // lines becomes 1. The second search covers "cd", finds nothing and ends the loop with beg at
    // the start of the unfinished line.
    while (const void* nl = std::memchr(buf + scan, '\n', end - scan)) {
      scan = static_cast<size_t>(static_cast<const char*>(nl) - buf) + 1;
      ++lines;
      beg = scan;
    }
    // Moves the unfinished line to the front so that the next read can complete it. The two ranges
    // may overlap, which memmove allows and memcpy does not.
    std::memmove(buf, buf + beg, end - beg);
    end -= beg;
    beg = 0;
    // Reads behind the kept tail. A read error and the end of the file both stop the loop, and a
    // last line without a line feed is not counted.
    auto got = (*in)->read(buf + end, sizeof buf - end);
    if (!got || *got == 0) break;
    end += *got;
  }
  return lines;
}

void BM_plainSplit(benchmark::State& state) {
  std::string path = logPath();
  for (auto _ : state) benchmark::DoNotOptimize(plainSplit(path));
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}
BENCHMARK(BM_plainSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_readLogFrom(benchmark::State& state) {
  std::string path = logPath();
  size_t fights = 0;
  for (auto _ : state) {
    // Starts at offset 0 with an empty zone on each pass, so no iteration resumes from the one
    // before. The last argument is a time far beyond any stamp in the log.
    cm::logRead r = cm::readLogFrom(path, 0, "", kAllowed, INT64_MAX / 2);
    fights = r.fights.size();
    benchmark::DoNotOptimize(r.offset);
  }
  state.counters["fights"] = static_cast<double>(fights);
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}
BENCHMARK(BM_readLogFrom)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding every line without building fights.
void BM_decodeOnly(benchmark::State& state) {
  std::string path = logPath();
  struct sink : cm::lineSink {
    cm::splitBuf buf;
    int64_t ok = 0, bad = 0, lines = 0;
    void line(int64_t, std::string_view text) override {
      cm::decoded d = cm::decode(text, buf);
      ok += d.ok;
      bad += d.unreadable;
      ++lines;
    }
    // Overlong lines are passed over and do not enter the lines counter.
    void longLine(int64_t, std::string_view) override {}
  };
  sink s;
  for (auto _ : state) {
    auto in = plat::fs::openRead(path);
    cm::lineReader lr;
    benchmark::DoNotOptimize(lr.run(**in, 0, s));
  }
  // The sink outlives the loop, so its counts add up over all iterations and are divided back to
  // one pass: 3 iterations over 1000 lines leave 3000 and report 1000.
  state.counters["lines"] = static_cast<double>(s.lines) / static_cast<double>(state.iterations());
  state.counters["decoded"] = static_cast<double>(s.ok) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}
BENCHMARK(BM_decodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_decodeLine(benchmark::State& state) {
  std::string line =
      "9/15/2025 21:37:10.071-4  SPELL_DAMAGE,Player-1084-0A000001,\"Ann-Argent Dawn\",0x511,0x0,"
      "Creature-0-4234-2657-12-215657-0000012345,\"Sikran, Captain of the Sureki\",0xa48,0x0,133,"
      "\"Fireball\",0x4,Creature-0-4234-2657-12-215657-0000012345,0000000000000000,2812345678,"
      "3000000000,12345,23456,3456,0,0,0,0,0,1,250,250,0,-1187.32,312.55,2657,1.2345,80,"
      "123456,124000,-1,4,0,0,0,1,nil,nil,nil,ST\r\n";
  cm::splitBuf buf;
  for (auto _ : state) benchmark::DoNotOptimize(cm::decode(line, buf).ok);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_decodeLine);

int once(const char* path) {
  auto t0 = std::chrono::steady_clock::now();
  cm::logRead r = cm::readLogFrom(path, 0, "", kAllowed, INT64_MAX / 2);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  size_t evBytes = 0;
  // Adds up the rows of all fights, to set beside the peak memory of the process.
  for (const cm::Fight& f : r.fights) evBytes += f.Ev.bytes();
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf(
      "readLogFrom: %.1f MB/s, %zu fights (%zu KiB of rows), %lld unreadable, "
      "peak memory %.1f MiB\n",
      static_cast<double>(r.offset) / 1e6 / secs, r.fights.size(), evBytes / 1024,
      static_cast<long long>(r.unreadable), static_cast<double>(ru.ru_maxrss) / 1024);
  // The figures are printed even when the read failed; only the exit code tells.
  return r.error.ok() ? 0 : 1;
}

double peakMiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in KiB, so one division by 1024 yields MiB.
  return static_cast<double>(ru.ru_maxrss) / 1024;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reading a combat.json into records.
int load(const char* path) {
  // The clock starts before the file is read, so the rate covers disk and parsing together. The
  // text is still held when the peak is taken.
  auto t0 = std::chrono::steady_clock::now();
  auto text = plat::fs::readFile(path);
  if (!text) return 1;
  cm::combatStore s;
  if (!cm::readStore(*text, s)) return 1;
  double secs = since(t0);
  std::printf("load: %.1f MB/s (%zu bytes, %zu fights), peak memory %.1f MiB\n",
              static_cast<double>(text->size()) / 1e6 / secs, text->size(), s.Fights.size(),
              peakMiB());
  return 0;
}

// A whole catch-up with that store in a program folder and a game folder without logs.
int catchup(const char* path) {
  auto text = plat::fs::readFile(path);
  if (!text) return 1;
  std::string root = "/tmp/cm_bench_catchup";
  std::string app = root + "/app", sv = root + "/_retail_/WTF/Account/A/SavedVariables";
  // The || chain runs left to right and stops at the first failure, so the store is written only
  // after its folder exists.
  if (!plat::fs::mkdirAll(app) || !plat::fs::mkdirAll(sv) ||
      !plat::fs::mkdirAll(root + "/_retail_/Logs") ||
      !plat::fs::writeFile(cm::combatPath(app), *text))
    return 1;
  size_t size = text->size();
  // Gives the text's memory back before the timed part, so that updateCombat does not run on top
  // of a second copy. The size is saved first because the ratio below needs it.
  text->clear();
  text->shrink_to_fit();
  std::string saved =
      "CindermothDB = { [\"chars\"] = { [\"Player-1084-0A000001\"] = { [\"name\"] = \"Ann\", "
      "[\"share\"] = { [\"me\"] = true } } } }\n";
  const cm::charMap allowed = cm::allowedChars(saved);
  // The peak so far, printed beside the final one: if the two are equal, the catch-up itself did
  // not raise the high-water mark.
  double before = peakMiB();
  auto t0 = std::chrono::steady_clock::now();
  cm::catchUp c = cm::updateCombat(app, sv + "/Cindermoth.lua", allowed, 1767222000);
  double secs = since(t0);
  std::printf(
      "catch-up: %.2f s for %zu bytes (%zu fights), peak memory %.1f MiB "
      "(%.2f x the store; %.1f MiB before)\n",
      secs, size, c.store.Fights.size(), peakMiB(), peakMiB() * 1048576 / static_cast<double>(size),
      before);
  return 0;
}

// Sealing a store that must shed the rows of its n oldest fights that have any.
int shed(const char* path, size_t n) {
  auto text = plat::fs::readFile(path);
  if (!text) return 1;
  cm::combatStore s;
  if (!cm::readStore(*text, s)) return 1;
  // The copy is cut to learn a size limit; the full store s is what gets packed later.
  cm::combatStore cut = s;
  size_t done = 0;
  for (cm::Fight& f : cut.Fights)
    if (done < n && !f.Ev.empty()) {
      // Fights without rows do not use up n. With n = 2 and rows in the first, third and fourth
      // fights, the first and third are cleared.
      f.Ev.clear();
      ++done;
    }
  // The compressed size of the cut copy becomes the limit, so the full store meets it only by
  // giving up about as much as was cleared here. This runs before the clock starts.
  size_t limit = cm::gz(cm::storeJSON(cut))->size();
  auto seal = [](std::string_view magic, std::string_view aad, std::string_view key,
                 std::string_view payload) -> plat::Result<std::string> {
    // GCM needs a fresh nonce for each message under one key. It is put in front of the ciphertext
    // because opening the message needs it again.
    auto nonce = plat::crypto::randomBytes(12);
    if (!nonce) return nonce.err();
    auto c = plat::crypto::aes256gcmSeal(key, *nonce, aad, payload);
    if (!c) return c.err();
    return std::string(magic) + *nonce + *c;
  };
  cm::packStats st;
  auto t0 = std::chrono::steady_clock::now();
  auto packed = cm::packCombat(s, limit, &st);
  if (!packed) return 1;
  // The key is a fixed filler of 32 bytes, the length AES-256 requires; it serves only to time the
  // sealing.
  auto c = seal("CMC1", std::string(32, 'a') + ":combat", std::string(32, 'k'), *packed);
  double secs = since(t0);
  if (!c) return 1;
  std::printf("seal to %zu bytes: %d compressions, rows of %zu fights left out, %.1f s\n", limit,
              st.compressions, st.cleared, secs);
  return 0;
}

}  // namespace

int split(const char* path) {
  auto t0 = std::chrono::steady_clock::now();
  int64_t lines = plainSplit(path);
  double secs = since(t0);
  std::printf("plain split: %.1f MB/s, %lld lines, peak memory %.1f MiB\n",
              static_cast<double>(fileSize(path)) / 1e6 / secs, static_cast<long long>(lines),
              peakMiB());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--split") == 0) return split(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return load(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--catchup") == 0) return catchup(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--shed") == 0)
    return shed(argv[2], static_cast<size_t>(std::strtoull(argv[3], nullptr, 10)));
  // Needed before RunSpecifiedBenchmarks, since logPath builds the generator's path from it.
  gDir = plat::fs::dirName(argv[0]);
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return once(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
