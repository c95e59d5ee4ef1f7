/*
 * Converts remote streams and their listings to and from JSON, and holds two helpers that other
 * wire code relies on: optional_json for strings that may be unset, and read_texts for lists of
 * strings. Records are read by field position, so the tables and the switch below form one unit.
 */
#include "cv/sync/wire/streams.h"

namespace cv::sync {

namespace {

using wire::FieldSpec;
using wire::Presence;
using wire::Reader;
using wire::RecordSpec;

// Positions run from 0 for "id" to 13 for "hidden". A field appended after "hidden" needs its own
// case, and so does "hidden", or both would land in the default branch.
constexpr FieldSpec kStreamFields[] = {
    {"id"},          {"title"},         {"project", Presence::Optional},   {"head"},
    {"updatedMs"},   {"owner", Presence::Defaulted}, {"ownerHandle", Presence::Defaulted},
    {"visibility", Presence::Defaulted}, {"members", Presence::Defaulted},
    {"branch", Presence::Defaulted}, {"target", Presence::Defaulted},
    {"landed", Presence::Defaulted}, {"review", Presence::Defaulted},
    {"hidden", Presence::Defaulted}};
constexpr RecordSpec kStream{"struct RemoteStream", kStreamFields};
constexpr FieldSpec kStreamListingFields[] = {{"streams"}};
constexpr RecordSpec kStreamListing{"struct StreamListing", kStreamListingFields};

}  // namespace

// Null stands for an unset string, which keeps it distinct from an empty one, written as "". Both
// arms are spelled as ordered_json because the conditional needs a common type.
nlohmann::ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json to_json(const RemoteStream& s) {
  nlohmann::ordered_json j;
  j["id"] = s.id;
  j["title"] = s.title;
  j["project"] = optional_json(s.project);
  j["head"] = s.head;
  j["updatedMs"] = s.updated_ms;
  j["owner"] = optional_json(s.owner);
  j["ownerHandle"] = optional_json(s.owner_handle);
  j["visibility"] = s.visibility;
  // The members become an array of strings directly, and an empty list is written as [].
  j["members"] = s.members;
  j["branch"] = optional_json(s.branch);
  j["target"] = optional_json(s.target);
  j["landed"] = s.landed;
  j["review"] = optional_json(s.review);
  j["hidden"] = s.hidden;
  return j;
}

nlohmann::ordered_json to_json(const StreamListing& listing) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : listing.streams) list.push_back(to_json(s));
  return nlohmann::ordered_json{{"streams", std::move(list)}};
}


// Replaces the contents of `out` and does not append. Each string is added before it is read, so
// after a failure `out` holds the earlier elements and an unfinished last one; use it only when
// the result is true.
bool read_texts(Reader& r, std::vector<std::string>& out) {
  out.clear();
  return r.list([&](Reader& e) {
    out.emplace_back();
    return e.text(out.back());
  });
}

bool read(Reader& r, RemoteStream& s) {
  return r.record(kStream, [&](Reader& rr, std::size_t i) {
    switch (i) {
      case 0: return rr.text(s.id);
      case 1: return rr.text(s.title);
      case 2: return rr.optional_text(s.project);
      case 3: return rr.u64(s.head);
      case 4: return rr.u64(s.updated_ms);
      case 5: return rr.optional_text(s.owner);
      case 6: return rr.optional_text(s.owner_handle);
      case 7: return rr.text(s.visibility);
      // Members are the one list in this record; the other fields are text, numbers or booleans.
      case 8: return read_texts(rr, s.members);
      case 9: return rr.optional_text(s.branch);
      case 10: return rr.optional_text(s.target);
      case 11: return rr.boolean(s.landed);
      case 12: return rr.optional_text(s.review);
      default: return rr.boolean(s.hidden);
    }
  });
}

bool read(Reader& r, StreamListing& out) {
  return r.record(kStreamListing, [&](Reader& rr, std::size_t) { return read(rr, out.streams); });
}


}  // namespace cv::sync
