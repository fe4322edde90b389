#include "platform/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "platform/text.h"

namespace plat::gzip {

namespace {

// zlib counts in uInt (32 bits on every target); larger buffers go in slices.
constexpr size_t kSlice = UINT_MAX / 2;

std::string zlibError(const char* what, int rc, const z_stream& zs) {
  return format("%s: %s", what, zs.msg ? zs.msg : zError(rc));
}

}  // namespace

Result<std::string> compress(std::string_view data) { return compress({&data, 1}); }

Result<std::string> compress(std::span<const std::string_view> pieces, size_t headroom,
                             size_t tailroom) {
  z_stream zs{};
  // 15 window bits plus 16: a gzip wrapper instead of a zlib one.
  int rc = deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return Err{zlibError("cannot start compressing", rc, zs)};
  // No name, no comment, time 0; the operating system byte says "unknown" so that every
  // target writes the same header.
  gz_header head{};
  head.os = 255;
  deflateSetHeader(&zs, &head);

  size_t total = 0;
  for (std::string_view p : pieces) total += p.size();
  // The bound of the whole stream, so that the output is sized once (deflateBound takes
  // 32 bits; a larger input grows the buffer as it goes).
  size_t room =
      std::min<size_t>(deflateBound(&zs, static_cast<uLong>(std::min(total, kSlice))), kSlice) + 64;
  // Reserved whole but filled as the stream grows: a buffer the system gives is touched
  // only where it is written, and text compresses to a fraction of the bound.
  std::string out;
  out.reserve(headroom + room + tailroom);
  out.resize(headroom + std::min(room, total / 4 + 65536));
  size_t used = headroom;
  size_t piece = 0, fed = 0;  // the piece being read, and how much of it went in
  for (;;) {
    while (piece < pieces.size() && fed == pieces[piece].size()) ++piece, fed = 0;
    bool last = piece == pieces.size() ||
                (piece + 1 == pieces.size() && pieces[piece].size() - fed <= kSlice);
    size_t in = piece == pieces.size() ? 0 : std::min(pieces[piece].size() - fed, kSlice);
    zs.next_in =
        in ? reinterpret_cast<Bytef*>(const_cast<char*>(pieces[piece].data() + fed)) : nullptr;
    zs.avail_in = static_cast<uInt>(in);
    if (used == out.size()) {
      if (out.size() < headroom + room) {
        out.resize(std::min(headroom + room, out.size() * 2));
      } else {
        out.reserve(out.size() * 2 + tailroom);
        out.resize(out.size() * 2);
      }
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zs.avail_out = static_cast<uInt>(std::min(out.size() - used, kSlice));
    size_t before = zs.avail_out;
    rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
    used += before - zs.avail_out;
    fed += in - zs.avail_in;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string e = zlibError("cannot compress", rc, zs);
      deflateEnd(&zs);
      return Err{e};
    }
  }
  deflateEnd(&zs);
  out.resize(used);
  return out;
}

Result<std::string> decompress(std::string_view gz) {
  z_stream zs{};
  int rc = inflateInit2(&zs, 15 + 16);  // gzip only
  if (rc != Z_OK) return Err{zlibError("cannot start decompressing", rc, zs)};
  std::string out;
  out.resize(std::max<size_t>(gz.size() * 4, 4096));
  size_t used = 0;
  size_t fed = 0;
  for (;;) {
    size_t in = std::min(gz.size() - fed, kSlice);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + fed));
    zs.avail_in = static_cast<uInt>(in);
    if (used == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zs.avail_out = static_cast<uInt>(std::min(out.size() - used, kSlice));
    size_t before = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    used += before - zs.avail_out;
    fed += in - zs.avail_in;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && fed == gz.size() && zs.avail_out != 0) rc = Z_DATA_ERROR;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string e = rc == Z_DATA_ERROR && fed == gz.size() && !zs.msg
                          ? std::string("cannot decompress: the gzip data ends too early")
                          : zlibError("cannot decompress", rc, zs);
      inflateEnd(&zs);
      return Err{e};
    }
  }
  inflateEnd(&zs);
  if (fed != gz.size()) return Err{"cannot decompress: data after the end of the gzip stream"};
  out.resize(used);
  return out;
}

}  // namespace plat::gzip
