/*
 * Reads a checkout's git status and turns it into the JSON record the pages show. The command
 * resolves the engine, asks the core service for the status, notes the digest that came with it,
 * then hands the value to the WorkspaceStatus writer. That writer calls the smaller writers for
 * files, branches, conflicts, stashes and a running operation, so the record nests the way the
 * overloads call each other. The writers look only at their argument and need no lock.
 */
#include "commands/status.h"

#include <string>

#include "commands/command_frame.h"
#include "records/write.h"

namespace cv::desktop {

namespace cs = core::git;

// The records inside the status, written only here.
static Json to_json(const git::CommitLine& c) { return Json{{"sha", c.sha}, {"subject", c.subject}}; }

static Json to_json(const git::BranchRef& b) {
  return Json{{"name", b.name}, {"current", b.current}, {"remote", b.remote}, {"upstream", or_null(b.upstream)}, {"heldBy", or_null(b.held_by)}, {"heldGone", b.held_gone}};
}

static Json to_json(const git::RemoteInfo& r) { return Json{{"name", r.name}, {"url", r.url}}; }

// The stash's sha goes out under the key id, unlike a commit record, which keeps the key sha.
static Json to_json(const git::StashEntry& s) {
  return Json{{"id", s.sha}, {"branch", or_null(s.branch)}, {"timeMs", s.time_ms}, {"message", s.message}};
}

static Json to_json(const git::ConflictFile& c) {
  return Json{{"path", c.path}, {"state", c.state}, {"conflicts", c.conflicts}, {"resolved", c.resolved}};
}

static Json to_json(const cs::OperationInfo& o) {
  // Spelled out by hand because optional_record is declared further down and cannot be called from
  // here. Both arms of the choice must be Json, hence the explicit Json(nullptr).
  Json commit = o.commit ? to_json(*o.commit) : Json(nullptr);
  return Json{{"kind", o.kind},
              {"branch", or_null(o.branch)},
              {"other", or_null(o.other)},
              {"commit", std::move(commit)},
              {"step", o.step},
              {"steps", o.steps},
              {"pending", list_of(o.pending, [](const auto& c) { return to_json(c); })},
              {"start", or_null(o.start)},
              {"nothingApplied", o.nothing_applied}};
}

// An absent value becomes null, a present one goes through its own writer. The writers must be
// declared above this template: the record types live in other namespaces, so lookup by argument
// at instantiation would not find one added below in cv::desktop.
template <class T>
static Json optional_record(const std::optional<T>& v) {
  return v ? to_json(*v) : Json(nullptr);
}

Json to_json(const cs::StatusItem& item) {
  return Json{{"relation", item.relation}, {"recorded", item.recorded}, {"checked", item.checked}};
}

// The two state characters are widened to one-character strings, so 'M' goes out as the text "M"
// and not as a character code. The counts additions, deletions and newFiles pass through or_null,
// so a count that is not known stays apart from a real 0.
Json to_json(const cs::FileEntry& f) {
  return Json{{"path", f.path},
              {"origPath", or_null(f.orig_path)},
              {"staged", std::string(1, f.staged)},
              {"unstaged", std::string(1, f.unstaged)},
              {"submodule", or_null(f.submodule)},
              {"children", list_of(f.children, [](const auto& c) { return to_json(c); })},
              {"branch", or_null(f.branch)},
              {"sync", optional_record(f.sync)},
              {"untracking", f.untracking},
              {"additions", or_null(f.additions)},
              {"deletions", or_null(f.deletions)},
              {"binary", f.binary},
              {"newFiles", or_null(f.new_files)},
              {"ownRepository", f.own_repository},
              {"ownRepositoryNoCommit", f.own_repository_no_commit}};
}

Json to_json(const cs::WorkspaceStatus& s) {
  // The kind is sent twice: bare under operation, and inside the full record under operationInfo.
  // Both come from operation_info, so they are either both null or both set.
  Json operation = s.operation_info ? Json(s.operation_info->kind) : Json(nullptr);
  // ahead, behind and their target and pull counterparts are plain values, present even when the
  // branch they relate to is null. bisectMarks is likewise an object in every answer, while
  // bisectCommit may be null.
  return Json{{"workspace", s.workspace},
              {"branch", or_null(s.branch)},
              {"head", or_null(s.head)},
              {"upstream", or_null(s.upstream)},
              {"ahead", s.ahead},
              {"behind", s.behind},
              {"files", list_of(s.files, [](const auto& f) { return to_json(f); })},
              {"branches", list_of(s.branches, [](const auto& b) { return to_json(b); })},
              {"remote", optional_record(s.remote)},
              {"fetchedMs", or_null(s.fetched_ms)},
              {"target", or_null(s.target)},
              {"targetAhead", s.target_ahead},
              {"targetBehind", s.target_behind},
              {"operation", std::move(operation)},
              {"operationInfo", optional_record(s.operation_info)},
              {"conflicts", list_of(s.conflicts, [](const auto& c) { return to_json(c); })},
              {"stashes", list_of(s.stashes, [](const auto& st) { return to_json(st); })},
              {"rewrittenHere", s.rewritten_here},
              {"pullsFrom", or_null(s.pulls_from)},
              {"pullBehind", s.pull_behind},
              {"bisecting", s.bisecting},
              {"bisectTesting", s.bisect_testing},
              {"bisectNoCheckout", s.bisect_no_checkout},
              {"bisectFound", or_null(s.bisect_found)},
              {"bisectMarks", Json{{"bad", s.bisect_marks.bad},
                                    {"good", s.bisect_marks.good},
                                    {"badTerm", s.bisect_marks.bad_term},
                                    {"goodTerm", s.bisect_marks.good_term}}},
              {"bisectCommit", optional_record(s.bisect_commit)}};
}

void register_status_commands(Dispatcher& d) {
  // The service takes the engine lock only to read what the streams made;
  // git runs without it, on the blocking pool. What it found is noted for
  // the watch thread, which tells the pages when the checkout is no longer so.
  d.add_blocking("workspace_status", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string workspace, args.get<std::string>("workspace"));
    // The engine and its lock go in separately, so the service can pick the moments it locks.
    // Wrapping the call in hold->locked() would keep other commands waiting through the git runs.
    auto status = cs::workspace_status(*hold->engine, *hold->lock, workspace);
    if (!status) return err(status.error().message());
    // The note is filed under the workspace the service returned, not under the argument text. A
    // status without a digest leaves no note.
    if (!status->digest.empty()) hold->reads->note(status->workspace, status->digest);
    return to_json(*status);
  });
}

}  // namespace cv::desktop
