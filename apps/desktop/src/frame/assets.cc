/*
 * Serves the page's files out of a table of Brotli-compressed entries that all lie in one blob. A
 * request path is first resolved to an entry, with fallbacks that end at the index page, then the
 * entry's slice of the blob is decompressed and given a content type by its suffix. The table only
 * views its data, so the entries, blob and hashes must outlive it.
 */
#include "frame/assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace cv::desktop {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob,
                       std::span<const std::string_view> script_hashes)
    : entries_(entries), blob_(blob), hashes_(script_hashes) {}

const AssetTable& AssetTable::embedded() {
  static const AssetTable table(
      std::span<const AssetEntry>(generated::kAssetEntries, generated::kAssetEntryCount),
      generated::kAssetBlob,
      std::span<const std::string_view>(generated::kScriptHashes, generated::kScriptHashCount));
  return table;
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  // The binary search needs the entries sorted by path in plain byte order; an unsorted table
  // would make existing files seem absent.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return (it != entries_.end() && it->path == path) ? &*it : nullptr;
}

const AssetEntry* AssetTable::resolve(std::string_view request_path) const {
  if (request_path == "index.html" || request_path == "/" || request_path.empty()) {
    return find("/index.html");
  }
  // Tried in order: the exact path, the path with ".html", its "index.html", then the root index.
  // "/docs/" thus tries "/docs/", "/docs/.html" and "/docs/index.html". An unknown path gets the
  // root page, so null comes back only when the table has no "/index.html".
  if (const AssetEntry* e = find(request_path)) return e;
  std::string p(request_path);
  if (const AssetEntry* e = find(p + ".html")) return e;
  // Without this, "/docs/" would become "/docs//index.html" and miss its entry.
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (const AssetEntry* e = find(p + "/index.html")) return e;
  return find("/index.html");
}

std::optional<Asset> AssetTable::load(std::string_view request_path) const {
  const AssetEntry* e = resolve(request_path);
  if (!e) return std::nullopt;
  // The body is allocated at its full decompressed size up front, since the decoder writes
  // straight into it.
  Asset a{e->path, content_type_for(e->path), std::string(e->size, '\0')};
  size_t size = e->size;
  // `size` goes in as the buffer's capacity and comes out as the bytes written. A result shorter
  // than the entry's recorded size counts as a failure, so a truncated file is not served.
  auto rc = BrotliDecoderDecompress(e->stored_size, blob_ + e->offset, &size,
                                    reinterpret_cast<uint8_t*>(a.body.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != e->size) return std::nullopt;
  return a;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".gz", "application/gzip"},
  };
  // The comparison is case-sensitive and looks at the end of the path only: "/a.json.gz" is gzip,
  // while "/A.PNG" falls through to the generic binary type.
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(path, ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace cv::desktop
