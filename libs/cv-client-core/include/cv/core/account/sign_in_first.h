// Work that goes to the team only under a team account: signed out, it
// waits for a sign-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cv/core/core_error.h"
#include "cv/log/stream.h"

namespace cv::core {
class Engine;
}

namespace cv::core::lib {

// Signed out, work on a stream another computer started would go to the
// team under no account, named as this computer's user and counted again
// once someone signs in: the refusal "sign in to <what> on <author>'s
// stream: <why>". None while signed in, or on a stream made here.
std::optional<CoreError> sign_in_first(const Engine& engine, const log::Stream& stream, std::string_view what,
                                       std::string_view why);

// The name a note on `stream` is sealed under: the one written under now,
// but signed out, on a stream made here whose owner is the account signed
// in here last, that account's handle (its own device writing on its own
// stream), so teammates do not read this computer's user name for it.
std::string note_author(const Engine& engine, const log::Stream& stream);

}  // namespace cv::core::lib
