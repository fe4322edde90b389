// JSON reading and writing speed on a generated document shaped like a large store of
// fight records: objects with numbers, short texts and long arrays of small rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/json.h"

namespace json = plat::json;

namespace {

// Times plat::json at validating, decoding and writing a made-up document. makeDocument streams it
// through json::Writer from a fixed seed, document keeps one large copy for the whole process, and
// decode pulls such a text through json::Reader into Rec and Row. main can also write or decode a
// file once without starting the benchmark library. Key names and row order must agree between
// makeDocument and decode, because an unmatched key is skipped without an error.
struct Row {
  int64_t ms = 0;
  int64_t amount = 0;
  std::string spell;
};

struct Rec {
  double start = 0;
  double end = 0;
  std::string zone;
  std::string who;
  int64_t damage = 0;
  int64_t healing = 0;
  bool won = false;
  std::vector<Row> rows;
};

std::string makeDocument(size_t fights) {
  // The fixed seed gives the same document in each run, so timings can be compared.
  std::mt19937_64 rng(42);
  // The quotes need escaping in JSON and the accented letter lies outside ASCII, so the texts are
  // not all plain copies.
  const char* spells[] = {"Fireball",           "Frostbolt",   "Arcane \"Missiles\"",
                          "Pyroblast <rank 2>", "Flamestrike", "Éclair de givre"};
  json::Writer w;
  w.beginObject();
  w.key("version");
  w.integer(1);
  w.key("fights");
  w.beginArray();
  for (size_t i = 0; i < fights; ++i) {
    w.beginObject();
    // Whole milliseconds after a fixed base: a draw of 12345678 gives 1700012345.678.
    double start = 1.7e9 + static_cast<double>(rng() % 100000000) / 1000.0;
    w.key("start");
    w.number(start);
    w.key("end");
    w.number(start + static_cast<double>(rng() % 600000) / 1000.0);
    w.key("zone");
    w.str("Elwynn Forest");
    w.key("who");
    w.str("Player-1234-0ABCDEF0");
    w.key("damage");
    w.integer(static_cast<int64_t>(rng() % 10000000));
    w.key("healing");
    w.integer(static_cast<int64_t>(rng() % 1000000));
    w.key("won");
    w.boolean(rng() % 2 == 0);
    // decode has no branch for this key, so it makes the reader skip a nested value in each fight.
    w.key("unknown");
    w.beginObject();
    w.key("nested");
    w.beginArray();
    w.integer(1);
    w.str("x");
    w.endArray();
    w.endObject();
    w.key("rows");
    w.beginArray();
    // Rows are arrays without keys, so position carries the meaning: ms, amount, spell. decode
    // reads them in this order.
    for (int j = 0; j < 40; ++j) {
      w.beginArray();
      w.integer(static_cast<int64_t>(rng() % 600000));
      w.integer(static_cast<int64_t>(rng() % 100000));
      w.str(spells[rng() % std::size(spells)]);
      w.endArray();
    }
    w.endArray();
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take();
}

// Decodes every fight; with keep false all go into one reused record, which measures the
// reader alone rather than the allocation of the records.
bool decode(std::string_view text, std::vector<Rec>& out, bool keep = true) {
  json::Reader r(text);
  // Checks the whole text before any record is filled. The decoding benchmarks therefore include
  // the time of this pass.
  if (!r.validate()) return false;
  // Both member loops share this view. The inner one overwrites it, which does no harm because the
  // outer key has been compared by then.
  std::string_view k;
  if (r.object())
    while (r.member(k)) {
      if (!json::keyIs(k, "fights")) {
        r.skip();
        continue;
      }
      if (!r.array()) continue;
      while (r.element()) {
        // With keep false a record is added just once, for the first fight; later fights overwrite
        // it.
        if (keep || out.empty()) out.emplace_back();
        Rec& f = out.back();
        // A reused record still holds the rows of the fight before, and emplace_back would append
        // to them. clear keeps the vector's capacity.
        f.rows.clear();
        if (!r.object()) continue;
        while (r.member(k)) {
          if (json::keyIs(k, "start")) {
            r.num(f.start);
          } else if (json::keyIs(k, "end")) {
            r.num(f.end);
          } else if (json::keyIs(k, "zone")) {
            r.str(f.zone);
          } else if (json::keyIs(k, "who")) {
            r.str(f.who);
          } else if (json::keyIs(k, "damage")) {
            r.i64(f.damage);
          } else if (json::keyIs(k, "healing")) {
            r.i64(f.healing);
          } else if (json::keyIs(k, "won")) {
            r.boolean(f.won);
          } else if (json::keyIs(k, "rows")) {
            if (!r.array()) continue;
            while (r.element()) {
              Row& row = f.rows.emplace_back();
              if (!r.array()) continue;
              // Each position is asked for separately, so a short row leaves the remaining fields
              // at their defaults; surplus elements are skipped below.
              if (r.element()) r.i64(row.ms);
              if (r.element()) r.i64(row.amount);
              if (r.element()) r.str(row.spell);
              while (r.element()) r.skip();
            }
          } else {
            r.skip();
          }
        }
      }
    }
  // Trouble met inside the loops is not reported there; the reader's final status decides the
  // result.
  return r.status().ok();
}

const std::string& document() {
  // Built on the first call. The benchmarks fetch it before their timed loop, so generating it
  // does not count.
  static const std::string doc = makeDocument(20000);  // about 30 MB
  return doc;
}

void BM_JsonValidate(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    json::Reader r(doc);
    benchmark::DoNotOptimize(r.validate().ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonValidate)->Unit(benchmark::kMillisecond);

void BM_JsonDecodeRecords(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    std::vector<Rec> recs;
    // Matches the number of fights in document, so the vector does not regrow. It is new in each
    // iteration, so allocating the records is part of the time.
    recs.reserve(20000);
    if (!decode(doc, recs)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(recs.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}
BENCHMARK(BM_JsonDecodeRecords)->Unit(benchmark::kMillisecond);

void BM_JsonPull(benchmark::State& state) {
  const std::string& doc = document();
  // Declared outside the loop, so one record and its buffers serve all iterations.
  std::vector<Rec> recs;
  for (auto _ : state) {
    if (!decode(doc, recs, false)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(recs.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_JsonPull)->Unit(benchmark::kMillisecond);

void BM_JsonWrite(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    // The time includes the random draws as well as the writer. A quarter of the usual fights
    // keeps an iteration shorter.
    std::string doc = makeDocument(5000);
    bytes += doc.size();
    benchmark::DoNotOptimize(doc.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);

}  // namespace

// json_bench --write FILE writes the generated document; json_bench --decode FILE decodes
// a file once (for whole-process figures); anything else runs the benchmarks.
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--write") {
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    const std::string& doc = document();
    bool ok = std::fwrite(doc.data(), 1, doc.size(), f) == doc.size();
    // fclose stands first so that the file is closed even after a short write; either failure
    // gives 1.
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--decode") {
    auto text = plat::fs::readFile(argv[2]);
    if (!text) return 1;
    std::vector<Rec> recs;
    if (!decode(*text, recs)) return 1;
    std::printf("%zu fights\n", recs.size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
