// Lines of a build file for the places of its declarations. Internal to the
// readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cv/arch/readers/records.h"

namespace cv::arch::readers {

// The text of a place: the line trimmed of White_Space, cut to its first
// 160 characters.
std::string place_text(std::string_view line);

// The lines of a text split at "\n", a "\r" before it dropped.
class Lines {
 public:
  explicit Lines(std::string_view text);
  std::size_t count() const { return starts_.size(); }
  // Line n, 1-based; empty past the end.
  std::string_view line(std::size_t n) const;
  // The 1-based line of a byte offset.
  std::uint32_t line_of(std::size_t offset) const;
  // The place of line n of the file at `path`.
  Place place(const std::string& path, std::uint32_t n) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// The place texts of lines of a reading's files, each file's lines indexed
// once: nothing for a file without a text, line 0 or a line past its end.
class PlaceTexts {
 public:
  explicit PlaceTexts(const ReaderInput& input) : input_(input) {}
  std::optional<std::string> text(const std::string& path, std::uint64_t line);

 private:
  const ReaderInput& input_;
  std::unordered_map<std::string, Lines> lines_;
};

}  // namespace cv::arch::readers
