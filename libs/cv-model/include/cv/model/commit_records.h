// Payload records of files and commits: FileChange, HumanEdit, HeadMoved,
// CommitObserved and Rewrite, with CommitIdentity, whose key matches a
// commit across rebases and amends.
// Plain values; every function is safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/model/payload.h"

namespace cv::model {

struct FileChange {
  std::optional<std::string> turn_id;  // absent for a person's change
  std::string path;
  std::optional<std::string> old_path;
  std::string op;  // "A", "D", "M", "R", "T"
  std::optional<std::string> old_blob;
  std::optional<std::string> new_blob;
  std::string source;  // "agent", "process", "human"
  bool operator==(const FileChange&) const = default;
};

struct HumanEdit {
  std::string snapshot_before;
  std::string snapshot_after;
  std::vector<std::string> written;  // left out of the map when empty
  bool operator==(const HumanEdit&) const = default;
};

struct HeadMoved {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> branch;
  std::vector<std::string> commits;  // "%h %s" lines, newest first
  bool operator==(const HeadMoved&) const = default;
};

struct CommitIdentity {
  std::string author;         // %ae
  std::int64_t authored = 0;  // %at, seconds since 1970
  std::string message;        // git's body hash of %B (LogEntry::body_hash)
  std::optional<std::string> patch;
  bool operator==(const CommitIdentity&) const = default;

  // author, U+001F, authored in decimal, U+001F, message; patch takes no part.
  std::string key() const;
};

struct CommitObserved {
  std::string sha;
  std::string subject;
  std::optional<std::string> branch;
  std::string relation;  // "created", "inherited", "merged", "dropped"
  std::optional<std::string> submodule;
  std::optional<CommitIdentity> identity;
  // With "dropped": the commit was undone, its changes kept uncommitted in
  // the checkout. Left out of the map when false, so a reader that does not
  // know the key reads the same drop.
  bool undone = false;
  bool operator==(const CommitObserved&) const = default;
};

struct Rewrite {
  std::vector<std::string> old;
  std::string new_;  // the key "new"
  std::string subject;
  std::string cause;  // "amend", "rebase", "squash", "queue"
  std::optional<CommitIdentity> identity;
  bool operator==(const Rewrite&) const = default;
};

namespace event {
Bytes encode_payload(const FileChange& record);
Bytes encode_payload(const HumanEdit& record);
Bytes encode_payload(const HeadMoved& record);
Bytes encode_payload(const CommitObserved& record);
Bytes encode_payload(const Rewrite& record);
extern template Result<FileChange, HeaderError> decode_payload<FileChange>(ByteView);
extern template Result<HumanEdit, HeaderError> decode_payload<HumanEdit>(ByteView);
extern template Result<HeadMoved, HeaderError> decode_payload<HeadMoved>(ByteView);
extern template Result<CommitObserved, HeaderError> decode_payload<CommitObserved>(ByteView);
extern template Result<Rewrite, HeaderError> decode_payload<Rewrite>(ByteView);
}  // namespace event

}  // namespace cv::model
