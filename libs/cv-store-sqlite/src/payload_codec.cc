/*
 * Compresses payloads that shrink under zstd and reads them back, with two contexts reused from
 * call to call. Encoding falls back to the plain form when compression fails or gains nothing,
 * whereas decoding reports failures as errors. Decoding takes a single frame of known size in one
 * shot and sends other forms through a stream with a growing buffer.
 */
#include "payload_codec.h"

namespace cv::store {
namespace {

// Payloads below this size are never compressed: the work would not pay.
constexpr std::size_t kCompressFromBytes = 128;
constexpr int kZstdLevel = 3;
constexpr unsigned long long kMaxPresizeBytes = 1ull << 30;

}  // namespace

// Either context may come back null: encode then leaves payloads plain, while decode and
// decode_into return an error.
PayloadCodec::PayloadCodec()
    : compress_(ZSTD_createCCtx(), &ZSTD_freeCCtx), decompress_(ZSTD_createDCtx(), &ZSTD_freeDCtx) {}

StoredPayload PayloadCodec::encode(model::ByteView payload) {
  StoredPayload out;
  if (payload.size() < kCompressFromBytes || !compress_) return out;
  out.compressed.resize(ZSTD_compressBound(payload.size()));
  const std::size_t n = ZSTD_compressCCtx(compress_.get(), out.compressed.data(), out.compressed.size(),
                                          payload.data(), payload.size(), kZstdLevel);
  // Equal length counts as no gain: 200 bytes that compress to 200 stay plain, with the buffer
  // emptied to match codec 0.
  if (ZSTD_isError(n) || n >= payload.size()) {
    out.compressed.clear();
    return out;
  }
  out.compressed.resize(n);
  out.codec = kCodecZstd;
  return out;
}

std::optional<std::size_t> PayloadCodec::plain_size(model::ByteView data) {
  const unsigned long long known = ZSTD_getFrameContentSize(data.data(), data.size());
  // The first frame must span all the data: frames of 40 and 50 bytes compare 40 with 90 and go to
  // streaming.
  if (known == ZSTD_CONTENTSIZE_ERROR || known == ZSTD_CONTENTSIZE_UNKNOWN || known >= kMaxPresizeBytes ||
      ZSTD_findFrameCompressedSize(data.data(), data.size()) != data.size())
    return std::nullopt;
  return static_cast<std::size_t>(known);
}

Result<std::size_t, StoreError> PayloadCodec::decode_into(model::ByteView data, std::span<std::uint8_t> out) {
  if (!decompress_) return err(StoreError::decompress_failed("out of memory"));
  ZSTD_DCtx_reset(decompress_.get(), ZSTD_reset_session_only);
  const std::size_t n = ZSTD_decompressDCtx(decompress_.get(), out.data(), out.size(), data.data(), data.size());
  if (ZSTD_isError(n)) return err(StoreError::decompress_failed(ZSTD_getErrorName(n)));
  return n;
}

Result<model::Bytes, StoreError> PayloadCodec::decode(model::ByteView data) {
  if (!decompress_) return err(StoreError::decompress_failed("out of memory"));
  // The common case: one frame that records its size.
  if (const std::optional<std::size_t> known = plain_size(data)) {
    model::Bytes out(*known);
    CV_TRY_ASSIGN(const std::size_t n, decode_into(data, out));
    out.resize(n);
    return out;
  }
  return decode_streaming(data);
}

// Relies on decode having checked that decompress_ is not null.
Result<model::Bytes, StoreError> PayloadCodec::decode_streaming(model::ByteView data) {
  ZSTD_DCtx_reset(decompress_.get(), ZSTD_reset_session_only);
  model::Bytes out(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::size_t written = 0;
  for (;;) {
    if (written == out.size()) out.resize(out.size() * 2);
    ZSTD_outBuffer o{out.data() + written, out.size() - written, 0};
    const std::size_t rc = ZSTD_decompressStream(decompress_.get(), &o, &in);
    written += o.pos;
    if (ZSTD_isError(rc)) return err(StoreError::decompress_failed(ZSTD_getErrorName(rc)));
    if (in.pos == in.size && rc == 0) break;  // every frame ended
    // Room left in the output means the decoder has nothing more to give, so the frame is cut
    // short. With a full output it may still hold data, so the loop grows the buffer and calls
    // again.
    if (in.pos == in.size && o.pos < o.size) return err(StoreError::decompress_failed("truncated zstd frame"));
  }
  out.resize(written);
  return out;
}

}  // namespace cv::store
