// The compressor's choice made visible: zlib at level 9 (as the program once called it)
// and libdeflate at levels 6, 7, 9 and 12 on the same payloads, in memory, each the best
// of several rounds taken in turn. Prints sizes and times, and both as ratios to zlib -9.
//   gzip_levels [--runs N] [--strip] FILE...
// --strip: the file that follows is a saved file, cut down to the shared characters
// first, as a send seals it.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "savedvars/strip.h"

namespace {

// The program's former compressor: one gzip stream at level 9 through deflate.
size_t zlib9(const std::string& in, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t n = rc == Z_STREAM_END ? out.size() - zs.avail_out : 0;
  deflateEnd(&zs);
  return n;
}

size_t deflateAt(int level, const std::string& in, std::string& out) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) return 0;
  out.resize(libdeflate_gzip_compress_bound(c, in.size()));
  size_t n = libdeflate_gzip_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  return n;
}

struct way {
  const char* name;
  int level;  // 0: zlib -9
  size_t size = 0;
  double ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool strip = false;
  std::vector<std::pair<std::string, bool>> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--strip") == 0) {
      strip = true;
    } else {
      files.emplace_back(argv[i], strip);
      strip = false;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: gzip_levels [--runs N] [--strip] FILE...\n");
    return 2;
  }
  std::printf("  %-28s %10s  %-12s %10s %10s %8s %8s\n", "payload", "bytes", "compressor",
              "gzip bytes", "ms", "size/z9", "time/z9");
  for (const auto& [path, cut] : files) {
    auto bytes = plat::fs::readFile(path, size_t{1} << 31);
    if (!bytes) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), bytes.error().c_str());
      return 1;
    }
    std::string in = std::move(*bytes);
    if (cut) {
      auto s = cm::stripFile(in);
      if (!s) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), s.error().c_str());
        return 1;
      }
      in = std::move(s->bytes);
    }
    way ways[] = {{"zlib -9", 0},
                  {"libdeflate 6", 6},
                  {"libdeflate 7", 7},
                  {"libdeflate 9", 9},
                  {"libdeflate 12", 12}};
    std::string out;
    for (int r = 0; r < runs; ++r) {
      for (way& w : ways) {
        auto t0 = std::chrono::steady_clock::now();
        size_t n = w.level == 0 ? zlib9(in, out) : deflateAt(w.level, in, out);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        if (n == 0) {
          std::fprintf(stderr, "%s: %s failed\n", path.c_str(), w.name);
          return 1;
        }
        w.size = n;
        if (r == 0 || ms < w.ms) w.ms = ms;
      }
    }
    std::string name = path.substr(path.find_last_of('/') + 1) + (cut ? " (stripped)" : "");
    for (const way& w : ways)
      std::printf("  %-28s %10zu  %-12s %10zu %10.1f %8.3f %8.2f\n", name.c_str(), in.size(),
                  w.name, w.size, w.ms,
                  static_cast<double>(w.size) / static_cast<double>(ways[0].size),
                  w.ms / ways[0].ms);
  }
  return 0;
}
