// Keeping shared streams in step with the team server: one stream's sync
// (its state, this computer's missing events pushed in batches of 200,
// pages of 2000 pulled after the cursor), the whole pass (own streams
// shared, every shared stream synced, the account's streams made elsewhere
// followed, its landed streams opened to the team) and one stream at once.
// The engine lock is taken only around store and engine work, never across
// a request; passes may overlap, as every store update only inserts or
// raises. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/account/account.h"
#include "cv/platform/result.h"
#include "cv/sync/client.h"
#include "cv/sync/error.h"

namespace cv::core::sync_pass {

using Shared = account::AccountAccess;

inline constexpr std::size_t kPushBatch = 200;
inline constexpr std::uint64_t kPullPage = 2000;
// Pages that bring new events, at most, in one stream's pull of one pass;
// the pass after it goes on from there.
inline constexpr std::size_t kPullPagesPerPass = 10;

// The streams a pass changed: those that stored new pulled events or sent
// a note or a question, in pass order, then those it has just followed, in
// listing order.
struct SyncReport {
  std::vector<std::string> changed;
};

// Pushes, then pulls from `since`; from the start, once, when the server
// numbers the stream anew (its head below `since`, or events it counts
// still missing here after the pull). The pull takes at most
// kPullPagesPerPass pages of new events; a server whose pages bring only
// what this computer holds (more than it could give again) ends it with a
// Held error, and is not asked again while its head and the cursor stand. True when a pulled event was new here,
// or the server took a note or a question of this computer's.
// A stream the engine does not hold gives false after the state request.
Result<bool, sync::SyncError> sync_stream(Shared shared, const sync::TeamClient& server, std::string_view stream,
                                          std::uint64_t since);

// Follows the account's listed streams made elsewhere (unless removed
// here) and opens its landed ones to the team; the ids just followed, then
// those held here whose listing, sharing or lost invitations changed. A
// followed stream that the server refuses, or that this computer holds
// back, goes to `held_back` (the first of them) while the others sync on;
// without it, it ends the step.
Result<std::vector<std::string>, sync::SyncError> sync_listing(Shared shared, const sync::TeamClient& server,
                                                               std::optional<sync::SyncError>* held_back = nullptr);

// The whole pass. A stream's failure does not stop the streams after it or
// the later steps; the pass then ends with the first failure. A pass waits
// for one under way in this program to end, but not for its mirror step,
// which comes last and one at a time. `partial`, when given, gets the
// streams changed by a pass that ends with a failure all the same.
// `told`, when given, hears each stream the pull changed before the mirror
// step begins: a slow push of snapshots then holds back none of it.
Result<SyncReport, sync::SyncError> sync_all(Shared shared, SyncReport* partial = nullptr,
                                             const std::function<void(const std::string&)>& told = {});
// The pass for a command (a change of reviewers): all of it but the mirror
// step, so that it never waits on a push of snapshots to a slow server; the
// sync thread's next pass makes that push.
Result<SyncReport, sync::SyncError> sync_now(Shared shared);

// The streams this computer shares with the team server, held here: those
// whose names and verdicts read anew when whose each handle is, or what the
// server says of this computer, changes. Takes the engine lock.
std::vector<std::string> shared_held(Shared shared);

// Syncs one stream at once from its cursor (0 when not shared); does not
// share it.
Result<bool, sync::SyncError> share_stream(Shared shared, std::string_view stream);

}  // namespace cv::core::sync_pass
