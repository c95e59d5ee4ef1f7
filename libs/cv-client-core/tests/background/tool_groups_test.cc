// Tool-call groups over real sealed events of one stream: which runs of tool
// activity belong together and the line each finished call gets.
#include "cv/core/background/tool_groups.h"

#include <gtest/gtest.h>

#include "../../../cv-store-sqlite/tests/store_fixture.h"
#include "cv/model/agent_records.h"
#include "cv/model/commit_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/tool_records.h"

namespace cv::core::annotate {
namespace {

namespace mk = model;
using mk::KnownKind;
using store::testing::Sealer;

// A stream written event by event; each builder gives the event's label.
struct Turn {
  // All builders write through this one sealer, so the order of calls in a test is the order of
  // events in the log that groups_of_turn reads.
  Sealer s{store::testing::stream_id(1), mk::DeviceId::from_bytes(mk::Uuid{2})};

  // A parent nests the call under another call's id, and a plan with more than blanks in it makes
  // it a planning call.
  std::string call(std::string id, std::optional<std::string> parent = std::nullopt,
                   std::optional<std::string> plan = std::nullopt, std::string turn = "t1") {
    mk::ToolCall c{std::move(turn), std::move(id), "Read", "read", std::nullopt, std::nullopt, std::move(parent),
                   std::move(plan)};
    return label(s.next(KnownKind::ToolCall, mk::event::encode_payload(c)));
  }
  // Passing nullopt for kind, title or input leaves that field out of the record, which is how a
  // test reaches the fallbacks of the finished line.
  std::string result(std::string id, std::string output = "ok", std::optional<std::string> kind = "read",
                     std::optional<std::string> title = "Read a.rs", std::optional<std::string> input = "{}") {
    mk::ToolResult r;
    r.turn_id = "t1";
    r.call_id = std::move(id);
    r.status = "completed";
    r.output = std::move(output);
    r.tool_kind = std::move(kind);
    r.title = std::move(title);
    r.input = std::move(input);
    return label(s.next(KnownKind::ToolResult, mk::event::encode_payload(r)));
  }
  void permission(std::string id) {
    s.next(KnownKind::Permission, mk::event::encode_payload(mk::Permission{"t1", std::move(id), "Allow?", "allow", "me"}));
  }
  void message() { s.next(KnownKind::AgentMessage, mk::event::encode_payload(mk::AgentMessage{"t1", 0, "thinking"})); }
  void prompt(bool nudged) {
    mk::Prompt p;
    p.turn_id = "t1";
    p.text = "go on";
    p.nudged = nudged;
    s.next(KnownKind::Prompt, mk::event::encode_payload(p));
  }
  // Without a turn id this is a change made outside a turn, which ends a run of tool activity
  // where a change of the turn does not.
  void change(std::optional<std::string> turn) {
    mk::FileChange f{std::move(turn), "a.rs", std::nullopt, "M", std::nullopt, std::nullopt, "agent"};
    s.next(KnownKind::FileChange, mk::event::encode_payload(f));
  }
  // Built in the same form as a group's label, so the string a builder returns can be compared
  // with it directly.
  static std::string label(const std::pair<mk::Event, mk::Bytes>& sealed) { return "@" + sealed.first.id().to_hex(); }

  // Each group as its calls joined by ",".
  std::vector<std::string> shape() const {
    std::vector<std::string> out;
    // Calls written under another turn id would not show up here.
    for (const auto& g : groups_of_turn(s.log, "t1")) {
      std::string calls;
      for (const auto& c : g.calls) calls += (calls.empty() ? "" : ",") + c;
      out.push_back(calls);
    }
    return out;
  }
};

using Shape = std::vector<std::string>;

TEST(ToolGroups, ACallWithItsPermissionAndResultIsOneGroupUnderTheCallsLabel) {
  Turn t;
  const std::string opened = t.call("c1");
  t.permission("c1");
  t.result("c1", "done\nfine");
  auto groups = groups_of_turn(t.s.log, "t1");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].label, opened);
  EXPECT_EQ(groups[0].turn_id, "t1");
  EXPECT_EQ(groups[0].calls, std::vector<std::string>{"c1"});
  // The title is the result's "Read a.rs", not the "Read" that the call was opened with, and the
  // line break in the output has become a space.
  EXPECT_EQ(group_text(groups[0]), "Tool calls:\n- read Read a.rs | input: {} | completed: done fine");
  EXPECT_TRUE(groups_of_turn(t.s.log, "t2").empty());
}

