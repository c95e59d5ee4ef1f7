// Which team streams made given commits: the body of POST /v1/commit-streams
// (the commit keys: each commit's sha, then its identity key) and the reply,
// a JSON array of `CommitLink`. Plain values; any thread.
#pragma once

#include <string>
#include <vector>

#include "cv/sync/wire/read.h"

namespace cv::sync {

struct CommitLink {
  std::string key;
  std::string stream;
  std::string title;
  friend bool operator==(const CommitLink&, const CommitLink&) = default;
};

// {"keys": [...]}, indented by two spaces.
std::string commit_streams_body(const std::vector<std::string>& keys);

bool read(Reader& r, CommitLink& out);

}  // namespace cv::sync
