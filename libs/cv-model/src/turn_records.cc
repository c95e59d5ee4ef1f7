/*
 * Holds the CBOR schemas of the turn start and turn end records, and two helpers that shape plain
 * values for records. `make_frontier` turns per-device counts into an ordered frontier.
 * `skipped_texts` turns git errors and skipped paths into a bounded list of one-line texts.
 */
#include "cv/model/turn_records.h"

#include <algorithm>
#include <string_view>

#include "frontier_schema.h"
#include "record_codec.h"

namespace cv::model {
namespace detail {

CV_MODEL_SCHEMA(ConfigChoice, req("id", &ConfigChoice::id), req("name", &ConfigChoice::name),
                req("value", &ConfigChoice::value), req("label", &ConfigChoice::label));

CV_MODEL_SCHEMA(TurnStart, req("turn_id", &TurnStart::turn_id), req("agent", &TurnStart::agent),
                opt("agent_version", &TurnStart::agent_version),
                opt("snapshot_before", &TurnStart::snapshot_before),
                def("config", &TurnStart::config), opt("session", &TurnStart::session),
                def("resumed", &TurnStart::resumed),
                def("context_through", &TurnStart::context_through), opt("head", &TurnStart::head),
                opt("branch", &TurnStart::branch));

CV_MODEL_SCHEMA(TurnUsage, opt("input_tokens", &TurnUsage::input_tokens),
                opt("output_tokens", &TurnUsage::output_tokens),
                opt("total_tokens", &TurnUsage::total_tokens),
                opt("cached_read_tokens", &TurnUsage::cached_read_tokens),
                opt("context_used", &TurnUsage::context_used),
                opt("context_size", &TurnUsage::context_size), opt("cost", &TurnUsage::cost),
                opt("currency", &TurnUsage::currency));

CV_MODEL_SCHEMA(TurnEnd, req("turn_id", &TurnEnd::turn_id),
                opt("snapshot_after", &TurnEnd::snapshot_after),
                opt("stop_reason", &TurnEnd::stop_reason), opt("error", &TurnEnd::error),
                req("skipped", &TurnEnd::skipped), opt("usage", &TurnEnd::usage),
                opt("last_message_id", &TurnEnd::last_message_id));

}  // namespace detail

// Sorting the by-value copy makes the result independent of the caller's order, and devices with a
// count of zero are dropped. For devices A < B < C, the counts C:5, A:0, B:2 give B:2, C:5.
// Entries are not merged: a device listed twice appears twice, lower count first.
Frontier make_frontier(std::vector<std::pair<DeviceId, std::uint64_t>> counts) {
  std::sort(counts.begin(), counts.end());
  Frontier out;
  for (const auto& [device, seq] : counts) {
    if (seq > 0) out.push_back({device.to_text(), seq});
  }
  return out;
}

namespace {

// A git error can run over many lines (hints, the whole command's output);
// a skipped line carries its first.
std::string first_line(std::string_view text) {
  // Without a newline `find` gives npos and `substr` keeps the whole text. The carriage return of
  // a CRLF ending is removed too, so "fatal: x\r\nhint" gives "fatal: x".
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// The order is fixed: the snapshot error if there is one, then the paths in the order given, then
// the count of the rest. The snapshot line does not count towards `kMaxSkippedPaths`, so the list
// can hold up to two more entries than that limit.
std::vector<std::string> skipped_texts(const std::optional<std::string>& snapshot_git_error,
                                       const std::vector<SkippedPath>& paths) {
  std::vector<std::string> out;
  if (snapshot_git_error) out.push_back("the turn's files, as git failed: " + first_line(*snapshot_git_error));
  const std::size_t listed = std::min(paths.size(), kMaxSkippedPaths);
  for (std::size_t i = 0; i < listed; ++i) {
    const auto& p = paths[i];
    out.push_back(p.git_error ? p.path + ", as git failed: " + first_line(*p.git_error) : p.path);
  }
  // With three paths over the limit the closing line is "… and 3 more"; the escaped bytes are the
  // ellipsis in UTF-8.
  if (paths.size() > listed)
    out.push_back("\xe2\x80\xa6 and " + std::to_string(paths.size() - listed) + " more");
  return out;
}

namespace event {
CV_MODEL_PAYLOAD_CODEC(TurnStart)
CV_MODEL_PAYLOAD_CODEC(TurnEnd)
}  // namespace event

}  // namespace cv::model
