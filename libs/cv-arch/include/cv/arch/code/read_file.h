// Reading one source file into its `Facts`, and the compile database's
// include folders. Pure; many files are read at once on the readings' worker
// threads.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cv/arch/facts/facts.h"

namespace cv::arch::code {

// The facts of a file by its language's analyser, with the digests of its
// types, additions and the code outside them, names shared and repeats
// dropped. A path without a language gives empty facts. Never fails.
Facts read_file(std::string_view path, std::string_view text);

// The step of read_file after the analyser: one digest per type and then
// per addition span, and `outside`, the digest of the text outside them all.
void add_digests(Facts& facts, std::string_view text);

// Replaces `text` by the equal one of `set` when there is one, else adds it.
struct SharedTextHash {
  std::size_t operator()(const SharedText& t) const { return std::hash<std::string_view>{}(t.view()); }
};
using SharedTextSet = std::unordered_set<SharedText, SharedTextHash>;
void share_name(SharedTextSet& set, SharedText& text);

// The include folders inside the repository that compile_commands.json
// names (relative, "/" between folders), the most often named first, then
// in byte order. Broken or foreign content gives none.
std::vector<std::string> include_folders(std::string_view compile_commands, std::string_view repo_folder);

}  // namespace cv::arch::code
