// Browse pages and search hits of the team server's streams: `BrowsePage`
// with its `BrowseFound` matches (GET /v1/browse) and `SearchPage` with its
// `SearchHit` items (GET /v1/search). Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cv/sync/wire/streams.h"

namespace cv::sync {

struct BrowseFound {
  std::string stream;
  std::string kind;
  std::string snippet;
  friend bool operator==(const BrowseFound&, const BrowseFound&) = default;
};

struct BrowsePage {
  std::vector<RemoteStream> streams;
  std::uint64_t total = 0;
  bool more = false;
  std::vector<BrowseFound> found;
  friend bool operator==(const BrowsePage&, const BrowsePage&) = default;
};

struct SearchHit {
  RemoteStream stream;
  std::string kind;
  std::string snippet;
  std::uint64_t at_ms = 0;
  std::uint64_t matches = 0;
  std::vector<std::string> commits;
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchPage {
  std::vector<SearchHit> hits;
  std::uint64_t total = 0;
  friend bool operator==(const SearchPage&, const SearchPage&) = default;
};

nlohmann::ordered_json to_json(const BrowsePage& page);

bool read(Reader& r, BrowseFound& out);
bool read(Reader& r, BrowsePage& out);
bool read(Reader& r, SearchHit& out);
bool read(Reader& r, SearchPage& out);

}  // namespace cv::sync
