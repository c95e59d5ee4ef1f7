// The team server's description of its streams: `RemoteStream` (in the
// stream listing, browse pages and search hits) and `StreamListing`, the
// reply of GET /v1/streams. Written to the interface with the same keys in
// the same order. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/sync/wire/read.h"

namespace cv::sync {

struct RemoteStream {
  std::string id;
  std::string title;
  std::optional<std::string> project;
  std::uint64_t head = 0;
  std::uint64_t updated_ms = 0;
  std::optional<std::string> owner;
  std::optional<std::string> owner_handle;
  std::string visibility;
  std::vector<std::string> members;
  std::optional<std::string> branch;
  std::optional<std::string> target;
  bool landed = false;
  std::optional<std::string> review;
  bool hidden = false;
  friend bool operator==(const RemoteStream&, const RemoteStream&) = default;
};

struct StreamListing {
  std::vector<RemoteStream> streams;
  friend bool operator==(const StreamListing&, const StreamListing&) = default;
};

nlohmann::ordered_json to_json(const RemoteStream& stream);
nlohmann::ordered_json to_json(const StreamListing& listing);

bool read(Reader& r, RemoteStream& out);
bool read(Reader& r, StreamListing& out);
// A JSON array of texts.
bool read_texts(Reader& r, std::vector<std::string>& out);

// JSON null for an absent text.
nlohmann::ordered_json optional_json(const std::optional<std::string>& text);

}  // namespace cv::sync
