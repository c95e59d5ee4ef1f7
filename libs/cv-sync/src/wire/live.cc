/*
 * Writes and reads live messages, a tagged object that is either a change to one stream or a
 * subscription to several. The "type" member may stand anywhere in the object, so reading records
 * positions first and interprets values only after the whole text has been scanned. Errors from
 * that second step are reported at the end position of the scan.
 */
#include "cv/sync/wire/live.h"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "cv/platform/strict_reader.h"

namespace cv::sync {

namespace {

// The order matters: index 0 selects Changed in read(), and kKeys positions 1 and 2 belong to it,
// while 3 belongs to Subscribe.
constexpr std::array<std::string_view, 2> kTypes = {"changed", "subscribe"};
constexpr std::array<std::string_view, 4> kKeys = {"type", "stream", "head", "streams"};

}  // namespace

std::string LiveMessage::to_text() const {
  nlohmann::ordered_json j;
  if (const auto* c = std::get_if<Changed>(&value)) {
    j["type"] = "changed";
    j["stream"] = c->stream;
    j["head"] = c->head;
  } else {
    j["type"] = "subscribe";
    j["streams"] = std::get<Subscribe>(value).streams;
  }
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The object is read once to find where each member's value stands, then
// the tag picks the variant and its members are read from those places.
Result<LiveMessage, std::string> LiveMessage::read(std::string_view text) {
  strict::Reader r(text);
  std::array<std::optional<std::size_t>, kKeys.size()> at;
  std::array<bool, kKeys.size()> twice{};
  bool ok = r.map([&](strict::Reader& m, const std::string& key) {
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (kKeys[i] == key) {
        // A repeat is only noted here. It becomes an error if the chosen variant uses that key, so
        // a doubled "head" in a subscription is ignored.
        if (at[i]) twice[i] = true;
        m.peek();
        at[i] = m.offset();
      }
    return m.skip();
  });
  // The text must hold the one object and nothing after it.
  if (ok) ok = r.end();
  if (!ok) return cv::err(r.error());
  const std::size_t close = r.offset();
  auto fail = [&](std::string message) -> Result<LiveMessage, std::string> {
    r.fail_at(std::move(message), close);
    return cv::err(r.error());
  };
  // Requires at[i] to be set, which is why the missing-field checks come before each call.
  auto value_reader = [&](std::size_t i) { return strict::Reader(text.substr(*at[i])); };
  if (twice[0]) return fail(strict::Reader::duplicate("type"));
  if (!at[0]) return fail("missing field `type`");
  std::size_t variant = 0;
  {
    auto v = value_reader(0);
    if (!v.enumeration(kTypes, variant)) return fail(v.message());
  }
  LiveMessage out;
  if (variant == 0) {
    Changed c;
    // Fixed order: stream, then head. For {"head":7,"type":"changed"} the missing stream is
    // reported, whatever the order in the text.
    for (std::size_t i : {1u, 2u}) {
      if (twice[i]) return fail(strict::Reader::duplicate(kKeys[i]));
      if (!at[i]) return fail("missing field `" + std::string(kKeys[i]) + "`");
      auto v = value_reader(i);
      if (!(i == 1 ? v.text(c.stream) : v.u64(c.head))) return fail(v.message());
    }
    out.value = std::move(c);
  } else {
    Subscribe s;
    if (twice[3]) return fail(strict::Reader::duplicate("streams"));
    if (!at[3]) return fail("missing field `streams`");
    auto v = value_reader(3);
    bool read_ok = v.list([&](strict::Reader& e) {
      s.streams.emplace_back();
      return e.text(s.streams.back());
    });
    if (!read_ok) return fail(v.message());
    out.value = std::move(s);
  }
  return out;
}

}  // namespace cv::sync
