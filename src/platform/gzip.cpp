#include "platform/gzip.h"

#include <libdeflate.h>

#include <algorithm>

namespace plat::gzip {

namespace {

// The level the sealed containers are compressed at.
constexpr int kLevel = 9;

struct compressor {
  libdeflate_compressor* c = libdeflate_alloc_compressor(kLevel);
  compressor() = default;
  compressor(const compressor&) = delete;
  compressor& operator=(const compressor&) = delete;
  ~compressor() {
    if (c) libdeflate_free_compressor(c);
  }
};

}  // namespace

Result<std::string> compress(std::string_view data, size_t headroom, size_t tailroom) {
  std::string out;
  if (Status s = compressInto(data, out, headroom, tailroom); !s) return s.err();
  return out;
}

Status compressInto(std::string_view data, std::string& out, size_t headroom, size_t tailroom) {
  compressor z;
  if (!z.c) return Err{"cannot start compressing: out of memory"};
  const size_t bound = libdeflate_gzip_compress_bound(z.c, data.size());
  // Room for the whole bound is reserved, but only a part of it is made the string's size
  // (which writes it): text compresses to a fraction of its size, and pages of a large
  // buffer that are never written cost no memory. Input that does not fit is compressed
  // again with the whole bound.
  out.reserve(headroom + bound + tailroom);
  size_t room = std::min(bound, data.size() / 4 + 65536);
  for (;;) {
    out.assign(headroom + room, '\0');
    size_t n = libdeflate_gzip_compress(z.c, data.data(), data.size(), out.data() + headroom, room);
    if (n != 0) {
      // Its header: no name, no comment, time 0, XFL 2 (its levels 8 to 12), system 255.
      out.resize(headroom + n);
      return {};
    }
    if (room == bound) return Err{"cannot compress: the output does not fit its bound"};
    room = bound;
  }
}

}  // namespace plat::gzip
