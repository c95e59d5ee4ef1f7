// Fuzz target for the page's calls: the /ipc text frame reader and every
// command argument record, read from each key of the call's arguments. A
// frame is a call or refused, a call past the depth limit carries nothing
// but its id, no argument value nests past the limit, and every refusal is
// the "invalid args `key` for command `name`: ..." text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cv/platform/outside_json.h"
#include "frame/args.h"
#include "fuzz_checks.h"
#include "frame/ui_server.h"
#include "records/account.h"
#include "records/args.h"
#include "records/comments.h"
#include "records/diffs.h"
#include "records/git_page.h"

namespace {

using namespace cv::desktop;

template <class T>
void one(const Args& args, const std::string& key) {
  auto read = args.get<T>(key);
  if (!read && read.error().rfind("invalid args `" + key + "` for command `", 0) != 0) __builtin_trap();
  auto optional = args.get_optional<T>(key);
  if (!optional && optional.error().rfind("invalid args `", 0) != 0) __builtin_trap();
}

template <class... T>
void each(const Args& args, const std::string& key) {
  (one<T>(args, key), ...);
  (one<std::vector<T>>(args, key), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = read_ipc_call(text);
  if (!call) return 0;
  if (!call->id.is_number_integer()) __builtin_trap();
  if (call->too_deep) {
    if (!call->cmd.empty() || !call->args.empty()) __builtin_trap();
    return 0;
  }
  if (!call->args.is_object() || cv::fuzz::depth_of(call->args) > cv::platform::kMaxJsonDepth) __builtin_trap();
  const Args args(call->cmd, call->args);
  std::vector<std::string> keys = {"stream"};
  for (const auto& [key, value] : call->args.items()) keys.push_back(key);
  for (const auto& key : keys) {
    each<std::string, bool, std::uint64_t, std::int32_t, double, Json>(args, key);
    each<PageQuery, QuestionAnswer, AttachmentInput, cv::core::packs::PackOffer>(args, key);
    each<cv::core::account::TeamQuery, cv::model::CommentAnchor, cv::core::history::HistoryQuery>(args, key);
    each<cv::core::edit::FileWrite, cv::core::git::AmendPlan, cv::core::git::RepoPaths>(args, key);
    each<cv::core::git::GitChange, cv::core::git::GitUndo>(args, key);
  }
  return 0;
}
