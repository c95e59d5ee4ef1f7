// Fuzz target for every record the program reads from the team server: the
// input is read as each reply record and list of them, and as a message of
// the live connection. A refusal names its place; a record that reads and
// has a written form reads back from that form to the same form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/sync/release.h"
#include "cv/sync/wire/account.h"
#include "cv/sync/wire/browse.h"
#include "cv/sync/wire/commits.h"
#include "cv/sync/wire/downloads.h"
#include "cv/sync/wire/events.h"
#include "cv/sync/wire/live.h"
#include "cv/sync/wire/queue.h"
#include "cv/sync/wire/read.h"
#include "cv/sync/wire/streams.h"

namespace {

using namespace cv::sync;

void check_refusal(const std::string& text) {
  if (text.find(" at line ") == std::string::npos) __builtin_trap();
}

template <class T>
void one(std::string_view text) {
  auto read = wire::read_text<T>(text);
  if (!read) return check_refusal(read.error());
  if constexpr (requires(const T& t) { to_json(t); }) {
    const std::string written = to_json(*read).dump();
    auto again = wire::read_text<T>(written);
    if (!again || to_json(*again).dump() != written) __builtin_trap();
  }
}

template <class... T>
void each(std::string_view text) {
  (one<T>(text), ...);
  (one<std::vector<T>>(text), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  each<AccountView, Team, SignInResponse>(text);
  each<BrowseFound, BrowsePage, SearchHit, SearchPage, CommitLink, InstallerView, DownloadsView>(text);
  each<RejectCode, StreamState, Accepted, Rejected, PushResponse, ServerEvent, PullResponse>(text);
  each<QueueEntry, QueueListing, QueueLease, RemoteStream, StreamListing, ReleaseCheck>(text);

  auto live = LiveMessage::read(text);
  if (!live) {
    check_refusal(live.error());
  } else {
    auto again = LiveMessage::read(live->to_text());
    if (!again || !(*again == *live)) __builtin_trap();
  }
  return 0;
}
