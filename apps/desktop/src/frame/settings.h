// Settings of the desktop program from the environment: CORVANE_<NAME>, with
// the product's former name MORROWFELL_<NAME> still read (and a notice on
// standard error), and the small readers built on them. Any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace cv::desktop {

// The setting CORVANE_<name>, else the legacy MORROWFELL_<name> with its
// notice; a value that is not valid UTF-8 counts as absent. Untrimmed.
std::optional<std::string> env_var(std::string_view name);

// USER, else USERNAME, else "me" (an empty value is used as it is).
std::string local_user_name();

// CORVANE_AGENT is exactly "fake": the scripted test agent drives streams.
bool use_fake_agent();

// Turn summaries are written unless CORVANE_SUMMARIES is exactly "off"
// ("Off" or " off" leave them on).
bool summaries_on();

// SNAP_NAME when it is set and not empty and SNAP is set too.
std::optional<std::string> snap_name();

// Update checks are on unless CORVANE_UPDATE_CHECK is 0, no, off or false
// (any case, any surrounding white space).
bool checks_enabled();

// How long the land thread leaves a stream alone while nothing about it
// changes: CORVANE_LAND_WAIT_MS, a whole number of milliseconds from 1 to
// 600000, else a minute.
std::chrono::milliseconds land_wait();

// How long a push or fetch a person waits on may go without a word from git
// before it ends as stalled: CORVANE_GIT_STALL_MS, a whole number of
// milliseconds from 1 to 600000, else two minutes.
std::chrono::milliseconds git_stall_limit();

// True when the text is valid UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace cv::desktop
