// Landing a stream without the merge queue: the land plan (where from and
// to, what the branch has that the target lacks, the checkout's state, the
// submodule rows and every blocker), landing by the system itself (submodule
// targets first, then a leased push or a guarded ref update), rebasing onto
// the target with the submodules, and the landing skill's job. Each takes
// the engine lock only for its short engine reads and the watch passes; git
// and the network run without it. Worker threads only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/core_error.h"
#include "cv/core/landing/land_items.h"
#include "cv/core/review/check_job.h"
#include "cv/core/review/status.h"
#include "cv/git/repo.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::land {

struct LandCheckout {
  cv::git::Repo repo;
  std::string branch;
  std::string target;  // "main" or "origin/main", as recorded
};

struct LandPlan {
  bool ready = false;
  std::vector<std::string> blockers;
  std::string branch;
  std::string target;
  std::string remote;         // empty for a local target
  std::string target_branch;  // the branch on the remote; the whole target when local
  bool local = true;
  std::string head;
  std::uint32_t commits = 0;  // target..head
  std::uint32_t behind = 0;   // head..target
  bool on_branch = false;
  // What the checkout is on now: its branch, or its commit's short id when
  // detached; empty before it has a commit.
  std::string checkout_on;
  bool dirty = false;
  std::vector<submodules::LandItem> submodules;
  bool by_agent = false;
  std::optional<std::string> skill;
  std::optional<review::CheckView> landing;
  bool unreviewed = false;
  // Why this checkout cannot switch to the target to land by hand: another
  // worktree stands on it. None when it can.
  std::optional<std::string> target_held;
  // That worktree's folder: landing by hand makes the merge there.
  std::optional<std::string> held_in;
  // That worktree has uncommitted changes: landing by hand refuses there.
  bool held_dirty = false;
  // A local target held there: the files with uncommitted changes there
  // (or untracked ones) that moving its files forward would overwrite, so
  // the landing refuses. Empty when nothing is in the way.
  std::vector<std::string> held_in_way;
  // What the plan says of them, in the words of `held_in_way_text`; none
  // when nothing is in the way.
  std::optional<std::string> held_in_way_said;
  // Where the last rebase of this head onto the target as it is now stopped
  // on conflicts (and was taken back), from whichever page ran it. Empty
  // when none stands.
  std::vector<std::string> rebase_stopped;
  // What the remote said when it refused this checkout's last push of the
  // branch, while the remote does not have the head: landing pushes there
  // too. None when no refusal is known.
  std::optional<std::string> refused_push;
  // The sentence of this checkout's last landing of the head, which the
  // remote refused, while its target does not have the head. None when no
  // such refusal is kept.
  std::optional<std::string> land_refused;
  // What a landing in this checkout that an ended run cut short left: the
  // merge taken back (told until the next landing here), or the merge that
  // stays on the target, why, and what to do. None when there was none.
  std::optional<std::string> cut_short;
};

struct LandOutcome {
  std::string landed;
  std::string target;
  bool switched = false;
  // Asked to switch and still on the stream's branch: the sentence that says
  // so and why ("This checkout stays on feature: main is checked out in …").
  // Landed by hand: where the merge was made when elsewhere, and the commits
  // of the branch that came after the planned one and stay on it.
  std::optional<std::string> stays;
  // Switched to a target this checkout stood on before ("on main again"),
  // not one it takes for the first time, as a linked worktree does.
  bool again = false;
};

inline constexpr std::string_view kNoApprovals =
    "The policy asks for no approvals and names no landing skill, so nothing says it may land. Ask for a review, "
    "or give the policy a [land] section.";
inline constexpr std::string_view kUnseenCommits = "The branch has commits the review has not seen yet.";


// The stream's checkout, branch and target; refuses a stream this computer
// does not drive, and branch or target names git would read otherwise.
Result<LandCheckout, CoreError> stream_checkout(Engine& engine, agent::NamedMutex& lock, std::string_view stream);

// Takes off the worktrees that landings beside a checkout of `repo` left in
// runs of the program that ended midway, with the merge such a run made on
// the target where it did not reach the remote (the note the landing left
// says which); a worktree the user made stays. A landing such a run cut
// short in the checkout itself is taken back the same way, the checkout
// switched back, where it stands as that landing left it. Fetches the
// remote then.
void take_off_leftover_landings(const cv::git::Repo& repo);

