/*
 * Prepares the input that readers look things up in and merges what they found.
 * ReaderInput::make() sorts the paths and takes build outputs out of both paths and texts;
 * has_path() depends on that order. Reading::append() joins the results of two readings, and
 * Reading::empty() checks the same members that append() merges, so a new member belongs in both.
 */
#include "cv/arch/readers/records.h"

#include <algorithm>

#include "cv/arch/readers/table.h"

namespace cv::arch {

// The enum value is the index into the texts, so their order must follow the numeric values: 3
// gives "qmake". A value past the end falls back to "folders".
std::string_view ecosystem_text(Ecosystem e) {
  static constexpr std::string_view kTexts[] = {"cargo", "npm",   "cmake",  "qmake",  "go",
                                                "python", "maven", "gradle", "dotnet", "folders"};
  const auto i = static_cast<std::size_t>(e);
  return i < std::size(kTexts) ? kTexts[i] : std::string_view{"folders"};
}

std::string_view kind_text(ModuleKind k) {
  static constexpr std::string_view kTexts[] = {"app", "library", "test", "example"};
  const auto i = static_cast<std::size_t>(k);
  return i < std::size(kTexts) ? kTexts[i] : std::string_view{"library"};
}

// The key has a direction: a and b give "a>b", not "b>a". The extra byte reserved is for the '>'.
std::string edge_key(std::string_view from, std::string_view to) {
  std::string key;
  key.reserve(from.size() + to.size() + 1);
  key.append(from).append(">").append(to);
  return key;
}

ReaderInput ReaderInput::make(std::unordered_map<std::string, std::string> texts, std::vector<std::string> paths) {
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // The output folders are worked out from the full path list, before anything is erased. With
  // a/Cargo.toml present, a/target/x.rs leaves both paths and texts. Erasing keeps the remaining
  // paths sorted.
  auto outputs = readers::build_outputs(paths);
  if (!outputs.empty()) {
    std::erase_if(paths, [&](const std::string& p) { return readers::in_folders(outputs, p); });
    std::erase_if(texts, [&](const auto& entry) { return readers::in_folders(outputs, entry.first); });
  }
  return ReaderInput{std::move(texts), std::move(paths), std::move(outputs)};
}

bool ReaderInput::has_path(std::string_view path) const {
  return std::binary_search(paths.begin(), paths.end(), path);
}

// Returns a pointer into the map, valid while the entry exists. A file that is absent gives
// nullptr, an empty one a pointer to an empty string.
const std::string* ReaderInput::text(const std::string& path) const {
  auto it = texts.find(path);
  return it == texts.end() ? nullptr : &it->second;
}

namespace {

template <class T>
void append_all(std::vector<T>& to, std::vector<T>&& from) {
  // An empty target takes over the whole vector; otherwise the elements are moved one by one
  // behind those already there.
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

void Reading::append(Reading&& o) {
  append_all(modules, std::move(o.modules));
  append_all(edges, std::move(o.edges));
  append_all(owners, std::move(o.owners));
  append_all(test_edges, std::move(o.test_edges));
  append_all(claimed_folders, std::move(o.claimed_folders));
  append_all(exported_folders, std::move(o.exported_folders));
  append_all(listed_only, std::move(o.listed_only));
  append_all(aliases, std::move(o.aliases));
  append_all(entries, std::move(o.entries));
  append_all(optional_edges, std::move(o.optional_edges));
  append_all(definition_exporters, std::move(o.definition_exporters));
  append_all(incomplete_modules, std::move(o.incomplete_modules));
  append_all(fixed_kinds, std::move(o.fixed_kinds));
  append_all(api_edges, std::move(o.api_edges));
  append_all(named_uses, std::move(o.named_uses));
  append_all(friends, std::move(o.friends));
  append_all(registry_uses, std::move(o.registry_uses));
  append_all(search_folders, std::move(o.search_folders));
  // The lists above keep duplicates, but a place has one value per key, and the one from o
  // replaces an earlier one.
  for (auto& [key, place] : o.places) places.insert_or_assign(key, std::move(place));
}

bool Reading::empty() const {
  return modules.empty() && edges.empty() && owners.empty() && test_edges.empty() && claimed_folders.empty() &&
         exported_folders.empty() && listed_only.empty() && aliases.empty() && entries.empty() &&
         optional_edges.empty() && definition_exporters.empty() && incomplete_modules.empty() &&
         fixed_kinds.empty() && api_edges.empty() && named_uses.empty() && friends.empty() &&
         registry_uses.empty() && search_folders.empty() && places.empty();
}

}  // namespace cv::arch
