// The two readers behind Header::decode: the quick one for the exact form
// Header::encode writes, and the tolerant one for any other valid encoding.
// Private to cv-model.
#pragma once

#include "cv/model/cbor.h"
#include "cv/model/header.h"

namespace cv::model::detail {

// True, with `h` filled, when `bytes` are exactly the canonical form (the
// eleven keys in order, shortest key heads, definite lengths, no tags, no
// trailing bytes); otherwise false with `h` reset to its defaults. Accepts
// nothing that read_any_header would read to another header or refuse.
// `shortest`, when given, tells whether every integer and length sat in its
// shortest head too, which is when Header::encode of `h` gives `bytes` again.
bool read_canonical_header(ByteView bytes, Header& h, bool* shortest = nullptr);

// The tolerant reader: any key order, unknown keys skipped, tags, chunks,
// trailing bytes ignored. `h` must hold its defaults on entry.
cbor::ReadResult<void> read_any_header(ByteView bytes, Header& h);

}  // namespace cv::model::detail