// What a settling of a landing cut short in a checkout found: the stream it
// was landing, the annotation's target ("cut-short:<commit>") and the text.
struct CutShortTold {
  std::string stream, target, text;
};
// Puts what settlings since the last call found in each stream's timeline,
// once: an annotation the timeline shows. The streams written to.
std::vector<std::string> tell_cut_short(Engine& engine, agent::NamedMutex& lock);

// Writes the records of the remote's branches in the checkout at `folder`
// that a landing pushed but could not write then, another git's lock in the
// way, once that lock is gone; a record a fetch has moved since is left to
// it. Without such records it does nothing, not even open the checkout.
void write_landed_records(const std::string& folder);

// Takes back the note of a rebase of `stream` that stopped on conflicts
// once its branch or its target in `repo` moved on since; whether it did.
// The watch pass's, which reads the checkout's refs: the plan and the
// review status only read the note.
bool drop_moved_rebase(Engine& engine, agent::NamedMutex& lock, const cv::git::Repo& repo, std::string_view stream);

// Fetches the target's remote when the target is on one; writes nothing
// but a landing's leftover it takes off (above).
Result<LandPlan, CoreError> land_plan(Engine& engine, agent::NamedMutex& lock, std::string_view stream);

// Why a landing on a local target held in another worktree waits: the files
// there that moving it forward would overwrite. `refused`: the same said by
// the landing that met them.
std::string held_in_way_text(const LandPlan& plan, bool refused);

// The review's gates that do not pass, as the plan's blockers name them.
std::vector<std::string> open_gates(const review::ReviewStatus& st);

Result<LandOutcome, CoreError> land_stream(Engine& engine, agent::NamedMutex& lock, std::string_view stream,
                                           bool switch_after);

// Lands the stream the way a user does by hand, for a target on a remote
// when only a policy that names no way to land stands in the way: switches
// the checkout to the target branch, pulls it, merges the stream's branch
// into it and pushes it (leased on what the pull left). `progress` hears a
// line as each step begins. The first step that fails ends it with a
// sentence naming the step and where the checkout stands: a merge that
// conflicts and a refused push are taken back, and the checkout goes back to
// the branch it was on. Landed, the checkout stays on the target and a
// watch pass records it. The steps are the user's own git (hooks run):
// only the merge itself is pushed (the reviewed head as a fast-forward, or
// a commit on the old target and that head with the merge's tree), so a
// hook that changed it stops the landing before the push; the remote is
// asked again after the push, and a branch it put back has not landed; a
// hook that moved the target during the push is put right where only the
// branch moved, and told either way.
// Where another worktree stands on the target, the steps but the switch run
// there and this checkout is left alone; nothing runs unless that worktree
// is clean and in no merge or rebase of its own. Without `switch_after`
// (and no other worktree there) the steps run in a worktree made for them
// beside the checkout, which stays on its branch, uncommitted changes and all.
Result<LandOutcome, CoreError> land_by_hand(Engine& engine, agent::NamedMutex& lock, std::string_view stream,
                                            bool switch_after,
                                            const std::function<void(std::string_view)>& progress);

// The conflicting paths (the branch as it was), empty when it went through.
Result<std::vector<std::string>, CoreError> rebase_stream(Engine& engine, agent::NamedMutex& lock,
                                                         std::string_view stream);

// The landing skill's job with its note; the caller hands it to the agent.
Result<review::CheckJob, CoreError> start_landing(Engine& engine, agent::NamedMutex& lock, std::string_view stream);

// After the agent's landing turn: a fetch of the target's remote and a
// watch pass, so what landed is recorded.
Result<void, CoreError> refresh_after_landing(Engine& engine, agent::NamedMutex& lock, std::string_view stream);

// The landing job's note for `plan`; `branch_of` names the branch each
// submodule path's checkout is on (none: no branch).
std::string landing_note(const LandPlan& plan,
                         const std::vector<std::pair<std::string, std::optional<std::string>>>& branch_of);

}  // namespace cv::core::land
