// Records of the object and blob operations of Repo (repo_ops_members.inc):
// the outcome of a capped blob read. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace cv::git {

struct BlobRead {
  struct Missing {};  // no blob with that id
  struct TooLarge {
    uint64_t size = 0;
  };
  struct Bytes {
    std::string bytes;
    uint64_t size = 0;
  };
  std::variant<Missing, TooLarge, Bytes> value;
};

}  // namespace cv::git
