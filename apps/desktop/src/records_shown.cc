/*
 * Renders a stream into the event list its timeline shows, then cuts pages from that list.
 * shown_events passes each event through timeline_event and then sets the undo mark; cut_page
 * takes such a list by value, settles on one start index and moves the events from there on into
 * the page. Of the events before it only the landmark kinds stay, as an outline that earlier_key
 * fingerprints.
 */
#include "records_shown.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace cv::desktop {
namespace {

constexpr std::uint64_t kDefaultCount = 200;

// The kinds a page's outline keeps of the events before it.
constexpr std::array<std::string_view, 10> kLandmarks = {
    "prompt",        "detour",        "turn_end",       "turn_start",     "stream_meta",
    "file_change",   "gate_result",   "agent_request",  "agent_question", "commit_observed"};

bool landmark(std::string_view kind) {
  return std::find(kLandmarks.begin(), kLandmarks.end(), kind) != kLandmarks.end();
}

// FNV-1a, 64 bits: stable across runs, which is all the key must be.
struct Fingerprint {
  std::uint64_t h = 14695981039346656037ull;
  void add(std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 1099511628211ull;
    }
    add_byte(0xff);  // a field's end, so "ab","c" differs from "a","bc"
  }
  void add_byte(unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  }
};

}  // namespace

TimelineEvent timeline_event(core::EventView v, bool dropped) {
  TimelineEvent e;
  e.id = std::move(v.id);
  e.kind = std::move(v.kind);
  e.author = std::move(v.author);
  e.device = std::move(v.device);
  e.seq = v.device_seq;
  e.wall_ms = v.wall_ms;
  e.text = std::move(v.text);
  e.detail = std::move(v.detail);
  e.turn = std::move(v.turn);
  // Block 0 and numbers above 32 bits leave the field empty instead of being cut to a wrong
  // number.
  if (v.block != 0 && v.block <= UINT32_MAX) e.block = static_cast<std::uint32_t>(v.block);
  e.context = std::move(v.context);
  e.reverted = v.reverted;
  e.withheld = v.withheld;
  e.dropped = dropped;
  if (v.data) e.data = Json(*v.data);
  return e;
}

Result<std::vector<TimelineEvent>, std::string> shown_events(const core::Engine& engine, std::string_view stream) {
  auto found = engine.stream(stream);
  if (!found) return err(found.error().text());
  const log::Stream& s = **found;
  auto reverted = engine.reverted_turn_ids(stream);
  if (!reverted) return err(reverted.error().text());
  std::vector<TimelineEvent> out;
  out.reserve(s.size());
  for (const model::Event* event : s.ordered()) {
    const auto& h = event->header();
    // An event with no payload has nothing to lack, so only a non-zero length whose hash the
    // stream cannot supply counts.
    bool dropped = h.payload_len != 0 && s.payload(h.payload_hash) == nullptr;
    TimelineEvent e = timeline_event(engine.render(s, *event), dropped);
    // The undo event itself is never marked as undone.
    e.reverted = e.turn && !reverted->empty() && reverted->contains(*e.turn) && e.kind != "turn_reverted";
    out.push_back(std::move(e));
  }
  return out;
}

std::string earlier_key(const std::vector<TimelineEvent>& earlier) {
  Fingerprint f;
  for (const auto& e : earlier) {
    f.add(e.id);
    f.add_byte(e.reverted ? 1 : 0);
    f.add_byte(e.withheld ? 1 : 0);
    f.add_byte(e.turn ? 1 : 0);
    if (e.turn) f.add(*e.turn);
    // Request data counts towards the key, so a change in it under the same id gives a new key;
    // data of other kinds does not.
    if (e.kind == "agent_request" && !e.data.is_null()) f.add(e.data.dump());
  }
  return fmt::format("{:016x}", f.h);
}

StreamPage cut_page(std::vector<TimelineEvent> shown, const PageQuery& query) {
  const std::size_t n = shown.size();
  const std::uint64_t count = query.count.value_or(kDefaultCount);
  std::size_t anchor = n;
  bool found = false;
  if (query.since) {
    for (std::size_t i = 0; i < n; ++i) {
      if (shown[i].id == *query.since) {
        anchor = i;
        found = true;
        break;
      }
    }
  }
  // Tried only when since is absent or not in the list; with no match here either, the anchor
  // stays at n, the list's end.
  if (!found && query.turn) {
    anchor = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (shown[i].turn == *query.turn) {
        anchor = i;
        break;
      }
    }
  }
  // Comparing before subtracting keeps the unsigned values from wrapping. With n = 1000, count =
  // 200, an anchor at 500 and earlier = 50, by_count is 800 and by_anchor 450, so the page starts
  // at 450.
  std::size_t by_count = count >= n ? 0 : n - static_cast<std::size_t>(count);
  std::size_t by_anchor = query.earlier >= anchor ? 0 : anchor - static_cast<std::size_t>(query.earlier);
  std::size_t start = std::min(by_count, by_anchor);
  // Looks back at most count events for the first one of the same turn: from 450 with count 200,
  // the search covers 250 to 449. An empty list has no event to test.
  if (start < n && shown[start].turn) {
    const std::string& turn = *shown[start].turn;
    std::size_t from = count >= start ? 0 : start - static_cast<std::size_t>(count);
    for (std::size_t i = from; i < start; ++i) {
      if (shown[i].turn == turn) {
        start = i;
        break;
      }
    }
  }
  StreamPage page;
  std::vector<TimelineEvent> earlier;
  for (std::size_t i = 0; i < start; ++i) {
    if (landmark(shown[i].kind)) earlier.push_back(std::move(shown[i]));
  }
  page.earlier_key = earlier_key(earlier);
  // The key is made first, since this move empties the list it is computed from.
  if (!(query.known && *query.known == page.earlier_key)) page.earlier = std::move(earlier);
  page.events.assign(std::make_move_iterator(shown.begin() + static_cast<std::ptrdiff_t>(start)),
                     std::make_move_iterator(shown.end()));
  page.from = start;
  page.total = n;
  return page;
}

}  // namespace cv::desktop
