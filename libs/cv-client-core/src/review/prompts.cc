/*
 * Writes the prompt an agent gets for a check, a landing or a conflict. check_prompt() picks one
 * of three builders by the rule's run value; each returns its passages in reading order, and
 * spaced() joins them with single spaces. task_prompt() stands in front: it looks for the author's
 * own copy of the rule's skill and hands over its path and text, or nothing, in which case the
 * prompt just names the skill. The builders read no files and do not use the engine, so the same
 * job and skill give the same text.
 */
#include "cv/core/review/prompts.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "cv/core/id_text.h"
#include "cv/core/review/personal_policy.h"
#include "cv/model/cbor.h"

namespace cv::core::review {

namespace {

std::string named(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string trim(std::string_view s) { return std::string(trim_white_space(s)); }

std::string spaced(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += " ";
    out += items[i];
  }
  return out;
}

std::vector<std::string> resolve_items(const CheckJob& j) {
  std::vector<std::string> out;
  out.push_back(fmt::format("Rebase the branch {} onto {}: it conflicts with what landed there.", j.branch, j.target));
  if (j.note) out.push_back(trim(*j.note));
  // The arguments are used by number because both names recur: {0} is the branch and {1} the
  // target. With branch fix and target main, the command lists what main gained since the two
  // parted.
  out.push_back(fmt::format(
      "Resolve each conflict keeping what both sides meant. This branch's intent is in this stream's history; the "
      "other side's is in the commits on {1} that touch the same files (git log $(git merge-base {0} {1})..{1} -- "
      "<files>). A conflict in a file inside a submodule is resolved in that submodule: rebase its branch onto the "
      "commit {1} records, then record the result in the top level. Run the tests that cover what you touched, and "
      "finish the rebase with GIT_EDITOR=true git rebase --continue. If the branch was pushed before, push it again "
      "with --force-with-lease.",
      j.branch, j.target));
  // The name has to be the one conflicts_rule() sets, since the agent reports under it.
  out.push_back(fmt::format(
      "Report with the report_check tool of the corvane MCP server, check {0}: pass once the branch is rebased onto "
      "{1} and its tests pass; fail when the two sides want different behaviour or you are not sure, saying what "
      "each side wants, after putting the branch back with git rebase --abort. Do not report pending. The "
      "resolution changes the reviewed change, so reviewers approve it again.",
      named("conflicts"), j.target));
  return out;
}

std::vector<std::string> land_items(const CheckJob& j, const std::optional<SkillFile>& skill) {
  std::vector<std::string> out;
  out.push_back(fmt::format("Land the branch {} (head {}) on {}: every review gate in Corvane passes.", j.branch,
                            j.head, j.target));
  if (j.note) out.push_back(trim(*j.note));
  // The summary is looked at only when an earlier report was pending; without one, the agent is
  // still told that this is a further look.
  if (j.pending_before) {
    if (j.pending_summary)
      out.push_back("You reported on the landing earlier, saying: \u201c" + trim(*j.pending_summary) +
                    "\u201d Look again now and go on.");
    else
      out.push_back("You reported on the landing earlier: look again now and go on.");
  }
  // Here the agent gets the path of the author's own skill and reads the file itself, while
  // check_items() puts the skill's text into the prompt.
  if (j.rule.skill) {
    if (skill)
      out.push_back(fmt::format(
          "Follow the {} skill, which says how this project lands: it is the author's own, in {}; read that file "
          "first.",
          *j.rule.skill, skill->path));
    else
      out.push_back(fmt::format("Follow the {} skill, which says how this project lands.", *j.rule.skill));
  }
  if (j.rule.instructions) out.push_back(trim(*j.rule.instructions));
  out.push_back(
      "Every look reads the pull requests as they are now on the git server: their approvals, each review comment "
      "and whether it is answered or resolved, and their builds. Go by that, not as an earlier look or this "
      "stream's history left them: the author and the reviewers act there too.");
  out.push_back(
      "The author asked for it to land, and that is their go-ahead for what landing needs that this stream already "
      "settled: answer each review comment that the branch now answers, saying what changed, with the replies "
      "drafted in this stream when there are, and resolve it where the team's process lets the author. Do not wait "
      "for another go-ahead for those. A comment that asks for what the branch does not do, or for a decision, is "
      "the author's.");
  // The name matches the one landing_rule() sets. The argument {1} is the target, whose commits
  // show that the landing is done.
  out.push_back(fmt::format(
      "Report with the report_check tool of the corvane MCP server, check {0}: pass once it has landed ({1} has the "
      "branch's commits); pending with recheck_after_minutes while reviews, builds or merges are under way, and "
      "with needs_author true when what it waits for is the author's to do, naming each thing with its link, so "
      "Corvane tells them and looks again as soon as they act; fail only when it cannot land without a change to "
      "the branch, saying what stands in the way. Do not wait in this turn: report and end it, and Corvane starts "
      "the next look.",
      named("landing"), j.target));
  out.push_back(
      "Rebase and push branches when the process needs it, but do not change the code: a change goes back through "
      "review in Corvane.");
  return out;
}

std::vector<std::string> check_items(const CheckJob& j, const std::optional<SkillFile>& skill) {
  std::vector<std::string> out;
  const std::string name = named(j.rule.name);
  // When own_branch is set, the job runs on a queue candidate: branch is then the candidate and
  // own_branch the stream's branch behind it. The same test near the end picks the matching rule
  // about changes.
  if (j.own_branch)
    out.push_back(fmt::format(
        "Run the Corvane check {} for commit {} on branch {}: the merge queue's candidate for {}, rebased onto what "
        "lands before it. When every queue check passes, {} is fast-forwarded to exactly this commit.",
        name, j.head, j.branch, *j.own_branch, j.target));
  else
    out.push_back(
        fmt::format("Run the Corvane check {} for commit {} of branch {}, which lands on {}.", name, j.head, j.branch, j.target));
  if (j.pending_before) {
    if (j.pending_summary)
      out.push_back("You reported it pending earlier, saying: \u201c" + trim(*j.pending_summary) + "\u201d Look again now.");
    else
      out.push_back("You reported it pending earlier: look again now.");
  }
  if (j.by_hand) out.push_back("This run was started by hand, with Run now, not by Corvane's own schedule.");
  if (j.rule.skill) {
    if (skill)
      out.push_back(fmt::format("Follow the {} skill, the author's own, which says:\n\n{}\n", *j.rule.skill,
                                skill_body(skill->text)));
    else
      out.push_back(fmt::format("Follow the {} skill.", *j.rule.skill));
  }
  if (j.rule.instructions) out.push_back(trim(*j.rule.instructions));
  if (j.note) out.push_back(trim(*j.note));
  out.push_back(fmt::format(
      "Report the verdict with the report_check tool of the corvane MCP server, check {}: pass, fail, or pending "
      "with recheck_after_minutes while what the check waits for is still running. Do not wait in this turn for "
      "something that takes long, such as a build: report pending and end the turn, and Corvane starts the next "
      "look at that time. The report is the answer: after it, end the turn with at most one line, without "
      "repeating it.",
      name));
  // Tested before fix, so a queue check may not change code even when its rule allows fixes: what
  // lands is to be exactly the commit that was checked.
  if (j.own_branch)
    out.push_back(
        "Do not change the code or the candidate branch: report what fails, and the stream leaves the queue with "
        "your report.");
  else if (j.rule.fix)
    out.push_back(
        "You may fix small problems the check finds, when the fix is clear and local: commit the fix to the branch "
        "and push it. A fix changes the reviewed change, so reviewers approve it again.");
  else
    out.push_back("Do not change the code: report what fails.");
  return out;
}

// Relies on trim_white_space() returning a view into the same text, so the distance between the
// two starts is the leading white space. For "  ab " that is 2, plus 2 characters left, which
// keeps the first 4: "  ab".
std::string trim_end(std::string_view s) {
  std::string_view t = trim_white_space(s);
  if (t.empty()) return {};
  // Only the end is trimmed: keep what leads.
  return std::string(s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size()));
}

}  // namespace

