#include "cv/agent/catalog/plugin.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace cv::agent::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFoldColumn = 76;

struct SkillSource {
  const char* folder;
  const char* description;
  bool folded;
  const char* body;
};

// The description as the front matter writes it: on one line, or folded
// over indented lines so that its value is the same text.
std::string description_lines(std::string_view text, bool folded) {
  if (!folded) return fmt::format("description: {}\n", text);
  std::string out = "description: >-\n";
  std::string line;
  while (!text.empty()) {
    auto space = text.find(' ');
    std::string_view word = text.substr(0, space);
    if (!line.empty() && line.size() + 1 + word.size() > kFoldColumn) {
      out += "  " + line + "\n";
      line.clear();
    }
    if (!line.empty()) line.push_back(' ');
    line.append(word);
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  if (!line.empty()) out += "  " + line + "\n";
  return out;
}

// The five texts are written once: the plugin folder's SKILL.md files and
// the tool server's guide tool both serve them.
const SkillSource kSkills[] = {
    {"commit-message",
     "Write the message of a git commit made while working in an Corvane stream. Use before every "
     "commit.",
     false,
     R"(# Commit messages in an Corvane stream

- The subject is in the imperative mood, at most 72 characters, with no final period, and says what the change
  does, not how the work went: "Add per-client rate limits to the API gateway", not "Fixed it after trying".
- After a blank line, write a body when the change needs explaining: why it is needed, what it changes for users
  or callers, and what a reviewer should look at first. Wrap at 72 characters.
- Follow the repository's own conventions where its history shows them (prefixes, ticket ids, sign-off lines).
  Run `git log --oneline -20` to see them.
- Add nothing for Corvane to the message. Corvane links the stream's commits by itself and finds them again after
  amend, rebase, cherry-pick and squash.
)"},
    {"corvane-help",
     "Answer questions about using Corvane (streams, reviewers, approvals, comments, checks, sync, "
     "sign-in) and say what to do next. Use when the user asks how Corvane works, why a stream is "
     "not ready, or what someone asked for in a stream.",
     true,
     R"(# Answering questions about Corvane

## Look at the stream first

Answer from what the `corvane` tool server tells you, not from memory:

- `review_status` says why a stream is not ready: explain each gate that is not `pass` and what would make it
  pass.
- `read_stream` and `search_streams` find what someone asked for or what was decided: quote the events.
- `why` tells why code reads as it does: the commits that last changed the lines and the streams and turns
  behind them.
- The architecture tools tell what a change does to the modules and how the project is built: `architecture`
  with its scopes (branch, stream, turn, since_review), `architecture_map`, `architecture_type`,
  `architecture_find`, and `architecture_would` for a dependency before it is written.
- `branch_streams` lists the earlier steps of a branch; `stream_info` gives the stream's branch, target and
  commits.

Name buttons exactly as the app shows them, in bold.

## How Corvane works

- A stream is one line of work with an agent, on one branch: its turns (a prompt, the agent's work, its end),
  the commits made on the branch and what reviewers said. It follows its branch as commits are made.
- The new-stream card starts a stream on a new branch, on the branch checked out, in a new checkout, in another
  folder, or lets it decide later, when the work has a place.
- A branch can be worked on in steps, each a stream (for instance a plan, then the build, then the review);
  the earlier steps stay readable.
- Commits are linked to their stream automatically; commit messages need nothing for Corvane.
- The agent list holds the built-in agents, agents from the registry and the user's own.
- A turn can be undone, which puts the files back as they were before it. Plans, subagents and workflows show on
  the agents card.
- The questions card holds the questions the agent posted with `post_questions`. Ask everything that only the
  author can answer in one call instead of stopping or guessing, go on with the work that does not need the
  answers, and never post a question again. Only when all of the work has finished, list the questions still
  unanswered at the end of the final answer. Subagents and workflow workers do not post: they end their results
  with their questions, and the agent that started them posts them.
- Turns that went down a wrong path can be folded into a detour with one line of lesson, by the author or by the
  agent with `mark_detour` once a later turn found what works; the turns stay a click away.
- The Git tab shows the checkout's state and offers commit, amend, squash, rebase, stash and undo.

## Sharing and reviewing

- Signing in to the team server shares streams with colleagues and syncs them. Reviewers see a stream before it
  lands; the team sees it after.
- Work done with agents in other editors is recorded too, through the console bridge that the editor starts in
  place of the agent.
- Reviewers and reviewer groups are chosen on the stream; the sidebar lists the user's streams, those to review
  and the team's.
- The History tab shows the checkout's commits with their streams; the Architecture tab shows the modules.
- In the diff, a reviewer approves, requests changes and comments on lines; the diff shows what lands, or one
  turn or one commit at a time.
- The architecture view shows the modules, their findings and the layers the policy names; the policy's
  architecture check judges a change by those findings.

## Landing

- A stream lands when all its gates pass; with **Land when ready** it lands by itself once they do.
- When the author asks to resolve the open comments, `review_comments` lists them: answer or fix what can be
  fixed, resolve only the threads the branch now answers, and list for the author those that need their
  decision. Never resolve a thread nobody asked you to.
- Corvane lands a stream on its target as a fast-forward, or, with a `[land]` skill in the policy, the stream's
  agent lands it by following that skill when the author asks (the `land` tool tells which).
- With a merge queue, approved streams wait in the team's queue; each gets a candidate branch built on the ones
  before it, and the computer of the stream's author does the queue's work while the app is open.
- `merge_queue` shows the queue and joins or leaves it. Join or leave only when the author asks.

## Notifications

Corvane's desktop notices report questions waiting, checks that failed, reviews and streams that landed, for the
streams the user is not looking at. Each kind is turned on or off in the settings.

## Checks and the policy

- The review policy is `.corvane/policy.toml` on the target branch. Without one, a stream needs one approval and
  resolved comments. The corvane-policy guide tells how to write it.
- Its `[crap]` section names the coverage reports for the CRAP scores: the guides corvane-crap-setup and
  corvane-mutation tell how to set it up and how to check tests by mutation.
- The author may keep a personal policy on this computer (`personal_policy` tells where); it counts while the
  target branch has none.
- A check's `run` is "review" (on every new commit once the stream is up for review), "approved" (once reviewers
  approve), "manual" (when someone presses **Run now**) or "queue" (on the queue's candidate). `after` makes a
  check wait for another one's pass on the same commit; `poll` is a command that looks again at a pending check.
- A check reports pass, fail, or pending with a time to look again. If you are running a check yourself, follow
  the check's instructions and report with `report_check`.
- Leave long builds and tests running detached and watch them; read their output from a log file in limited
  pieces, never into your context. Waiting for a build is `report_check` with `recheck_after_minutes`, not a
  turn that sleeps.
- A turn that has been quiet for ten minutes gets one message asking how it stands; that message is no reply
  from the user.

## Privacy

- What looks like a secret in a stream's events is kept back from syncing; untracked files named like secrets stay
  out of snapshots. File contents are not scanned.
- Corvane checks for a new version now and then; the check can be turned off in the settings.
)"},
    {"corvane-policy",
     "Create or change a Corvane review policy (.corvane/policy.toml, or the user's own kept by "
     "Corvane) and the skills its checks and landing use. Use when the user wants to set up review "
     "rules, required approvals, build or CI checks, what a stream needs before it lands, or how it "
     "lands.",
     true,
     R"(# Writing `.corvane/policy.toml`

## Look before asking

- Call `stream_info` for the target branch.
- Read the policy in force on the target (`git show <target>:.corvane/policy.toml`) and the checkout's copy.
- Call `personal_policy`; when `has_policy` is true, read its `policy_file` and the skills in its
  `skills_folder`.
- Find the build setup: CI files (`.github/workflows`, `.gitlab-ci.yml`, `Jenkinsfile` and the like) and build
  notes.
- List `.claude/skills/` for skills the checks can use.

## Ask what the repository does not tell you

Ask everything in one reply, as a numbered list with a suggested answer for each question, then end the turn and
wait:

1. How many approvals a stream needs (suggest 1 for small teams, 2 otherwise).
2. Whether every comment must be resolved before landing (suggest yes).
3. Which build system builds branches, and how to find the build of a commit.
4. Where the credentials for it come from. Never write a token, password or key into any file.
5. What counts as passing.
6. Whether a quicker build runs on every commit and a fuller one once the stream is approved.
7. Which fixes the agent may commit and push by itself.
8. Which checks run only by hand, or do not block landing.
9. Whether approved streams land through the merge queue, and whether the build system can build branches named
   `corvane/queue/*`.
10. Whether the policy is for the team (committed) or for the user alone (kept on this computer).
11. Who lands a reviewed change: Corvane itself, as a fast-forward, or the team's own process through a `[land]`
    skill (then `approvals` may be 0).

## For the user alone

Write the policy to the `policy_file` that `personal_policy` gives, and each skill to
`<skills_folder>/<name>/SKILL.md`. It counts only while the target branch has no policy file of its own: say so
when `target_has_policy` is true. It runs on this computer only.

## The format

```toml
[review]
approvals = 1              # integer, default 1; 0: nobody reviews it in Corvane
resolved_comments = true   # boolean, default true: every comment resolved before landing

[[check]]                  # one table per check, in the order they show
name = "build"             # required, unique
skill = "ci-build"         # a folder .claude/skills/ci-build/ with SKILL.md
instructions = """
Find the build of the head commit and report its verdict.
"""                        # text for the agent; a check needs skill or instructions
run = "review"             # "review" (default), "approved", "manual" or "queue"
required = true            # default true; false: shown, does not block landing
fix = false                # default false; true: the check may commit and push fixes
poll = "scripts/verdict --head \"$CORVANE_HEAD\""   # optional: looks again at a pending check

[[check]]
name = "full-tests"
skill = "ci-full"
run = "approved"
after = "build"            # a check listed before this one that must pass on the same commit first

[[check]]
name = "layers"
architecture = ["against-layers", "cycle"]   # judged from these architecture findings

[queue]                    # its presence turns the merge queue on
branch_prefix = "corvane/queue/"             # default

[[architecture.layers]]    # the first is the top one
name = "app"
modules = ["apps/*"]

[[architecture.layers]]
name = "libraries"
modules = ["libs/*"]

[crap]
reports = ["build/coverage/lcov.info"]
command = "make coverage"
threshold = 8
sigma = 2
```

- A `run = "review"` check starts on every new commit once the stream is up for review; "approved" once
  reviewers approve; "manual" only when someone presses **Run now**; "queue" on the stream's candidate in the
  merge queue.
- `after` names one check listed before; the check waits until that one passes on the same commit.
- `poll` is a shell command Corvane runs with `sh -c` in the checkout while the check is pending, without the
  agent. It gets `CORVANE_CHECK`, `CORVANE_HEAD`, `CORVANE_BRANCH`, `CORVANE_TARGET` and `CORVANE_SKILL_DIR` in
  its environment and ends its output with the JSON object
  `{"verdict": "pass" | "fail" | "pending", "summary": "...", "url": "...", "recheck_after_minutes": 10}`.
- A run started by hand is told so in its instructions, so the skill may start the build when it finds none.
- `landing` and `conflicts` are names Corvane reports under; a check cannot have them.
- Use exactly these keys. A misspelled key is ignored silently; a misspelled `run` value makes the whole policy
  invalid and blocks every stream.
- Write instructions of several lines as triple-quoted strings.
- What to do belongs in the skill; `instructions` only adds what is particular to this check.
- A `run = "approved"` check with `fix = true` hands the stream back to its agent for the fixes.
- A `run = "queue"` check runs on the queue's candidate, not on the stream's own head.
- `[land]` (a `skill` or `instructions`) and the merge queue are two ways to land; a policy has one or neither.
- Without `[land]`, keep `approvals` at least 1 on a shared target.

## Check skills

A check skill is a folder `.claude/skills/<name>/` with a `SKILL.md` and a verdict script under `scripts/`:

- The script takes `--head`, `--branch` and `--target`, with `$CORVANE_HEAD`, `$CORVANE_BRANCH` and
  `$CORVANE_TARGET` as defaults, finds the build of that exact commit and ends its output with the JSON verdict
  object above.
- It sizes `recheck_after_minutes` to the build's usual length.
- It offers `--start` and `--restart` only as flags, never by default.
- It holds no credentials: it reads them from the environment or the build system's own login.

```markdown
---
name: ci-build
description: Finds the CI build of the stream's head commit and reports its verdict.
allowed-tools: Bash(scripts/verdict:*)
---

1. Run `scripts/verdict`. When no build of the head exists and the run was started by hand, run it with
   `--start`.
2. Report what it printed with `report_check`: pending with its `recheck_after_minutes` while the build runs.
```

The same script serves as the check's `poll`.

## Landing skills

A landing turn is told the commits that land, the branch and the target, and the submodules that land with it.
A `SKILL.md` for `[land]`:

```markdown
---
name: land-by-pull-request
description: Lands the stream through the team's pull requests.
---

For each repository of the change, submodules first:
1. Find the pull request of the branch, or open one.
2. See what must pass before merging. Read everything afresh from the server on every look.
3. Answer and resolve the comments the branch answers.
4. While it waits, report pending with `report_check` and a time to look again.
5. Merge the submodules first, then the repository.
Report pass when all are merged; fail with the link when something blocks it.
```

## Try it before finishing

- Call `check_policy` with the text; fix every error and unknown key, and write every skill it reports as not
  found.
- Try each check's skill once without calling `report_check`, and show the verdict it would report.
- Try a landing skill only as far as it reads; it must not merge.
- When a skill is wrong, fix it with the user until its verdict is the one you both expect.

## Finish

Show the final file with the rule lines `check_policy` gives. Say when the policy counts: for the team, once it
is on the target branch; for the user alone, from the next look at the checkout. Commit only when the user asks.
)"},
    {"corvane-crap-setup",
     "Set up CRAP for a project in Corvane: make the project's own test run write a coverage report "
     "Corvane reads, and name it in the policy's [crap] section. Use when the user wants CRAP scores "
     "or test coverage on the architecture view, or the view says no coverage report is named yet.",
     true,
     R"(# Setting up CRAP

CRAP scores each function by how complex it is and how much of it the tests run:
CRAP = complexity² × (1 − coverage)³ + complexity. Corvane counts the complexity itself; the coverage comes from
the project's own test runs, which Corvane never runs.

## Look before asking

- Read the policy's `[crap]` section, if there is one.
- Find how the project builds and runs its tests (build files, CI configuration, test notes).
- Look for coverage already set up: a coverage flag, tool or report folder.

## What Corvane reads

Reports in LCOV, Cobertura XML, JaCoCo XML or Corvane's own CRAP report. Paths in them are absolute or from the
project's top.

| Language | Usual setup | Report |
|---|---|---|
| Rust | `cargo llvm-cov --lcov --output-path target/lcov.info` | LCOV |
| C++ with clang | `-fprofile-instr-generate -fcoverage-mapping`, then `llvm-cov export -format=lcov` | LCOV |
| C++ with gcc | `--coverage`, then `lcov --capture` or `gcovr --cobertura` | LCOV or Cobertura |
| TypeScript and JavaScript | `c8` or `nyc` with the `lcov` reporter, or the test runner's coverage option | LCOV |
| Python | `coverage run -m pytest`, then `coverage xml` | Cobertura |
| Java and Kotlin | the JaCoCo plugin of Gradle or Maven with its XML report | JaCoCo |
| C# | `coverlet` with `--format cobertura` | Cobertura |
| Go | `go test -coverprofile`, then a converter such as `gcov2lcov` | LCOV |

## Propose, then do

1. Propose the smallest change to the existing test run that writes a report, and where it lands: a folder git
   ignores.
2. Ask in one reply: that change; the limit (the default curve, where scores up to 8 are free and a bell curve of
   width 2 follows, or your own `threshold` and `sigma`, or a flat `limit`); and the command that brings the
   report up to date.
3. Make the change and run the tests once; check that the report is there.
4. Write `[crap]` with `reports`, `command`, `threshold = 8` and `sigma = 2` (or `limit`).
5. Tell the user to turn on the CRAP layer of the architecture view.

## Rules

- Never commit a report: it is the developer's run's, kept by Corvane by each file's version.
- Never turn coverage off where the project had it, nor change what its tests test.
- A score shows only while its file is as the run measured it; after a change, run the tests again.
)"},
    {"corvane-mutation",
     "Check that the tests you write or change test what they run, by small mutations of the code "
     "they cover: a condition turned around, a boundary moved, a call left out. Use when you have "
     "written or changed tests for a change, before you say the work is done.",
     true,
     R"(# Checking tests by mutation

## Keep it small

- Mutate only the functions the change adds or changes, a handful of mutants each, where the logic is.
- Run only the narrowest tests that cover the function, by name or file, never the whole suite for each mutant.

## Mutants

- A condition turned around (`<` to `>=`, `==` to `!=`, `&&` to `||`).
- A boundary moved by one.
- Arithmetic changed (`+` to `-`, a factor dropped).
- A call with an effect left out.
- A result replaced by a default (`0`, `""`, `false`, an empty list).

When the project has a mutation tool, use it on just those functions.

## Each mutant

1. Make the one change.
2. Run the narrowest tests.
3. Put the code back exactly as it was, and check with `git diff` that nothing of the mutant is left.
4. Note whether the tests killed it or it survived. For a survivor, add the test that catches it, or say why the
   mutant is equivalent.

## Say what you found

List the functions checked, the mutants, the survivors and the tests added. Never leave a mutant in the code.
)"},
};

Result<void, std::string> write_file(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return cv::err(fmt::format("{}: {}", file.string(), std::error_code(errno, std::generic_category()).message()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return cv::err(fmt::format("{}: {}", file.string(), std::error_code(errno, std::generic_category()).message()));
  return Ok{};
}

Result<void, std::string> make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return cv::err(fmt::format("{}: {}", folder.string(), ec.message()));
  return Ok{};
}

}  // namespace

std::string plugin_manifest() {
  return "{\n"
         "  \"name\": \"corvane\",\n"
         "  \"version\": \"1.0.0\",\n"
         "  \"description\": \"Skills for working inside an Corvane stream\"\n"
         "}\n";
}

std::vector<Skill> plugin_skills() {
  std::vector<Skill> out;
  for (const SkillSource& s : kSkills)
    out.push_back({s.folder, fmt::format("---\nname: {}\n{}---\n\n{}", s.folder,
                                         description_lines(s.description, s.folded), s.body)});
  return out;
}

Result<fs::path, std::string> write_agent_plugin(const fs::path& data_folder) {
  const fs::path root = data_folder / "agent-plugin";
  CV_TRY(make_folder(root / ".claude-plugin"));
  CV_TRY(write_file(root / ".claude-plugin" / "plugin.json", plugin_manifest()));
  for (const Skill& s : plugin_skills()) {
    fs::path folder = root / "skills" / s.folder;
    CV_TRY(make_folder(folder));
    CV_TRY(write_file(folder / "SKILL.md", s.text));
  }
  return root;
}

}  // namespace cv::agent::catalog
