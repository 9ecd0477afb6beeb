/*
 * Compresses a whole page in one call, as gzip or as a zstd frame. Each function first allocates
 * the library's worst-case output size, so a single pass is enough, and then cuts the buffer to
 * the bytes written. Failures come back as errors.
 */
#include "metrics/compression.h"

#include <zlib.h>
#include <zstd.h>

#include <limits>

namespace quillmon::metrics {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr int kZlibMemLevel = 8;
constexpr int kZstdFastestLevel = 1;

}  // namespace

Result<std::string> GzipCompress(std::string_view data) {
  // zlib counts input in a `uInt`; a larger size would be cut short by the cast below.
  if (data.size() > std::numeric_limits<uInt>::max()) {
    return Fail(Error("gzip: page too large to compress"));
  }
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kZlibMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(Error("gzip: cannot set up the compressor"));
  }
  // Asked after the set-up, because the bound depends on the stream's settings.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Runs before the status check so that the failure path frees zlib's state too.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return Fail(Error("gzip: compression did not finish"));
  out.shrink_to_fit();  // the bound is about the page's size; the answer is far smaller
  return out;
}

Result<std::string> ZstdCompress(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t size =
      ZSTD_compress(out.data(), out.size(), data.data(), data.size(), kZstdFastestLevel);
  // The one return value is either a length or an error code, so it must be tested before it is
  // used as a size.
  if (ZSTD_isError(size)) return Fail(Error(std::string("zstd: ") + ZSTD_getErrorName(size)));
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

}  // namespace quillmon::metrics
