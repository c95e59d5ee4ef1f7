// HeaderError: the one error of the event header codec and of the payload
// codecs. Its text (to_string) is the sentence users see, e.g.
// "header decode failed: Semantic(None, \"missing field `author`\")".
// Plain value; safe to use from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace cv::model {

struct HeaderError {
  enum class Type { Encode, Decode, UnsupportedVersion };
  Type type = Type::Decode;
  std::string text;           // Encode, Decode
  std::uint16_t version = 0;  // UnsupportedVersion

  static HeaderError encode(std::string text) { return {Type::Encode, std::move(text), 0}; }
  static HeaderError decode(std::string text) { return {Type::Decode, std::move(text), 0}; }
  static HeaderError unsupported_version(std::uint16_t v) {
    return {Type::UnsupportedVersion, {}, v};
  }

  std::string to_string() const;
  bool operator==(const HeaderError&) const = default;
};

}  // namespace cv::model
