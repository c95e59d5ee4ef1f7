#include "cv/core/features/requests.h"

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>

#include "../engine/decode_held.h"
#include "cv/core/account/sign_in_first.h"
#include "cv/core/engine.h"
#include "cv/core/features/comments.h"
#include "cv/core/id_text.h"
#include "cv/core/timeline/request_view.h"
#include "cv/log/id.h"
#include "cv/model/agent_records.h"
#include "cv/model/prompt_records.h"

namespace cv::core::requests {
namespace {

namespace mk = model;

// A random UUID version 4 in its hyphenated lower-case form.
std::string new_request_id() {
  static thread_local std::random_device device;
  mk::Uuid u{};
  for (std::size_t i = 0; i < u.size(); i += 4) {
    const auto word = device();
    for (std::size_t j = 0; j < 4; ++j) u[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0f) | 0x40);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3f) | 0x80);
  return mk::uuid_text(u);
}

// A question to another computer's agent goes only under a team account.
Result<void, CoreError> may_ask(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  if (auto refused = lib::sign_in_first(engine, *s, "ask the agent", "a question goes to the team only under your team account"))
    return err(std::move(*refused));
  return Ok{};
}

Result<EventView, CoreError> seal_request(Engine& engine, std::string_view stream, const mk::AgentRequest& request,
                                          std::uint64_t now_ms) {
  return engine.seal(stream, request, id::new_txn(), now_ms);
}

// Whether a decline, a wait or an answer sealed on `device` is the stream
// author's word: only the computers her own StreamMeta records come from say
// no to a request, why it waits, or that her agent took it up. Anyone else
// who writes into the stream (a reviewer) could otherwise make another's
// question read declined or answered.
class AuthorsDevices {
 public:
  explicit AuthorsDevices(const log::Stream& s) : s_(s) {}
  // Found at the first question, once for a whole fold.
  bool has(const mk::DeviceId& device) {
    if (!devices_) {
      devices_.emplace();
      for (const auto& m : lib::authors_metas(s_, {})) devices_->push_back(m.event->device());
    }
    return std::find(devices_->begin(), devices_->end(), device) != devices_->end();
  }

 private:
  const log::Stream& s_;
  std::optional<std::vector<mk::DeviceId>> devices_;
};

bool authors_device(const log::Stream& s, const mk::DeviceId& device) { return AuthorsDevices(s).has(device); }

// A request just asked, read as the stream's list reads it back: pending,
// and held by no team server yet.
Result<EventView, CoreError> seal_ask(Engine& engine, std::string_view stream, const mk::AgentRequest& request,
                                      std::uint64_t now_ms) {
  CV_TRY_ASSIGN(EventView view, seal_request(engine, stream, request, now_ms));
  shown::show_request(view, {request.request_id, view.author, request.intent, request.text, "pending", std::nullopt,
                             request.comment, view.wall_ms},
                      false);
  return view;
}

}  // namespace

std::vector<RequestEntry> list_requests(const log::Stream& s) {
  std::vector<RequestEntry> out;
  std::set<std::string> declined;
  std::map<std::string, std::string> answered;
  std::map<std::string, std::string> waits;
  AuthorsDevices authors(s);
  static const std::array<mk::Kind, 2> kinds{mk::KnownKind::AgentRequest, mk::KnownKind::Prompt};
  for (const auto* e : s.of_kinds(kinds)) {
    if (e->kind() == mk::Kind(mk::KnownKind::Prompt)) {
      // An answer, like a decline, is the author's agent's: a prompt of
      // another writer naming the request does not make it read answered.
      if (auto p = lib::decode_held<mk::Prompt>(s, *e); p && p->request && authors.has(e->device()))
        answered[*p->request] = p->turn_id;
      continue;
    }
    auto r = lib::decode_held<mk::AgentRequest>(s, *e);
    if (!r) continue;
    if ((r->op == "decline" || r->op == "wait") && !authors.has(e->device())) continue;
    if (r->op == "decline") {
      declined.insert(r->request_id);
    } else if (r->op == "wait") {
      waits[r->request_id] = std::move(r->text);
    } else if (r->op == "ask") {
      out.push_back({std::move(r->request_id), e->author(), std::move(r->intent), std::move(r->text),
                     "pending", std::nullopt, std::move(r->comment), e->hlc().wall_ms});
    }
  }
  for (auto& r : out) {
    if (auto a = answered.find(r.request_id); a != answered.end()) {
      r.state = "answered";
      r.turn = a->second;
    } else if (declined.contains(r.request_id)) {
      r.state = "declined";
    } else if (auto w = waits.find(r.request_id); w != waits.end() && !w->second.empty()) {
      r.waits = w->second;
    }
  }
  return out;
}

