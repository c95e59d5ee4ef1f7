// Architecture checks judged by the program: the summary's forms, and the
// judgement of real branch changes in a git repository whose policy layers
// its crates, where the change makes app use util against the layers.
#include "cv/core/readings/architecture_check.h"

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"

namespace cv::core::checks {
namespace {

namespace fs = std::filesystem;
using arch::judge::Finding;
using arch::judge::FindingKind;
using arch::judge::Status;
using git::testing::git;
using git::testing::TempDir;
using git::testing::write_file;

Finding finding(FindingKind kind, Status status, std::string message) {
  Finding f;
  f.kind = kind;
  f.status = status;
  f.message = std::move(message);
  return f;
}

// The pointers lead into the caller's vector, so that vector must outlive the result and must not
// grow or be reassigned while the result is in use. A temporary passed here would leave them
// dangling after the full expression.
std::vector<const Finding*> refs(const std::vector<Finding>& all) {
  std::vector<const Finding*> out;
  for (const auto& f : all) out.push_back(&f);
  return out;
}

TEST(ArchitectureCheck, SummariesCountListFiveAndTellWhatStays) {
  std::vector<Finding> seven;
  // Seven is two more than a summary lists, so the last case below has to cut the list: c1 to c5
  // are named and 7 - 5 = 2 are only counted.
  for (int i = 1; i <= 7; ++i) seven.push_back(finding(FindingKind::cycle, Status::new_, "c" + std::to_string(i)));
  const std::vector<Finding> one{finding(FindingKind::cycle, Status::new_, "a uses b")};
  struct Case {
    std::vector<const Finding*> found;
    std::size_t kept;
    std::pair<std::string, std::string> want;
  };
  // The kept count shows only in a pass: 0 leaves it out and 3 adds the "stay" clause. The last
  // case passes kept 2 with seven new findings, and its "2 more" are c6 and c7, not the kept ones.
  const Case cases[] = {
      {{}, 0, {"pass", "The changes make no new finding the check looks for."}},
      {{}, 3, {"pass", "The changes make no new finding the check looks for; 3 found before them stay."}},
      {refs(one), 0, {"fail", "1 new finding: a uses b."}},
      {refs(seven), 2, {"fail", "7 new findings: c1; c2; c3; c4; c5, and 2 more."}},
  };
  for (const auto& c : cases) EXPECT_EQ(findings_summary(c.found, c.kept), c.want) << c.want.second;

  // One finding is kept, two are new and one is resolved. The resolved one must count neither as
  // new nor as kept.
  const std::vector<Finding> mixed{finding(FindingKind::cycle, Status::kept, "old"),
                                   finding(FindingKind::against_layers, Status::new_, "layers"),
                                   finding(FindingKind::cycle, Status::new_, "cycle"),
                                   finding(FindingKind::unused_dependency, Status::resolved, "gone")};
  // An empty list of kinds filters nothing, so both new findings come back, whatever their kind.
  EXPECT_EQ(new_findings(refs(mixed), {}).size(), 2u);
  // "crap" stands for no finding kind here, and naming it twice changes nothing: what is left
  // selects the new cycle but not the new layer finding or the kept cycle.
  auto cycles = new_findings(refs(mixed), finding_kinds({"crap", "cycle", "crap"}));
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0]->message, "cycle");
  EXPECT_EQ(kept_findings(refs(mixed)), 1u);
  // The space goes in only between two texts that both have content, so an empty side leaves no
  // stray blank.
  EXPECT_EQ(join_summaries("", ""), "");
  EXPECT_EQ(join_summaries("a.", ""), "a.");
  EXPECT_EQ(join_summaries("a.", "b."), "a. b.");
}

// Two crates under layers that put util above app; the branch's commit
// makes app depend on util.
struct Layered {
  TempDir dir;
  fs::path root;
  std::string base;
  std::string head;

