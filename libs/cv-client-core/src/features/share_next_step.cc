/*
 * Carries team access from one stream to the next: it finds the earlier stream in the server's
 * list, shares the next one and invites the earlier one's members except the owner. With no team
 * server, no matching stream or nobody to invite, it succeeds without sharing.
 */
#include "cv/core/features/share_next_step.h"

#include <algorithm>
#include <optional>

#include "cv/core/id_text.h"
#include "cv/core/sync/listing.h"
#include "cv/core/sync/pass.h"

namespace cv::core::branch_steps {

Result<void, sync::SyncError> share_next_step(account::AccountAccess access, std::string_view earlier,
                                              std::string_view next) {
  {
    // The guard ends with this block, so the remote calls below run without this function holding
    // the lock.
    auto guard = platform::lock_named(access.lock);
    CV_TRY_ASSIGN(auto server, account::team_server(access.engine));
    if (!server) return {};
  }
  CV_TRY_ASSIGN(auto listed, sync_pass::remote_streams(access));
  // Ids compare in their one canonical form, whatever form was passed.
  const auto wanted = parse_stream_id(earlier);
  auto same = [&](const std::string& id) {
    auto parsed = parse_stream_id(id);
    return wanted && parsed ? *parsed == *wanted : id == earlier;
  };
  auto found = std::find_if(listed.begin(), listed.end(), [&](const sync::RemoteStream& s) { return same(s.id); });
  if (found == listed.end()) return {};
  account::AccessChange change;
  for (const auto& member : found->members)
    if (member != found->owner) change.invite.push_back(member);
  if (change.invite.empty()) return {};
  CV_TRY(sync_pass::share_stream(access, next));
  return account::set_access(access, next, change);
}

}  // namespace cv::core::branch_steps
