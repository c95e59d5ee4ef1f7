// Work-tree status records: GitStatus and StatusEntry parsed from
// "status --porcelain=v2 --branch -z", the submodule state of an entry, and
// ConflictFile, one unmerged path with its conflict blocks. Pure values and
// parsers; safe from any thread. The git runs are members of Repo (repo.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::git {

// What changed inside a submodule; the words "commit", "modified",
// "untracked", each at most once, in that order.
struct SubmoduleState {
  bool commit = false;
  bool modified = false;
  bool untracked = false;
  std::vector<std::string> words() const;
  friend bool operator==(const SubmoduleState&, const SubmoduleState&) = default;
};

struct StatusEntry {
  std::string path;
  std::optional<std::string> orig_path;  // rename and copy entries only
  std::optional<SubmoduleState> submodule;
  char x = '.';
  char y = '.';
  bool unmerged = false;
  friend bool operator==(const StatusEntry&, const StatusEntry&) = default;
};

struct GitStatus {
  std::vector<StatusEntry> entries;
  std::optional<std::string> head;  // absent when HEAD is detached
  std::optional<std::string> oid;   // absent on a branch without commits
  std::optional<std::string> upstream;
  uint32_t ahead = 0;
  uint32_t behind = 0;
};

// One unmerged path.
struct ConflictFile {
  std::string path;
  std::string state;       // x then y: "UU", "AA", "DU", ...
  uint32_t conflicts = 0;  // conflict blocks left in the work-tree file
  bool resolved = false;   // "UU"/"AA", counted, and no block left
  friend bool operator==(const ConflictFile&, const ConflictFile&) = default;
};

// How a file git does not track yet counts: its lines, or that it is binary.
struct NewFileLines {
  uint32_t lines = 0;
  bool binary = false;
  friend bool operator==(const NewFileLines&, const NewFileLines&) = default;
};

// Feeds the NUL-separated records of a status output in order.
class RecordCursor {
 public:
  explicit RecordCursor(std::string_view bytes) : rest_(bytes) {}
  // The next non-empty record, or nothing at the end.
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
};

namespace ops {
// One header record without its "# ".
void parse_status_headers(GitStatus& status, std::string_view header);
// One entry record; a rename or copy takes its former path from `rest`.
void parse_status_entries(std::vector<StatusEntry>& entries, std::string_view record,
                          RecordCursor& rest);
// The fields after an entry's type character and blank.
std::optional<SubmoduleState> parse_submodule_state(std::string_view rest);
// The whole status output.
GitStatus parse_status(std::string_view bytes);
}  // namespace ops

}  // namespace cv::git
