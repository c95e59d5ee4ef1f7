/*
 * Reads and writes Hlc as a two-key map through the shared record schema, handing read errors to
 * the caller.
 */
#include "cv/model/hlc.h"

#include "record_codec.h"

namespace cv::model {
namespace detail {
CV_MODEL_SCHEMA(Hlc, req("wall_ms", &Hlc::wall_ms), req("counter", &Hlc::counter));
}  // namespace detail

void Hlc::encode(cbor::Writer& w) const { detail::write_record(w, *this); }

cbor::ReadResult<Hlc> Hlc::decode(cbor::Reader& r) {
  Hlc h;
  CV_TRY(detail::read_record(r, h));
  return h;
}

}  // namespace cv::model
