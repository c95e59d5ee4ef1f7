// The team server's answers for the commit history and the line origins:
// GET /v1/search for the team's streams that hold some words, and POST
// /v1/commit-streams for the team's streams that made given commits. Made
// from the signed-in account's settings; each call blocks its thread and
// holds no lock. One value belongs to one operation's thread, and all its
// calls share one deadline, so that a slow server holds a page up once.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "cv/core/tracking/history.h"
#include "cv/platform/named_mutex.h"
#include "cv/platform/result.h"
#include "cv/sync/client.h"
#include "cv/sync/error.h"

namespace cv::core {
class Engine;
}

namespace cv::core::history {

// How long the team may take over one page's answers, all calls together;
// past it the page goes on with what arrived, as when the server is down.
inline constexpr std::chrono::milliseconds kTeamLinksLimit{10000};

class ServerLinks : public TeamLinks {
 public:
  // Every call ends by `deadline`; one made after it fails at once as a
  // server that cannot be reached.
  ServerLinks(sync::TeamClient client, std::chrono::steady_clock::time_point deadline);
  Result<std::vector<TeamHit>, TeamError> search(std::string_view text, std::string_view project,
                                                 std::uint32_t limit) const override;
  Result<std::vector<CommitLink>, TeamError> commit_streams(const std::vector<std::string>& keys) const override;

 private:
  sync::TeamClient client_;
};

// A server that cannot be reached and one that signed this computer out
// mean only this computer's streams were asked; any other failure does not.
TeamError team_error(const sync::SyncError& e);

// The links of the signed-in team server, none while signed out or without
// one, with kTeamLinksLimit from now as their deadline. Takes the engine
// lock for the settings' read only; their failure is the error (its text is
// the caller's).
Result<std::optional<ServerLinks>, sync::SyncError> server_links(platform::NamedMutex& lock, Engine& engine);

}  // namespace cv::core::history
