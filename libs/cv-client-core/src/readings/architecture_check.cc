/*
 * Judges a change query for architecture findings and CRAP scores and folds both into one verdict
 * with a summary. judge_architecture runs the caller's locate, resolves the query, gathers
 * findings, keeps the new ones of the asked kinds, and then asks the CRAP check. A failed step
 * ends the run at once with a fail that says the architecture could not be read. The helpers hold
 * no state, and the finding pointers they pass around borrow from results that judge_architecture
 * owns.
 */
#include "cv/core/readings/architecture_check.h"

#include <algorithm>

#include "cv/core/diffs/resolve.h"
#include "cv/core/readings/architecture.h"
#include "cv/core/readings/crap.h"

namespace cv::core::checks {
namespace {

// Seven findings give five messages and then ", and 2 more".
constexpr std::size_t kListed = 5;

ArchitectureOutcome unreadable(const std::string& why) {
  return {"fail", "The architecture could not be read: " + why, std::nullopt};
}

}  // namespace

std::vector<std::string> finding_kinds(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& w : list)
    if (w != "crap") out.push_back(w);
  return out;
}

std::vector<const arch::judge::Finding*> new_findings(const std::vector<const arch::judge::Finding*>& findings,
                                                      const std::vector<std::string>& kinds) {
  std::vector<const arch::judge::Finding*> out;
  for (const auto* f : findings) {
    if (f->status != arch::judge::Status::new_) continue;
    // No kinds means no filter, so a caller that wants CRAP alone must not come here with its
    // empty list.
    if (kinds.empty() || std::find(kinds.begin(), kinds.end(), arch::judge::kind_text(f->kind)) != kinds.end())
      out.push_back(f);
  }
  return out;
}

std::size_t kept_findings(const std::vector<const arch::judge::Finding*>& findings) {
  return static_cast<std::size_t>(std::count_if(findings.begin(), findings.end(), [](const auto* f) {
    return f->status == arch::judge::Status::kept;
  }));
}

std::vector<std::string> finding_lines(const std::vector<const arch::judge::Finding*>& found) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < found.size() && i < kListed; ++i) out.push_back(found[i]->message);
  return out;
}

std::string join_summaries(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + " " + second;
}

std::pair<std::string, std::string> findings_summary(const std::vector<const arch::judge::Finding*>& found,
                                                     std::size_t kept) {
  const std::size_t n = found.size();
  if (n == 0) {
    const std::string stay = kept > 0 ? "; " + std::to_string(kept) + " found before them stay" : "";
    return {"pass", "The changes make no new finding the check looks for" + stay + "."};
  }
  std::string list;
  for (const auto& line : finding_lines(found)) list += (list.empty() ? "" : "; ") + line;
  const std::string count = n == 1 ? "1 new finding" : std::to_string(n) + " new findings";
  const std::string tail = n > kListed ? ", and " + std::to_string(n - kListed) + " more" : "";
  return {"fail", count + ": " + list + tail + "."};
}

Result<diff::ChangeQuery, CoreError> branch_changes(Engine& engine, std::string_view stream) {
  auto repo = diff::stream_repo(engine, stream);
  if (!repo) return err(repo.error());
  return diff::scope_changes(engine, stream, *repo, diff::DiffScope::branch());
}

ArchitectureOutcome judge_architecture(const std::function<Result<diff::ChangeQuery, CoreError>()>& locate,
                                       const review::CheckRule& rule) {
  const std::vector<std::string> list = rule.architecture.value_or(std::vector<std::string>{});
  const auto kinds = finding_kinds(list);
  // The sizes differ only when "crap" was taken out: a list of "crap" and one other kind has 2
  // against 1. An absent or empty list has 0 on both sides, so named and only_crap are false and
  // both judgements run.
  const bool named = kinds.size() != list.size();
  const bool only_crap = named && kinds.empty();
  auto located = locate();
  if (!located) return unreadable(located.error().text());
  auto query = diff::changes(*located);
  if (!query) return unreadable(query.error().message());

  std::string verdict = "pass";
  std::string summary;
  if (!only_crap) {
    auto v = architecture::view(*query);
    if (!v) return unreadable(v.error().message());
    auto code = architecture::findings(*query);
    if (!code) return unreadable(code.error().message());
    // These point into v and code, so they must be used before this block ends.
    std::vector<const arch::judge::Finding*> all;
    for (const auto& f : v->findings) all.push_back(&f);
    for (const auto& f : code->findings) all.push_back(&f);
    // Kept findings are counted over all kinds, while the new ones are filtered.
    std::tie(verdict, summary) = findings_summary(new_findings(all, kinds), kept_findings(all));
  }
  // The CRAP judgement is asked for an empty list too, and for one naming "crap".
  if (list.empty() || named) {
    auto judged = crap::check(*query, named);
    if (!judged) return unreadable(judged.error().message());
    // CRAP can turn a pass into fail or pending but never replaces failing findings, whose summary
    // stands alone. When only CRAP was asked, summary is still empty and the join yields the CRAP
    // text by itself.
    if (verdict == "pass" && *judged) {
      verdict = (*judged)->verdict;
      summary = join_summaries(summary, (*judged)->summary);
    }
  }
  // Recorded without recheck minutes, a pending CRAP verdict too.
  ArchitectureOutcome out{verdict, summary, std::nullopt};
  // A pending verdict gets no note, nor does an unreadable result, which returned earlier.
  if (verdict == "fail" && rule.fix)
    out.agent_note = "Corvane judged the architecture of the changes and the check fails: " + summary +
                     " Fix what the changes make (the architecture tool says where, and what would end each), "
                     "commit, then report the verdict.";
  return out;
}

}  // namespace cv::core::checks
