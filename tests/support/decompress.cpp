/*
 * Unpacks a gzip stream or zstd data held in memory into a string. Both functions work the same
 * way: grow the output by one chunk, let the library fill it, trim the string to what was written,
 * and repeat until the library reports the end. Corrupt or cut-short input gives an error and no
 * partial output.
 */
#include "support/decompress.h"

#include <zlib.h>
#include <zstd.h>

#include <memory>

namespace quillmon::testing {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

Result<std::string> Gunzip(std::string_view data) {
  z_stream stream{};
  // 15 is the largest window size; adding 16 makes zlib accept only a gzip wrapper.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return Fail(Error("inflateInit2 failed"));
  // Made only after the init succeeded, so inflateEnd runs on every later return.
  const std::unique_ptr<z_stream, int (*)(z_stream*)> owned(&stream, inflateEnd);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  for (;;) {
    const std::size_t had = out.size();
    out.resize(had + kChunk);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + had);
    stream.avail_out = static_cast<uInt>(kChunk);
    const int status = inflate(&stream, Z_NO_FLUSH);
    out.resize(had + kChunk - stream.avail_out);
    if (status == Z_STREAM_END) break;
    // Input that is cut short also ends here: once no input is left, inflate makes no progress and
    // returns Z_BUF_ERROR.
    if (status != Z_OK) {
      return Fail(Error("not a whole gzip stream: " +
                        std::string(stream.msg != nullptr ? stream.msg : zError(status))));
    }
  }
  if (stream.avail_in != 0) return Fail(Error("bytes after the gzip stream"));
  return out;
}

Result<std::string> Unzstd(std::string_view data) {
  const std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(),
                                                                        ZSTD_freeDCtx);
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::string out;
  // Starts nonzero so that empty input still enters the loop and is reported as ending early.
  std::size_t status = 1;
  while (in.pos < in.size || status != 0) {
    const std::size_t had = out.size();
    out.resize(had + kChunk);
    ZSTD_outBuffer chunk{out.data() + had, kChunk, 0};
    status = ZSTD_decompressStream(context.get(), &chunk, &in);
    out.resize(had + chunk.pos);
    if (ZSTD_isError(status)) {
      return Fail(Error(std::string("not a zstd frame: ") + ZSTD_getErrorName(status)));
    }
    if (status != 0 && in.pos == in.size && chunk.pos == 0) {
      return Fail(Error("the zstd frame ends early"));
    }
  }
  return out;
}

}  // namespace quillmon::testing
