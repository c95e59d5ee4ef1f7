/*
 * Connects the page's agent calls to the agent engine: prompts, follow-ups, sessions, settings and
 * permission requests. A handler fetches the engine, reads its arguments and makes one or a few
 * engine calls, and helpers turn the typed result into JSON or error text. Prompt refusals take a
 * detour through told_with_work, which can put a more useful reason in place of the engine's. The
 * undoable turn is the exception: it is read from the locked core engine instead of the agent
 * engine.
 */
#include "commands/agents.h"

#include <fmt/format.h>

#include "cv/core/agent/agent_engine.h"
#include "commands/command_frame.h"
#include "commands/detours.h"
#include "commands/turns.h"
#include "records/args.h"
#include "records/event_payloads.h"

namespace cv::desktop {
namespace {

namespace ca = core::agent;

// Gives engine results one common form: the error's text on failure, null for a success without a
// value, otherwise the value as JSON. The branch must be `if constexpr`, because a void result has
// no value to move and the other branch would not compile for it.
template <class T>
Result<Json, std::string> answer(Result<T, ca::AgentRunError> r) {
  if (!r) return err(r.error().text());
  if constexpr (std::is_same_v<T, void>) {
    return Json(nullptr);
  } else {
    return Json(std::move(r).value());
  }
}

// A call without attachments gives an empty list, while a malformed one is an error that stops the
// command before the engine is asked. Names and data are moved, which avoids copying large
// contents, and a missing type becomes an empty string.
Result<std::vector<ca::AttachmentInput>, std::string> attachments_of(const Args& args) {
  CV_TRY_ASSIGN(auto given, args.get_optional<std::vector<AttachmentInput>>("attachments"));
  std::vector<ca::AttachmentInput> out;
  if (!given) return out;
  out.reserve(given->size());
  for (auto& a : *given) out.push_back({std::move(a.name), std::move(a.data), a.mime.value_or("")});
  return out;
}

// A prompt refused because the checkout is off the stream's branch, while
// one of the program's own landings or rebases holds it there: that work is
// the reason, and the switch the refusal asks for waits for it too.
template <class T>
Result<Json, std::string> told_with_work(const CommandContext& ctx, const Args& args, const std::string& stream,
                                         Result<T, ca::AgentRunError> r) {
  // Only these two kinds of refusal can come from the program's own work on the checkout. If such
  // work is running, its message is returned in place of the refusal; if not, the original error
  // goes through unchanged. Successes and other errors skip the check.
  if (!r) {
    const auto kind = r.error().kind();
    if (kind == ca::AgentRunError::Kind::AgentElsewhere || kind == ca::AgentRunError::Kind::AgentMidOperation)
      CV_TRY(refuse_while_stream_work(ctx, args, stream));
  }
  return answer(std::move(r));
}

// Registers a command of one "stream" argument over the agent engine.
template <class F>
void add_stream_command(Dispatcher& d, const char* name, F body) {
  // The body is captured by copy because the registered handler is called long after this function
  // has returned. A missing engine or stream argument ends the call before the body runs, so
  // bodies can use both without checks.
  d.add_future(name, [body](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    return body(*agents, stream);
  });
}

}  // namespace

// The turn and detour commands live in their own sources but are registered from here, so a caller
// needs just this one function.
void register_agent_commands(Dispatcher& d) {
  register_turn_commands(d);
  register_detour_commands(d);

  d.add_future("prompt_agent", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string prompt, args.get<std::string>("prompt"));
    CV_TRY_ASSIGN(auto attachments, attachments_of(args));
    // The prompt is attempted first, as its result is an argument of told_with_work. The check for
    // running work therefore explains a refusal afterwards and never holds back a prompt the
    // engine accepts.
    return told_with_work(ctx, args, stream, agents->prompt(stream, prompt, std::move(attachments)));
  });

  d.add_blocking("follow_up", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string text, args.get<std::string>("text"));
    CV_TRY_ASSIGN(auto attachments, attachments_of(args));
    // Uses the engine's error text directly, without the search for running work that prompt_agent
    // makes. On success the page gets a text saying how the message was delivered.
    auto delivered = agents->follow_up(stream, text, std::move(attachments));
    if (!delivered) return err(delivered.error().text());
    return Json(ca::delivery_text(*delivered));
  });

  // Why a prompt may not go to the stream's agent now, or null: the words
  // the composer shows in place of asking.
  d.add_future("prompt_refusal", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // Goes through the same helper as prompt_agent, so the composer shows the same words that
    // sending would have produced.
    auto told = told_with_work(ctx, args, stream, agents->may_prompt(stream));
    // A refusal is a successful answer here, carrying the reason as a string. Only a missing
    // engine or a bad argument makes the command itself fail.
    return told ? Json(nullptr) : Json(told.error());
  });
  add_stream_command(d, "queued_messages", [](ca::AgentEngine& a, const std::string& s) -> Result<Json, std::string> {
    return Json(a.queued(s));
  });
  add_stream_command(d, "drop_queued", [](ca::AgentEngine& a, const std::string& s) -> Result<Json, std::string> {
    // The engine's call gives nothing to report, so the answer is null whether or not messages
    // were waiting.
    a.drop_queued(s);
    return Json(nullptr);
  });
  add_stream_command(d, "stream_busy", [](ca::AgentEngine& a, const std::string& s) -> Result<Json, std::string> {
    return Json(a.is_busy(s));
  });
  add_stream_command(d, "cancel_turn", [](ca::AgentEngine& a, const std::string& s) -> Result<Json, std::string> {
    return answer(a.cancel(s));
  });
  // Waits for the agent to start when no session runs, off the interface's
  // thread so that other calls are answered meanwhile; the start reports the
  // new session itself.
  d.add_future("agent_session", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // The order matters: the session needs the stream's work folder, so a stream without a usable
    // one fails here before an agent is started.
    auto folder = agents->log().work_folder(stream);
    if (!folder) return err(std::move(folder).error());
    auto slot = agents->session_for(stream, folder->string());
    if (!slot) return err(slot.error().text());
    // The session is shared, so its lock is held while the view is read. The return value is
    // complete before the guard is released, so the page gets one consistent state.
    ca::NamedMutex::Guard held(*(*slot)->session_lock);
    return Json(ca::session::view(*(*slot)->session, stream));
  });
  add_stream_command(d, "session_preview", [](ca::AgentEngine& a, const std::string& s) -> Result<Json, std::string> {
    return answer(a.session_preview(s));
  });

  d.add_blocking("set_agent", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string agent, args.get<std::string>("agent"));
    return answer(agents->set_agent(stream, agent));
  });

  d.add_future("set_agent_option", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    CV_TRY_ASSIGN(std::string id, args.get<std::string>("id"));
    // A switch's value comes as true or false, a choice's as its text.
    CV_TRY_ASSIGN(Json value, args.get<Json>("value"));
    // The JSON type picks the kind of setting, with no conversion between them: true is a switch,
    // but "true" is the text of a choice. A number such as 3 is refused with "unsupported setting
    // value 3", and so are null, lists and objects.
    agent::ConfigValue setting;
    if (value.is_boolean()) {
      setting = value.get<bool>();
    } else if (value.is_string()) {
      setting = value.get<std::string>();
    } else {
      return err(fmt::format("unsupported setting value {}", value.dump()));
    }
    return answer(agents->set_agent_option(stream, id, setting));
  });

  d.add_future("answer_permission", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    CV_TRY_ASSIGN(std::string id, args.get<std::string>("id"));
    // A page may leave the option out, but one given with the wrong type is still an error and
    // doesn't count as a refusal.
    CV_TRY_ASSIGN(std::optional<std::string> option, args.get_optional<std::string>("option"));
    // No option is a refusal of the request.
    agents->answer_permission(id, option.value_or(""));
    return Json(nullptr);
  });

  // The requests still waiting, for a page that opened after they came.
  d.add_future("pending_permissions", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(ca::AgentEngine * agents, agents_of(ctx, args));
    // Starting from an explicit array makes the answer an empty list when nothing waits; a default
    // Json would be null.
    Json out = Json::array();
    for (const auto& view : agents->pending_permissions()) out.push_back(to_json(view));
    return out;
  });

  d.add_future("undoable_turn", [](const CommandContext& ctx, const Args& args) -> Result<Json, std::string> {
    CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));
    CV_TRY_ASSIGN(std::string stream, args.get<std::string>("stream"));
    // The locked engine is a temporary, so the lock is released at the end of this statement and
    // isn't held while the answer is built.
    auto turn = hold->locked()->undoable_turn(stream);
    if (!turn) return err(turn.error().text());
    // Null means the stream has no turn to undo, which is a normal answer and kept apart from the
    // failure above.
    return *turn ? Json(**turn) : Json(nullptr);
  });
}

}  // namespace cv::desktop
