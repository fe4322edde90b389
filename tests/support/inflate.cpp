/*
 * Unpacks a gzip stream into a string with zlib, looping over input and output slices and growing
 * the output as needed. Anything but one complete stream becomes an error.
 */
#include "inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace cmtest {

plat::Result<std::string> gunzip(std::string_view gz) {
  // zlib counts in uInt; larger buffers go in slices.
  constexpr size_t kSlice = UINT_MAX / 2;
  z_stream zs{};
  // 15 allows the largest window, 32 KiB; adding 16 makes zlib accept only the gzip wrapper.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return plat::Err{"cannot decompress: no inflater"};
  std::string out(std::max<size_t>(gz.size() * 4, 4096), '\0');
  size_t used = 0, fed = 0;
  int rc;
  for (;;) {
    size_t in = std::min(gz.size() - fed, kSlice);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + fed));
    zs.avail_in = static_cast<uInt>(in);
    // Doubling happens only when the buffer is full, so inflate has room in each round.
    if (used == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zs.avail_out = static_cast<uInt>(std::min(out.size() - used, kSlice));
    size_t before = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    used += before - zs.avail_out;
    fed += in - zs.avail_in;
    if (rc == Z_STREAM_END) break;
    // No progress with all input taken and room left: the stream is cut short.
    if (rc == Z_BUF_ERROR && fed == gz.size() && zs.avail_out != 0) break;
    // A Z_BUF_ERROR that gets here is not fatal: the next round offers more input or room.
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  std::string why = rc == Z_STREAM_END ? "" : zs.msg ? zs.msg : "the gzip data ends too early";
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return plat::Err{"cannot decompress: " + why};
  if (fed != gz.size())
    return plat::Err{"cannot decompress: data after the end of the gzip stream"};
  out.resize(used);
  return out;
}

}  // namespace cmtest
