// The team's streams as the team server lists them for the signed-in
// account (each marked with whether the user hid it on this computer, its
// review word checked against the handles' history), and one page of a
// section's streams that match a search text. Read-only; each call reads
// the settings afresh and makes its own client; the engine lock is held
// only for the settings, the hidden marks and the review words. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/sync/pass.h"
#include "cv/sync/wire/browse.h"
#include "cv/sync/wire/streams.h"

namespace cv::core::sync_pass {

Result<std::vector<sync::RemoteStream>, sync::SyncError> remote_streams(Shared shared);

// The listing the page reads: the server's answer now, or, when it cannot
// be had (the server away or hanging past its limit), the last answer this
// program had from that server for this account on this computer, not fresh. A server never
// answered since the start gives its error.
struct KnownListing {
  std::vector<sync::RemoteStream> streams;
  bool fresh = true;
};
Result<KnownListing, sync::SyncError> known_remote_streams(Shared shared);

// Keeps `streams` as the last answer of `server` for `account` on this
// computer (`device`; the sync pass's listing too); gives the last answer it
// replaces, if any.
std::optional<std::vector<sync::RemoteStream>> keep_listing(const std::string& server,
                                                            const std::optional<std::string>& account,
                                                            const model::DeviceId& device,
                                                            std::vector<sync::RemoteStream> streams);

// Keeps the listing a sync pass just read of `server` for `account` on this
// computer (`device`), asked for when `team_writes` stood at `writes`; none
// drops the one kept (a pass that begins). The next read of the page takes
// it in place of asking again, unless a request that may change what the
// server lists ended since (the pass's own, a command's). Taken once: the
// read after it asks the server.
void keep_pass_listing(const std::string& server, const std::optional<std::string>& account,
                       const model::DeviceId& device, std::optional<std::vector<sync::RemoteStream>> streams,
                       std::uint64_t writes = 0);

// The listed review words ("approved", "changes_requested") as the signed-
// in account's own: the server matches verdicts to handles, so they stand
// while no other account is known to have worn the account's handle. Where
// one has, a stream held here takes the word its events give, and one not
// held reads as still asked of the account while it is invited (none when
// not invited or landed). Call with the engine lock held.
void own_review_words(const Engine& engine, std::vector<sync::RemoteStream>& streams);

// "/v1/browse?q=<query>&section=<section>&offset=<offset>", both texts
// percent-encoded.
std::string browse_path(std::string_view query, std::string_view section, std::uint64_t offset);
Result<sync::BrowsePage, sync::SyncError> browse(Shared shared, std::string_view query, std::string_view section,
                                                 std::uint64_t offset);

}  // namespace cv::core::sync_pass
