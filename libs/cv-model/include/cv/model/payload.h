// The payload codecs: every record type R of an event kind has
//   Bytes event::encode_payload(const R&)      canonical CBOR map; cannot fail
//   event::decode_payload<R>(bytes)            tolerant read, or HeaderError
//                                              decode with the reader's text
// declared beside R in its records header. Callers pick R by the event's
// kind. No shared state: safe to call from any thread.
#pragma once

#include "cv/model/bytes.h"
#include "cv/model/header_error.h"
#include "cv/platform/result.h"

namespace cv::model::event {

template <class R>
Result<R, HeaderError> decode_payload(ByteView bytes);

}  // namespace cv::model::event
