// The policy tools: a policy text read the way the review reads it, with
// where each skill it names is found, and the author's own policy folder of
// the stream's project.
#include <filesystem>
#include <system_error>

#include "cv/core/engine.h"
#include "cv/core/mcp/handlers.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/personal_policy.h"
#include "cv/core/review/policy.h"

namespace cv::core::mcp {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* check_note =
    "Unknown keys are ignored, so a misspelled one silently has no effect. A skill found in neither the checkout's "
    ".claude/skills nor the author's own skills folder cannot be followed.";
constexpr const char* personal_note =
    "Write the policy to policy_file and each skill to skills_folder/<name>/SKILL.md. They count for this project's "
    "streams driven on this computer while the target branch has no .corvane/policy.toml; Corvane records the policy "
    "in each stream, so reviewers see the same gates. target_has_policy is null until the branch has a commit of its "
    "own.";

// A name used as one folder name: never empty, "." or "..", and without a
// separator, so it cannot reach out of the skills folder.
bool one_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

// Lists the checks' skills in the policy's order, then the landing skill. Checks without a skill
// add nothing, and a skill that two checks name comes out twice, so check_policy reports it twice
// as well.
std::vector<std::string> skill_names(const review::Policy& policy) {
  std::vector<std::string> out;
  for (const auto& c : policy.check)
    if (c.skill) out.push_back(*c.skill);
  if (policy.land && policy.land->skill) out.push_back(*policy.land->skill);
  return out;
}

// The name must have passed one_folder_name first: joining an absolute path would replace the
// folder, and ".." would climb out of it. The error_code overload turns a missing or unreadable
// path into false where the plain overload could throw.
bool skill_file_exists(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  return fs::is_regular_file(folder / fs::path(std::string(name)) / "SKILL.md", ec);
}

// The checkout is searched before the author's own folder, so a skill present in both is reported
// as "repository". Nothing comes back both for a name in neither place and for a name that is not
// a single folder name, such as "a/b".
std::optional<std::string> skill_found_where(std::string_view name, const std::optional<fs::path>& checkout,
                                             const std::optional<fs::path>& personal) {
  if (!one_folder_name(name)) return std::nullopt;
  if (checkout && skill_file_exists(*checkout / ".claude" / "skills", name)) return "repository";
  if (personal && skill_file_exists(*personal / "skills", name)) return "yours";
  return std::nullopt;
}

// A policy that does not parse is still a successful answer, with valid false and the reason in
// error; the tool fails only when no text is given.
ToolOutcome check_policy(Endpoint&, Engine& engine, const ToolContext& ctx) {
  auto text = text_arg(ctx.args, "text");
  if (!text) return ToolOutcome::failure("give the policy's text");
  auto description = review::Policy::describe(*text);
  // describe supplies the error, rules and unknown keys for the answer, while validate supplies
  // the Policy object the skill names are read from. When validate fails, names stays empty and
  // skills is an empty list.
  auto policy = review::Policy::validate(*text);
  std::vector<std::string> names;
  if (policy) names = skill_names(*policy);
  std::optional<fs::path> checkout;
  if (ctx.summary.repo) checkout = fs::path(*ctx.summary.repo);
  std::optional<fs::path> personal;
  // The result holds an optional, so both layers are tested. A failed lookup or a stream without a
  // personal folder does not stop the check; skills are then searched in the checkout alone.
  if (auto p = personal::personal_policy(engine, ctx.stream); p && *p) personal = fs::path((*p)->folder);
  json skills = json::array();
  for (const auto& name : names) {
    // A skill found nowhere stays in the list with found null, so the agent sees which name is
    // unresolved.
    auto found = skill_found_where(name, checkout, personal);
    skills.push_back(json{{"found", found ? json(*found) : json()}, {"name", name}});
  }
  return ToolOutcome::data(json{{"error", description.error ? json(*description.error) : json()},
                                {"note", check_note},
                                {"rules", description.rules},
                                {"skills", std::move(skills)},
                                {"unknown_keys", description.unknown_keys},
                                {"valid", !description.error}});
}

ToolOutcome personal_policy(Endpoint&, Engine& engine, const ToolContext& ctx) {
  auto s = engine.stream(ctx.stream);
  if (!s) return ToolOutcome::failure(s.error().text());
  // Authorship is settled before the folder is looked up, so nobody but the stream's author gets
  // the paths below.
  if (!lib::authored_by(**s, engine.store, engine.account))
    return ToolOutcome::failure(
        "only the stream's author keeps a policy of their own, on the computer that drives the stream");
  // Two outcomes are kept apart here: an error from the lookup itself, and a lookup that worked
  // but has no folder to offer.
  auto found = personal::personal_policy(engine, ctx.stream);
  if (!found) return ToolOutcome::failure(found.error().text());
  if (!*found)
    return ToolOutcome::failure("there is no policy of your own for this stream: it is not in a project with commits");
  const auto& p = **found;
  // Starts as null and stays so without a recorded branch head. With one it becomes a boolean:
  // true when the head carries a policy that is not the personal one, false when it has none or
  // has the personal one.
  json target_has_policy;
  if (auto last = review::last_branch_head(**s)) target_has_policy = last->head.policy && !last->head.personal_policy;
  const fs::path folder(p.folder);
  // The paths are returned even when has_policy is false, because the agent needs them to write
  // the first policy.
  return ToolOutcome::data(json{{"folder", p.folder},
                                {"has_policy", p.exists},
                                {"note", personal_note},
                                {"policy_file", (folder / "policy.toml").string()},
                                {"skills", p.skills},
                                {"skills_folder", (folder / "skills").string()},
                                {"target_has_policy", std::move(target_has_policy)}});
}

}  // namespace cv::core::mcp