// Drops a leading block between two "---" lines and gives the rest. In "---\nname: x\n---\nBody\n"
// the closing mark is found at 11, the text starts at 16, and the result is "Body". Without a
// closing mark the whole text is kept, trimmed.
std::string skill_body(std::string_view text) {
  if (!text.starts_with("---")) return trim(text);
  std::size_t i = 3;
  while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
  const std::size_t close = text.find("\n---", i);
  if (close == std::string_view::npos) return trim(text);
  std::size_t start = close + 4;
  while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
  // Line breaks before the body are already skipped; spaces there stay, so an indented first line
  // keeps its indent.
  return trim_end(text.substr(start));
}

// Run values other than these two are ordinary checks. The skill is not passed on for a conflict,
// whose prompt has no place for it.
std::string check_prompt(const CheckJob& job, const std::optional<SkillFile>& skill) {
  if (job.rule.run == "resolve") return spaced(resolve_items(job));
  if (job.rule.run == "land") return spaced(land_items(job, skill));
  return spaced(check_items(job, skill));
}

std::string task_prompt(Engine& engine, std::string_view stream, const CheckJob& job) {
  if (!job.rule.skill) return check_prompt(job, std::nullopt);
  std::optional<SkillFile> file;
  // Empty when the personal policy does not apply to the stream or has no such skill; the prompt
  // then names the skill without its text.
  if (auto path = personal::skill_file(engine, stream, *job.rule.skill)) {
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string p = path->string();
    // The path itself can end up in the prompt, so it has to be valid UTF-8. If it is not, or the
    // file could not be opened, the prompt falls back to the skill's name.
    if (in && model::cbor::valid_utf8(model::ByteView(reinterpret_cast<const std::uint8_t*>(p.data()), p.size()))) file = SkillFile{p, text.str()};
  }
  return check_prompt(job, file);
}

}  // namespace cv::core::review
