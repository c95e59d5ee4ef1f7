#include "cv/git/piped_runs.h"

#include "cv/git/batch_objects.h"
#include "cv/git/runner.h"

namespace cv::git {

GitResult<std::string> run_with_index_input(const Repo& repo, std::vector<std::string> args,
                                            const std::optional<std::filesystem::path>& index_file,
                                            std::string_view input) {
  Command cmd = command(repo.root, std::move(args));
  if (index_file) cmd.set_env("GIT_INDEX_FILE", index_file->string());
  return run_with_input(cmd, input);
}

namespace overlay {
GitResult<void> copy_objects(const Repo& destination, const Repo& source,
                             const std::vector<Oid>& ids) {
  if (ids.empty()) return cv::Ok{};
  std::string input;
  lines_input(ids, input);
  CV_TRY_ASSIGN(std::string pack, run_with_index_input(
                                      source, {"pack-objects", "--stdout", "-q"}, std::nullopt,
                                      input));
  CV_TRY(run_with_index_input(destination, {"unpack-objects", "-q"}, std::nullopt, pack));
  return cv::Ok{};
}
}  // namespace overlay

}  // namespace cv::git