  // The policy is part of the base commit, so both states are judged by the same layers and only
  // the dependency differs between them. The layer listed first is the upper one: util in "base"
  // stands above app in "apps".
  Layered() {
    git::testing::isolate_git();
    root = git::testing::init_repo(dir / "ws");
    write_file(root / "Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\"]\n");
    write_file(root / "crates/app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
    write_file(root / "crates/app/src/main.rs", "fn main() {}\n");
    write_file(root / "crates/util/Cargo.toml", "[package]\nname = \"util\"\nversion = \"0.1.0\"\n");
    write_file(root / "crates/util/src/lib.rs", "pub struct Store;\n");
    write_file(root / ".corvane/policy.toml",
               "[architecture]\nlayers = [[\"base\", [\"crates/util\"]], [\"apps\", [\"crates/app\"]]]\n");
    git(root, {"add", "-A"});
    git(root, {"commit", "-q", "-m", "base"});
    base = rev();
    write_file(root / "crates/app/Cargo.toml",
               "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nutil = { path = \"../util\" }\n");
    write_file(root / "crates/app/src/main.rs", "use util::Store;\n\nfn main() {\n    let _s = Store;\n}\n");
    // The -a flag stages changes to tracked files only. That is enough here because both rewritten
    // files are already in the base commit.
    git(root, {"commit", "-q", "-am", "use util"});
    head = rev();
  }
  // Keeps the 40 hex digits of the id and drops the line end that git prints after them.
  std::string rev() const { return git(root, {"rev-parse", "HEAD"}).substr(0, 40); }
  // The revisions are copied into the function but root is read through this, so the Layered must
  // outlive the function. Nothing is looked up in git here by this code.
  std::function<Result<diff::ChangeQuery, CoreError>()> changes(std::string from, std::string to) const {
    return [=, this] { return Result<diff::ChangeQuery, CoreError>(diff::ChangeQuery(root.string(), from, to)); };
  }
};

// An empty list and no list are different values: the tests pass an empty list to look for
// findings of any kind.
review::CheckRule rule(std::optional<std::vector<std::string>> architecture, bool fix = false) {
  review::CheckRule r;
  r.name = "architecture";
  r.architecture = std::move(architecture);
  r.fix = fix;
  return r;
}

TEST(ArchitectureCheck, TheBranchChangesAreJudgedByTheKindsTheCheckNames) {
  Layered ws;
  const std::string against = "1 new finding: app (apps) depends on util (base), a layer above it.";
  auto any = judge_architecture(ws.changes(ws.base, ws.head), rule(std::vector<std::string>{}));
  EXPECT_EQ(any.verdict, "fail");
  EXPECT_EQ(any.summary, against);
  EXPECT_FALSE(any.agent_note);

  // Another kind passes; the same state again keeps what was found.
  auto cycles = judge_architecture(ws.changes(ws.base, ws.head), rule(std::vector<std::string>{"cycle"}));
  EXPECT_EQ(cycles.verdict, "pass");
  EXPECT_EQ(cycles.summary, "The changes make no new finding the check looks for.");
  // With head on both sides nothing can be new, yet app's use of util is already there, so it
  // counts as found before. The checks on the summary leave the exact count open.
  auto same = judge_architecture(ws.changes(ws.head, ws.head), rule(std::vector<std::string>{"against-layers"}));
  EXPECT_EQ(same.verdict, "pass");
  EXPECT_TRUE(same.summary.starts_with("The changes make no new finding the check looks for; ")) << same.summary;
  EXPECT_TRUE(same.summary.ends_with(" found before them stay.")) << same.summary;

  // With fix, a failure goes to the agent with its note.
  auto fixing = judge_architecture(ws.changes(ws.base, ws.head), rule(std::vector<std::string>{}, true));
  EXPECT_EQ(fixing.agent_note,
            "Corvane judged the architecture of the changes and the check fails: " + against +
                " Fix what the changes make (the architecture tool says where, and what would end each), commit, "
                "then report the verdict.");

  // Only "crap" reads no findings; without a [crap] section it fails for set-up.
  auto crap = judge_architecture(ws.changes(ws.base, ws.head), rule(std::vector<std::string>{"crap"}));
  EXPECT_EQ(crap.verdict, "fail");
  EXPECT_TRUE(crap.summary.starts_with("The check judges CRAP, and the policy's [crap] names no coverage report"));
}

TEST(ArchitectureCheck, ChangesThatCannotBeReadFailAndNeverGoToTheAgent) {
  Layered ws;
  // The rule asks for a fix, so the missing note below comes from the failed reading and not from
  // the flag being off.
  auto lost = judge_architecture([] { return Result<diff::ChangeQuery, CoreError>(err(CoreError::git("no repository"))); },
                                 rule(std::vector<std::string>{}, true));
  EXPECT_EQ(lost.verdict, "fail");
  EXPECT_TRUE(lost.summary.starts_with("The architecture could not be read: ")) << lost.summary;
  EXPECT_FALSE(lost.agent_note);
  // Forty letters a have the form of a full commit id but name no commit in this repository. The
  // query is still handed over as a success, so this covers a failure after that point, unlike the
  // error returned above.
  auto unknown = judge_architecture(ws.changes(ws.base, std::string(40, 'a')), rule(std::vector<std::string>{}, true));
  EXPECT_TRUE(unknown.summary.starts_with("The architecture could not be read: ")) << unknown.summary;
  EXPECT_FALSE(unknown.agent_note);
}

}  // namespace
}  // namespace cv::core::checks
