// Writing an archive's entries to disk, one rule deciding each entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "cv/platform/result.h"

struct archive;
struct archive_entry;

namespace cv::platform {

// Leave the entry out and read on.
struct SkipEntry {};
// Stop: the whole archive is refused with this text.
struct RefuseArchive {
  std::string text;
};
// What a rule makes of one entry: the full path to write it at, or one of the above.
using EntryChoice = std::variant<std::filesystem::path, SkipEntry, RefuseArchive>;
using EntryRule = std::function<EntryChoice(archive_entry*)>;

// The archive's error text, or `fallback` when it has none.
std::string archive_error(archive* a, std::string_view fallback);

// What an archive may unpack to: its entries and the bytes of their
// contents, with the refusal texts past either. No limit by default.
struct UnpackLimits {
  std::uint64_t max_entries = UINT64_MAX;
  std::uint64_t max_bytes = UINT64_MAX;
  std::string too_many;
  std::string too_big;
};

// Reads every entry of the open `reader` and writes those the rule places,
// with libarchive's disk writer set to `disk_options` (ARCHIVE_EXTRACT_*).
// An archive past `limits` is refused before the entry that would pass them
// is written (a size its header gives) or as its data comes.
Result<void, std::string> unpack_entries(archive* reader, int disk_options, const EntryRule& rule,
                                         const UnpackLimits& limits = {});

}  // namespace cv::platform
