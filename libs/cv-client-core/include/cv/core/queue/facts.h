// What every merge-queue operation starts from: the facts of one stream on
// this computer (`QueueFacts`: where its git work runs, its branch, target
// and remote, its project and the queue branch prefix), the team server's
// listing of the stream's queue, and the stream's lease, with the leases
// this computer holds (`HeldLeases`, behind "held lock", never held with
// the engine lock). The operations take the engine lock only for short
// reads, never across git or a team-server call; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "cv/core/projects/checkout.h"
#include "cv/core/review/policy.h"
#include "cv/git/repo.h"
#include "cv/model/landing_records.h"
#include "cv/model/ids.h"
#include "cv/platform/result.h"
#include "cv/sync/client.h"
#include "cv/sync/error.h"
#include "cv/sync/wire/queue.h"

namespace cv::core::queue {

using checkout::EngineAccess;

struct QueueFacts {
  cv::git::Repo checkout;          // where every git step of the queue runs for the stream
  std::string branch;
  std::string target_ref;      // as the StreamMeta records it ("origin/main")
  std::string remote;          // the remote part of target_ref, when the checkout has it; else empty
  std::string target_branch;   // target_ref without the remote part
  std::string project;
  std::string queue_prefix;    // the recorded policy's, default "corvane/queue/"
  bool foreign = false;        // not authored on this computer
};

// Fetches a foreign stream's snapshots into a checkout of its project on
// this computer and answers that checkout's folder.
using SnapshotFetch = std::function<Result<std::filesystem::path, sync::SyncError>(std::string_view stream)>;

Result<QueueFacts, sync::SyncError> stream_facts(EngineAccess access, std::string_view stream,
                                                 const SnapshotFetch& fetch);
// The policy the head carries, validated; the default one without a text
// or when the text does not pass.
review::Policy recorded_policy(const model::BranchHead& head);
// The team-server client from the settings: "the team server is not set up"
// without one. The lock is held only for the settings' read.
Result<sync::TeamClient, sync::SyncError> server(EngineAccess access);
// "/v1/queue?project={}&target={}", both values percent-encoded.
std::string listing_path(const QueueFacts& facts);
// The team server's queue for the stream's project and target, as the
// stream records them: reads no checkout and fetches nothing. Takes the lock
// for the read of the stream only.
Result<sync::QueueListing, sync::SyncError> listing(EngineAccess access, std::string_view stream);
// Asks for the stream's lease and remembers the answer in HeldLeases; a
// failed request leaves them as they were.
Result<sync::QueueLease, sync::SyncError> lease(EngineAccess access, std::string_view stream);
// Whether this computer holds the stream's lease now.
bool holds_lease(const model::DeviceId& device, std::string_view stream);
// Records an answer in HeldLeases (what lease() does after its request).
void note_lease(const model::DeviceId& device, std::string_view stream, const sync::QueueLease& answer);

}  // namespace cv::core::queue
