/*
 * Turns a header error into readable text, adding the stored detail or, for an unsupported
 * version, its number.
 */
#include "cv/model/header_error.h"

namespace cv::model {

std::string HeaderError::to_string() const {
  switch (type) {
    case Type::Encode:
      return "header encode failed: " + text;
    case Type::Decode:
      return "header decode failed: " + text;
    case Type::UnsupportedVersion:
      return "unsupported header version " + std::to_string(version);
  }
  return {};
}

}  // namespace cv::model
