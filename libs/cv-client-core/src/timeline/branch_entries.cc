/*
 * Turns the raw payload of one record into the timeline entry shown for it, one function per
 * record type. Each function passes its payload to decoded with a lambda that receives the record
 * as an rvalue and may take its strings. The lambda writes the sentence for the reader into text
 * first, puts secondary wording in detail, and, except for head moves, moves the full values into
 * data under fixed keys. That order matters: a field read after it was moved into data would be
 * left unspecified, so new wording belongs above the Fields chain.
 */
#include "cv/core/timeline/branch_entries.h"

#include <fmt/format.h>

#include "cv/core/timeline/entry_text.h"
#include "cv/model/records.h"
#include "cv/platform/json_null.h"
#include "decoded.h"

namespace cv::core::render {

namespace mk = model;
using nlohmann::json;
using platform::or_null;

namespace {

// Returns an owned string rather than a view, so callers can join it with + and keep it after the
// full id is moved away.
std::string short_of(std::string_view id) { return std::string(short_sha(id)); }

// What follows a target's first "/": origin/main is main.
std::string_view short_target(std::string_view target) {
  // Only the first slash counts, so origin/feature/x gives feature/x, and a target without a slash
  // comes back whole. The result points into the caller's string.
  auto slash = target.find('/');
  return slash == std::string_view::npos ? target : target.substr(slash + 1);
}

}  // namespace

std::optional<TimelineEntry> commit_observed(mk::ByteView payload) {
  return decoded<mk::CommitObserved>(payload, [](mk::CommitObserved&& c) {
    TimelineEntry e;
    e.text = "Committed " + short_of(c.sha) + " " + c.subject;
    if (c.submodule) *e.text += " in " + *c.submodule;
    e.detail = std::move(c.branch);
    e.data = Fields()
                 .add("sha", std::move(c.sha))
                 .add("subject", std::move(c.subject))
                 .add("relation", std::move(c.relation))
                 .add("submodule", std::move(c.submodule))
                 .done();
    // The key is written only when true, so a reader of data must take its absence as false. It
    // has to follow the assignment above, which creates the object it is added to.
    if (c.undone) (*e.data)["undone"] = true;
    return e;
  });
}

std::optional<TimelineEntry> rewrite(mk::ByteView payload) {
  return decoded<mk::Rewrite>(payload, [](mk::Rewrite&& r) {
    TimelineEntry e;
    // Built before the branches because each of them ends with it, and before new_ and subject are
    // moved into data.
    const std::string into = short_of(r.new_) + " " + r.subject;
    // The queue's landing and a commit found on the target are replays of
    // the stream's commits, as a rebase is: nothing was folded together.
    if (r.cause == "rebase" || r.cause == "queue" || r.cause == "found") {
      e.text = "Rebased into " + into;
    } else if (r.cause == "amend") {
      e.text = "Amended into " + into;
    } else {
      // Also the fallback for a cause not named above; the raw cause stays readable in data.
      e.text = fmt::format("Squashed {} into {}", counted(r.old.size(), "commit", "commits"), into);
    }
    std::vector<std::string> olds;
    olds.reserve(r.old.size());
    // Detail lists the shortened ids while data keeps the full ones, so this loop must run before
    // old is moved.
    for (const auto& o : r.old) olds.push_back(short_of(o));
    e.detail = join(olds, kListSeparator);
    e.data = Fields()
                 .add("old", std::move(r.old))
                 .add("new", std::move(r.new_))
                 .add("subject", std::move(r.subject))
                 .add("cause", std::move(r.cause))
                 .done();
    return e;
  });
}

std::optional<TimelineEntry> head_moved(mk::ByteView payload) {
  return decoded<mk::HeadMoved>(payload, [](mk::HeadMoved&& h) {
    TimelineEntry e;
    e.text = h.branch.value_or("detached HEAD") + " is at " + (h.to ? short_of(*h.to) : std::string());
    // With no commits, detail stays unset rather than becoming an empty string.
    if (!h.commits.empty()) e.detail = join(h.commits, kLineSeparator);
    return e;
  });
}

std::optional<TimelineEntry> branch_head(mk::ByteView payload) {
  return decoded<mk::BranchHead>(payload, [](mk::BranchHead&& b) {
    TimelineEntry e;
    e.text = b.branch + " is at " + short_of(b.head);
    e.detail = std::move(b.target);
    e.data = Fields()
                 .add("head", std::move(b.head))
                 .add("base", std::move(b.base))
                 .add("fingerprint", std::move(b.fingerprint))
                 .done();
    return e;
  });
}

std::optional<TimelineEntry> review(mk::ByteView payload) {
  return decoded<mk::Review>(payload, [](mk::Review&& r) {
    TimelineEntry e;
    if (r.verdict == "approve") {
      e.text = "Approved";
    } else if (r.verdict == "request_changes") {
      e.text = "Requested changes";
    } else {
      // Any verdict other than the two above reads as a withdrawal, so a new verdict needs its own
      // branch here.
      e.text = "Withdrew their review";
    }
    e.detail = std::move(r.note);
    e.data = Fields()
                 .add("verdict", std::move(r.verdict))
                 .add("head", std::move(r.head))
                 .add("fingerprint", std::move(r.fingerprint))
                 .done();
    return e;
  });
}

std::optional<TimelineEntry> gate_result(mk::ByteView payload) {
  return decoded<mk::GateResult>(payload, [](mk::GateResult&& g) {
    TimelineEntry e;
    // Waiting for the author takes the place of the verdict in the text only; data carries both
    // the verdict and the flag.
    e.text = "Check " + g.gate + ": " + (g.needs_author ? std::string("waits for its author") : g.verdict);
    e.detail = g.summary;
    e.data = Fields()
                 .add("check", std::move(g.gate))
                 .add("verdict", std::move(g.verdict))
                 .add("head", std::move(g.head))
                 .add("url", std::move(g.url))
                 .add("recheckMs", std::move(g.recheck_ms))
                 .add("needsAuthor", g.needs_author)
                 .done();
    e.turn = std::move(g.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> land_intent(mk::ByteView payload) {
  return decoded<mk::LandIntent>(payload, [](mk::LandIntent&& l) {
    TimelineEntry e;
    if (l.state == "on") {
      // The target is shown in full here: with queue set and origin/main, the text is "Joins the
      // queue for origin/main by itself once ready".
      e.text = (l.queue ? "Joins the queue for " : "Lands on ") + l.target + " by itself once ready";
    } else if (l.state == "landed") {
      e.text = "Landed on " + l.target + " by itself";
    } else if (l.state == "stuck") {
      e.text = "Landing waits";
    } else if (l.state == "resumed") {
      e.text = "Landing goes on";
    } else {
      // Every state not matched above ends up here, not just an explicit switching off.
      e.text = "No longer lands by itself";
    }
    e.data = Fields()
                 .add("state", std::move(l.state))
                 .add("target", std::move(l.target))
                 .add("queue", l.queue)
                 .add("sha", std::move(l.sha))
                 .add("switchAfter", l.switch_after)
                 .done();
    e.detail = std::move(l.reason);
    return e;
  });
}

std::optional<TimelineEntry> queue(mk::ByteView payload) {
  return decoded<mk::Queue>(payload, [](mk::Queue&& q) {
    TimelineEntry e;
    // Copied out of the view because q.target is moved into data below. The text says main for
    // origin/main, while data keeps the full target.
    const std::string target(short_target(q.target));
    if (q.action == "enqueued") {
      e.text = "Queued to land on " + target;
    } else if (q.action == "candidate") {
      e.text = "Candidate built for " + target;
    } else if (q.action == "green") {
      e.text = "The queue checks passed";
    } else if (q.action == "left") {
      e.text = "Left the queue";
    } else {
      // An action without wording of its own is shown as it was recorded. It is copied, since data
      // still needs it.
      e.text = q.action;
    }
    e.data = Fields()
                 .add("action", std::move(q.action))
                 .add("target", std::move(q.target))
                 .add("head", std::move(q.head))
                 .add("candidate", std::move(q.candidate))
                 .add("base", std::move(q.base))
                 .add("after", std::move(q.after))
                 .add("branch", std::move(q.branch))
                 .add("by", std::move(q.by))
                 .done();
    e.detail = std::move(q.reason);
    return e;
  });
}

std::optional<TimelineEntry> landed(mk::ByteView payload) {
  return decoded<mk::Landed>(payload, [](mk::Landed&& l) {
    TimelineEntry e;
    // Uses the whole target, prefix included, unlike the queue entries.
    e.text = "Landed on " + l.target;
    e.data = Fields().add("target", std::move(l.target)).add("sha", std::move(l.sha)).done();
    return e;
  });
}

}  // namespace cv::core::render
