// The stored form of payloads: unchanged (codec 0) or one zstd frame
// (codec 1) when that is strictly shorter, tried from 128 bytes on. Keeps
// one compression and one decompression context for the store's life, since
// making them per payload costs more than the work itself. Internal to
// cv-store-sqlite; used by one thread at a time, like the store.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "cv/model/bytes.h"
#include "cv/platform/result.h"
#include "cv/store/store_error.h"

namespace cv::store {

inline constexpr std::int64_t kCodecPlain = 0;
inline constexpr std::int64_t kCodecZstd = 1;

struct StoredPayload {
  std::int64_t codec = kCodecPlain;
  model::Bytes compressed;  // empty for codec 0, whose data is the payload itself
};

class PayloadCodec {
 public:
  PayloadCodec();
  StoredPayload encode(model::ByteView payload);
  // Decompresses every frame to the end of the stored value.
  Result<model::Bytes, StoreError> decode(model::ByteView data);
  // The common stored form, one frame that records its size, decoded into
  // a buffer of exactly that size: the size, or none for any other form
  // (which decode reads).
  static std::optional<std::size_t> plain_size(model::ByteView data);
  // Decodes such a frame into `out` of its plain_size bytes; gives the
  // bytes written.
  Result<std::size_t, StoreError> decode_into(model::ByteView data, std::span<std::uint8_t> out);

 private:
  Result<model::Bytes, StoreError> decode_streaming(model::ByteView data);

  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> compress_;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> decompress_;
};

}  // namespace cv::store
