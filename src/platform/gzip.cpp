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

Result<std::string> compress(std::string_view data) {
  z_stream zs{};
  // 15 window bits plus 16: a gzip wrapper instead of a zlib one.
  int rc = deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return Err{zlibError("cannot start compressing", rc, zs)};
  // No name, no comment, time 0; the operating system byte says "unknown" so that every
  // target writes the same header.
  gz_header head{};
  head.os = 255;
  deflateSetHeader(&zs, &head);

  std::string out;
  out.resize(std::min<size_t>(deflateBound(&zs, static_cast<uLong>(std::min(data.size(), kSlice))),
                              kSlice) +
             64);
  size_t used = 0;
  size_t fed = 0;
  for (;;) {
    size_t in = std::min(data.size() - fed, kSlice);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    zs.avail_in = static_cast<uInt>(in);
    bool last = fed + in == data.size();
    if (used == out.size()) out.resize(out.size() * 2);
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
