#include "cv/core/sync/listing.h"

#include "cv/core/features/removal.h"

namespace cv::core::sync_pass {

namespace {

Result<sync::TeamClient, sync::SyncError> client_of(Shared shared) {
  std::optional<sync::TeamServer> found;
  {
    auto guard = platform::lock_named(shared.lock);
    CV_TRY_ASSIGN(found, account::team_server(shared.engine));
  }
  if (!found) return cv::err(sync::SyncError::not_set_up());
  return sync::TeamClient::make(std::move(*found));
}

}  // namespace

Result<std::vector<sync::RemoteStream>, sync::SyncError> remote_streams(Shared shared) {
  CV_TRY_ASSIGN(auto client, client_of(shared));
  CV_TRY_ASSIGN(auto listing, sync::get_json<sync::StreamListing>(client, "/v1/streams"));
  auto guard = platform::lock_named(shared.lock);
  // This computer's own marks decide; what the server sent is replaced.
  // A mark that cannot be read (or an id that is none) leaves the stream shown.
  for (auto& s : listing.streams) {
    auto hidden = remove::is_hidden(shared.engine, s.id);
    s.hidden = hidden && *hidden;
  }
  return std::move(listing.streams);
}

std::string browse_path(std::string_view query, std::string_view section, std::uint64_t offset) {
  return "/v1/browse?q=" + sync::percent_encode(query) + "&section=" + sync::percent_encode(section) +
         "&offset=" + std::to_string(offset);
}

Result<sync::BrowsePage, sync::SyncError> browse(Shared shared, std::string_view query, std::string_view section,
                                                 std::uint64_t offset) {
  CV_TRY_ASSIGN(auto client, client_of(shared));
  return sync::get_json<sync::BrowsePage>(client, browse_path(query, section, offset));
}

}  // namespace cv::core::sync_pass
