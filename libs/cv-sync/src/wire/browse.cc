/*
 * Writes browse pages as JSON and reads browse and search pages back. Streams nested in a page or
 * a hit go through the RemoteStream functions, so a change to that record changes these messages
 * too. Each reader picks the target member by the field's position in its table.
 */
#include "cv/sync/wire/browse.h"

namespace cv::sync {

namespace {

using wire::FieldSpec;
using wire::Presence;
using wire::Reader;
using wire::RecordSpec;

// Positions 0 to 3 match the cases in read() for BrowsePage; "found" is last and falls to the
// default branch.
constexpr FieldSpec kPageFields[] = {{"streams"}, {"total"}, {"more"}, {"found", Presence::Defaulted}};
constexpr RecordSpec kPage{"struct BrowsePage", kPageFields};
constexpr FieldSpec kFoundFields[] = {{"stream"}, {"kind"}, {"snippet"}};
constexpr RecordSpec kFound{"struct BrowseFound", kFoundFields};
constexpr FieldSpec kHitFields[] = {{"stream"}, {"kind"}, {"snippet"}, {"atMs"}, {"matches"}, {"commits"}};
constexpr RecordSpec kHit{"struct SearchHit", kHitFields};
constexpr FieldSpec kSearchFields[] = {{"hits"}, {"total"}};
constexpr RecordSpec kSearch{"struct SearchPage", kSearchFields};

}  // namespace

// Both lists start as explicit arrays, so an empty page writes [] for them; a default-constructed
// value would be written as null.
nlohmann::ordered_json to_json(const BrowsePage& page) {
  nlohmann::ordered_json streams = nlohmann::ordered_json::array();
  for (const auto& s : page.streams) streams.push_back(to_json(s));
  nlohmann::ordered_json found = nlohmann::ordered_json::array();
  for (const auto& f : page.found) {
    nlohmann::ordered_json item;
    item["stream"] = f.stream;
    item["kind"] = f.kind;
    item["snippet"] = f.snippet;
    found.push_back(std::move(item));
  }
  nlohmann::ordered_json j;
  j["streams"] = std::move(streams);
  j["total"] = page.total;
  j["more"] = page.more;
  j["found"] = std::move(found);
  return j;
}


// The three members are all strings, so the index only selects which one to fill: 0 is the stream,
// 1 the kind, and the rest the snippet.
bool read(Reader& r, BrowseFound& f) {
  return r.record(kFound, [&](Reader& rr, std::size_t i) {
    return rr.text(i == 0 ? f.stream : i == 1 ? f.kind : f.snippet);
  });
}

bool read(Reader& r, BrowsePage& p) {
  return r.record(kPage, [&](Reader& rr, std::size_t i) {
    switch (i) {
      case 0: return read(rr, p.streams);
      case 1: return rr.u64(p.total);
      case 2: return rr.boolean(p.more);
      default: return read(rr, p.found);
    }
  });
}

bool read(Reader& r, SearchHit& h) {
  return r.record(kHit, [&](Reader& rr, std::size_t i) {
    switch (i) {
      case 0: return read(rr, h.stream);
      case 1: return rr.text(h.kind);
      case 2: return rr.text(h.snippet);
      case 3: return rr.u64(h.at_ms);
      case 4: return rr.u64(h.matches);
      // Commits are a list of plain strings, so they use read_texts, which clears the vector
      // first.
      default: return read_texts(rr, h.commits);
    }
  });
}

// Index 0 reads the list of hits, and the other declared field, "total", is an unsigned number.
bool read(Reader& r, SearchPage& p) {
  return r.record(kSearch, [&](Reader& rr, std::size_t i) {
    return i == 0 ? read(rr, p.hits) : rr.u64(p.total);
  });
}


}  // namespace cv::sync
