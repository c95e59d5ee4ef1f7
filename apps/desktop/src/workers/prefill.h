// The prefill thread: reads a stream's architecture ahead of the user, so
// that the Architecture tab finds its readings cached. The command puts the
// latest wanted stream into one record (a newer request replaces one not yet
// taken) and starts the thread unless one runs; the thread reads only the
// streams of this computer or the signed-in account, at the branch scope,
// takes "engine lock" only for the author check and the change question, and
// gives way to requests (the readings stop reading ahead for them). At most
// one runs; it ends when nothing is wanted.
#pragma once

#include <memory>
#include <string>

#include "cv/platform/result.h"
#include "frame/engine_hold.h"

namespace cv::desktop {

// Wants the stream read ahead next; starts the thread when none runs. The
// error is the system's text when the thread cannot start (nothing is then
// recorded as running).
Result<void, std::string> want_prefill(std::shared_ptr<EngineHold> engine, std::string stream);

// The thread's body: until nothing is wanted.
void prefill_loop(const std::shared_ptr<EngineHold>& engine);

}  // namespace cv::desktop
