/*
 * Writes diffs, steps, line origins and history pages as JSON, and reads history queries and file
 * writes back from it. The writers build on each other: a step holds a whole diff, which in turn
 * holds its files and submodules. The readers stop at the first error; a history query may leave
 * out every key, while a file write has required ones.
 */
#include "records/diffs.h"

#include "records/commits.h"
#include "records/write.h"

namespace cv::desktop {

// The line counts and the truncated flag are copied, not worked out from patch, so the code that
// fills a FileDiff must keep them in step with the text.
Json to_json(const core::diff::FileDiff& f) {
  Json j = Json::object();
  j["path"] = f.path;
  j["oldPath"] = or_null(f.old_path);
  j["op"] = f.op;
  j["source"] = or_null(f.source);
  j["binary"] = f.binary;
  j["patch"] = f.patch;
  j["additions"] = f.additions;
  j["deletions"] = f.deletions;
  j["truncated"] = f.truncated;
  j["patchLines"] = f.patch_lines;
  j["submodule"] = or_null(f.submodule);
  j["uncommitted"] = f.uncommitted;
  j["pointer"] = f.pointer;
  j["newBlob"] = or_null(f.new_blob);
  j["oldBlob"] = or_null(f.old_blob);
  return j;
}

Json to_json(const core::diff::SubmoduleDiff& s) {
  Json j = Json::object();
  j["path"] = s.path;
  j["branch"] = or_null(s.branch);
  j["from"] = or_null(s.from);
  j["to"] = or_null(s.to);
  j["commits"] = s.commits;
  j["unrecorded"] = s.unrecorded;
  j["uncommitted"] = s.uncommitted;
  j["note"] = or_null(s.note);
  return j;
}

Json to_json(const core::diff::Diff& d) {
  Json j = Json::object();
  j["from"] = d.from;
  j["to"] = d.to;
  // An empty list is written as an empty array, whereas a missing note becomes null; a consumer
  // can loop over files and submodules without a null check.
  j["files"] = list_of(d.files, [](const auto& f) { return to_json(f); });
  j["note"] = or_null(d.note);
  j["submodules"] = list_of(d.submodules, [](const auto& s) { return to_json(s); });
  return j;
}

// Flattens the step: its own fields land at the top level next to diff and fates, with no nested
// "step" object. Renaming a key here therefore risks a clash with those two.
Json to_json(const core::steps::StepView& v) {
  Json j = Json::object();
  j["key"] = v.step.key;
  j["kind"] = v.step.kind;
  j["turn"] = or_null(v.step.turn);
  j["event"] = or_null(v.step.event);
  j["atMs"] = v.step.at_ms;
  j["by"] = v.step.by;
  j["prompt"] = or_null(v.step.prompt);
  j["undone"] = v.step.undone;
  j["diff"] = to_json(v.diff);
  j["fates"] = list_of(v.fates, [](const core::steps::FileFate& f) {
    Json fate = Json::object();
    fate["path"] = f.path;
    fate["state"] = f.state;
    // Null when nothing later is recorded for this file.
    fate["later"] = or_null(f.later);
    return fate;
  });
  return j;
}

Json to_json(const core::why::LineOrigin& o) {
  Json j = Json::object();
  // The key stays with null when there is no commit, and the optional is dereferenced only after
  // the test.
  j["commit"] = o.commit ? to_json(*o.commit) : Json(nullptr);
  j["base"] = o.base;
  j["offline"] = o.offline;
  j["signedOut"] = o.signed_out;
  // All three parts come from one optional, so they appear together or asked is null as a whole.
  // Within it, answer can still be null on its own: a prompt without an answer gives {"stream":
  // ..., "prompt": ..., "answer": null}.
  if (o.asked) {
    j["asked"] = Json{{"stream", o.asked->stream}, {"prompt", o.asked->prompt}, {"answer", or_null(o.asked->answer)}};
  } else {
    j["asked"] = nullptr;
  }
  return j;
}

Json to_json(const core::history::HistoryPage& p) {
  Json j = Json::object();
  j["commits"] = list_of(p.commits, [](const auto& c) { return to_json(c); });
  // Null when the page carries no next value, which keeps that case apart from a next of 0.
  j["next"] = or_null(p.next);
  j["read"] = p.read;
  j["streams"] = list_of(p.streams, [](const core::history::HistoryStream& s) {
    Json h = Json::object();
    h["id"] = s.id;
    h["title"] = s.title;
    h["owner"] = or_null(s.owner);
    h["landed"] = s.landed;
    h["here"] = s.here;
    h["kind"] = s.kind;
    h["snippet"] = s.snippet;
    h["atMs"] = s.at_ms;
    return h;
  });
  j["offline"] = p.offline;
  j["signedOut"] = p.signed_out;
  return j;
}

Json to_json(const core::edit::NameUse& u) { return Json{{"path", u.path}, {"count", u.count}}; }

Result<core::history::HistoryQuery, std::string> ArgReader<core::history::HistoryQuery>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "HistoryQuery"));
  core::history::HistoryQuery q;
  // Reads one text key into a field of q and leaves the field untouched when the key has no value,
  // so the default set by HistoryQuery itself stands. The macro inside returns from the lambda
  // only, which is why each call below is wrapped in CV_TRY to pass the error on.
  auto text = [&](std::string_view key, std::string& into) -> Result<void, std::string> {
    CV_TRY_ASSIGN(auto s, f.get<std::string>(key));
    if (s) into = std::move(*s);
    return {};
  };
  CV_TRY(text("rev", q.rev));
  CV_TRY(text("text", q.text));
  CV_TRY(text("author", q.author));
  CV_TRY(text("path", q.path));
  CV_TRY(text("submodule", q.submodule));
  // before_ms and limit stay optional, so "not given" survives; only_streams and cursor fall back
  // to false and 0.
  CV_TRY_ASSIGN(q.before_ms, f.nullable<std::uint64_t>("beforeMs"));
  CV_TRY_ASSIGN(auto only, f.get<bool>("onlyStreams"));
  q.only_streams = only.value_or(false);
  CV_TRY_ASSIGN(auto cursor, f.get<std::uint64_t>("cursor"));
  q.cursor = cursor.value_or(0);
  CV_TRY_ASSIGN(q.limit, f.nullable<std::uint64_t>("limit"));
  return q;
}

Result<core::edit::FileWrite, std::string> ArgReader<core::edit::FileWrite>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "FileWrite"));
  core::edit::FileWrite w;
  CV_TRY_ASSIGN(auto path, f.get<std::string>("path"));
  CV_TRY_ASSIGN(auto version, f.get<std::string>("version"));
  CV_TRY_ASSIGN(auto text, f.get<std::string>("text"));
  CV_TRY_ASSIGN(auto remove, f.get<bool>("remove"));
  // text is required even when remove is true: {"path": "a", "version": "1", "remove": true} is
  // refused, and removing a file takes a text as well, which may be "". Only remove may be left
  // out, and then counts as false. The check must stay ahead of the dereferences below.
  CV_TRY(f.require({"path", "version", "text"}));
  w.path = std::move(*path);
  w.text = std::move(*text);
  w.version = std::move(*version);
  w.remove = remove.value_or(false);
  return w;
}

}  // namespace cv::desktop
