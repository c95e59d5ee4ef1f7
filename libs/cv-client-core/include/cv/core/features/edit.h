// The file editor of a checkout: reads one file for editing and writes the
// user's edits back, refusing paths outside the checkout, links, binary,
// huge and non-UTF-8 files, and files that changed on disk since they were
// opened; a saved file keeps its line-end style and byte-order mark. Used
// by the disk_file and save_edits commands and the agent engine's saved
// edits. No shared state; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/model/bytes.h"
#include "cv/platform/result.h"

namespace cv::core::edit {

// One edit of save_edits. `version` is what open_file gave, empty for a file
// that must not exist yet; `remove` deletes the file at that version.
struct FileWrite {
  std::string path;
  std::string text;
  std::string version;
  bool remove = false;
};

// A file as the editor gets it: the path as given, the text without a
// leading byte-order mark and with CR LF as LF, and the version of its bytes.
struct DiskFile {
  std::string path;
  std::string text;
  std::string version;
  bool operator==(const DiskFile&) const = default;
  // Keys path, text, version.
  nlohmann::ordered_json to_json() const;
};

class EditError {
 public:
  enum class Kind { Message, Changed, Io, Git };
  static EditError message(std::string text) { return {Kind::Message, std::move(text), {}}; }
  static EditError changed(std::string path) { return {Kind::Changed, std::move(path), {}}; }
  static EditError io(std::string path, std::string error) { return {Kind::Io, std::move(path), std::move(error)}; }
  static EditError git(std::string text) { return {Kind::Git, std::move(text), {}}; }
  Kind kind() const { return kind_; }
  // "{path} changed on disk since it was opened", "{path}: {error}", or the
  // message or git text itself.
  std::string text() const;

 private:
  EditError(Kind k, std::string a, std::string b) : kind_(k), a_(std::move(a)), b_(std::move(b)) {}
  Kind kind_;
  std::string a_;
  std::string b_;
};

// The version of a content: FNV-1a 64 of the bytes in 16 hex digits, "-",
// and the byte count.
std::string version_of(model::ByteView bytes);

// The file's bytes and its resolved path, after every check but UTF-8.
Result<std::pair<model::Bytes, std::filesystem::path>, EditError> checked_read(const std::filesystem::path& checkout,
                                                                           const std::string& path);
Result<DiskFile, EditError> open_file(const std::filesystem::path& checkout, const std::string& path);
// Checks every entry before writing any; then writes them in order and
// gives each file as read back (a removed one with empty text and version).
Result<std::vector<DiskFile>, EditError> save_edits(const std::filesystem::path& checkout,
                                                    const std::vector<FileWrite>& writes);

}  // namespace cv::core::edit