std::vector<std::string> passed_over_answers(const log::Stream& s) {
  std::vector<std::string> out;
  AuthorsDevices authors(s);
  for (const auto& e : s.of_kind(mk::KnownKind::Prompt))
    if (auto p = lib::decode_held<mk::Prompt>(s, e); p && p->request && !authors.has(e.device()))
      out.push_back(e.id().to_hex());
  return out;
}

Result<std::vector<RequestEntry>, CoreError> waiting_requests(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  return list_requests(*s);
}

Result<EventView, CoreError> post_request(Engine& engine, std::string_view stream, std::string_view intent,
                                          std::string_view text, std::uint64_t now_ms) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return err(CoreError::empty_message());
  CV_TRY(may_ask(engine, stream));
  mk::AgentRequest request;
  request.request_id = new_request_id();
  request.op = "ask";
  request.intent = intent == "feedback" ? "feedback" : "question";
  request.text = std::string(trimmed);
  return seal_ask(engine, stream, request, now_ms);
}

Result<EventView, CoreError> ask_about_comment(Engine& engine, std::string_view stream, std::string_view comment,
                                               std::string_view text, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(const comments::Threads* threads, comments::threads(engine, stream));
  auto it = threads->find(std::string(comment));
  if (it == threads->end() || it->second.deleted) return err(CoreError::no_comment(std::string(comment)));
  CV_TRY(may_ask(engine, stream));
  const std::string target = it->second.parent.value_or(std::string(comment));
  std::string_view trimmed = trim_white_space(text);
  mk::AgentRequest request;
  // The reply below folds the stream anew: the comment's words are read first.
  if (trimmed.empty()) request.text = it->second.body;
  else {
    CV_TRY(comments::post_reply(engine, stream, target, trimmed, std::nullopt, now_ms));
    request.text = std::string(trimmed);
  }
  request.request_id = new_request_id();
  request.op = "ask";
  request.intent = "question";
  request.comment = target;
  return seal_ask(engine, stream, request, now_ms);
}

Result<void, CoreError> decline_request(Engine& engine, std::string_view stream, std::string_view request,
                                        std::uint64_t now_ms) {
  CV_TRY_ASSIGN(bool own, engine.is_author(stream));
  if (!own) return err(CoreError::not_author());
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  // Her other computer's decline would read as none to the asker.
  if (!authors_device(*s, engine.store.device()))
    return err(CoreError::refused("decline it on the computer this stream was made on: a decline from another "
                                  "computer does not count"));
  mk::AgentRequest decline;
  decline.request_id = std::string(request);
  decline.op = "decline";
  CV_TRY(seal_request(engine, stream, decline, now_ms));
  return Ok{};
}

Result<bool, CoreError> note_wait(Engine& engine, std::string_view stream, std::string_view request,
                                  std::string_view why, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(bool own, engine.is_author(stream));
  if (!own) return err(CoreError::not_author());
  CV_TRY_ASSIGN(const log::Stream* s, engine.stream(stream));
  // Not read from another computer of hers: sealing would only repeat.
  if (!authors_device(*s, engine.store.device())) return false;
  for (const auto& r : list_requests(*s))
    if (r.request_id == request && r.waits.value_or("") == why) return false;
  mk::AgentRequest wait;
  wait.request_id = std::string(request);
  wait.op = "wait";
  wait.text = std::string(why);
  CV_TRY(seal_request(engine, stream, wait, now_ms));
  return true;
}

bool answers_here(const log::Stream& stream, const mk::DeviceId& device) { return authors_device(stream, device); }

}  // namespace cv::core::requests
