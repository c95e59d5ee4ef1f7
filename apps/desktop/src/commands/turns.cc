#include "commands/turns.h"

#include "commands/command_frame.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/features/questions.h"
#include "records/args.h"

namespace cv::desktop {

namespace ca = core::agent;

void register_turn_commands(Dispatcher& d) {
  // The files go back in the command itself; the engine lock is held only
  // around the reads and the seal.
  d.add_future("undo_turn", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY(refuse_while_stream_work(ctx, args, stream));
    auto undone = agents->undo_turn(stream);
    if (!undone) return err(undone.error().text());
    return Json(undone->to_json());
  });

  d.add_future("agent_activity", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    return Json(agents->activity(stream).to_json());
  });

  // The recorded runs are folded from the stream's events: on the blocking
  // pool.
  d.add_blocking("stream_agents", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    auto runs = agents->stream_agents(stream);
    if (!runs) return err(runs.error().text());
    return Json(std::move(runs).value());
  });

  // The answers go to the agent as one follow-up, which may wait for a
  // running turn to take it: on the blocking pool.
  d.add_blocking("answer_questions", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::vector<QuestionAnswer> given, args.get<std::vector<QuestionAnswer>>("answers"));
    std::vector<core::questions::QuestionAnswer> answers;
    answers.reserve(given.size());
    for (auto& a : given) answers.push_back({std::move(a.id), std::move(a.answer)});
    auto delivered = agents->answer_questions(stream, answers);
    if (!delivered) return err(delivered.error().text());
    return Json(ca::delivery_text(*delivered));
  });
}

}  // namespace cv::desktop
