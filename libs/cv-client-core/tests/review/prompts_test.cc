// The texts the review side writes: each prompt kind, skill bodies, both
// JSON forms of the status, plugin.json and the personal folder.
#include "cv/core/review/prompts.h"

#include <fstream>

#include "cv/core/review/names.h"
#include "cv/core/review/personal_policy.h"
#include "cv/core/review/status_json.h"
#include "review_fixture.h"

namespace cv::core::testing {
namespace {

namespace fs = std::filesystem;
using review::CheckJob;

// The rule name follows from the run kind: "land" gives "landing", "resolve" gives "conflicts" and
// anything else, "queue" included, gives "lint". That is why the queue check further down is also
// quoted as "lint".
CheckJob job_for(std::string run, std::optional<std::string> skill = std::nullopt,
                 std::optional<std::string> instructions = std::nullopt) {
  CheckJob j;
  // The name is chosen before run is moved into the rule on the next line. Swapped, the
  // comparisons would read a moved-from string and a landing job could end up named "lint".
  j.rule.name = run == "land" ? "landing" : run == "resolve" ? "conflicts" : "lint";
  j.rule.run = std::move(run);
  j.rule.skill = std::move(skill);
  j.rule.instructions = std::move(instructions);
  j.head = "abc";
  j.branch = "feature";
  j.target = "origin/main";
  return j;
}

// Shared by the expectations for jobs whose rule is named "lint", since that name is part of the
// text. It has no blank at either end; the strings joined to it bring their own.
const std::string kReport =
    "Report the verdict with the report_check tool of the corvane MCP server, check \"lint\": pass, fail, or "
    "pending with recheck_after_minutes while what the check waits for is still running. Do not wait in this turn "
    "for something that takes long, such as a build: report pending and end the turn, and Corvane starts the next "
    "look at that time. The report is the answer: after it, end the turn with at most one line, without repeating "
    "it.";

// Whole prompts are compared, so the order of the sentences and the blanks between them are fixed
// here, not just the wording. The same job is used twice: first with only a skill named, then with
// the optional parts filled in.
TEST(CheckPrompt, PolicyChecks) {
  auto j = job_for("review", "lint");
  // With no skill file passed, the prompt only names the skill, and the project's own copy is
  // meant. The rule's fix flag is unset, so the text ends by forbidding code changes.
  EXPECT_EQ(review::check_prompt(j, std::nullopt),
            "Run the Corvane check \"lint\" for commit abc of branch feature, which lands on origin/main. Follow the "
            "lint skill. " +
                kReport + " Do not change the code: report what fails.");

  // From here the job carries an earlier report, a run by hand, a note and leave to fix. The
  // expected order is: earlier report, run by hand, skill, note, how to report, what may be
  // changed.
  j.pending_before = true;
  // The blanks around the summary are trimmed before it is quoted: " building " appears as
  // “building”.
  j.pending_summary = " building ";
  j.by_hand = true;
  // Instructions of blanks only add no words to the prompt; the note comes next after the skill
  // text.
  j.rule.instructions = "  ";
  j.note = "note";
  j.rule.fix = true;
  // A skill file that is passed in is quoted: its front matter is cut and only "Run the linter."
  // remains. For a check the path of the file is not mentioned, unlike for a landing.
  EXPECT_EQ(review::check_prompt(j, review::SkillFile{"/p/SKILL.md", "---\nname: lint\n---\n\nRun the linter.\n"}),
            "Run the Corvane check \"lint\" for commit abc of branch feature, which lands on origin/main. You "
            "reported it pending earlier, saying: \u201cbuilding\u201d Look again now. This run was started by hand, "
            "with Run now, not by Corvane's own schedule. Follow the lint skill, the author's own, which says:\n\nRun "
            "the linter.\n  note " +
                kReport +
                " You may fix small problems the check finds, when the fix is clear and local: commit the fix to the "
                "branch and push it. A fix changes the reviewed change, so reviewers approve it again.");

  // A queue check has two branches: branch is the candidate the queue built, own_branch the
  // stream's own. The prompt names both, so the agent tests the candidate and still knows whose
  // change it is.
  auto q = job_for("queue", std::nullopt, "build it");
  // The fix flag is set on purpose: for a queue check it must not bring the sentence that allows
  // fixes. The expected text still forbids changing the code or the candidate branch.
  q.rule.fix = true;
  q.own_branch = "feature";
  q.branch = "corvane/queue/feature";
  // No summary is set with it, so the text has the short form "You reported it pending earlier:
  // look again now." and no empty quotation.
  q.pending_before = true;
  EXPECT_EQ(review::check_prompt(q, std::nullopt),
            "Run the Corvane check \"lint\" for commit abc on branch corvane/queue/feature: the merge queue's "
            "candidate for feature, rebased onto what lands before it. When every queue check passes, origin/main is "
            "fast-forwarded to exactly this commit. You reported it pending earlier: look again now. build it " +
                kReport +
                " Do not change the code or the candidate branch: report what fails, and the stream leaves the queue "
                "with your report.");
}

// Beginnings, endings and single passages are matched here instead of whole prompts, so the
// wording between them can change without breaking the test.
TEST(CheckPrompt, LandingAndConflicts) {
  auto land = job_for("land", "ship", "merge it");
  // In a landing prompt the note comes right after the opening sentence and before the earlier
  // report, whereas in a check prompt it follows the skill.
  land.note = "3 commits land from feature onto origin/main.";
  land.pending_before = true;
  land.pending_summary = "CI red";
  const std::string text = review::check_prompt(land, review::SkillFile{"/home/me/ship/SKILL.md", "body"});
  EXPECT_TRUE(text.starts_with("Land the branch feature (head abc) on origin/main: every review gate in Corvane "
                               "passes. 3 commits land from feature onto origin/main. You reported on the landing "
                               "earlier, saying: \u201cCI red\u201d Look again now and go on. Follow the ship skill, "
                               "which says how this project lands: it is the author's own, in /home/me/ship/SKILL.md; "
                               "read that file first. merge it Every look reads"))
      << text;
  // The quoted check name is the rule's name, which job_for made "landing" from the run kind. The
  // agent has to report under exactly that name for the verdict to be found again.
  EXPECT_NE(text.find("check \"landing\": pass once it has landed (origin/main has the branch's commits)"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("but do not change the code: a change goes back through review in Corvane."));
  // The skill's text is the single word "body", searched for in the whole prompt. Any new wording
  // of the prompt that contains these letters, such as "nobody", would fail this line too.
  EXPECT_EQ(text.find("body"), std::string::npos) << "the landing names the file, never quotes it";
  // Dropping the summary and the skill file together tests both short forms in one passage: the
  // earlier report without a quotation, and the skill without "the author's own" and its path.
  land.pending_summary.reset();
  EXPECT_NE(review::check_prompt(land, std::nullopt)
                .find("You reported on the landing earlier: look again now and go on. Follow the ship skill, which "
                      "says how this project lands. merge it"),
            std::string::npos);

  // Neither skill nor instructions are given, so this is the prompt's own text for resolving a
  // conflict.
  auto resolve = job_for("resolve");
  const std::string r = review::check_prompt(resolve, std::nullopt);
  EXPECT_TRUE(r.starts_with("Rebase the branch feature onto origin/main: it conflicts with what landed there. "
                            "Resolve each conflict keeping what both sides meant."));
  // The command is put together from the job's branch and target. It lists the commits origin/main
  // gained since feature parted from it, limited to the conflicting files, which shows the agent
  // what the other side meant.
  EXPECT_NE(r.find("(git log $(git merge-base feature origin/main)..origin/main -- <files>)"), std::string::npos);
  EXPECT_TRUE(r.ends_with("check \"conflicts\": pass once the branch is rebased onto origin/main and its tests pass; "
                          "fail when the two sides want different behaviour or you are not sure, saying what each "
                          "side wants, after putting the branch back with git rebase --abort. Do not report pending. "
                          "The resolution changes the reviewed change, so reviewers approve it again."));
}

TEST(CheckPrompt, SkillBodies) {
  struct Case {
    const char* text;
    const char* body;
  };
  // Front matter is cut only when the opening "---" line is closed again with something in
  // between: the unclosed row and the row with two adjacent markers keep theirs as text. Windows
  // line ends are accepted. After front matter, blank lines go but the first line's indentation
  // stays, as "  Indented." shows; plain text without front matter is trimmed at both ends. Front
  // matter with nothing after it gives an empty body.
  const Case cases[] = {
      {"---\nname: lint\n---\n\nRun the linter.\n", "Run the linter."},
      {"---\nname: lint", "---\nname: lint"},
      {"---\n---\nbody\n", "---\n---\nbody"},
      {"  plain text \n", "plain text"},
      {"---\r\nname: x\r\n---\r\n\r\n  Indented.  \n\n", "  Indented."},
      {"---\nname: x\n---\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(review::skill_body(c.text), c.body) << c.text;
}

// A status has two JSON forms. direct_json is compared as text, so its key order and its nulls are
// fixed; value_json is a JSON value whose keys come out sorted. The last line ties them together.
TEST(ReviewJson, BothFormsOfAStatus) {
  review::ReviewStatus bare;
  bare.author = "me";
  // Only the author and one gate are set, so the expected text also fixes the defaults of the
  // other fields. A value that is missing is written as null, and an empty list as [], instead of
  // being left out.
  bare.gates.push_back({"branch", "Commits to review", "waiting", "The branch has no commit of its own yet."});
  EXPECT_EQ(review::direct_json(bare).dump(),
            R"({"head":null,"author":"me","policyError":null,"approvalsNeeded":0,"reviews":[],"unresolvedComments":0,)"
            R"("checks":[],"gates":[{"id":"branch","label":"Commits to review","state":"waiting",)"
            R"("detail":"The branch has no commit of its own yet."}],"ready":false,"inReview":false,"usesQueue":false,)"
            R"("queue":null,"leftQueue":null,"landsByAgent":false,"landSkill":null,"landing":null,"resolution":null,)"
            R"("resolutionWaiting":null,"landIntent":null})");

  review::ReviewStatus full = bare;
  // These views are filled by position, so a field added or moved in one of the structs shifts the
  // values after it. The times 7, 8, 9 and 10 differ on purpose: one written to the wrong place
  // shows in the text.
  full.head = review::HeadView{"f", "origin/main", "h", "b", "fp", true, false, 7};
  full.reviews.push_back({"bob", "approve", true, false, std::nullopt, "h", 8});
  // The five empty braces are optional values without content; they come out as null for summary,
  // url, atMs, recheckMs and turn.
  full.checks.push_back({"lint", "l", "review", true, false, "not_run", {}, {}, {}, {}, {}, false});
  full.queue = review::QueueView{"waiting", "origin/main", "h", {}, {}, {}, {}, 9};
  full.land_intent = review::LandIntentView{"on", "origin/main", true, false, {}, 10, "me", "n"};
  EXPECT_EQ(review::direct_json(full).dump(),
            R"({"head":{"branch":"f","target":"origin/main","head":"h","base":"b","fingerprint":"fp","hasPolicy":true,)"
            R"("personalPolicy":false,"atMs":7},"author":"me","policyError":null,"approvalsNeeded":0,)"
            R"("reviews":[{"by":"bob","verdict":"approve","current":true,"onServer":false,"note":null,"head":"h","atMs":8}],)"
            R"("unresolvedComments":0,"checks":[{"name":"lint","skill":"l","run":"review","required":true,"fix":false,)"
            R"("state":"not_run","summary":null,"url":null,"atMs":null,"recheckMs":null,"turn":null,"needsAuthor":false}],)"
            R"("gates":[{"id":"branch","label":"Commits to review","state":"waiting",)"
            R"("detail":"The branch has no commit of its own yet."}],"ready":false,"inReview":false,"usesQueue":false,)"
            R"("queue":{"state":"waiting","target":"origin/main","head":"h","candidate":null,"base":null,"after":null,)"
            R"("branch":null,"atMs":9},"leftQueue":null,"landsByAgent":false,"landSkill":null,"landing":null,)"
            R"("resolution":null,"resolutionWaiting":null,"landIntent":{"state":"on","target":"origin/main",)"
            R"("queue":true,"switchAfter":false,"reason":null,"sinceMs":10,"by":"me","note":"n"}})");
  // nlohmann::json keeps object keys sorted by default, so this form starts with "approvalsNeeded"
  // where direct_json starts with "head".
  const std::string value = review::value_json(full).dump();
  EXPECT_TRUE(value.starts_with(R"({"approvalsNeeded":0,"author":"me","checks":[{"atMs":null,"fix":false,)")) << value;
  EXPECT_NE(value.find(R"("inReview":false,"landIntent":{"by":"me","note":"n","queue":true,"reason":null,)"
                       R"("sinceMs":10,"state":"on","switchAfter":false,"target":"origin/main"},"landSkill":null,)"
                       R"("landing":null,"landsByAgent":false,"leftQueue":null,"policyError":null,)"),
            std::string::npos)
      << value;
  // Parsing the direct text takes the key order out of the comparison. A field added to just one
  // of the two forms fails here, even when the expected texts above were adjusted.
  EXPECT_EQ(nlohmann::json::parse(review::direct_json(full).dump()), review::value_json(full));
}

TEST(PersonalNames, SafeNamesAndSkillNames) {
  // The blank turns into a dash but the leading dot stays. It is the folder name, tested further
  // down, that loses the dot.
  EXPECT_EQ(provenance::safe_name(".secret app"), ".secret-app");
  // Each of the two accented letters is two bytes in UTF-8, yet becomes one dash. The literal is
  // split before "code" because "c" is a hex digit and would otherwise be read as part of the \xAF
  // escape.
  EXPECT_EQ(provenance::safe_name("\xC3\x9Cn\xC3\xAF" "code"), "-n-code");
  for (const char* good : {"lint", "Lint", "a.b", "_x"}) EXPECT_TRUE(checks::skill_name_ok(good)) << good;
  // A skill's name is also the name of its folder under skills, so a slash, "..", an empty name
  // and a leading dot are refused, and a blank as well.
  for (const char* bad : {".hidden", "lint check", "", "a/b", ".."}) EXPECT_FALSE(checks::skill_name_ok(bad)) << bad;
}

// Adds a projects folder inside the test's own directory to the fixture. The base SetUp runs
// first, since the engine and the stream s have to be there before projects_dir is pointed at it.
struct PersonalTest : ReviewTest {
  fs::path root;
  void SetUp() override {
    ReviewTest::SetUp();
    root = fs::path(dir.file("projects"));
    engine->projects_dir = root;
  }
  // Registers the project and then links the stream to it through its meta; the functions that
  // take a stream find the personal folder by that link. A failed ASSERT leaves only this helper,
  // not the test that called it.
  void project(const std::string& id, const std::string& name, const std::string& stream) {
    ASSERT_TRUE(engine->store.remember_workspace(id, name, std::nullopt, dir.file("ws-" + name), 1000).ok());
    ok(engine->set_meta(stream, model::StreamMeta{.title = "mine", .project = id}, new_txn(), 1100));
  }
  // Missing parent folders are made first, as opening a file for writing does not create them. The
  // stream is a temporary, so the text is written and the file closed before the next statement
  // reads it.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

TEST_F(PersonalTest, FolderNames) {
  struct Case {
    const char* id;
    const char* name;
    std::optional<std::string> folder;
  };
  // The folder is the project's safe name, a dash and the first eight characters after "git:". For
  // ".secret app" that is ".secret-app", without its dot "secret-app", then "secret-app-01234567".
  // An id with only seven characters after the prefix, or one that starts with "path:", has no
  // folder.
  const Case cases[] = {
      {"git:0123456789abcdef", ".secret app", "secret-app-01234567"},
      {"git:0123456789abcdef", "\xC3\x9Cn\xC3\xAF" "code", "-n-code-01234567"},
      {"git:01234567", "eight", "eight-01234567"},
      {"git:0123456", "seven", std::nullopt},
      {"path:/x/y", "pathy", std::nullopt},
  };
  // The first two rows share an id, so the second renames the project. The new name is expected at
  // once because no folder was written under the first one.
  for (const auto& c : cases) {
    ASSERT_TRUE(engine->store.remember_workspace(c.id, c.name, std::nullopt, dir.file(c.name), 1000).ok());
    auto got = personal::folder(*engine, c.id);
    EXPECT_EQ(got ? std::optional(got->filename().string()) : std::nullopt, c.folder) << c.name;
  }
  // This id was never registered, so the word "project" takes the place of the name.
  EXPECT_EQ(personal::folder(*engine, "git:feedfacecafe")->filename(), "project-feedface");
}

// Another checkout of the project renames it: the folder written under the
// first name still counts, and a new project gets its own name's folder.
TEST_F(PersonalTest, AFolderMadeUnderAnEarlierNameKeepsCounting) {
  project("git:0123456789abcdef", "repo", s);
  const fs::path first = root / "repo-01234567";
  write(first / "policy.toml", "[review]\napprovals = 0\n");
  write(first / "skills" / "lint" / "SKILL.md", "Lint it.\n");
  // Not folders this function could have named: a file, a hidden folder, a
  // name with a blank; all sort before the first name.
  write(root / "a-01234567", "a file");
  // The decoys all end in this project's "-01234567", so a search by that ending alone would pick
  // one of them up.
  write(root / ".old-01234567" / "policy.toml", "no");
  write(root / "b c-01234567" / "policy.toml", "no");
  ASSERT_TRUE(engine->store.remember_workspace("git:0123456789abcdef", "repo-wt", std::nullopt, dir.file("wt"), 2000).ok());
  // Makes sure that the rename took place. Without it the expectations below would hold simply
  // because the project is still called "repo".
  ASSERT_EQ(engine->store.projects()->front().name, "repo-wt");

  EXPECT_EQ(personal::folder(*engine, "git:0123456789abcdef"), first);
  EXPECT_EQ(personal::policy_text(*engine, "git:0123456789abcdef"), "[review]\napprovals = 0\n");
  EXPECT_EQ(personal::applied_folder(*engine, s), first);
  EXPECT_EQ(personal::skill_file(*engine, s, "lint"), first / "skills" / "lint" / "SKILL.md");
  // The values are the folder, whether a policy file exists, the names of the skills and whether
  // the policy is ignored.
  EXPECT_EQ(ok(personal::personal_policy(*engine, s)),
            (personal::PersonalPolicy{first.string(), true, {"lint"}, false}));
  EXPECT_EQ(personal::write_plugin(*engine, s), first);

  // With folders under both names, the registered name's counts.
  write(root / "repo-wt-01234567" / "policy.toml", "[review]\napprovals = 3\n");
  EXPECT_EQ(personal::folder(*engine, "git:0123456789abcdef"), root / "repo-wt-01234567");
  EXPECT_EQ(personal::folder(*engine, "git:89abcdef01234567")->filename(), "project-89abcdef") << "a new project";
}

// One folder is taken through its life, and each part relies on the state the one before left: no
// policy, a policy with skills, a recorded head, removal, then a link in the folder's place.
TEST_F(PersonalTest, PolicySkillsPluginAndRemoval) {
  project("git:0123456789abcdef", "app", s);
  const fs::path folder = root / "app-01234567";
  // Asking for the policy has a side effect: it creates the folder, which the next line checks,
  // while still reporting that no policy exists. An empty folder is not applied to the stream.
  EXPECT_EQ(ok(personal::personal_policy(*engine, s)),
            (personal::PersonalPolicy{folder.string(), false, {}, false}));
  EXPECT_TRUE(fs::is_directory(folder)) << "the folder named for the policy is there to write it in";
  EXPECT_FALSE(personal::applied_folder(*engine, s));
  write(folder / "policy.toml", "[review]\napprovals = 2\n");
  write(folder / "skills" / "lint" / "SKILL.md", "---\nname: lint\n---\nLint it.\n");
  write(folder / "skills" / "b-fmt" / "SKILL.md", "fmt");
  // Neither of these two counts as a skill: one folder has no SKILL.md, and in the other SKILL.md
  // is itself a directory.
  fs::create_directories(folder / "skills" / "empty");
  fs::create_directories(folder / "skills" / "dir" / "SKILL.md");
  EXPECT_EQ(personal::policy_text(*engine, "git:0123456789abcdef"), "[review]\napprovals = 2\n");
  EXPECT_EQ(personal::applied_folder(*engine, s), folder) << "before any head, the file decides";
  auto summary = ok(personal::personal_policy(*engine, s));
  // Sorted by name, not in the order written: "lint" was created first. Directory iteration has no
  // fixed order, so the list needs sorting to be stable.
  EXPECT_EQ(summary->skills, (std::vector<std::string>{"b-fmt", "lint"}));
  EXPECT_TRUE(summary->exists);
  EXPECT_EQ(personal::skill_file(*engine, s, "lint"), folder / "skills" / "lint" / "SKILL.md");
  EXPECT_FALSE(personal::skill_file(*engine, s, "dir"));
  EXPECT_FALSE(personal::skill_file(*engine, s, "../app-01234567/skills/lint"));

  CheckJob job = job_for("review", "lint");
  // task_prompt finds the skill file through the stream itself, where check_prompt above had it
  // handed in. The wording is the same and the front matter is gone.
  EXPECT_NE(review::task_prompt(*engine, s, job).find("Follow the lint skill, the author's own, which says:\n\nLint it.\n"),
            std::string::npos);

  EXPECT_EQ(personal::write_plugin(*engine, s), folder);
  std::ifstream plugin(folder / ".claude-plugin" / "plugin.json");
  std::stringstream text;
  text << plugin.rdbuf();
  EXPECT_EQ(text.str(),
            "{\n  \"name\": \"corvane-personal\",\n  \"version\": \"1.0.0\",\n  \"description\": \"Your own skills for "
            "this project's checks and landing, kept by Corvane on this computer\"\n}\n");
  // Only the owner may enter the folder. The mask keeps the nine ordinary permission bits, so a
  // set-group bit inherited from the parent does not disturb the comparison.
  EXPECT_EQ(fs::status(folder / ".claude-plugin").permissions() & fs::perms::all, fs::perms::owner_all);

  // Once a head is recorded, its flag decides.
  at_head(s, "h1", "fp1", std::string("[review]\napprovals = 1"), 2000, false);
  // The head was recorded with personal set to false. policy.toml is still on disk, but it no
  // longer applies and is reported as ignored, and the prompt stops quoting the author's skill.
  EXPECT_FALSE(personal::applied_folder(*engine, s));
  EXPECT_TRUE(ok(personal::personal_policy(*engine, s))->ignored);
  EXPECT_EQ(review::task_prompt(*engine, s, job).find("the author's own"), std::string::npos);

  // Removal takes the folder, twice without error, and leaves what a link points at.
  done(personal::remove_personal_policy(*engine, s));
  EXPECT_FALSE(fs::exists(folder));
  done(personal::remove_personal_policy(*engine, s));
  const fs::path elsewhere = dir.file("elsewhere");
  write(elsewhere / "keep.txt", "x");
  // The parent has to exist, since creating a symbolic link does not create it.
  fs::create_directories(root);
  fs::create_directory_symlink(elsewhere, folder);
  done(personal::remove_personal_policy(*engine, s));
  // symlink_status looks at the link itself. Following it would also answer "gone" for a link left
  // behind whose target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));

  const std::string theirs = colleague_stream();
  // For a stream of another author, reading gives no policy but also no error, while removing is
  // refused with a message.
  EXPECT_FALSE(ok(personal::personal_policy(*engine, theirs)));
  EXPECT_EQ(personal::remove_personal_policy(*engine, theirs).error().text(),
            "this stream is driven from its author's machine; follow along, comment and chat here");
  EXPECT_FALSE(personal::write_plugin(*engine, s)) << "no skills folder";
}

}  // namespace
}  // namespace cv::core::testing
