// Writing an archive's entries to disk, one rule deciding each entry.
#pragma once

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

// Reads every entry of the open `reader` and writes those the rule places,
// with libarchive's disk writer set to `disk_options` (ARCHIVE_EXTRACT_*).
Result<void, std::string> unpack_entries(archive* reader, int disk_options, const EntryRule& rule);

}  // namespace cv::platform
