// Builders of the review tests: a stream of this computer (author "me") or
// of a colleague's computer (author "ann"), branch heads with a policy text,
// and reviews, verdicts and prompts written as their devices would.
#pragma once

#include "../engine/engine_fixture.h"
#include "cv/core/review/acked.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/status.h"
#include "queue_payloads.h"
#include "cv/log/id.h"
#include "cv/model/cbor.h"
#include "cv/model/records.h"

namespace cv::core::testing {

// For calls that return no value. It records a failure together with the error's text and lets the
// test go on.
inline void done(const Result<void, CoreError>& r) { EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text()); }

// Events of other computers are sent from these. Device and author are set apart from each other:
// kBob also carries events whose author is "me" or "queue".
inline const model::DeviceId kBob = other_device(0xB0);
inline const model::DeviceId kAnnsComputer = other_device(0xA0);

struct ReviewTest : EngineTest {
  std::string s;  // created here, author "me"

  void SetUp() override {
    EngineTest::SetUp();
    s = new_stream("mine", 1000);
  }

  // A stream created on a colleague's computer.
  std::string colleague_stream(const std::string& author = "ann") {
    // The stream is put into the engine by hand because the record that follows needs one to go
    // into. That first record, a meta from the colleague's computer, is what makes author the
    // stream's author.
    const model::StreamId id = model::StreamId::from_bytes(id::new_v7());
    engine->streams.emplace(id, log::Stream(id));
    const std::string text = id.to_text();
    foreign_record(text, model::StreamMeta{.title = "theirs"}, 900, kAnnsComputer, author);
    return text;
  }

  // Base and target tree are fixed and the head's tree is named after it, "h1" giving "tree-h1".
  // Tests vary just the head, the fingerprint, the policy and whether that policy is the author's
  // personal one.
  static model::BranchHead head_of(const std::string& head, const std::string& fingerprint,
                                   std::optional<std::string> policy = std::nullopt, bool personal = false) {
    return {"feature", "origin/main", head, "base0", "tree-" + head, "tree-base", fingerprint, std::move(policy),
            personal};
  }
  void at_head(const std::string& stream, const std::string& head, const std::string& fingerprint,
               std::optional<std::string> policy = std::nullopt, std::uint64_t ms = 2000, bool personal = false) {
    ok(review::seal_branch_head(*engine, stream, head_of(head, fingerprint, std::move(policy), personal), ms));
  }

  void review_by(const std::string& stream, const std::string& who, const std::string& verdict,
                 const std::string& fingerprint, std::uint64_t ms, const model::DeviceId& device = kBob) {
    // The "h1" is the same whatever head the stream has. A test makes a review outdated through
    // its fingerprint alone.
    model::Review r{id::to_text(id::new_v7()), verdict, fingerprint, "h1", std::nullopt};
    foreign(stream, model::KnownKind::Review, model::event::encode_payload(r), ms, device, who);
  }

  // recheck is a point in time in the same milliseconds as ms, not a delay.
  void verdict(const std::string& stream, const std::string& check, const std::string& head, const std::string& word,
               std::uint64_t ms, std::optional<std::uint64_t> recheck = std::nullopt, bool needs_author = false,
               std::string summary = "said so") {
    model::GateResult r{check, head, word, std::move(summary), std::nullopt, recheck, std::nullopt, needs_author};
    foreign_record(stream, r, ms, kBob, "me");
  }

  // A prompt sealed here by "me"; `check` makes it a check turn's.
  void prompt(const std::string& stream, const std::string& turn, std::uint64_t ms,
              std::optional<std::string> check = std::nullopt) {
    model::Prompt p;
    p.turn_id = turn;
    p.text = "go";
    p.check = std::move(check);
    ok(engine->seal(stream, p, new_txn(), ms));
  }

  void queue_event(const std::string& stream, const model::Queue& q, std::uint64_t ms) {
    foreign(stream, model::KnownKind::Queue, queue_bytes(q), ms, kBob, "queue");
  }
  void landed_event(const std::string& stream, std::uint64_t ms) {
    foreign(stream, model::KnownKind::Landed, landed_bytes({"origin/main", "abc"}), ms, kBob, "queue");
  }

  // at gives the status with its due jobs; shown is the status for display, which also has the
  // conflict wait and the land note. An empty stream stands for s, because a default argument
  // cannot name a non-static member.
  review::StatusAndJobs at(std::uint64_t now, const std::string& stream = "") {
    return ok(review::status(*engine, stream.empty() ? s : stream, now));
  }
  review::ReviewStatus shown(std::uint64_t now, const std::string& stream = "") {
    return ok(review::review_status(*engine, stream.empty() ? s : stream, now));
  }
};

// The payload of the stream's n-th review.
inline model::Review review_payload(const log::Stream& s, std::size_t n) {
  const auto* e = s.nth_of_kind(model::KnownKind::Review, n);
  auto r = model::event::decode_payload<model::Review>(*s.payload(e->header().payload_hash));
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// The pointer leads into st.gates, so st has to outlive it; on a temporary it may be used only
// within the same expression. Null means that there is no such gate, which tests also check for.
inline const review::GateView* gate(const review::ReviewStatus& st, std::string_view id) {
  for (const auto& g : st.gates)
    if (g.id == id) return &g;
  return nullptr;
}
// As gate above, but for checks, which are looked up by their plain name without the "check:"
// prefix.
inline const review::CheckView* check(const review::ReviewStatus& st, std::string_view name) {
  for (const auto& c : st.checks)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace cv::core::testing
