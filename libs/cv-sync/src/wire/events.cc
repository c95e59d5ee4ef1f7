/*
 * Encodes pushed events and decodes the answers to push, pull and stream state requests. Most
 * records read straight into their members by field position. A server event differs: its header
 * and payload are first located, then read once the object has closed. Reject codes are converted
 * through two parallel tables indexed by the enum's value.
 */
#include "cv/sync/wire/events.h"

#include <array>

#include <nlohmann/json.hpp>

namespace cv::sync {

namespace {

// The index in this table is the numeric value of RejectCode, in both directions: "bad_prev" at 2
// pairs with "BadPrev" at 2 below. A new code needs an entry at the same place in the enum and in
// both tables.
constexpr std::array<std::string_view, 9> kRejectWire = {
    "gap", "fork", "bad_prev", "payload_mismatch", "wrong_stream", "wrong_device", "wrong_author",
    "server_only", "malformed"};
constexpr std::array<std::string_view, 9> kRejectNames = {
    "Gap", "Fork", "BadPrev", "PayloadMismatch", "WrongStream", "WrongDevice", "WrongAuthor",
    "ServerOnly", "Malformed"};

using wire::FieldSpec;
using wire::Presence;
using wire::Reader;
using wire::RecordSpec;

constexpr FieldSpec kStateFields[] = {{"head"}, {"devices"}};
constexpr RecordSpec kState{"struct StreamState", kStateFields};
constexpr FieldSpec kAcceptedFields[] = {{"id"}, {"serverSeq"}};
constexpr RecordSpec kAccepted{"struct Accepted", kAcceptedFields};
constexpr FieldSpec kRejectedFields[] = {{"id"}, {"code"}, {"message"}};
constexpr RecordSpec kRejected{"struct Rejected", kRejectedFields};
constexpr FieldSpec kPushFields[] = {{"accepted"}, {"duplicates"}, {"rejected"}};
constexpr RecordSpec kPush{"struct PushResponse", kPushFields};
constexpr FieldSpec kServerEventFields[] = {{"serverSeq"}};
// Only the sequence number is declared; "header" and "payload" reach the second callback of
// record_object.
constexpr RecordSpec kServerEvent{"struct ServerEvent", kServerEventFields, false};
constexpr FieldSpec kPullFields[] = {{"events"}, {"head"}};
constexpr RecordSpec kPull{"struct PullResponse", kPullFields};

}  // namespace

// The index is not checked, so the code must be one of the nine listed values.
std::string_view reject_wire_text(RejectCode code) { return kRejectWire[static_cast<std::size_t>(code)]; }
std::string_view reject_name(RejectCode code) { return kRejectNames[static_cast<std::size_t>(code)]; }

std::string rejected_text(const Rejected& rejected) {
  return std::string(reject_name(rejected.code)) + ": " + rejected.message;
}

std::string push_request_body(const std::vector<model::WireEvent>& events) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : events) {
    nlohmann::ordered_json item;
    item["header"] = e.header;
    // An event without a payload sends an explicit null, and the key stays.
    item["payload"] = e.payload ? nlohmann::ordered_json(*e.payload) : nlohmann::ordered_json(nullptr);
    list.push_back(std::move(item));
  }
  nlohmann::ordered_json body;
  body["events"] = std::move(list);
  return body.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}


// `out` changes only when the text is found in the table, so a failed read leaves the earlier code
// in place.
bool read(Reader& r, RejectCode& out) {
  std::size_t index = 0;
  if (!r.enumeration(kRejectWire, index)) return false;
  out = static_cast<RejectCode>(index);
  return true;
}

bool read(Reader& r, StreamState& out) {
  return r.record(kState, [&](Reader& rr, std::size_t i) {
    if (i == 0) return rr.u64(out.head);
    // Clearing first keeps devices from an earlier use of `out` from mixing with the new ones. The
    // entry is created before its number is read, so a failed read can leave the map partly
    // filled.
    out.devices.clear();
    return rr.map([&](Reader& m, const std::string& key) { return m.u64(out.devices[key]); });
  });
}

bool read(Reader& r, Accepted& out) {
  return r.record(kAccepted, [&](Reader& rr, std::size_t i) {
    return i == 0 ? rr.text(out.id) : rr.u64(out.server_seq);
  });
}

bool read(Reader& r, Rejected& out) {
  return r.record(kRejected, [&](Reader& rr, std::size_t i) {
    if (i == 0) return rr.text(out.id);
    if (i == 1) return read(rr, out.code);
    return rr.text(out.message);
  });
}

bool read(Reader& r, PushResponse& out) {
  return r.record(kPush, [&](Reader& rr, std::size_t i) {
    if (i == 0) return read(rr, out.accepted);
    if (i == 1) {
      out.duplicates.clear();
      return rr.list([&](Reader& e) {
        // The string is added before it is read, because the reader fills an existing one; on
        // failure the vector ends with an unfinished element.
        out.duplicates.emplace_back();
        return e.text(out.duplicates.back());
      });
    }
    return read(rr, out.rejected);
  });
}

// The wire form is flattened into the event's object: "header" and
// "payload" are held (as where their values stand) until the closing brace,
// then read in the order they came, so that their messages follow the
// sequence number's.
bool read(Reader& r, ServerEvent& out) {
  struct Held {
    bool header;
    std::size_t at;
  };
  // With two possible keys, any three held entries already contain a repeat, so a few slots are
  // enough to detect one without allocating.
  Held held[8];
  std::size_t count = 0;
  bool too_many = false;
  bool ok = r.record_object(
      kServerEvent, [&](Reader& rr, std::size_t) { return rr.u64(out.server_seq); },
      [&](Reader& rr, std::string_view key) {
        bool header = key == "header";
        if (header || key == "payload") {
          // The offset has to be taken before skip() moves past the value.
          rr.peek();
          if (count < std::size(held)) held[count++] = {header, rr.offset()};
          else too_many = true;
        }
        return rr.skip();
      });
  if (!ok) return false;
  const std::size_t close = r.offset();
  bool seen_header = false;
  bool seen_payload = false;
  // Drops any payload left from earlier use, so an object without "payload" yields an empty one.
  // Up to here a failure leaves out.event untouched.
  out.event = {};
  for (std::size_t i = 0; i < count; ++i) {
    bool& seen = held[i].header ? seen_header : seen_payload;
    if (seen) return r.fail_at(Reader::duplicate(held[i].header ? "header" : "payload"), close);
    seen = true;
    // A fresh reader starts at the held value. Its offsets count from that place and not from the
    // start of the source, so only its message is passed on, with the closing position of the
    // outer object.
    Reader value(r.source().substr(held[i].at));
    // The payload may be null, the header may not. For {"serverSeq":5,"payload":null,"header":"h"}
    // the payload is held first and read first, then the header.
    bool read_ok = held[i].header ? value.text(out.event.header) : value.optional_text(out.event.payload);
    if (!read_ok) return r.fail_at(value.message(), close);
  }
  if (too_many) return r.fail_at(Reader::duplicate("header"), close);
  if (!seen_header) return r.fail_at("missing field `header`", close);
  return true;
}

bool read(Reader& r, PullResponse& out) {
  return r.record(kPull, [&](Reader& rr, std::size_t i) {
    return i == 0 ? read(rr, out.events) : rr.u64(out.head);
  });
}


}  // namespace cv::sync