TEST(ToolGroups, WhatEndsARunOfToolActivity) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each works on the
    // Turn it is handed.
    void (*between)(Turn&);
    Shape want;
  };
  // One entry "c1,c2" means the event between the calls left the run open, two entries mean it
  // ended it. Unreadable payloads are still judged by their kind: a broken tool result counts as
  // tool activity, a broken prompt ends the run as an ordinary prompt does.
  const Case cases[] = {
      {"agent message", [](Turn& t) { t.message(); }, {"c1", "c2"}},
      {"file change of the turn", [](Turn& t) { t.change("t1"); }, {"c1,c2"}},
      {"change outside a turn", [](Turn& t) { t.change(std::nullopt); }, {"c1", "c2"}},
      {"nudge", [](Turn& t) { t.prompt(true); }, {"c1,c2"}},
      {"prompt", [](Turn& t) { t.prompt(false); }, {"c1", "c2"}},
      {"unreadable tool result", [](Turn& t) { t.s.next(KnownKind::ToolResult, store::testing::bytes_of("x")); },
       {"c1,c2"}},
      {"unreadable prompt", [](Turn& t) { t.s.next(KnownKind::Prompt, store::testing::bytes_of("x")); }, {"c1", "c2"}},
  };
  for (const auto& c : cases) {
    // A new stream for each row, so no event carries over from the row before.
    Turn t;
    t.call("c1");
    c.between(t);
    t.call("c2");
    EXPECT_EQ(t.shape(), c.want) << c.name;
  }
}

TEST(ToolGroups, ResultsAndNestedCallsJoinTheirCallsGroupAfterItClosed) {
  Turn t;
  t.call("c1");
  t.message();
  t.call("c2");
  t.result("c1", "late");  // c1's group, though c2's is open
  t.call("c3", "c1");      // nested under c1
  t.call("c4");
  // The message closes the group of c1, and c2 opens the second. The late result and the nested c3
  // find the first group through the id c1 and do not end the second, so c4 still joins c2.
  EXPECT_EQ(t.shape(), (Shape{"c1,c3", "c2,c4"}));
  auto groups = groups_of_turn(t.s.log, "t1");
  EXPECT_EQ(groups[0].lines.at("c1"), "- read Read a.rs | input: {} | completed: late");
}

TEST(ToolGroups, APlanningCallClosesTheRunAndIsLeftOutWithItsResult) {
  Turn t;
  t.call("c1");
  t.call("c2", std::nullopt, "  \n ");  // blank plan: an ordinary call
  t.call("p", std::nullopt, "1. read\n2. write");
  t.permission("p");
  // The permission and result of the planning call must not open a group of their own, or a third
  // entry would stand between the two expected ones.
  t.result("p");
  t.call("c3");
  // c3 starts a new group because p closed the run, although p itself appears nowhere.
  EXPECT_EQ(t.shape(), (Shape{"c1,c2", "c3"}));
}

TEST(ToolGroups, LinesAreOneLineOfBoundedFields) {
  Turn t;
  t.call("c1");
  t.result("c1", "out", std::nullopt, std::nullopt, std::string(1000, 'x'));
  auto groups = groups_of_turn(t.s.log, "t1");
  ASSERT_EQ(groups.size(), 1u);
  // A missing kind reads "tool" and a missing title is empty, which leaves the two blanks before
  // the bar. Of the 1000 input characters 240 stay, and the ellipsis comes on top of them.
  EXPECT_EQ(groups[0].lines.at("c1"), "- tool  | input: " + std::string(240, 'x') + "\u2026 | completed: out");

  // Runs of white space shrink to one blank and go at both ends; the no-break space counts as
  // white space too.
  EXPECT_EQ(squash("  a\n\tb \u00a0 c  "), "a b c");
  // Exactly 240 bytes still fit, so no ellipsis is added.
  EXPECT_EQ(squash(std::string(240, 'y')), std::string(240, 'y'));
  // A cut never splits a character: 239 bytes and the two-byte é.
  const std::string wide = std::string(239, 'z') + "\u00e9" + "rest";
  // With the é the text would reach 241 bytes, one over the limit, so the whole character goes.
  EXPECT_EQ(squash(wide), std::string(239, 'z') + "\u2026");
}

}  // namespace
}  // namespace cv::core::annotate
