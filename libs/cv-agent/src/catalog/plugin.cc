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

const SkillSource kSkills[] = {
    {"commit-message",
     "Write the message of a git commit made while working in an Corvane stream. Use before every "
     "commit.",
     false,
     R"(# Commit messages in an Corvane stream

- The subject is in the imperative mood, at most 72 characters, with no final
  period. It says what the change does, not how the work went.
- After a blank line, write a body when the change needs explaining: why it
  is made, what it changes for users or callers, and what a reviewer should
  look at first. Wrap the body at 72 characters.
- Follow the repository's own conventions where its history shows them
  (prefixes, ticket ids, sign-off lines). Run `git log --oneline -20` to see
  them.
- Add nothing for Corvane to the message. Corvane links the stream's commits
  by itself and finds them again after amend, rebase, cherry-pick and squash.
)"},
    {"corvane-help",
     "Answer questions about using Corvane (streams, reviewers, approvals, comments, checks, sync, "
     "sign-in) and say what to do next. Use when the user asks how Corvane works, why a stream is "
     "not ready, or what someone asked for in a stream.",
     true,
     R"(# Answering questions about Corvane

## Look at the stream first

Answer from what the "corvane" tool server tells you, not from memory:

- `review_status` says why a stream is not ready: explain each gate that is
  not pass, and what clears it.
- `read_stream` and `search_streams` find what someone asked for or decided.
- `why` gives the history of lines of code: which stream and turn wrote them.
- `architecture` says what a change does to the architecture;
  `architecture_map`, `architecture_type`, `architecture_find` and
  `architecture_would` describe the project as it is and planned
  dependencies.
- `branch_streams` lists the earlier steps of a branch, and `stream_info`
  gives a stream's branch and commits.

Name buttons exactly as the application shows them, in bold.

## How Corvane works

- A stream is one line of work on one branch, made of turns: a prompt, the
  agent's work, its end. It follows its branch as commits are made.
- A new stream starts on a new branch, on the checked-out branch, in a new
  checkout, in another folder, or decides later.
- A branch can be worked on in steps through several streams.
- Commits are linked to their stream automatically.
- The agent list holds the built-in agents, agents from the ACP registry and
  the user's own agents.
- A turn can be undone; plans, subagents and workflows show in their card.
- The questions card collects questions the agent posts with
  `post_questions`.
- Wrong turns can be folded into detours; a turn can be redone and the
  context compressed.
- The git tab offers commit, amend, squash, rebase, stash and undo.

## Sharing and reviewing

- Signing in to the team shares streams with colleagues. A stream is seen
  by its reviewers before it lands and by the team after.
- Work done in other editors is recorded through the bridge program
  `corvane-acp`, which the editor starts as its agent with the real agent's
  id as its argument.
- Reviewers and groups are chosen on the stream; the sidebar lists streams.
- The history, architecture and origin views explain a change; comments and
  questions can be put on diff lines.
- The checklist shows the gates a stream must pass.

## Landing

- A stream lands from its checklist, or by itself with land-when-ready.
- Open comments are listed by `review_comments`.
- It lands on the target branch, or through a landing skill with the `land`
  tool.
- With a merge queue, candidates are built on branches under the queue
  prefix; `merge_queue` shows them.

## Notifications

Corvane raises system notifications for streams the user is not looking at;
each kind can be switched off. Problems with the application itself are
reported from its Help menu.

## Checks and the policy

- The policy file `.corvane/policy.toml` on the target branch says what a
  stream needs. Without one, one approval and resolved comments are needed.
  See the corvane-policy skill.
- Its `[crap]` section turns on CRAP scores; see the corvane-crap-setup and
  corvane-mutation skills.
- A personal policy adds the user's own rules.
- Checks run by their `run` value, after the checks named in `after`, and
  again every `poll` while pending.
- A check reports pass, fail, or pending with a time to look again, through
  `report_check`. Unattended checks run with the permissions the policy
  gives them.
- Long commands may keep running after a turn ends; their logs stay
  readable. An idle turn gets one reminder message after ten minutes.

## Privacy

Likely secrets are withheld from sync; file contents are not scanned.
Streams live on the team's own server. Corvane checks once a week whether a
new release is out.
)"},
    {"corvane-policy",
     "Create or change a Corvane review policy (.corvane/policy.toml, or the user's own kept by "
     "Corvane) and the skills its checks and landing use. Use when the user wants to set up review "
     "rules, required approvals, build or CI checks, what a stream needs before it lands, or how it "
     "lands.",
     true,
     R"(# Writing `.corvane/policy.toml`

## Look before asking

Find the policy in force: the file on the target branch, the checkout's
copy, and the user's own through `personal_policy`. Look at the build setup
(build files, CI configuration, test commands) so that your suggestions fit.

## Ask what the repository does not tell you

Ask the user in one reply, as a numbered list, each question with a
suggested answer:

1. How many approvals does a stream need, and from whom?
2. Which checks must pass (build, tests, lint), and which are only advice?
3. Must every comment be resolved before landing?
4. Does the team land through a merge queue?
5. How does a stream land: merge, squash or rebase, or through a skill?

## For the user alone

Rules that only the user wants go into the personal policy, which Corvane
keeps outside the repository; write it with the same keys.

## The format

```toml
[review]
approvals = 1          # approvals a stream needs
resolved = true        # every comment resolved

[[check]]
name = "tests"
run = "cargo test"     # or a skill, or instructions for an agent
fix = "cargo fmt"      # what may repair a failure
required = true        # a failure blocks landing
after = ["build"]      # checks that must pass first
poll = "10m"           # look again while pending

[queue]
enabled = false

[land]
method = "squash"
```

A check has a `name` and one of `run`, `skill` or `instructions`. Keep
`required` for checks that must pass; use `after` to order them.

## Check skills

A check skill is a folder with a SKILL.md that says what to look at, and a
verdict script beside it that prints pass, fail or pending.

## Landing skills

A landing skill says how the stream lands (for instance through a release
tool) and ends with the `land` tool.

## Try it before finishing

Run `check_policy` on the new file and run each skill once.

## Finish

Tell the user what the policy now requires, which checks run and how a
stream lands.
)"},
    {"corvane-crap-setup",
     "Set up CRAP for a project in Corvane: make the project's own test run write a coverage report "
     "Corvane reads, and name it in the policy's [crap] section. Use when the user wants CRAP scores "
     "or test coverage on the architecture view, or the view says no coverage report is named yet.",
     true,
     R"(# Setting up CRAP

CRAP scores a function by its complexity and how much of it the tests run:
complexity squared times the cube of one minus coverage, plus complexity.
The coverage comes from the project's own test runs.

## Look before asking

Look at how the tests run now (build files, CI configuration) and whether a
coverage tool is already set up.

## What Corvane reads

- LCOV (`lcov.info`): gcov and lcov for C and C++, c8 or nyc for JavaScript,
  cargo-llvm-cov for Rust.
- Cobertura XML: coverage.py for Python, coverlet for .NET.
- JaCoCo XML: Gradle and Maven for Java and Kotlin.
- Corvane's own CRAP report.

## Propose, then do

1. Propose the coverage setup and the command that writes the report.
2. When the user agrees, add it to the test run.
3. Run it once and check that the report appears.
4. Name it in the policy's `[crap]` section with `reports`, `command`,
   `threshold`, and `sigma` or `limit`.

## Rules

- Never commit a coverage report.
- Never turn coverage off to make scores look better.
- Scores are as old as the last report: say so when it is out of date.
)"},
    {"corvane-mutation",
     "Check that the tests you write or change test what they run, by small mutations of the code "
     "they cover: a condition turned around, a boundary moved, a call left out. Use when you have "
     "written or changed tests for a change, before you say the work is done.",
     true,
     R"(# Checking tests by mutation

## Keep it small

Mutate only the functions the change touched, a handful of mutants each,
and run only the narrowest tests that cover them.

## Mutants

- A condition turned around (`<` to `>=`, `==` to `!=`).
- A boundary moved by one.
- A call or a statement left out.
- A returned value replaced by a constant.

## Each mutant

1. Change the code.
2. Run the tests.
3. Restore the code, and confirm with `git diff` that it is back.
4. Note whether the tests killed the mutant or it survived.

## Say what you found

In the turn's summary, list the mutants that survived and the tests you
added for them. Never leave a mutant in the code.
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
