// The words of tool calls, permissions and file edits; of commits, reviews,
// checks, the queue and landing; and of stream facts, chat, requests,
// questions, detours and annotations: payload records to entry fields, each
// kind a table of its edge cases.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cv/core/timeline/render.h"
#include "cv/model/cbor.h"
#include "cv/model/records.h"

namespace cv::core::render {
namespace {

namespace mk = model;
using K = mk::KnownKind;
using nlohmann::json;

// Encodes the record and renders it in one step. A failed render is recorded as a test failure and
// an empty entry is returned, so callers can read fields without checking first. ASSERT_TRUE can't
// be used here, because it returns without a value and this function must return one.
template <class R>
TimelineEntry entry(K kind, const R& record) {
  auto e = render_event(mk::Kind(kind), mk::event::encode_payload(record));
  EXPECT_TRUE(e.has_value());
  return e.value_or(TimelineEntry{});
}

// A CBOR map of text fields: queue and landed events come from the team's
// queue, and this program never seals one.
mk::Bytes text_map(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  // The writer fills this buffer in place, so it has to be declared first and outlive the writer.
  mk::Bytes out;
  mk::cbor::Writer w(out);
  // The map header states the number of pairs up front, so the loop must write exactly that many
  // keys and values, each key right before its value.
  w.map(fields.size());
  for (auto [k, v] : fields) {
    w.text(k);
    w.text(v);
  }
  return out;
}

// Missing data becomes a null value instead of a crash. The result is a temporary that isn't
// const, so indexing it with an absent key yields null as well: a comparison of one key with
// nullptr holds for a null key and for an absent one. Where the difference matters, compare the
// whole object or use contains.
json data_of(const TimelineEntry& e) { return e.data.value_or(json()); }

TEST(ToolEntries, InputsParseAsOneDocumentOrStayText) {
  struct Case {
    std::optional<std::string> input;
    json want;
  };
  // Input becomes structured only if the whole text is one JSON document. Spaces around it are
  // fine, so " 42 " is the number 42, but "{} more" has text after the document and stays a string
  // in full. No input gives null.
  const Case cases[] = {
      {R"({"path":"a.rs"})", json{{"path", "a.rs"}}},
      {" 42 ", 42},
      {"list the files", "list the files"},
      {"{} more", "{} more"},
      {std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    mk::ToolCall call{"t1", "c1", "Read", std::string("read"), c.input, std::nullopt, std::nullopt, std::nullopt};
    TimelineEntry e = entry(K::ToolCall, call);
    EXPECT_EQ(data_of(e)["input"], c.want) << c.input.value_or("(none)");
    EXPECT_EQ(e.text, "Read");
    EXPECT_EQ(e.detail, "read");
    EXPECT_EQ(e.turn, "t1");
  }
  // Comparing the whole object shows that the keys without a value are present as null rather than
  // left out.
  mk::ToolCall bare{"t1", "c1", "Run", std::nullopt, std::nullopt, std::nullopt, std::string("p0"), std::nullopt};
  EXPECT_EQ(data_of(entry(K::ToolCall, bare)),
            (json{{"callId", "c1"}, {"title", "Run"}, {"kind", nullptr}, {"input", nullptr}, {"toolName", nullptr},
                  {"parentCall", "p0"}, {"plan", nullptr}}));
}

TEST(ToolEntries, ResultsCarryStatusOutputAndDiffs) {
  // Starts with the required texts only, then the same record gains output and diffs below, so
  // both ends are covered.
  mk::ToolResult r;
  r.turn_id = "t1";
  r.call_id = "c1";
  r.status = "completed";
  TimelineEntry plain = entry(K::ToolResult, r);
  EXPECT_EQ(plain.text, "completed");
  // Without output there is no detail, while the diffs are still an array, only empty.
  EXPECT_FALSE(plain.detail);
  EXPECT_EQ(data_of(plain)["output"], nullptr);
  EXPECT_EQ(data_of(plain)["diffs"], json::array());
  // Pins the number of keys, so adding or dropping one in the data has to be matched here.
  EXPECT_EQ(data_of(plain).size(), 10u);

  r.output = "done";
  r.truncated = true;
  // The first diff has no old text, which must come out as null and not as an empty string; the
  // second has both sides.
  r.diffs = {{"new.rs", std::nullopt, "fn main() {}"}, {"old.rs", std::string("a"), "b"}};
  TimelineEntry full = entry(K::ToolResult, r);
  EXPECT_EQ(full.detail, "done");
  EXPECT_EQ(data_of(full)["truncated"], true);
  EXPECT_EQ(data_of(full)["diffs"], (json{{{"path", "new.rs"}, {"oldText", nullptr}, {"newText", "fn main() {}"}},
                                          {{"path", "old.rs"}, {"oldText", "a"}, {"newText", "b"}}}));
}

TEST(ToolEntries, PermissionsFileChangesAndHumanEdits) {
  // No decision is set, and that is what reads as "cancelled", in the detail and in the data
  // alike.
  mk::Permission asked{"t1", "c1", "Write a.rs", std::nullopt, "ann", std::nullopt};
  TimelineEntry cancelled = entry(K::Permission, asked);
  EXPECT_EQ(cancelled.text, "Write a.rs");
  EXPECT_EQ(cancelled.detail, "cancelled by ann");
  EXPECT_EQ(data_of(cancelled),
            (json{{"callId", "c1"}, {"decision", "cancelled"}, {"by", "ann"}, {"choice", nullptr}}));
  // The answer is told by the option's name, as the user saw it; its kind
  // stays in the data.
  asked.decision = "reject_once";
  asked.choice = "Reject";
  TimelineEntry refused = entry(K::Permission, asked);
  EXPECT_EQ(refused.detail, "Reject by ann");
  EXPECT_EQ(data_of(refused)["decision"], "reject_once");
  // An empty option name counts as none, so the detail falls back to the decision itself.
  asked.choice = "";
  EXPECT_EQ(entry(K::Permission, asked).detail, "reject_once by ann");

  // A change with an old path shows both paths after its status, old one first. Without an old
  // path, as in the next record, only the status and path remain.
  mk::FileChange moved{std::nullopt, "b", std::string("a"), "x", std::nullopt, std::nullopt, "human"};
  TimelineEntry change = entry(K::FileChange, moved);
  EXPECT_EQ(change.text, "x a \u2192 b");
  EXPECT_EQ(change.detail, "human");
  EXPECT_FALSE(change.turn);
  mk::FileChange added{std::string("t2"), "src/lib.rs", std::nullopt, "A", std::nullopt, std::nullopt, "agent"};
  EXPECT_EQ(entry(K::FileChange, added).text, "A src/lib.rs");
  EXPECT_EQ(entry(K::FileChange, added).turn, "t2");

  // The detail is the second of the two ids; the file list doesn't appear in it.
  TimelineEntry edit = entry(K::HumanEdit, mk::HumanEdit{"s1", "s2", {"a.rs"}});
  EXPECT_EQ(edit.text, "Edited outside the agent");
  EXPECT_EQ(edit.detail, "s2");
}

TEST(BranchEntries, CommitsRewritesAndHeads) {
  // Hashes are cut to ten characters in the text. The submodule adds "in vendor/lib" at the end,
  // and the detail stays empty because no branch is set.
  mk::CommitObserved c{"0123456789abcdef", "Fix", std::nullopt, "created", std::string("vendor/lib"), std::nullopt};
  EXPECT_EQ(entry(K::CommitObserved, c).text, "Committed 0123456789 Fix in vendor/lib");
  EXPECT_FALSE(entry(K::CommitObserved, c).detail);
  // The same commit now has a branch and no submodule: the suffix goes from the text and the
  // branch becomes the detail.
  c.submodule.reset();
  c.branch = "topic";
  EXPECT_EQ(entry(K::CommitObserved, c).text, "Committed 0123456789 Fix");
  EXPECT_EQ(entry(K::CommitObserved, c).detail, "topic");
  EXPECT_EQ(data_of(entry(K::CommitObserved, c))["submodule"], nullptr);
  // The page tells an undone commit by its mark, sent only when set.
  EXPECT_FALSE(data_of(entry(K::CommitObserved, c)).contains("undone"));
  c.relation = "dropped";
  c.undone = true;
  EXPECT_EQ(data_of(entry(K::CommitObserved, c))["undone"], true);

  struct Case {
    std::string cause;
    std::vector<std::string> old;
    std::string text, detail;
  };
  // Only a squash counts its commits, with the singular for one. Rebase, queue and found share the
  // same words. Each old hash in the detail is cut to ten characters, and one that is shorter,
  // like "cccc", is kept whole.
  const Case rewrites[] = {
      {"squash", {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccc"}, "Squashed 3 commits into 0123456789 S",
       "aaaaaaaaaa, bbbbbbbbbb, cccc"},
      {"squash", {"aaaaaaaaaaaa"}, "Squashed 1 commit into 0123456789 S", "aaaaaaaaaa"},
      {"rebase", {"aaaaaaaaaaaa"}, "Rebased into 0123456789 S", "aaaaaaaaaa"},
      {"queue", {"aaaaaaaaaaaa", "bbbbbbbbbbbb"}, "Rebased into 0123456789 S", "aaaaaaaaaa, bbbbbbbbbb"},
      {"found", {"aaaaaaaaaaaa"}, "Rebased into 0123456789 S", "aaaaaaaaaa"},
      {"amend", {}, "Amended into 0123456789 S", ""},
  };
  for (const auto& r : rewrites) {
    TimelineEntry e = entry(K::Rewrite, mk::Rewrite{r.old, "0123456789abcdef", "S", r.cause, std::nullopt});
    EXPECT_EQ(e.text, r.text);
    // The amend row needs an empty string here: an optional without a value is not equal to "".
    EXPECT_EQ(e.detail, r.detail);  // present, empty for no old commits
  }

  // With neither branch nor hash the sentence still forms, and ends in a space where the hash
  // would stand.
  EXPECT_EQ(entry(K::HeadMoved, mk::HeadMoved{}).text, "detached HEAD is at ");
  EXPECT_FALSE(entry(K::HeadMoved, mk::HeadMoved{}).detail);
  // A hash and a branch give the full sentence, and the listed commits become the detail, one per
  // line.
  mk::HeadMoved moved{std::nullopt, std::string("0123456789abcdef"), std::string("main"), {"a1 one", "b2 two"}};
  EXPECT_EQ(entry(K::HeadMoved, moved).text, "main is at 0123456789");
  EXPECT_EQ(entry(K::HeadMoved, moved).detail, "a1 one\nb2 two");

  mk::BranchHead head;
  head.branch = "topic";
  head.target = "origin/main";
  head.head = "0123456789abcdef";
  EXPECT_EQ(entry(K::BranchHead, head).text, "topic is at 0123456789");
  EXPECT_EQ(entry(K::BranchHead, head).detail, "origin/main");
}

TEST(BranchEntries, ReviewsChecksQueueAndLanding) {
  // Verdicts are matched by the exact word: "approve" is an approval, while "approved" reads as a
  // withdrawal. The first element spells out std::pair so that the list's type can be deduced from
  // it.
  for (auto [verdict, text] : {std::pair{"approve", "Approved"}, {"request_changes", "Requested changes"},
                               {"approved", "Withdrew their review"}}) {
    EXPECT_EQ(entry(K::Review, mk::Review{"r", verdict, "f", "h", std::nullopt}).text, text);
  }

  // The last field marks a check that needs its author. It takes the place of the status in the
  // text, so "fail" doesn't show until the flag is cleared below.
  mk::GateResult g{"tests", "h", "fail", "2 failed", std::nullopt, std::nullopt, std::nullopt, true};
  TimelineEntry waits = entry(K::GateResult, g);
  EXPECT_EQ(waits.text, "Check tests: waits for its author");
  EXPECT_EQ(waits.detail, "2 failed");
  EXPECT_EQ(data_of(waits)["recheckMs"], nullptr);
  g.needs_author = false;
  g.recheck_ms = 5000;
  g.turn_id = "t9";
  EXPECT_EQ(entry(K::GateResult, g).text, "Check tests: fail");
  EXPECT_EQ(data_of(entry(K::GateResult, g))["recheckMs"], 5000);
  EXPECT_EQ(entry(K::GateResult, g).turn, "t9");
  // A check with this name gets the same wording as the others, with and without the author flag.
  g.gate = "landing";
  EXPECT_EQ(entry(K::GateResult, g).text, "Check landing: fail");
  g.needs_author = true;
  EXPECT_EQ(entry(K::GateResult, g).text, "Check landing: waits for its author");

  struct Intent {
    std::string state;
    bool queue;
    std::string text;
  };
  // The queue flag is tried both ways for "on", where it changes the words from landing to joining
  // the queue. The remaining states are given without it, and only "on" and "landed" name the
  // target.
  const Intent intents[] = {{"on", true, "Joins the queue for main by itself once ready"},
                            {"on", false, "Lands on main by itself once ready"},
                            {"landed", false, "Landed on main by itself"},
                            {"stuck", false, "Landing waits"},
                            {"resumed", false, "Landing goes on"},
                            {"later", false, "No longer lands by itself"}};
  for (const auto& i : intents) {
    EXPECT_EQ(entry(K::LandIntent, mk::LandIntent{i.state, "main", i.queue, false, std::nullopt, std::nullopt}).text,
              i.text);
  }

  struct QueueCase {
    std::string action, target, text;
  };
  // The text drops the target's first path segment if it has one: "origin/main" becomes "main",
  // "refs/heads/main" becomes "heads/main", and "main" is unchanged. An action without words of
  // its own, like "paused", is shown as it is.
  const QueueCase queue[] = {{"enqueued", "main", "Queued to land on main"},
                             {"enqueued", "refs/heads/main", "Queued to land on heads/main"},
                             {"candidate", "origin/main", "Candidate built for main"},
                             {"green", "origin/main", "The queue checks passed"},
                             {"left", "origin/main", "Left the queue"},
                             {"paused", "origin/main", "paused"}};
  for (const auto& q : queue) {
    auto e = render_event(mk::Kind(K::Queue), text_map({{"action", q.action}, {"target", q.target}, {"head", "h"}}));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, q.text);
    // Only the text is shortened; the data keeps the target in full.
    EXPECT_EQ(data_of(*e)["target"], q.target);
    EXPECT_EQ(data_of(*e)["candidate"], nullptr);
  }

  auto landed = render_event(mk::Kind(K::Landed), text_map({{"target", "origin/main"}, {"sha", "abc"}}));
  ASSERT_TRUE(landed);
  // Unlike the queue's texts, this one keeps the remote's name in front of the branch.
  EXPECT_EQ(landed->text, "Landed on origin/main");
  EXPECT_EQ(data_of(*landed), (json{{"target", "origin/main"}, {"sha", "abc"}}));
}

TEST(StreamEntries, FactsChatRequestsAndDetours) {
  mk::StreamMeta meta;
  meta.title = "Fix the parser";
  EXPECT_EQ(entry(K::StreamMeta, meta).text, "Fix the parser");
  EXPECT_EQ(entry(K::Chat, mk::Chat{"hello there", std::nullopt}).text, "hello there");

  // The request's own text is the entry's text and its intent the detail. The intent is repeated
  // in the data, next to the op, which appears nowhere else.
  TimelineEntry request = entry(K::AgentRequest, mk::AgentRequest{"rq1", "ask", "feedback", "why?", std::nullopt});
  EXPECT_EQ(request.text, "why?");
  EXPECT_EQ(request.detail, "feedback");
  EXPECT_EQ(data_of(request), (json{{"requestId", "rq1"}, {"op", "ask"}, {"intent", "feedback"}}));

  TimelineEntry note = entry(K::Annotation, mk::Annotation{"src/a.rs", "explains", std::nullopt});
  EXPECT_EQ(note.detail, "src/a.rs");
  EXPECT_EQ(data_of(note)["model"], nullptr);
  TimelineEntry origin = entry(K::StreamOrigin, mk::StreamOrigin{"s0", "Old work", "so far", std::string("m")});
  EXPECT_EQ(origin.text, "Old work");
  EXPECT_EQ(origin.detail, "so far");
  EXPECT_EQ(data_of(origin), (json{{"fromStream", "s0"}, {"model", "m"}}));

  struct Case {
    std::string op;
    std::vector<std::string> turns;
    std::string text;
  };
  // One turn reads "a turn"; every other count here, zero included, is a number with the plural.
  // Unfolding names no count.
  const Case detours[] = {{"fold", {"t1"}, "Folded a turn as a detour"},
                          {"fold", {"t1", "t2"}, "Folded 2 turns as a detour"},
                          {"fold", {}, "Folded 0 turns as a detour"},
                          {"unfold", {"t1"}, "Unfolded a detour"}};
  for (const auto& d : detours) {
    TimelineEntry e = entry(K::Detour, mk::Detour{"d1", d.op, d.turns, "lesson", "ann"});
    EXPECT_EQ(e.text, d.text);
    EXPECT_EQ(e.detail, "lesson");
    // The parentheses convert the vector to an array; with braces it could end up nested inside
    // another array.
    EXPECT_EQ(data_of(e)["turns"], json(d.turns));
  }
  // With an empty name the fixed words remain, up to and including the space after the colon.
  EXPECT_EQ(entry(K::Redact, mk::Redact{"h", "", std::nullopt, std::nullopt, std::nullopt}).text,
            "Withheld from the team: ");
}

TEST(StreamEntries, QuestionsListQuestionsOrAnswersByOp) {
  mk::AgentQuestion q;
  q.op = "posted";
  q.turn_id = "t1";
  q.questions = {{"q1", "Which file?", {"a", "b"}, std::nullopt}, {"q2", "Why?", {}, std::string("ctx")}};
  // An answer is already there while the op is still "posted", which shows that the op alone
  // decides which list becomes the text.
  q.answers = {{"q1", "Which file?", "a"}};
  TimelineEntry posted = entry(K::AgentQuestion, q);
  EXPECT_EQ(posted.text, "Which file?\nWhy?");
  EXPECT_EQ(posted.turn, "t1");
  EXPECT_EQ(data_of(posted)["questions"][0], (json{{"id", "q1"}, {"text", "Which file?"}, {"choices", {"a", "b"}},
                                                  {"context", nullptr}}));
  q.op = "answered";
  // With the second answer added, the text has one line per answer, the question followed by its
  // reply.
  q.answers.push_back({"q2", "Why?", "because"});
  EXPECT_EQ(entry(K::AgentQuestion, q).text, "Which file?: a\nWhy?: because");
  // Answered with no answers gives a text that is present but empty, not a fallback to the
  // questions, and an empty array in the data.
  q.answers.clear();
  TimelineEntry none = entry(K::AgentQuestion, q);
  EXPECT_EQ(none.text, "");
  EXPECT_EQ(data_of(none)["answers"], json::array());
}

}  // namespace
}  // namespace cv::core::render
