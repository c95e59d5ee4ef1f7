// The name each event of a stream reads under. A stream started before its
// author signed in became the account's by a later StreamMeta naming an
// owner; the events its computer sealed before that claim carry the
// computer's local user name ("me" without USER), which on a teammate's page
// reads as the teammate, so they read under the claim's author. The
// timeline and the diff's steps name their events this way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cv/log/stream.h"

namespace cv::core::shown {

class ClaimedAuthors {
 public:
  explicit ClaimedAuthors(const log::Stream& s);
  // The author shown for the event `id` (hex) of `device` (text) sealed as
  // `author`; asked of the stream's events in its order.
  const std::string& of(std::string_view id, std::string_view device, const std::string& author);
  // When the account vouched for the event `of` named last, sealed at
  // `at_ms`: a claimed one is the account's as of the claim, made on that
  // device signed in, though sealed before the account signed in there.
  std::uint64_t vouched_ms(std::uint64_t at_ms) const { return claimed_ ? claimed_ms_ : at_ms; }
  // Whether an event still to come may read under another name: none once
  // the claim was passed, or for a stream that was never claimed.
  bool renames() const { return claim_.has_value(); }

 private:
  struct Claim {
    std::string id;      // the claiming event, hex
    std::string device;  // its device, text
    std::string author;  // the account's handle as it sealed the claim
    std::uint64_t at_ms = 0;
  };
  std::optional<Claim> claim_;
  bool claimed_ = false;  // the event `of` named last read under the claim
  std::uint64_t claimed_ms_ = 0;
};

}  // namespace cv::core::shown
