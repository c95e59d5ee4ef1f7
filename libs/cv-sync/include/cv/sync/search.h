// Search over recorded text in memory: query terms, matching and snippets,
// used by the stream search, the commit history and the full-text index's
// query. Unicode rules (white space, letters and digits of any script, full
// lower-casing, lengths in characters) follow ICU. Pure functions, safe to
// call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cv/model/bytes.h"
#include "cv/model/kind.h"

namespace cv::search {

// The query's terms: the runs of alphanumeric characters (Unicode letters and
// numbers of any script), each fully lower-cased, in query order, repeats
// kept. A query of only blanks and punctuation gives none.
std::vector<std::string> terms(std::string_view query);

// True when the fully lower-cased text holds every term as a plain substring
// (inside words too). Terms are expected lower-cased, as terms() makes them.
// An empty term always occurs; no terms match every text.
bool matches_all(std::string_view text, std::span<const std::string> terms);

// An excerpt of at most `width` characters of the text with its white space
// runs made single blanks, placed so that the first match of any term sits a
// third of the way in; "…" marks each end where the text was cut. A text of
// at most `width` characters comes back whole.
std::string snippet(std::string_view text, std::span<const std::string> terms, std::size_t width);

// An event's searchable text for the commit history, with the label that
// says where it was found: "title", "prompt", "agent_message", "chat" or
// "comment".
struct Searchable {
  std::string label;
  std::string text;  // untrimmed
  friend bool operator==(const Searchable&, const Searchable&) = default;
};

// The label and text of a stream_meta (title), prompt (text, not when
// nudged), agent_message, comment (body) or chat (body) payload; absent for
// other kinds, payloads that do not decode and texts of only white space.
std::optional<Searchable> searchable(const model::Kind& kind, model::ByteView payload);

}  // namespace cv::search
