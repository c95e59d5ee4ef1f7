// Whom a stream is shared with on the team server, as its stream listing
// last said: the store's meta table keeps it under "access:" + the stream id
// as JSON {"visibility": text, "members": [handles]}. The sync writes it
// after each listing; the review status reads it, so that an approval
// counts only from an account the stream is shared with (event authors are
// texts that only the server checks). Call with the engine lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/platform/result.h"
#include "cv/store/store.h"

namespace cv::core::review {

struct StreamAccess {
  std::string visibility;            // "team" once it is open to the whole team
  std::vector<std::string> members;  // the handles of the accounts invited to it
  bool operator==(const StreamAccess&) const = default;

  // Whether the stream is shared with the account events name `handle`.
  bool shares_with(std::string_view handle) const;
};

// The record as last written; none when there is none or it does not read.
Result<std::optional<StreamAccess>, CoreError> stream_access(const store::Store& store, std::string_view stream);
// Writes the record; nothing when it is unchanged.
Result<void, CoreError> set_stream_access(store::Store& store, std::string_view stream, const StreamAccess& access);

}  // namespace cv::core::review
