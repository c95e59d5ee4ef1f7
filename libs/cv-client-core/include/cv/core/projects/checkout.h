// A stream's checkout: adopting an existing one, one still to be made that
// its agent clones, the places new checkouts go, and getting a followed
// stream's project onto this computer. Call with the engine lock held,
// except the two that take it themselves (use_checkout, fetch_stream).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cv/core/core_error.h"
#include "cv/core/engine.h"
#include "cv/core/projects/pending_checkout.h"
#include "cv/core/stream_summary.h"
#include "cv/platform/named_mutex.h"
#include "cv/platform/result.h"

namespace cv::core::checkout {

// Makes the checkout holding `folder` the stream's: registers its top,
// records repo, project and remote (the stream's remote stays when the
// folder has none), then takes its free working branch or marks the
// checkout as waiting for the stream's next branch. Answers the top folder
// and the stream's summary.
struct Adopted {
  std::string root;
  StreamSummary summary;
};
Result<Adopted, CoreError> adopt(Engine& engine, std::string_view stream, std::string_view folder,
                                 std::uint64_t now_ms);

// --- Checkouts still to be made ------------------------------------------

// A stream of a known project whose checkout is still to be made at `path`
// (missing or an empty folder); the plan waits under "checkout.pending:".
Result<StreamSummary, CoreError> start_in_checkout(Engine& engine, std::string_view project, std::string_view path,
                                                   std::string_view title, const std::optional<std::string>& branch,
                                                   std::uint64_t now_ms);

Result<std::optional<PendingCheckout>, CoreError> pending_checkout(Engine& engine, std::string_view stream);

// The folder holds ".git", opens as a repository and HEAD names a commit: a
// clone still copying objects, or a repository without commits, is not.
bool clone_ready(std::string_view folder);

// Takes up the stream's pending checkout once its folder is ready: adopts
// it and drops the record. Answers the checkout's top, or none while there
// is nothing to take up (no record: one meta read, no git).
Result<std::optional<std::string>, CoreError> claim_pending(Engine& engine, std::string_view stream,
                                                            std::uint64_t now_ms);

// --- Places of new checkouts ----------------------------------------------

inline constexpr std::string_view kProjectsDirKey = "checkout.projects_dir";

// The stored projects folder, else $HOME (or %USERPROFILE%) joined with
// "Corvane".
Result<std::filesystem::path, CoreError> projects_dir(Engine& engine);
// Stores the text, trimmed; nothing else is checked.
Result<void, CoreError> set_projects_dir(Engine& engine, std::string_view dir);

// The folder name a remote address gives: its last part after "/" or ":",
// trailing "/" and ".git" removed; none when nothing is left.
std::optional<std::string> repo_name(std::string_view remote);
// Taken: something that is not a folder, a folder that cannot be listed or
// one with an entry. Free: nothing there, or an empty folder.
bool folder_taken(const std::filesystem::path& path);
// parent/name, else parent/name-2, name-3, … : the first that is free.
std::filesystem::path unused_folder(const std::filesystem::path& parent, std::string_view name);

// The folder an agent works in for a stream without a checkout: "scratch"
// beside the engine's projects folder, or, without one, in a folder of this
// user's own inside the temporary folder (made 0700 when missing).
std::filesystem::path scratch_dir(const Engine& engine, std::string_view stream);

struct ProjectSource {
  std::string name;
  std::optional<std::string> remote;
  std::string suggested;
  std::string projects_dir;
  std::optional<std::string> branch;
  bool has_checkout = false;
};
Result<ProjectSource, CoreError> project_source(Engine& engine, std::string_view stream);

struct CheckoutPlace {
  std::string suggested;
  std::string projects_dir;
  std::optional<std::string> remote;
};
Result<CheckoutPlace, CoreError> checkout_place(Engine& engine, std::string_view project);

// --- A followed stream's project on this computer --------------------------

// The engine and the lock that guards it, for services that take the lock
// only around their store steps.
struct EngineAccess {
  Engine& engine;
  platform::NamedMutex& lock;
};

// Registers the checkout holding `folder` as a workspace of the stream's
// project (any project for a stream without one); the stream's log is not
// touched. Answers the checkout's top. Call with the lock held.
Result<std::string, CoreError> attach(Engine& engine, std::string_view stream, std::string_view folder);

// attach under the lock, then the stream's snapshots fetched without it.
Result<std::string, CoreError> use_checkout(EngineAccess access, std::string_view stream, std::string_view folder);

struct ProjectFetched {
  std::string root;
  std::optional<std::string> branch;  // set when the clone was switched to the stream's branch
};
using Progress = std::function<void(std::string_view line)>;

// Clones `url` into `dest` (missing or empty), attaches it to the stream,
// switches it to the stream's branch when asked and origin has it, then
// fetches the stream's snapshots. Each step and git's own progress lines
// go to `progress`. The lock is taken only to read the stream and attach.
Result<ProjectFetched, CoreError> fetch_stream(EngineAccess access, std::string_view stream, std::string_view url,
                                               std::string_view dest, bool submodules, bool checkout_branch,
                                               const Progress& progress);

}  // namespace cv::core::checkout
