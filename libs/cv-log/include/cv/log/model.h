// The event model's types as the stream log names them (the types
// themselves live in cv-model).
#pragma once

#include "cv/model/bytes.h"
#include "cv/model/header.h"
#include "cv/model/header_error.h"
#include "cv/model/hlc.h"
#include "cv/model/ids.h"
#include "cv/model/kind.h"

namespace cv::log {

using model::DeviceId;
using model::Event;
using model::EventId;
using model::Hash256;
using model::Header;
using model::HeaderError;
using model::Hlc;
using model::Kind;
using model::StreamId;
using model::TxnId;

}  // namespace cv::log
