// The agent's file reads and writes ("fs/read_text_file",
// "fs/write_text_file"), served only inside its session's working folder.
// Paths are checked on the real location: ".", ".." and links that lead
// outside are refused, and a write replaces the file atomically (a
// temporary file beside it, renamed over it) keeping its mode, its line
// endings and its byte order mark. Stateless; safe on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cv/platform/result.h"

namespace cv::agent {

class WorkspaceError {
 public:
  enum class Kind { NotAbsolute, Outside, Io };
  static WorkspaceError not_absolute(std::string path) { return {Kind::NotAbsolute, std::move(path), {}}; }
  static WorkspaceError outside(std::string path) { return {Kind::Outside, std::move(path), {}}; }
  static WorkspaceError io(std::string path, std::string message) {
    return {Kind::Io, std::move(path), std::move(message)};
  }
  Kind kind() const { return kind_; }
  // The path exactly as the agent sent it.
  const std::string& path() const { return path_; }
  const std::string& message() const { return message_; }
  // "<path> is not an absolute path", "<path> is outside the workspace",
  // "<path>: <message>".
  std::string text() const;

 private:
  WorkspaceError(Kind k, std::string p, std::string m)
      : kind_(k), path_(std::move(p)), message_(std::move(m)) {}
  Kind kind_;
  std::string path_;
  std::string message_;
};

namespace workspace {

// The resolved path inside `root` (the canonical folder of the session): the
// real location of the deepest existing part followed by the missing names.
// Creates nothing.
Result<std::string, WorkspaceError> resolve(std::string_view root, std::string_view path);

// How far a read of lines goes through a file to find them (256 MiB): a
// line without end, or one far into a huge file, is refused there.
inline constexpr std::uint64_t kMaxScanBytes = 256ull << 20;

// What holds one read in besides the file itself: the bytes it may go
// through, and a flag that another thread sets to end it (its turn ended or
// was cancelled).
struct ReadBounds {
  std::uint64_t scan_bytes = kMaxScanBytes;
  const std::atomic<bool>* stop = nullptr;
};

// The whole file as UTF-8 text, or lines from `line` (counted from 1) up to
// `limit` of them, each with its line ending. Only a regular file is read,
// whole only up to the editor's limit (`confined::kMaxTextBytes`); of a
// larger one the lines asked for, read no further than the last of them,
// while they stay within that limit and end within `bounds.scan_bytes`.
// A read whose stop flag is set ends with an error.
Result<std::string, WorkspaceError> read_text_file(std::string_view root, std::string_view path,
                                                   std::optional<std::uint32_t> line,
                                                   std::optional<std::uint32_t> limit,
                                                   const ReadBounds& bounds = {});

// Writes `content`, creating missing folders; over an existing file its
// line-ending style and byte order mark carry over. Only over a regular
// file, and the file before and after within the same limit. Gives the
// resolved path.
Result<std::string, WorkspaceError> write_text_file(std::string_view root, std::string_view path,
                                                    std::string_view content);

}  // namespace workspace

}  // namespace cv::agent
