#include "cv/model/header.h"

#include "record_codec.h"

namespace cv::model {
namespace detail {
CV_MODEL_SCHEMA(Header, req("v", &Header::v), req("stream", &Header::stream),
                req("device", &Header::device), req("device_seq", &Header::device_seq),
                opt("prev", &Header::prev), req("hlc", &Header::hlc),
                req("author", &Header::author), req("kind", &Header::kind),
                req("txn", &Header::txn), req("payload_hash", &Header::payload_hash),
                req("payload_len", &Header::payload_len));
}  // namespace detail

Event Header::encode(Header header) {
  Bytes bytes;
  bytes.reserve(224 + header.author.size() + header.kind.name().size());
  cbor::Writer w(bytes);
  detail::write_record(w, header);
  const EventId id{blake3(bytes).bytes};
  return Event(std::move(header), std::move(bytes), id);
}

Result<Event, HeaderError> Header::decode(Bytes bytes) {
  cbor::Reader r(bytes);
  Header h;
  auto res = detail::read_record(r, h);
  if (!res.ok()) return err(HeaderError::decode(res.error().to_string()));
  if (h.v >= 2) return err(HeaderError::unsupported_version(h.v));
  const EventId id{blake3(bytes).bytes};
  return Event(std::move(h), std::move(bytes), id);
}

bool Header::matches_payload(ByteView payload) const {
  if (payload.size() != payload_len) return false;
  return blake3(payload) == payload_hash;
}

}  // namespace cv::model
