// The embedded front end: every file of the built page, compiled into the
// program as brotli-compressed bytes in a table sorted by path, with the
// content-security hashes of its scripts. Lookup is by exact path with the
// page's fallbacks; nothing is read from disk. Read-only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cv::desktop {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/assets/index-CCVD3yW4.js"
  std::uint32_t offset;   // of the compressed bytes in the blob
  std::uint32_t stored_size;
  std::uint32_t size;     // uncompressed
};

namespace generated {
extern const unsigned char* const kAssetBlob;
extern const AssetEntry kAssetEntries[];
extern const std::size_t kAssetEntryCount;
extern const std::string_view kScriptHashes[];
extern const std::size_t kScriptHashCount;
}  // namespace generated

struct Asset {
  std::string_view path;          // the entry that answered
  std::string_view content_type;
  std::string body;               // decompressed
};

// The table of this build (or a table of a test's own).
class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob,
             std::span<const std::string_view> script_hashes);
  static const AssetTable& embedded();

  // The entry at exactly this path, or null.
  const AssetEntry* find(std::string_view path) const;
  // The entry that answers a request path: "index.html" and "/" give
  // "/index.html"; else the exact path, then with ".html", then with
  // "/index.html" appended, then "/index.html". Null only without a page.
  const AssetEntry* resolve(std::string_view request_path) const;
  // The decompressed file that answers the request path.
  std::optional<Asset> load(std::string_view request_path) const;

  std::span<const AssetEntry> entries() const { return entries_; }
  std::span<const std::string_view> script_hashes() const { return hashes_; }

 private:
  std::span<const AssetEntry> entries_;
  const unsigned char* blob_;
  std::span<const std::string_view> hashes_;
};

// The media type served for a path, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace cv::desktop
