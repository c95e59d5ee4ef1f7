// Blob texts of one "cat-file --batch" run, taken one at a time as git
// writes them: a reader works on the first text while git still unpacks
// the next ones, where tree::spawn_batch hands over the whole output at its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cv/git/batch_objects.h"
#include "cv/git/git_error.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "cv/platform/process.h"

namespace cv::git::tree {

class BlobStream {
 public:
  // Starts git for the ids whose sizes batch_check gave and that are at
  // most `limit` bytes, in the order given; the others have no text. No git
  // runs when none is left.
  static GitResult<BlobStream> start(const Repo& repo, const std::vector<Oid>& ids, const BlobSizes& sizes,
                                     uint64_t limit);
  // Starts git for every id, sizes unknown: an object that is no blob or is
  // over `limit` bytes is passed over as git writes it, never kept.
  static GitResult<BlobStream> start_unsized(const Repo& repo, const std::vector<Oid>& ids, uint64_t limit);
  // Starts git for texts asked later with ask(): one process serves list
  // after list, each answered in turn, until finish() or stop().
  static GitResult<BlobStream> open_session(const Repo& repo);
  // Whether git was asked for the text of `id`.
  static bool asked(const Oid& id, const BlobSizes& sizes, uint64_t limit);

  // On a session: asks for the texts of the ids that start() would ask
  // for; next() gives them in this order, and none once every text asked
  // so far has come.
  void ask(const std::vector<Oid>& ids, const BlobSizes& sizes, uint64_t limit);
  // On a session: asks for the texts of ids whose sizes are not known, as
  // start_unsized() would; one that is missing, no blob or over `limit`
  // bytes gives none, and the session keeps that limit for later lists.
  void ask_unsized(const std::vector<Oid>& ids, uint64_t limit);

  // The next text (lossy UTF-8) with its id, in the order asked; none after
  // the last. Output that is not what cat-file writes is an error.
  GitResult<std::optional<std::pair<Oid, std::string>>> next();
  // Every text next() would give, into `out` (a later one of an id in
  // place of an earlier); git is stopped on an error.
  GitResult<void> take_rest(BlobTexts& out);
  // On a session: no more lists, git ends once it has answered those asked
  // (finish() waits for that).
  void end_input();
  // Reads what is left and waits for git: a failed run is GitError Failed.
  GitResult<void> finish();
  // Ends git without reading the rest.
  void stop();

  BlobStream(BlobStream&&) noexcept = default;
  BlobStream& operator=(BlobStream&&) noexcept = default;
  ~BlobStream() = default;

 private:
  BlobStream() = default;
  // Moves git's input and outputs on until more output has come (or its
  // output has ended); false when a pipe fails.
  bool pump();
  // Drops the input git has taken in whole, before a session's next list.
  void drop_written();
  static GitResult<BlobStream> spawn(const Repo& repo, std::string input, bool session);
  // Drops what is left of a passed-over object; false when a pipe fails.
  bool drop_skipped();
  // The error of an output that ended early: git's failure when it failed.
  GitError ended_early();
  // Reads git's errors to their end and waits for it: a failed run is
  // GitError Failed.
  GitResult<void> reap();

  Command cmd_;
  cv::platform::Child child_;
  std::string input_;
  size_t written_ = 0;
  std::string out_;
  size_t at_ = 0;
  std::string err_;
  bool out_done_ = true;
  bool err_done_ = true;
  // Set by start_unsized: answers beyond it, and those for no blob, are passed over.
  std::optional<uint64_t> limit_;
  uint64_t skip_ = 0;
  // A session keeps git's input open between lists; `pending_` texts are
  // asked and not yet given.
  bool session_ = false;
  uint64_t pending_ = 0;
};

}  // namespace cv::git::tree
