// The team server's merge queue: `QueueEntry` (one waiting stream),
// `QueueListing` (one project's and target's queue, the next to land first)
// and `QueueLease` (who works on an entry now). Written to the interface
// with every key, null for what is absent. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/sync/wire/read.h"

namespace cv::sync {

struct QueueEntry {
  std::string stream;
  std::string title;
  std::string owner;
  std::optional<std::string> owner_handle;
  std::string project;
  std::string target;
  std::string head;
  std::string state;
  std::optional<std::string> candidate;
  std::optional<std::string> base;
  std::optional<std::string> after;
  std::optional<std::string> branch;
  std::uint64_t enqueued_ms = 0;
  std::optional<std::string> worker;
  friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};

struct QueueListing {
  std::vector<QueueEntry> entries;
  friend bool operator==(const QueueListing&, const QueueListing&) = default;
};

struct QueueLease {
  bool mine = false;
  std::optional<std::string> holder;
  std::uint64_t until_ms = 0;
  friend bool operator==(const QueueLease&, const QueueLease&) = default;
};

nlohmann::ordered_json to_json(const QueueEntry& entry);
nlohmann::ordered_json to_json(const QueueListing& listing);

bool read(Reader& r, QueueEntry& out);
bool read(Reader& r, QueueListing& out);
bool read(Reader& r, QueueLease& out);

}  // namespace cv::sync
