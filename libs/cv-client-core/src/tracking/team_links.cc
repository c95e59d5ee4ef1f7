/*
 * Asks the team server for search hits and for the streams linked to commits, and turns its
 * replies and errors into this side's own types. All requests made through one ServerLinks share a
 * single deadline, kept by a transport wrapped around the client's own. The store of account data
 * is touched only when the links are made.
 */
#include "cv/core/tracking/team_links.h"

#include <algorithm>
#include <memory>

#include "cv/core/account/account.h"
#include "cv/sync/wire/browse.h"
#include "cv/sync/wire/commits.h"

namespace cv::core::history {

namespace {

// Each send gets what is left of the deadline, and none once it is past.
class DeadlineTransport final : public sync::HttpTransport {
 public:
  DeadlineTransport(std::shared_ptr<sync::HttpTransport> inner, std::chrono::steady_clock::time_point deadline)
      : inner_(std::move(inner)), deadline_(deadline) {}
  Result<sync::HttpReply, sync::HttpFailure> send(const sync::HttpRequest& request,
                                                  const sync::BodySink* sink) override {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return cv::err(sync::HttpFailure{false, "the team server did not answer in time"});
    sync::HttpRequest bounded = request;
    // The tighter limit wins: a request allowed 5 seconds with 2 left gets 2. The caller's request
    // stays unchanged, as a copy is sent.
    bounded.limit = std::min(request.limit, left);
    return inner_->send(bounded, sink);
  }

 private:
  std::shared_ptr<sync::HttpTransport> inner_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

ServerLinks::ServerLinks(sync::TeamClient client, std::chrono::steady_clock::time_point deadline)
    : client_(std::move(client)) {
  // The old transport is moved into the wrapper before the wrapper takes its place, so every send
  // by this client passes the deadline check.
  client_.client = std::make_shared<DeadlineTransport>(std::move(client_.client), deadline);
}

// Only an unreachable server and a signed-out account keep a kind of their own; the rest become
// Other, with the text telling them apart.
TeamError team_error(const sync::SyncError& e) {
  using Kind = sync::SyncError::Kind;
  const TeamError::Kind kind = e.kind == Kind::Unreachable ? TeamError::Kind::Unreachable
                               : e.kind == Kind::SignedOut ? TeamError::Kind::SignedOut
                                                           : TeamError::Kind::Other;
  return {kind, e.to_string()};
}

Result<std::vector<TeamHit>, TeamError> ServerLinks::search(std::string_view text, std::string_view project,
                                                            std::uint32_t limit) const {
  // Encoding keeps a "&" or "=" in the search text from being read as another parameter.
  const std::string path = "/v1/search?q=" + sync::percent_encode(text) + "&project=" + sync::percent_encode(project) +
                           "&limit=" + std::to_string(limit);
  auto page = sync::get_json<sync::SearchPage>(client_, path);
  if (!page) return err(team_error(page.error()));
  std::vector<TeamHit> hits;
  for (auto& h : page->hits)
    hits.push_back(TeamHit{std::move(h.kind), std::move(h.snippet), h.at_ms, std::move(h.commits), h.stream.id,
                           h.stream.title, h.stream.owner_handle, h.stream.landed});
  return hits;
}

Result<std::vector<CommitLink>, TeamError> ServerLinks::commit_streams(const std::vector<std::string>& keys) const {
  auto links = sync::post_json<std::vector<sync::CommitLink>>(client_, "/v1/commit-streams",
                                                              sync::commit_streams_body(keys));
  if (!links) return err(team_error(links.error()));
  std::vector<CommitLink> out;
  for (auto& l : *links) out.push_back(CommitLink{std::move(l.key), std::move(l.stream), std::move(l.title)});
  return out;
}

Result<std::optional<ServerLinks>, sync::SyncError> server_links(platform::NamedMutex& lock, Engine& engine) {
  std::optional<sync::TeamServer> server;
  {
    // The lock covers reading the account only and is released before the client is made, so it is
    // not held during requests.
    platform::NamedMutex::Guard held(lock);
    CV_TRY_ASSIGN(server, account::team_server(engine));
  }
  // Having no team server is not an error: the caller gets an empty optional.
  if (!server) return std::optional<ServerLinks>{};
  // The time starts running here, not at the first request, so links should be made just before
  // use and not kept.
  return std::optional<ServerLinks>(
      ServerLinks(sync::TeamClient::make(std::move(*server)), std::chrono::steady_clock::now() + kTeamLinksLimit));
}

}  // namespace cv::core::history
