// Oid: a git object id held as its text, exactly 40 (SHA-1) or 64 (SHA-256)
// lower-case hex characters; made only by Oid::parse. Plain value type.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "cv/git/git_error.h"

namespace cv::git {

class Oid {
 public:
  // Trims whitespace at both ends; anything but 40 or 64 of [0-9a-f] is
  // GitError::NotAnObject carrying the trimmed text.
  static GitResult<Oid> parse(std::string_view text);

  // The id's text, as every command argument and stored record uses it.
  const std::string& str() const { return hex_; }
  size_t size() const { return hex_.size(); }

  friend bool operator==(const Oid&, const Oid&) = default;
  friend auto operator<=>(const Oid&, const Oid&) = default;

 private:
  std::string hex_;
};

}  // namespace cv::git
