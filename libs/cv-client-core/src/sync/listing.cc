#include "cv/core/sync/listing.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "cv/core/engine.h"
#include "cv/core/features/removal.h"
#include "cv/core/review/handles.h"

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

// The last listing each server gave each account on each computer, for as
// long as the program runs, and the one a pass read last there, until the
// page takes it. Keyed by the device as well: two engines of one account in
// one process each keep their own.
struct PassListing {
  std::vector<sync::RemoteStream> streams;
  std::uint64_t writes = 0;
};
using Key = std::tuple<std::string, std::string, std::string>;
Key key_of(const std::string& server, const std::optional<std::string>& account, const model::DeviceId& device) {
  return {server, account.value_or(""), device.to_text()};
}
struct Kept {
  std::mutex lock;
  std::map<Key, std::vector<sync::RemoteStream>> last;
  std::map<Key, PassListing> from_pass;
};
Kept& kept() {
  static Kept k;
  return k;
}

// Who reads the listing: the signed-in account and this computer.
struct Lister {
  std::optional<std::string> account;
  model::DeviceId device;
};
Lister lister_of(Shared shared) {
  auto guard = platform::lock_named(shared.lock);
  return {shared.engine.account, shared.engine.store.device()};
}

// This computer's own marks decide; what the server sent is replaced.
// A mark that cannot be read (or an id that is none) leaves the stream shown.
// The review word is the signed-in account's as `own_review_words` says.
void mark_here(Shared shared, std::vector<sync::RemoteStream>& streams) {
  auto guard = platform::lock_named(shared.lock);
  for (auto& s : streams) {
    auto hidden = remove::is_hidden(shared.engine, s.id);
    s.hidden = hidden && *hidden;
  }
  own_review_words(shared.engine, streams);
}

}  // namespace

void own_review_words(const Engine& engine, std::vector<sync::RemoteStream>& streams) {
  auto handles = review::handle_history(engine.store);
  // Unreadable, the history knows no other holder: the server's word stands.
  if (!handles) return;
  const bool worn_before = handles->me && handles->worn_before(handles->me->account);
  for (auto& s : streams) {
    auto held = engine.stream(s.id);
    std::optional<std::string> here;
    if (held) here = engine.summarize_stream(**held, *handles).review;
    // A verdict given on this computer is the reviewer's word at once, before
    // a pass has sent it and the server counts it.
    if (here == "approved" || here == "changes_requested") {
      s.review = std::move(here);
      continue;
    }
    if (!worn_before || (s.review != "approved" && s.review != "changes_requested")) continue;
    if (held) {
      s.review = std::move(here);
      continue;
    }
    const sync::AccountView& me = handles->me->account;
    // The server matched its verdicts to the handle, which someone else
    // wore when any of them may have been given: a review still asked of
    // her while she is invited, else none of hers.
    const bool invited = std::find(s.members.begin(), s.members.end(), me.id) != s.members.end();
    s.review = invited && !s.landed ? std::optional<std::string>("needs_you") : std::nullopt;
  }
}

std::optional<std::vector<sync::RemoteStream>> keep_listing(const std::string& server,
                                                            const std::optional<std::string>& account,
                                                            const model::DeviceId& device,
                                                            std::vector<sync::RemoteStream> streams) {
  Kept& k = kept();
  std::lock_guard hold(k.lock);
  auto [it, added] = k.last.try_emplace(key_of(server, account, device), std::move(streams));
  if (added) return std::nullopt;
  std::swap(it->second, streams);
  return streams;
}

void keep_pass_listing(const std::string& server, const std::optional<std::string>& account,
                       const model::DeviceId& device, std::optional<std::vector<sync::RemoteStream>> streams,
                       std::uint64_t writes) {
  Kept& k = kept();
  std::lock_guard hold(k.lock);
  const Key key = key_of(server, account, device);
  if (streams) k.from_pass[key] = PassListing{std::move(*streams), writes};
  else k.from_pass.erase(key);
}

Result<KnownListing, sync::SyncError> known_remote_streams(Shared shared) {
  CV_TRY_ASSIGN(auto client, client_of(shared));
  const std::string url = client.server.url;
  // The listing the pass has just read, while nothing sent since may have
  // changed it: the page reads it after each pass.
  std::optional<std::vector<sync::RemoteStream>> read_by_pass;
  const Lister me = lister_of(shared);
  const Key key = key_of(url, me.account, me.device);
  {
    Kept& k = kept();
    std::lock_guard hold(k.lock);
    if (auto it = k.from_pass.find(key); it != k.from_pass.end()) {
      if (it->second.writes == sync::team_writes()) read_by_pass = std::move(it->second.streams);
      k.from_pass.erase(it);
    }
  }
  if (read_by_pass) {
    mark_here(shared, *read_by_pass);
    return KnownListing{std::move(*read_by_pass), true};
  }
  auto listing = sync::get_json<sync::StreamListing>(client, "/v1/streams");
  if (!listing) {
    if (listing.error().kind != sync::SyncError::Kind::Unreachable) return cv::err(std::move(listing).error());
    std::optional<std::vector<sync::RemoteStream>> last;
    {
      Kept& k = kept();
      std::lock_guard hold(k.lock);
      if (auto it = k.last.find(key); it != k.last.end()) last = it->second;
    }
    if (!last) return cv::err(std::move(listing).error());
    mark_here(shared, *last);
    return KnownListing{std::move(*last), false};
  }
  keep_listing(url, me.account, me.device, listing->streams);
  mark_here(shared, listing->streams);
  return KnownListing{std::move(listing->streams), true};
}

Result<std::vector<sync::RemoteStream>, sync::SyncError> remote_streams(Shared shared) {
  CV_TRY_ASSIGN(auto client, client_of(shared));
  CV_TRY_ASSIGN(auto listing, sync::get_json<sync::StreamListing>(client, "/v1/streams"));
  const Lister me = lister_of(shared);
  keep_listing(client.server.url, me.account, me.device, listing.streams);
  mark_here(shared, listing.streams);
  return std::move(listing.streams);
}

std::string browse_path(std::string_view query, std::string_view section, std::uint64_t offset) {
  return "/v1/browse?q=" + sync::percent_encode(query) + "&section=" + sync::percent_encode(section) +
         "&offset=" + std::to_string(offset);
}

Result<sync::BrowsePage, sync::SyncError> browse(Shared shared, std::string_view query, std::string_view section,
                                                 std::uint64_t offset) {
  CV_TRY_ASSIGN(auto client, client_of(shared));
  CV_TRY_ASSIGN(auto page, sync::get_json<sync::BrowsePage>(client, browse_path(query, section, offset)));
  auto guard = platform::lock_named(shared.lock);
  own_review_words(shared.engine, page.streams);
  return page;
}

}  // namespace cv::core::sync_pass
