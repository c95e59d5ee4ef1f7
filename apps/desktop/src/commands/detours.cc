/*
 * Connects the page to the agent engine's work on a stream's history. Each handler first finds the
 * agent engine, then reads its arguments, then makes one call and turns the outcome into JSON or
 * an error text. Relabelling and unfolding go through the detour features, which an agent engine
 * may lack; the other handlers call the agent engine itself. Registration at the end decides which
 * handlers run on the blocking pool.
 */
#include "commands/detours.h"

#include "commands/command_frame.h"
#include "cv/core/agent/agent_engine.h"
#include "frame/clock.h"

namespace cv::desktop {
namespace {

namespace ca = core::agent;

// Turns a null features pointer into an error, so that callers can use the result without a test.
// The shared pointer they receive keeps the features alive for the whole call.
Result<std::shared_ptr<ca::DetourFeatures>, std::string> features_of(ca::AgentEngine& agents) {
  auto features = agents.detour_features();
  if (!features) return err(std::string("folding needs the engine's record of the stream"));
  return features;
}

Result<Json, std::string> fold_turns(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY_ASSIGN(auto turns, args.get<std::vector<std::string>>("turns"));
  CV_TRY_ASSIGN(auto lesson, args.get_optional<std::string>("lesson"));
  // The page's "Fold and redo": what would refuse the redo refuses the fold.
  CV_TRY_ASSIGN(auto redo, args.get_optional<bool>("redo"));
  // A call without redo counts as false, a plain fold. An absent lesson is passed on as absent,
  // which is different from an empty one.
  auto folded = agents->fold_summary(stream, turns, lesson, redo.value_or(false));
  if (!folded) return err(folded.error().text());
  // The page gets the id of the new detour, the value the other detour commands take as their
  // detour argument.
  return Json(folded->detour_id);
}

Result<Json, std::string> relabel_detour(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY_ASSIGN(std::string detour, args.get<std::string>("detour"));
  CV_TRY_ASSIGN(std::string lesson, args.get<std::string>("lesson"));
  // Asked for after the arguments, so a call with a bad argument is refused for that reason first.
  CV_TRY_ASSIGN(auto features, features_of(*agents));
  // A failure returns from here, so null is answered only once the label was changed.
  CV_TRY(features->relabel(stream, detour, lesson, wall_now_ms()));
  return Json(nullptr);
}

Result<Json, std::string> unfold_detour(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY_ASSIGN(std::string detour, args.get<std::string>("detour"));
  CV_TRY_ASSIGN(auto features, features_of(*agents));
  // Unfolding needs just the detour's id and the time; the turns are not sent again.
  CV_TRY(features->unfold(stream, detour, wall_now_ms()));
  return Json(nullptr);
}

Result<Json, std::string> redo_detour(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY_ASSIGN(std::string detour, args.get<std::string>("detour"));
  // Required here, unlike the redo flag of fold_turns: a call without it is refused.
  CV_TRY_ASSIGN(bool pitfalls, args.get<bool>("pitfalls"));
  auto redone = agents->redo_detour(stream, detour, pitfalls);
  if (!redone) return err(redone.error().text());
  return Json(nullptr);
}

Result<Json, std::string> explain_change(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  CV_TRY_ASSIGN(std::string target, args.get<std::string>("target"));
  CV_TRY_ASSIGN(std::string question, args.get<std::string>("question"));
  auto answer = agents->explain_change(stream, target, question);
  if (!answer) return err(answer.error().text());
  return Json(*answer);
}

Result<Json, std::string> compress_stream(const CommandContext& ctx, const Args& args) {
  CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
  CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
  auto summary = agents->compress(stream);
  if (!summary) return err(summary.error().text());
  return Json(*summary);
}

}  // namespace

// The two handlers that only use the detour features are registered as futures; the four that call
// the agent engine itself may take long and go to the blocking pool.
void register_detour_commands(Dispatcher& d) {
  d.add_blocking("fold_turns", fold_turns);
  d.add_future("relabel_detour", relabel_detour);
  d.add_future("unfold_detour", unfold_detour);
  d.add_blocking("redo_detour", redo_detour);
  d.add_blocking("explain_change", explain_change);
  d.add_blocking("compress_stream", compress_stream);
}

}  // namespace cv::desktop
