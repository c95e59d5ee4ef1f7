// The regular expressions of the architecture readings: PCRE2 with Unicode
// classes (\s, \w and \d are Unicode-aware), LF newlines, JIT-compiled once.
// A `Regex` is immutable after construction and may be matched from any
// number of threads at once (each call makes its own match data). Every
// match runs under match and depth limits; a pattern that hits them answers
// "no match" (or `Status::limit` where the caller needs to know).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::arch {

struct RegexOptions {
  // "$" anchors at the text's very end, never before a final newline.
  bool dollar_endonly = false;
  bool caseless = false;
  bool multiline = false;
};

class Regex {
 public:
  using Options = RegexOptions;
  // The compiled pattern; defined in the implementation only.
  struct Compiled;

  // One capture group of a match; `took_part` is false for a group that the
  // match passed by (its text is then empty).
  struct Group {
    bool took_part = false;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view text;
  };

  struct Match {
    // Group 0 is the whole match.
    std::vector<Group> groups;
    const Group& operator[](std::size_t i) const { return groups[i]; }
    std::string_view text(std::size_t i) const { return i < groups.size() ? groups[i].text : std::string_view{}; }
    bool took_part(std::size_t i) const { return i < groups.size() && groups[i].took_part; }
    std::size_t begin() const { return groups[0].begin; }
    std::size_t end() const { return groups[0].end; }
  };

  enum class Status { matched, no_match, limit };

  // For the system's own constant patterns: a pattern that does not compile
  // is a programming error and aborts. Hold these in function-local statics
  // so each is compiled once per process, on first use.
  explicit Regex(std::string_view pattern, RegexOptions options = RegexOptions());
  // For patterns taken from a project's text: nothing when the pattern does
  // not compile.
  static std::optional<Regex> compile(std::string_view pattern, RegexOptions options = RegexOptions());

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // The first match at or after byte `start` of `text`, or nothing (also on
  // a limit hit).
  std::optional<Match> find(std::string_view text, std::size_t start = 0) const;
  // As find, telling a limit hit apart from no match.
  Status find_status(std::string_view text, std::size_t start, Match& out) const;
  // The match starting at byte `at` itself, or nothing: what find gives when
  // its first match starts there. What stands before `at` still counts for
  // look-behinds, "^" and word boundaries.
  std::optional<Match> find_anchored(std::string_view text, std::size_t at) const;
  bool search(std::string_view text) const { return find(text).has_value(); }
  // Every non-overlapping match from the start, in order; an empty match
  // moves on by one character.
  std::vector<Match> find_all(std::string_view text) const;
  // Where find_all searches next after `m`: its end, or one whole character
  // on after an empty match.
  static std::size_t next_start(std::string_view text, const Match& m);
  // The number of capture groups, group 0 not counted.
  std::size_t group_count() const;
  // The number of the named group, or -1.
  int group_number(std::string_view name) const;

 private:
  explicit Regex(std::unique_ptr<Compiled> c);
  std::unique_ptr<Compiled> c_;
};

}  // namespace cv::arch
