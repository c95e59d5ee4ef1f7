// Records of the history edits of Repo (repo_ops_members.inc): the outcome
// of a drop, reword or fold, and the checked preconditions of an edit.
// Plain values; any thread.
#pragma once

#include <optional>

#include "cv/git/oid.h"

namespace cv::git {

struct HistoryEdit {
  Oid head;                        // the branch head after the edit
  Oid was;                         // the head before it, for an undo
  std::optional<Oid> replacement;  // the edited commit's new form; none for a drop
};

// The edited commit and the current HEAD, both resolved.
struct RewriteTarget {
  Oid target;
  Oid head;
};

}  // namespace cv::git
