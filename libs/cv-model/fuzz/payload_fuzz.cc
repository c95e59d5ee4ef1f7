// libFuzzer target for the reader of one payload record (CV_FUZZ_RECORD):
// arbitrary bytes never crash it, a failure always carries the decode text,
// and a record that reads is written back to bytes that read the same.
#include <cstddef>
#include <cstdint>

#include "cv/model/records.h"

namespace {
using Record = cv::model::CV_FUZZ_RECORD;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cv::model;
  auto read = event::decode_payload<Record>(ByteView(data, size));
  if (!read.ok()) {
    if (read.error().to_string().rfind("header decode failed: ", 0) != 0) __builtin_trap();
    return 0;
  }
#if CV_FUZZ_WRITABLE
  // Compared as bytes: a NaN cost is not equal to itself as a value.
  const Bytes written = event::encode_payload(*read);
  auto again = event::decode_payload<Record>(written);
  if (!again.ok() || event::encode_payload(*again) != written) __builtin_trap();
#endif
  return 0;
}
