/*
 * Converts merge queue entries and listings to and from JSON, and reads leases. Entries have many
 * string members of the same type, so the compiler cannot catch a mix-up: the field table, the
 * switch in read() and the names in to_json have to be kept in step by hand.
 */
#include "cv/sync/wire/queue.h"

#include "cv/sync/wire/streams.h"

namespace cv::sync {

namespace {

using wire::FieldSpec;
using wire::Presence;
using wire::Reader;
using wire::RecordSpec;

constexpr auto D = Presence::Defaulted;
// Fourteen fields, at positions 0 to 13. "enqueuedMs" is 12 and "worker" is 13, the default
// branch; inserting a field earlier shifts the case numbers after it.
constexpr FieldSpec kEntryFields[] = {
    {"stream"}, {"title", D},     {"owner"},     {"ownerHandle", D}, {"project"},   {"target"}, {"head"},
    {"state"},  {"candidate", D}, {"base", D},   {"after", D},       {"branch", D}, {"enqueuedMs"},
    {"worker", D}};
constexpr RecordSpec kEntry{"struct QueueEntry", kEntryFields};
constexpr FieldSpec kQueueListingFields[] = {{"entries"}};
constexpr RecordSpec kQueueListing{"struct QueueListing", kQueueListingFields};
constexpr FieldSpec kLeaseFields[] = {{"mine"}, {"holder", Presence::Optional}, {"untilMs"}};
constexpr RecordSpec kLease{"struct QueueLease", kLeaseFields};

}  // namespace

nlohmann::ordered_json to_json(const QueueEntry& e) {
  nlohmann::ordered_json j;
  j["stream"] = e.stream;
  j["title"] = e.title;
  j["owner"] = e.owner;
  // Optional members are written as null when unset, so an entry has the same keys in whatever
  // state it is.
  j["ownerHandle"] = optional_json(e.owner_handle);
  j["project"] = e.project;
  j["target"] = e.target;
  j["head"] = e.head;
  j["state"] = e.state;
  j["candidate"] = optional_json(e.candidate);
  j["base"] = optional_json(e.base);
  j["after"] = optional_json(e.after);
  j["branch"] = optional_json(e.branch);
  j["enqueuedMs"] = e.enqueued_ms;
  j["worker"] = optional_json(e.worker);
  return j;
}

nlohmann::ordered_json to_json(const QueueListing& listing) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : listing.entries) list.push_back(to_json(e));
  // The inner braces make a name and value pair, which nlohmann turns into an object with one
  // member. With a single pair of braces the result would be a two-element array.
  return nlohmann::ordered_json{{"entries", std::move(list)}};
}


bool read(Reader& r, QueueEntry& e) {
  return r.record(kEntry, [&](Reader& rr, std::size_t i) {
    switch (i) {
      case 0: return rr.text(e.stream);
      case 1: return rr.text(e.title);
      case 2: return rr.text(e.owner);
      case 3: return rr.optional_text(e.owner_handle);
      case 4: return rr.text(e.project);
      case 5: return rr.text(e.target);
      case 6: return rr.text(e.head);
      case 7: return rr.text(e.state);
      case 8: return rr.optional_text(e.candidate);
      case 9: return rr.optional_text(e.base);
      case 10: return rr.optional_text(e.after);
      case 11: return rr.optional_text(e.branch);
      case 12: return rr.u64(e.enqueued_ms);
      default: return rr.optional_text(e.worker);
    }
  });
}

bool read(Reader& r, QueueListing& l) {
  // The table has one field, so the index is not needed.
  return r.record(kQueueListing, [&](Reader& rr, std::size_t) { return read(rr, l.entries); });
}

// The holder may be absent from the value, so it is read as optional text; the end time is an
// unsigned number.
bool read(Reader& r, QueueLease& l) {
  return r.record(kLease, [&](Reader& rr, std::size_t i) {
    if (i == 0) return rr.boolean(l.mine);
    if (i == 1) return rr.optional_text(l.holder);
    return rr.u64(l.until_ms);
  });
}


}  // namespace cv::sync
