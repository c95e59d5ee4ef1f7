// libFuzzer target for the header decoder: arbitrary bytes never crash it,
// the id is the hash of the input and its bytes are the input, a decoded header encodes to bytes that
// decode to the same header, and what the quick reader of the written form
// takes the tolerant reader reads to the same header.
#include <cstddef>
#include <cstdint>

#include "cv/model/header.h"
#include "header_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cv::model;
  Header quick;
  if (detail::read_canonical_header(ByteView(data, size), quick)) {
    Header tolerant;
    if (!detail::read_any_header(ByteView(data, size), tolerant).ok() || !(quick == tolerant)) __builtin_trap();
  }
  auto read = Header::decode(Bytes(data, data + size));
  if (!read.ok()) return 0;
  if (read->id().bytes != blake3(ByteView(data, size)).bytes) __builtin_trap();
  // Whether the event keeps its bytes or encodes them again, they are the input.
  if (read->bytes() != Bytes(data, data + size)) __builtin_trap();
  const Event again = Header::encode(read->header());
  auto back = Header::decode(again.bytes());
  if (!back.ok() || !(back->header() == read->header()) || back->id() != again.id())
    __builtin_trap();
  return 0;
}
