// The streams' own git refs through the team server's git mirror (one
// repository per stream at <server>/git/<id>.git): the pass's mirror step
// pushes the refs of the streams this computer authored when they moved
// since the last push, and fetch_snapshots brings a stream's refs into a
// checkout of its project here. The bearer token reaches git only through
// the child's environment. The engine lock is never held across git.
#pragma once

#include <string>
#include <string_view>

#include "cv/core/sync/pass.h"

namespace cv::core::sync_pass {

// The mirror repository's address: the server url without its trailing
// "/", then "/git/<id>.git".
std::string mirror_url(std::string_view server_url, std::string_view stream);

// Drops the stream's mark of what was last pushed, so that the next mirror
// step sends its refs again: the server no longer holds them.
Result<void, store::StoreError> forget_mirrored(store::Store& store, std::string_view stream);

// What a reader of another author's stream is told when the team server
// will not give it (it lost the stream and its author has not sent it
// again, or the stream is not shared with this account now): why its
// changes did not come, and that what was written on it waits here.
extern const std::string_view kNotSharedNow;

// Whether the stream's first StreamMeta was sealed on this computer: only
// the author's computer sends its refs, and its sharing, to a server that
// lost them. Call with the engine lock held.
bool authored_here(const Engine& engine, std::string_view stream);

// Pushes every candidate whose refs moved since they last went to this
// server (the mark names it); a failed push does not stop the
// candidates after it (unless the server stopped answering), and the step
// then ends with the first failure
// ("the team server refused: snapshot mirror: " and git's text; a push
// that stalls for 20 s, "cannot reach the team server: the snapshot mirror
// gave no answer within 20 seconds"). One step at a time runs.
Result<void, sync::SyncError> mirror_step(Shared shared, const sync::TeamClient& server);

// The checkout folder the stream's refs were fetched into. The fetch is
// waited for 5 s at most ("cannot reach the team server: the snapshot
// mirror gave no answer within 5 seconds"); it goes on, and a later call
// for the same stream waits on it rather than starting another.
Result<std::string, sync::SyncError> fetch_snapshots(Shared shared, std::string_view stream);

// Before another author's stream is read here (its diff, steps, commits,
// architecture): its snapshot refs are fetched first. A stream of this
// computer or of the signed-in account needs nothing. The error's text:
// the unknown stream's, or the fetch's.
Result<void, std::string> fetch_unless_own(Shared shared, std::string_view stream);

}  // namespace cv::core::sync_pass
