/*
 * Writes commit records and the git check as JSON objects, copying fields without changing them.
 * The larger records write their lists entry by entry and reuse the commit writer for the commits
 * inside them. An absent optional is written as null, so its key is still there.
 */
#include "records/commits.h"

#include "records/write.h"

namespace cv::desktop {

Json to_json(const core::identity::HistoryCommit& c) {
  Json j = Json::object();
  j["sha"] = c.sha;
  j["short"] = c.short_sha;
  j["subject"] = c.subject;
  j["author"] = c.author;
  j["timeMs"] = c.time_ms;
  j["committedMs"] = c.committed_ms;
  // Each linked stream is cut down to its id and title; a commit without streams gets an empty
  // list.
  j["streams"] = list_of(c.streams, [](const core::identity::StreamLink& s) {
    return Json{{"id", s.id}, {"title", s.title}};
  });
  return j;
}

Json to_json(const core::git::BranchCommits& b) {
  Json j = Json::object();
  j["target"] = or_null(b.target);
  // The lambda is needed because to_json is overloaded, and a bare overloaded name cannot be
  // deduced as a template argument.
  j["commits"] = list_of(b.commits, [](const auto& c) { return to_json(c); });
  j["onRemote"] = b.on_remote;
  return j;
}

Json to_json(const core::git::OtherBranch& o) {
  Json j = Json::object();
  j["branch"] = o.branch;
  j["commits"] = list_of(o.commits, [](const core::git::BranchCommit& c) {
    // conflicts sits beside the commit, not inside it, so the commit object keeps its usual shape;
    // mergeConflicts below belongs to the branch as a whole.
    Json e = Json::object();
    e["commit"] = to_json(c.commit);
    e["conflicts"] = c.conflicts;
    return e;
  });
  j["more"] = o.more;
  j["mergeConflicts"] = o.merge_conflicts;
  return j;
}

Json to_json(const core::git::CommitDetail& d) {
  Json j = Json::object();
  j["sha"] = d.sha;
  j["message"] = d.message;
  j["files"] = list_of(d.files, [](const core::git::CommitFile& f) {
    Json e = Json::object();
    e["path"] = f.path;
    e["op"] = f.op;
    e["additions"] = f.additions;
    e["deletions"] = f.deletions;
    return e;
  });
  j["pushed"] = d.pushed;
  return j;
}

// Does not check that version and problem exclude each other; whoever fills the record sees to
// that. With problem "missing" and no version, the result holds "version": null and "problem":
// "missing".
Json to_json(const GitCheck& c) {
  Json j = Json::object();
  j["version"] = or_null(c.version);
  j["problem"] = or_null(c.problem);
  j["detail"] = or_null(c.detail);
  j["needed"] = c.needed;
  return j;
}

}  // namespace cv::desktop
