// What a stream's checkout holds, as the user's leave for a check's own
// command covers it: the tree of the commit it is on, every file of its
// folder that differs from that tree (changed, untracked or ignored; the
// files are compared by their bytes, never by what the checkout's index
// says of them), and the repository's git settings and hooks, each by a
// digest of what it holds. No rule that follows the names a command
// mentions sees every file it runs (a script it sources, a Makefile, a
// `cd` first), so the leave covers all of them. Blocks on git and on
// reading the files; takes no lock, any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/git/git_error.h"

namespace cv::core::checks {

struct CheckoutContent {
  std::string head;  // the commit the checkout is on; empty before the first
  std::string tree;  // its tree
  // Paths that differ from the tree, "/"-separated from the top folder (a
  // folder taken whole, an ignored one or a submodule, ends with "/"), and
  // what each holds now ("gone" for a deleted file); and under ".git/" the
  // repository's settings, attributes and hooks, the files its settings
  // include and a hooks folder they name instead (a label under ".git/"
  // names the place of one outside it), which git run by the command (or by
  // us, to compare the files) follows.
  std::map<std::string, std::string> files;
  friend bool operator==(const CheckoutContent&, const CheckoutContent&) = default;
};

// The content of the checkout at `folder`; an empty folder name gives the
// empty content (a stream without a checkout).
cv::git::GitResult<CheckoutContent> checkout_content(const std::string& folder);

// Whether a path of the content is one of the repository's own files.
bool git_file(const std::string& path);

// The paths that hold something else in `now` than in `before`, sorted: the
// files of the two commits that differ, and the files outside them that
// differ. A commit that is gone from the repository names no files of it.
std::vector<std::string> changed_paths(const std::string& folder, const CheckoutContent& before,
                                       const CheckoutContent& now);

// The digest of the whole content: what a leave is kept under.
std::string content_digest(const CheckoutContent& content);

nlohmann::json to_json(const CheckoutContent& content);
// None for a text that is not such a record.
std::optional<CheckoutContent> content_from_json(const nlohmann::json& j);

}  // namespace cv::core::checks
