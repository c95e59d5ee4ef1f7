/*
 * Builds the body that asks about commit keys and reads the links that come back, each a key, a
 * stream and a title.
 */
#include "cv/sync/wire/commits.h"

#include <nlohmann/json.hpp>

namespace cv::sync {

namespace {
constexpr wire::FieldSpec kLinkFields[] = {{"key"}, {"stream"}, {"title"}};
constexpr wire::RecordSpec kLink{"struct CommitLink", kLinkFields};
}  // namespace

std::string commit_streams_body(const std::vector<std::string>& keys) {
  nlohmann::ordered_json body;
  body["keys"] = keys;
  return body.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The order of kLinkFields decides which string each index fills; swapping two names there would
// silently swap the values.
bool read(Reader& r, CommitLink& l) {
  return r.record(kLink, [&](Reader& rr, std::size_t i) {
    return rr.text(i == 0 ? l.key : i == 1 ? l.stream : l.title);
  });
}

}  // namespace cv::sync
