// What one shared stream's exchange with the team server sends and keeps:
// following a team stream here, which of this computer's streams still
// have to be shared, the events to push (this computer's, redacted content
// withheld), decoding a pulled page and storing pulled events after the
// stream log's checks. The sync pass sends the requests. Call with the
// engine lock held, except decode_pulled, which is pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/core/stream_summary.h"
#include "cv/log/stream.h"
#include "cv/model/ids.h"
#include "cv/model/bytes.h"
#include "cv/sync/error.h"
#include "cv/sync/wire/events.h"

namespace cv::core::sync_exchange {

using Pulled = std::pair<model::Event, std::optional<model::Bytes>>;

// An empty log when the engine has none, the stream shared (its pull
// position kept) and its "removed:" mark dropped; a stream removed here is
// marked "restoring:" until a pull took it back whole.
Result<void, CoreError> follow_stream(Engine& engine, std::string_view stream);
// Whether the stream's pulls take back the events sealed on this computer;
// `restored` ends that.
Result<bool, CoreError> restoring(Engine& engine, std::string_view stream);
Result<void, CoreError> restored(Engine& engine, std::string_view stream);
// The own (authored) streams of `summaries`, in their order, not shared yet.
std::vector<std::string> unshared_own_streams(const std::vector<std::string>& shared,
                                              const std::vector<StreamSummary>& summaries);
// A device key of the server's per-device counts: a UUID in its simple,
// hyphenated, braced or URN form, hex digits of either case; none for any
// other text.
std::optional<model::Uuid> device_key(std::string_view key);
// The server's counts as a frontier: keys that are no device are skipped,
// and of several keys naming one device the greatest in byte order wins.
log::Frontier device_frontier(const std::map<std::string, std::uint64_t>& devices);
// This computer's events past the server's counts, in sequence order; an
// event whose payload was redacted goes without it. Keys of `devices` that
// are not device ids are skipped.
Result<std::vector<Pulled>, CoreError> events_to_push(Engine& engine, std::string_view stream,
                                                      const std::map<std::string, std::uint64_t>& devices);
// The page's events from their wire form, in the server's order; the
// first that does not decode refuses the whole page.
Result<std::vector<Pulled>, sync::SyncError> decode_pulled(const std::vector<sync::ServerEvent>& page);
// Sorted by device and sequence, each checked by the stream log: new ones
// stored and indexed, held or refused ones passed over. The count stored.
Result<std::uint64_t, CoreError> store_pulled_events(Engine& engine, std::string_view stream,
                                                     std::vector<Pulled> events);

}  // namespace cv::core::sync_exchange
