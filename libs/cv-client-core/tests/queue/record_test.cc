// What the queue records once the target holds a stream's candidate: the
// stream's open commits paired with the candidate's in its log, and the
// stream's own branch put onto what landed only where that keeps the
// user's work; a colleague's branch is left alone.
#include <gtest/gtest.h>

#include "cv/core/queue/actions.h"
#include "cv/core/queue/candidate.h"
#include "cv/model/records.h"
#include "queue_fixture.h"

namespace cv::core::queue {
namespace {

// Calls the recording step directly with a hand-made queue entry, so a test can choose the
// candidate, the queued head and the state of the branch without running a queue pass.
struct RecordTest : JoinTest {
  void SetUp() override {
    JoinTest::SetUp();
    sign_in();
  }
  // `n` commits on a new branch `name` from main, each changing a file of
  // its own; the last one's id.
  std::string commits_on(const std::string& name, int n) {
    std::string last;
    for (int i = 0; i < n; ++i) last = commit_on(name, name + "-" + std::to_string(i) + ".txt", "x");
    // Back to main, so that the candidate's branch is not the one checked out while its landing is
    // recorded.
    git(repo, "switch -q main");
    return last;
  }
  // The stream queued and its candidate landed, recorded with `facts`.
  Result<QueueStep, sync::SyncError> record(const std::string& s, const QueueFacts& facts,
                                            const std::string& candidate, const std::string& queued_head) {
    auto client = server_handle();
    EXPECT_TRUE(send(client, s, {QueueAction::Enqueue{"p-1", facts.target_ref, queued_head}}));
    sync::QueueEntry entry;
    entry.stream = s;
    entry.head = queued_head;
    // The base is main as it is at this moment, so a test must have main where the candidate
    // starts before it calls record.
    entry.base = rev("main");
    entry.candidate = candidate;
    return record_queue_results({access(), services, client, facts, s, entry, std::nullopt}, entry, candidate);
  }
  QueueFacts facts_of(const std::string& s) {
    auto facts = stream_facts(access(), s, no_fetch);
    EXPECT_TRUE(facts) << facts.error().to_string();
    return std::move(facts).value();
  }
  template <class R>
  std::vector<R> payloads(const std::string& s, model::KnownKind kind) {
    // The log keeps payloads apart from their events, so each one is looked up by the hash in its
    // event's header. The answer shows the log at the time of the call.
    std::vector<R> out;
    const auto& log = *engine->stream(s).value();
    for (const auto& e : log.of_kind(kind)) out.push_back(model::event::decode_payload<R>(*log.payload(e.header().payload_hash)).value());
    return out;
  }
};

// With equal counts the commits are paired one to one. With unequal counts there is no telling
// which belongs to which, so the newest candidate commit replaces every open one: three candidates
// and two open give nothing, nothing, then both. With none open no rewrite is written, yet each
// candidate commit is still recorded as merged.
TEST_F(RecordTest, TheCandidatesCommitsReplaceTheOpenOnesInOrderOrAllAtTheNewest) {
  struct Case {
    int candidate_commits;
    int open_commits;
    // For each candidate commit, the open commits it replaces.
    std::vector<std::vector<int>> replaced;
  } cases[] = {
      {3, 3, {{0}, {1}, {2}}},
      {1, 3, {{0, 1, 2}}},
      {3, 2, {{}, {}, {0, 1}}},
      {2, 0, {{}, {}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "land" + std::to_string(n++);
    const std::string s = stream_with(name, "main", "p-1");
    std::vector<std::string> open;
    for (int i = 0; i < c.open_commits; ++i) {
      // Builds an id of forty characters, 39 of one letter and the case's number, such as a...a1
      // and b...b1 in the first case. The number has to stay one digit. These commits exist only
      // in the log, not in the checkout.
      open.push_back(std::string(39, 'a' + i) + std::to_string(n));
      testing::ok(engine->seal(s, model::CommitObserved{open.back(), "work", name, "created", {}, {}}, testing::new_txn(),
                               2500 + i));
    }
    const std::string candidate = commits_on("cand-" + name, c.candidate_commits);
    // The queued head is no commit made here, and the stream's branch does not exist in the
    // checkout, so what is checked is the log alone.
    auto landed = record(s, facts_of(s), candidate, std::string(40, 'f'));
    ASSERT_TRUE(landed) << landed.error().to_string();
    EXPECT_EQ(std::get<QueueStep::Landed>(landed->value).candidate, candidate);

    std::vector<std::string> merged;
    for (const auto& o : payloads<model::CommitObserved>(s, model::KnownKind::CommitObserved)) {
      // Skips the open commits sealed above as created; what remains are the candidate's, oldest
      // first.
      if (o.relation != "merged") continue;
      EXPECT_EQ(o.branch, "main");
      merged.push_back(o.sha);
    }
    ASSERT_EQ(merged.size(), static_cast<std::size_t>(c.candidate_commits)) << name;
    EXPECT_EQ(merged.back(), candidate);
    std::vector<model::Rewrite> want;
    for (std::size_t i = 0; i < c.replaced.size(); ++i) {
      // A candidate commit that replaces nothing has no rewrite of its own, so it is left out of
      // the expected list.
      if (c.replaced[i].empty()) continue;
      std::vector<std::string> old;
      for (int k : c.replaced[i]) old.push_back(open[k]);
      // The text expected is the subject commit_on gives the commit, for example "change
      // cand-land0-0.txt".
      want.push_back({old, merged[i], "change cand-" + name + "-" + std::to_string(i) + ".txt", "queue", {}});
    }
    auto rewrites = payloads<model::Rewrite>(s, model::KnownKind::Rewrite);
    // The identity is filled in by the recording and not foretold here, so it is taken out before
    // comparing.
    for (auto& r : rewrites) r.identity.reset();
    EXPECT_EQ(rewrites, want) << name;
  }
  EXPECT_EQ(std::system(("git -C '" + repo + "' fsck --no-progress >/dev/null 2>&1").c_str()), 0);
}

TEST_F(RecordTest, TheBranchFollowsWhatLandedOnlyWhereItKeepsTheUsersWork) {
  // main moves on in the file the checkout will have changed; each
  // candidate is the branch's one commit on top of it.
  commit_on("main", "shared.txt", "base");
  // Each branch starts here although main moves on from case to case, so every candidate differs
  // from its branch's own commit.
  const std::string fork = rev("main");
  // What happens to the branch while it lands.
  enum class Meanwhile { Nothing, Later, ResetBack, Rewritten };
  const std::string later = "got commits after it was queued; they stay on it, unlanded, and the branch was left";
  const std::string nothing_left = "was moved after it was queued and holds nothing that main lacks; it was left";
  const std::string rewritten = "was moved after it was queued; its commits that main lacks stay on it, unlanded";
  // When moves is false the branch must stay at its own tip. Only the cases where it was moved
  // meanwhile expect a note; uncommitted changes and a colleague's branch leave it in place
  // without one.
  struct Case {
    std::string name;
    bool checked_out;
    bool local_change;  // uncommitted, in a file the landing changes
    bool foreign;
    bool moves;
    Meanwhile meanwhile = Meanwhile::Nothing;
    std::string note;  // a part of the landing's note; none when empty
  } cases[] = {
      {"clean", true, false, false, true},
      {"dirty", true, true, false, false},
      {"elsewhere", false, false, false, true},
      {"theirs", false, false, true, false},
      {"latehere", true, false, false, false, Meanwhile::Later, later},
      {"lateelsewhere", false, false, false, false, Meanwhile::Later, later},
      {"resetback", true, false, false, false, Meanwhile::ResetBack, nothing_left},
      {"rewritten", true, false, false, false, Meanwhile::Rewritten, rewritten},
  };
  for (const auto& c : cases) {
    git(repo, "switch -q -c " + c.name + " " + fork);
    const std::string head = commit_on(c.name, c.name + ".txt", "mine");
    git(repo, "switch -q main");
    commit_on("main", "shared.txt", "moved by " + c.name);
    // The candidate is the branch's commit copied onto the newer main, with a new id. It therefore
    // also brings main's change of shared.txt, the file the dirty case has edited.
    git(repo, "-c user.name=t -c user.email=t@x cherry-pick " + head);
    const std::string candidate = rev("HEAD");
    // Takes the candidate off main again, which leaves main at the candidate's parent. That is the
    // base record() reads; the candidate stays reachable by its id.
    git(repo, "reset -q --hard HEAD~1");
    if (c.checked_out) git(repo, "switch -q " + c.name);
    // The tip the branch must still have when it is not moved; the cases below replace it where
    // they move the branch themselves.
    std::string kept = head;
    switch (c.meanwhile) {
      case Meanwhile::Nothing: break;
      case Meanwhile::Later: kept = commit_on(c.name, "late.txt", "unreviewed"); break;
      case Meanwhile::ResetBack:
        // Main contains the fork, so after this the branch has no commit that main lacks.
        git(repo, "reset -q --hard " + fork);
        kept = fork;
        break;
      case Meanwhile::Rewritten:
        ASSERT_EQ(std::system(("echo rewritten > '" + repo + "/" + c.name + ".txt'").c_str()), 0);
        // Amending replaces the queued commit, so the branch no longer holds it but has one with
        // other content that was not queued.
        git(repo, "-c user.name=t -c user.email=t@x commit -q -a --amend -m rewritten");
        kept = rev("HEAD");
        break;
    }
    // commit_on leaves the branch checked out, so a case that wants it elsewhere has to go back to
    // main.
    if (c.meanwhile != Meanwhile::Nothing && !c.checked_out) git(repo, "switch -q main");
    if (c.local_change) {
      ASSERT_EQ(std::system(("echo local > '" + repo + "/shared.txt'").c_str()), 0);
    }

    const std::string s = stream_with(c.name, "main", "p-1");
    // In these two cases the branch holds a commit that did not land; after a reset back it holds
    // none.
    const bool later_open = c.meanwhile == Meanwhile::Later || c.meanwhile == Meanwhile::Rewritten;
    if (later_open) {
      // Both seen on the branch before the landing is recorded.
      for (const auto& sha : {head, kept})
        testing::ok(engine->seal(s, model::CommitObserved{sha, "work", c.name, "created", {}, {}}, testing::new_txn(),
                                 2500));
    }
    QueueFacts facts = facts_of(s);
    // The streams made here belong to this computer, so the colleague's case is set in the facts
    // by hand.
    facts.foreign = c.foreign;
    auto landed = record(s, facts, candidate, head);
    ASSERT_TRUE(landed) << c.name << ": " << landed.error().to_string();
    EXPECT_TRUE(std::holds_alternative<QueueStep::Landed>(landed->value)) << c.name;
    // The full ref is read, not HEAD, because in some cases main is checked out.
    EXPECT_EQ(rev("refs/heads/" + c.name), c.moves ? candidate : kept) << c.name;
    std::vector<std::string> notes;
    for (const auto& a : payloads<model::Annotation>(s, model::KnownKind::Annotation)) {
      if (a.target == "landed:" + candidate) notes.push_back(a.text);
    }
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty()) << c.name << ": " << ::testing::PrintToString(notes);
    } else {
      ASSERT_EQ(notes.size(), 1u) << c.name;
      EXPECT_NE(notes[0].find(c.name + " " + c.note), std::string::npos) << c.name << ": " << notes[0];
      // The word may stand in the note only when commits really stay behind, so the reset back
      // must not use it.
      EXPECT_EQ(notes[0].find("unlanded") != std::string::npos, later_open) << notes[0];
    }
    for (const auto& r : payloads<model::Rewrite>(s, model::KnownKind::Rewrite)) {
      // Only the commit that was queued is replaced. The one made later is in the log as well, but
      // the candidate does not contain it.
      EXPECT_EQ(r.old, std::vector<std::string>{head}) << c.name << ": the later commit stays open";
    }
    if (c.meanwhile == Meanwhile::Later && c.checked_out) {
      EXPECT_EQ(std::system(("test -f '" + repo + "/late.txt'").c_str()), 0) << "the later commit's file stays";
    }
    if (c.local_change) {
      EXPECT_EQ(std::system(("grep -qx local '" + repo + "/shared.txt'").c_str()), 0) << "the change is kept";
      // The local change has to go first: main has another shared.txt, so git would refuse the
      // switch below.
      git(repo, "checkout -q -- shared.txt");
    }
    git(repo, "switch -q main");
    // Main takes the landed candidate, and the next case builds on it. Its text for shared.txt
    // names the case, so each case changes the file anew and its commit is not empty.
    git(repo, "reset -q --hard " + candidate);
  }
}

}  // namespace
}  // namespace cv::core::queue
