// Language packs: the publisher's index of offered packs, the checked
// download and install of one pack into the packs folder of the data
// folder, the manifest (pack.toml) of an installed pack and the list of the
// installed ones. Nothing else opens an installed pack. Failures are
// SyncErrors with the team client's wording. Blocking; no shared state, so
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/platform/result.h"
#include "cv/platform/strict_reader.h"
#include "cv/sync/error.h"
#include "cv/sync/http.h"

namespace cv::core::packs {

// One pack the index offers. `size` is shown to the user, never checked.
struct PackOffer {
  std::string language;
  std::string version;
  std::string file;
  std::uint64_t size = 0;
  friend bool operator==(const PackOffer&, const PackOffer&) = default;
};

// index.json: {"packs": [PackOffer...]}.
struct Index {
  std::vector<PackOffer> packs;
};

// A pack's own description, from its pack.toml.
struct PackView {
  std::string language;
  std::string version;
  std::string grammar;
  friend bool operator==(const PackView&, const PackView&) = default;
};

// Strict readers: keys in any order, unknown keys skipped, a missing or
// repeated key refused, the array form in field order taken.
bool read(strict::Reader& r, PackOffer& out);
bool read(strict::Reader& r, Index& out);
nlohmann::ordered_json to_json(const PackOffer& offer);
nlohmann::ordered_json to_json(const PackView& pack);

inline constexpr std::uint64_t kMaxPackBytes = 1073741824;  // archive or signature body
inline constexpr std::uint64_t kMaxIndexBytes = 10485760;

// The data folder joined with "packs"; none without a data folder. Makes
// nothing.
std::optional<std::filesystem::path> packs_dir(const std::optional<std::filesystem::path>& data_folder);

// Lower-cased (full Unicode), cut at every character that is not an ASCII
// letter or digit, the non-empty pieces joined with "-": "C#, F# and Visual
// Basic" gives "c-f-and-visual-basic".
std::string folder_name(std::string_view language);

// The address with every trailing "/" removed.
std::string trim_base(std::string_view base);
// "404 Not Found"; "<unknown status code>" after a number without a phrase.
std::string status_text(long status);

// A GET of the address under the send rule, whatever its status. Only
// https, or plain http to this computer, is fetched. `limit` is the
// longest body read (bodies of other statuses are read capped).
Result<sync::HttpReply, sync::SyncError> get(sync::HttpTransport& transport, const std::string& address,
                                             std::uint64_t limit);
// get, then refused "{what}: {status}" outside 2xx, the body whole.
Result<std::string, sync::SyncError> download(sync::HttpTransport& transport, const std::string& address,
                                              std::string_view what);

// The offers of the index under `base`; a 404 is the empty list.
Result<std::vector<PackOffer>, sync::SyncError> offers(const std::string& base);
Result<std::vector<PackOffer>, sync::SyncError> offers(sync::HttpTransport& transport, const std::string& base);

// Downloads the offer's signature and archive, checks them with the
// publisher's key, unpacks into the part folder ".{name}.part", checks its
// pack.toml against the offer and puts it in place of the language's pack
// folder. Without a key nothing is fetched.
Result<PackView, sync::SyncError> install(const std::string& base, const PackOffer& offer,
                                          const std::filesystem::path& packs_folder,
                                          const std::optional<std::string>& key);
Result<PackView, sync::SyncError> install(sync::HttpTransport& transport, const std::string& base,
                                          const PackOffer& offer, const std::filesystem::path& packs_folder,
                                          const std::optional<std::string>& key);

// Unpacks a pack's gzip-compressed tar archive from memory into `folder`.
// File times are kept; permissions, owners and extended attributes are not.
// Entries that would lead outside the folder are not written; links and
// special files refuse the whole archive.
Result<void, std::string> unpack(const std::string& bytes, const std::filesystem::path& folder);

// The manifest of a text: "missing field `version`", "invalid type: integer
// `5`, expected a string", or the TOML reader's description with its line
// and column.
Result<PackView, std::string> read_manifest(std::string_view text);
// The folder's pack.toml: "no pack.toml: {system}" or "pack.toml: {reader}".
Result<PackView, std::string> read_pack(const std::filesystem::path& folder);
// Every folder of the packs folder whose pack.toml reads, sorted by
// language (bytes, stable); never fails.
std::vector<PackView> installed(const std::filesystem::path& packs_folder);

// Well-formed UTF-8.
bool utf8(std::string_view bytes);

}  // namespace cv::core::packs
