// Request and check turns: a teammate's request handed to the agent (by the
// author's send_request, or picked up by itself when the author asked it),
// and a check job whose turn always leaves a verdict.
#include "cv/core/agent/system_turns.h"

#include "cv/core/queue/resolution.h"

#include "payload_of.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <system_error>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/agent/engine_log.h"
#include "cv/core/engine.h"
#include "cv/core/features/comments.h"
#include "cv/core/features/requests.h"
#include "cv/core/landing/land.h"
#include "cv/core/mcp/handlers.h"
#include "cv/core/review/personal_policy.h"
#include "cv/core/review/check_runs.h"
#include "cv/core/review/prompts.h"
#include "cv/agent/catalog/plugin.h"
#include "cv/log/id.h"
#include "cv/model/agent_records.h"
#include "cv/model/landing_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/stream_records.h"
#include "cv/platform/thread.h"

namespace cv::core::agent {

using model::KnownKind;

std::string request_framing(const TeammateRequest& request, const std::optional<CommentThread>& thread) {
  const std::string& asker = request.author;
  if (request.comment && thread)
    return asker + " (a teammate reviewing this stream) asks about a review comment on " + thread->path + " line " +
           std::to_string(thread->line) + " (`" + thread->line_text + "`). The thread so far:\n" + thread->text +
           "\nThe question is below. Answer in one short paragraph of at most three sentences, written for " +
           asker +
           ": what they can do, or the insight they are after, grounded in the code and this stream. Do not "
           "restate the question or recap the stream. Do not change any files and do not run commands that "
           "change anything; this turn is read-only.";
  if (request.intent == "question")
    return asker +
           " (a teammate reviewing this stream) asks the question below. Answer it. Do not change any files and "
           "do not run commands that change anything; this turn is read-only.";
  return asker + " (a teammate reviewing this stream) gives the feedback below.";
}

std::vector<TeammateRequest> fold_requests(const log::Stream& s) {
  std::vector<TeammateRequest> out;
  for (auto& r : requests::list_requests(s)) {
    // A repeated ask of one id is one request.
    if (std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.id == r.request_id; })) continue;
    out.push_back({std::move(r.request_id), std::move(r.author), std::move(r.intent), std::move(r.text),
                   std::move(r.state), std::move(r.comment), std::move(r.waits)});
  }
  return out;
}

Result<std::vector<TeammateRequest>, std::string> EngineRequests::requests(const std::string& stream) {
  auto g = lock_named(*lock_);
  auto found = engine_->stream(stream);
  if (!found) return err(found.error().text());
  return fold_requests(**found);
}

Result<CommentThread, std::string> EngineRequests::thread(const std::string& stream, const std::string& comment) {
  auto g = lock_named(*lock_);
  auto folded = comments::threads(*engine_, stream);
  if (!folded) return err(folded.error().text());
  const comments::Threads& all = **folded;
  auto it = all.find(comment);
  if (it == all.end()) return err("no comment " + comment);
  CommentThread out;
  out.path = it->second.anchor.path;
  out.line = it->second.anchor.line;
  out.line_text = trim_unicode(it->second.anchor.line_text);
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  for (const auto& [id, c] : all) {
    if (c.deleted || (id != comment && c.parent != comment)) continue;
    lines.emplace_back(c.created_ms, "- " + (c.agent ? std::string("the agent") : c.author) + ": " + trim_unicode(c.body));
  }
  std::sort(lines.begin(), lines.end());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.text += "\n";
    out.text += lines[i].second;
  }
  return out;
}

Result<std::optional<std::string>, std::string> EngineRequests::turn_answer(const std::string& stream,
                                                                            const std::string& turn) {
  auto g = lock_named(*lock_);
  auto found = engine_->stream(stream);
  if (!found) return err(found.error().text());
  std::optional<std::string> answer;
  for (const auto& e : (*found)->of_kind(KnownKind::AgentMessage))
    if (auto m = payload_of<model::AgentMessage>(**found, e); m && m->turn_id == turn) answer = m->text;
  return answer;
}

Result<void, std::string> EngineRequests::reply(const std::string& stream, const std::string& comment,
                                                const std::string& text, const std::string& asked_by) {
  auto g = lock_named(*lock_);
  // The answer joins the asked comment's thread, trimmed, in whichever step
  // stream holds it.
  auto r = comments::post_reply(*engine_, stream, comment, text, asked_by, now_ms());
  if (!r) return err(r.error().text());
  return Ok{};
}

Result<void, std::string> EngineRequests::refuse(const std::string& stream, const TeammateRequest& request,
                                                 const std::string& why) {
  auto g = lock_named(*lock_);
  const std::uint64_t now = now_ms();
  if (request.comment) {
    if (auto r = comments::post_reply(*engine_, stream, *request.comment, "The agent could not answer: " + why + ".",
                                      request.author, now);
        !r)
      return err(r.error().text());
  } else if (auto r = engine_->post_chat(stream, request.author + "'s question could not be answered: " + why + ".",
                                         now);
             !r) {
    return err(r.error().text());
  }
  if (auto r = requests::decline_request(*engine_, stream, request.id, now); !r) return err(r.error().text());
  return Ok{};
}

Result<bool, std::string> EngineRequests::wait(const std::string& stream, const TeammateRequest& request,
                                               const std::optional<std::string>& where) {
  auto g = lock_named(*lock_);
  const std::string why = !where                 ? engine_->author + "'s agent is busy with another turn"
                          : where->empty() ? std::string()
                                           : engine_->author + "'s checkout is " + *where;
  auto r = requests::note_wait(*engine_, stream, request.id, why, now_ms());
  if (!r) return err(r.error().text());
  return *r;
}

Result<bool, std::string> EngineRequests::has_gate_result(const std::string& stream, const std::string& turn) {
  auto g = lock_named(*lock_);
  auto r = review::turn_has_gate_result(*engine_, stream, turn);
  if (!r) return err(r.error().text());
  return *r;
}

Result<std::string, std::string> JobChecks::task_prompt(const std::string& stream, const CheckJob& job) {
  if (!engine_) return review::check_prompt(job, std::nullopt);
  auto g = lock_named(*lock_);
  return review::task_prompt(*engine_, stream, job);
}

std::optional<std::string> JobChecks::unfollowable_skill(const std::string& stream, const CheckJob& job) {
  if (!engine_ || !job.rule.skill) return std::nullopt;
  const std::string& name = *job.rule.skill;
  for (const auto& s : cv::agent::catalog::plugin_skills())
    if (s.folder == name) return std::nullopt;
  auto g = lock_named(*lock_);
  std::optional<std::filesystem::path> checkout;
  if (auto repo = engine_->stream_repo(stream); repo && *repo) checkout = std::filesystem::path(**repo);
  std::optional<std::filesystem::path> personal;
  if (auto p = personal::personal_policy(*engine_, stream); p && *p) personal = std::filesystem::path((*p)->folder);
  if (mcp::skill_found_where(name, checkout, personal)) return std::nullopt;
  return name;
}

Result<void, std::string> JobChecks::refresh_after_landing(const std::string& stream) {
  if (!engine_) return Ok{};
  if (auto r = land::refresh_after_landing(*engine_, *lock_, stream); !r) return err(r.error().text());
  return Ok{};
}

// ---- the agent engine's side ----

std::shared_ptr<RequestFeatures> AgentEngine::request_features() {
  auto* core = dynamic_cast<EngineLog*>(log_.get());
  if (!core) return nullptr;
  return std::make_shared<EngineRequests>(core->engine(), core->engine_lock());
}

void AgentEngine::set_checks(std::shared_ptr<CheckFeatures> checks) {
  auto g = lock_named(checking_lock_);
  if (!checks_) checks_ = std::move(checks);
}

std::shared_ptr<CheckFeatures> AgentEngine::checks() {
  auto g = lock_named(checking_lock_);
  if (!checks_) {
    if (auto* core = dynamic_cast<EngineLog*>(log_.get()))
      checks_ = std::make_shared<JobChecks>(core->engine(), core->engine_lock());
    else
      checks_ = std::make_shared<JobChecks>();
  }
  return checks_;
}

bool AgentEngine::checking(const std::string& stream) {
  auto g = lock_named(checking_lock_);
  return checking_.count(stream) > 0;
}

void AgentEngine::end_checking(const std::string& stream) {
  std::shared_ptr<Slot> ended;  // let go after the lock
  auto g = lock_named(checking_lock_);
  if (auto it = checking_.find(stream); it != checking_.end()) {
    ended = std::move(it->second);
    checking_.erase(it);
  }
}

namespace {

// Off its branch (or mid-rebase) the checkout may come back: the question
// keeps waiting, as the author's own Send keeps a request, and is tried again
// when the checkout is back on the branch or at the stream's next change.
// Any other refusal (landed, a checkout that is gone) declines the question:
// nothing the author's computer watches for would end the wait.
bool waits_for_checkout(const Result<void, AgentRunError>& may) {
  if (may) return false;
  const auto kind = may.error().kind();
  return kind == AgentRunError::Kind::AgentElsewhere || kind == AgentRunError::Kind::AgentMidOperation;
}

// Why the question is declined, for the asker, who cannot act on the
// author's own rule: `gone` where the author's checkout folder is no longer
// there.
std::string declined_for_asker(const AgentRunError& why, bool gone) {
  if (why.kind() == AgentRunError::Kind::Landed)
    return "this stream has landed, so its agent takes no more questions; post a note, or ask its author to start "
           "a new stream";
  if (gone)
    return "its author's checkout is no longer where it was (moved or deleted), so its agent cannot answer; post a "
           "note, or ask its author";
  return "its author's agent cannot work in their checkout now (" + why.text() +
         "); post a note, or ask its author";
}

}  // namespace

void AgentEngine::checkout_on_branch(const std::string& stream) {
  {
    // The first sight this run counts as a return: the question may have
    // waited in an earlier run, or the checkout come back while the program
    // was down, and only this run's memory says what waited.
    auto g = lock_named(tried_lock_);
    const bool waited = off_branch_.erase(stream) > 0;
    const bool first = seen_on_branch_.insert(stream).second;
    if (!waited && !first) return;
    if (std::find(pickups_.begin(), pickups_.end(), stream) == pickups_.end()) pickups_.push_back(stream);
    if (pickup_running_) return;
    pickup_running_ = true;
  }
  auto self = shared_from_this();
  try {
    platform::start_thread("agent-pickup", [self] { self->pickup_thread(); }).detach();
  } catch (const std::system_error&) {
    // Each waits again, for the next return or the stream's next change.
    auto g = lock_named(tried_lock_);
    for (auto& s : pickups_) off_branch_.insert(std::move(s));
    pickups_.clear();
    pickup_running_ = false;
  }
}

void AgentEngine::pickup_thread() {
  for (;;) {
    std::string stream;
    {
      auto g = lock_named(tried_lock_);
      if (pickups_.empty()) {
        pickup_running_ = false;
        return;
      }
      stream = std::move(pickups_.front());
      pickups_.pop_front();
    }
    // Back on its branch while a turn runs: the question waits for the
    // agent now, and is taken up at that turn's end.
    if (is_busy(stream)) tell_busy(stream);
    else pick_up_requests(stream);
  }
}

bool AgentEngine::answers_here_locked(const std::string& stream) const {
  auto* core = dynamic_cast<EngineLog*>(log_.get());
  if (!core) return false;
  auto s = core->engine()->stream(stream);
  return s && requests::answers_here(**s, core->engine()->store.device());
}

void AgentEngine::pick_up_requests(const std::string& stream) {
  if (is_busy(stream)) return;
  auto* core = dynamic_cast<EngineLog*>(log_.get());
  auto features = request_features();
  if (!core || !features) return;
  {
    auto g = lock_named(*core->engine_lock());
    auto repo = core->engine()->author_repo(stream);
    if (!repo || !*repo) return;
    // Another computer of the author's, with the checkout at the same path
    // or without it, leaves the questions to the one the stream was made on.
    if (!answers_here_locked(stream)) return;
  }
  auto all = features->requests(stream);
  if (!all) return;
  // A question, the author's or a teammate's, is answered in a turn that
  // reads and does not write; other requests wait until they are sent.
  const auto pending = [](const TeammateRequest& r) { return r.intent == "question" && r.state == "pending"; };
  auto it = std::find_if(all->begin(), all->end(), pending);
  if (it == all->end()) return;
  if (auto may = may_prompt(stream); waits_for_checkout(may)) {
    {
      auto g = lock_named(tried_lock_);
      off_branch_.insert(stream);
    }
    // Each asker reads why theirs waits, not only the first.
    for (const auto& r : *all)
      if (pending(r)) tell_wait(stream, r, may.error());
    return;
  }
  {
    auto g = lock_named(tried_lock_);
    if (!tried_.insert(it->id).second) return;
  }
  spawn_request_thread(stream, std::move(*it));
}

void AgentEngine::tell_wait(const std::string& stream, const TeammateRequest& request, const AgentRunError& why) {
  // The asker reads why; the author's page has the composer's own words.
  auto features = request_features();
  if (!features) return;
  if (auto told = features->wait(stream, request, why.checkout_place()); told && *told) events_->stream_changed(stream);
}

void AgentEngine::tell_busy(const std::string& stream) {
  auto features = request_features();
  if (!features) return;
  auto all = features->requests(stream);
  if (!all) return;
  bool told = false;
  for (const auto& r : *all)
    if (r.intent == "question" && r.state == "pending" && r.waits)
      if (auto sealed = features->wait(stream, r, std::nullopt); sealed && *sealed) told = true;
  if (told) events_->stream_changed(stream);
}

Result<void, AgentRunError> AgentEngine::send_request(const std::string& stream, const std::string& request) {
  if (is_busy(stream)) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  auto features = request_features();
  if (!features) return err(AgentRunError::core("requests need the engine's record of the stream"));
  auto all = features->requests(stream);
  if (!all) return err(AgentRunError::core(all.error()));
  auto it = std::find_if(all->begin(), all->end(), [&](const TeammateRequest& r) { return r.id == request; });
  if (it == all->end() || it->state != "pending") return err(AgentRunError::plain(AgentRunError::Kind::RequestGone));
  if (auto* core = dynamic_cast<EngineLog*>(log_.get())) {
    auto g = lock_named(*core->engine_lock());
    if (!answers_here_locked(stream))
      return err(AgentRunError::core("send it to the agent on the computer this stream was made on: an answer from "
                                     "another computer does not count"));
  }
  // The author is told at once why the agent may not take it now; the
  // request keeps waiting.
  CV_TRY(may_prompt(stream));
  {
    auto g = lock_named(tried_lock_);
    tried_.insert(it->id);
  }
  spawn_request_thread(stream, std::move(*it));
  return Ok{};
}

void AgentEngine::spawn_request_thread(const std::string& stream, TeammateRequest request) {
  auto self = shared_from_this();
  try {
    platform::start_thread("agent-request", [self, stream, request = std::move(request)] {
      self->request_thread(stream, request);
    }).detach();
  } catch (const std::system_error&) {
    // Dropped; the request stays tried.
  }
}

void AgentEngine::request_thread(const std::string& stream, const TeammateRequest& request) {
  // One rule with the author's own prompts: landed, or with its checkout
  // off its branch, the agent would read (and record) another branch's
  // files. Any other refusal declines the question, and the asker reads
  // why in words meant for them.
  auto may = may_prompt(stream);
  if (waits_for_checkout(may)) {
    {
      auto g = lock_named(tried_lock_);
      tried_.erase(request.id);
      off_branch_.insert(stream);
    }
    tell_wait(stream, request, may.error());
    return;
  }
  if (!may) {
    auto place = features_->edit_place(stream);
    std::error_code ec;
    const bool gone = place && place->repo && !std::filesystem::exists(*place->repo, ec) && !ec;
    if (auto features = request_features())
      if (auto r = features->refuse(stream, request, declined_for_asker(may.error(), gone)); r)
        events_->stream_changed(stream);
    TurnOutcome refused;
    refused.stream = stream;
    refused.error = request.author + "'s question could not be answered: " + may.error().text();
    events_->turn_finished(refused);
    return;
  }
  // Taken up: the asker no longer reads that it waits for the checkout or
  // the agent.
  if (auto features = request_features())
    if (auto told = features->wait(stream, request, std::string()); told && *told) events_->stream_changed(stream);
  auto outcome = request_turn(stream, request);
  if (outcome) return;
  if (outcome.error().kind() == AgentRunError::Kind::Busy) {
    auto g = lock_named(tried_lock_);
    tried_.erase(request.id);
    return;
  }
  TurnOutcome failed;
  failed.stream = stream;
  failed.error = request.author + "'s question could not be answered: " + outcome.error().text();
  events_->turn_finished(failed);
}

Result<TurnOutcome, AgentRunError> AgentEngine::request_turn(const std::string& stream,
                                                             const TeammateRequest& request) {
  TurnFor why;
  why.request = &request;
  CV_TRY_ASSIGN(auto outcome, run_turn(stream, request.text, {}, why));
  if (!request.comment) return outcome;
  auto features = request_features();
  if (!features) return outcome;
  auto said = features->turn_answer(stream, outcome.turn);
  if (!said) return err(AgentRunError::core(said.error()));
  std::string answer;
  if (outcome.error) answer = "The agent could not answer: " + *outcome.error;
  else if (*said && !trim_unicode(**said).empty()) answer = **said;
  else answer = "The agent ended without an answer.";
  if (auto r = features->reply(stream, *request.comment, answer, request.author); !r)
    return err(AgentRunError::core(r.error()));
  events_->stream_changed(stream);
  return outcome;
}

Result<void, AgentRunError> AgentEngine::start_check(const std::string& stream, CheckJob job) {
  if (is_busy(stream)) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  auto self = shared_from_this();
  try {
    platform::start_thread("agent-check", [self, stream, job = std::move(job)] { self->check_thread(stream, job); })
        .detach();
  } catch (const std::system_error& e) {
    return err(AgentRunError::workspace(e.code().message()));
  }
  return Ok{};
}

void AgentEngine::check_thread(const std::string& stream, const CheckJob& job) {
  auto outcome = check_turn(stream, job);
  if (outcome || outcome.error().kind() == AgentRunError::Kind::Busy) return;
  TurnOutcome failed;
  failed.stream = stream;
  failed.error = "check " + job.rule.name + " could not run: " + outcome.error().text();
  events_->turn_finished(failed);
}

Result<TurnOutcome, AgentRunError> AgentEngine::check_turn(const std::string& stream, const CheckJob& job) {
  // The job is work under way until its verdict is recorded: its turn's
  // session is let go first (a real agent takes a while to exit), and a job
  // started in that gap saw no verdict and ran the check (a landing) again.
  {
    auto g = lock_named(checking_lock_);
    if (!check_jobs_.insert(stream).second) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  }
  struct EndJob {
    AgentEngine& engine;
    const std::string& stream;
    ~EndJob() {
      auto g = lock_named(engine.checking_lock_);
      engine.check_jobs_.erase(stream);
    }
  };
  auto ran = [&] {
    EndJob end{*this, stream};
    return check_job(stream, job);
  }();
  // What waited for the agent while the job ended is taken up now.
  pick_up_requests(stream);
  return ran;
}

Result<TurnOutcome, AgentRunError> AgentEngine::check_job(const std::string& stream, const CheckJob& job) {
  auto features = request_features();
  if (!features) return err(AgentRunError::core("checks need the engine's record of the stream"));
  auto task = checks()->task_prompt(stream, job);
  if (!task) return err(AgentRunError::core(task.error()));
  TurnFor why;
  why.check = &job;
  // The check did not report: the verdict its row shows in place of one. A
  // landing says so as a landing: no check of the policy was asked.
  auto did_not_report = [&](std::optional<std::string> turn, const std::string& why_not) -> Result<void, AgentRunError> {
    model::GateResult verdict;
    verdict.gate = job.rule.name;
    verdict.head = job.head;
    verdict.verdict = "fail";
    verdict.summary = std::string(job.rule.run == "land" ? "The landing" : "The check") + " did not report: " + why_not + ".";
    verdict.turn_id = std::move(turn);
    CV_TRY(seal_now(stream, KnownKind::GateResult, model::event::encode_payload(verdict), cv::id::new_txn()));
    events_->stream_changed(stream);
    return Ok{};
  };
  auto ran = run_turn(stream, *task, {}, why);
  if (!ran) {
    // An agent that could not start leaves the check's row saying so, not
    // "not run" as if nobody had asked; a busy agent takes it up later, and
    // a resolution has states of its own. A landing left "not run" would be
    // started again by the land thread every minute: failed, it waits for
    // its author.
    // The row takes the error's first line, what went wrong; the report of
    // the failed run keeps the whole text with its advice.
    if (ran.error().kind() != AgentRunError::Kind::Busy && job.rule.run != "resolve") {
      std::string said = ran.error().text();
      said = said.substr(0, said.find('\n'));
      while (!said.empty() && said.back() == '.') said.pop_back();
      (void)did_not_report(std::nullopt, said);
    }
    return err(std::move(ran).error());
  }
  auto outcome = std::move(ran).value();
  if (job.rule.run == "resolve") {
    if (auto r = checks()->resolve_turn(stream, job, outcome); !r) return err(AgentRunError::core(r.error()));
    events_->stream_changed(stream);
  }
  auto reported = features->has_gate_result(stream, outcome.turn);
  if (!reported) return err(AgentRunError::core(reported.error()));
  if (!*reported) {
    std::string why_not = "its agent ended the turn without a verdict";
    if (outcome.error) why_not = *outcome.error;
    else if (auto missing = checks()->unfollowable_skill(stream, job))
      why_not = "its skill " + *missing +
                " is in neither the checkout's .claude/skills nor the author's own skills folder, so its agent could "
                "not follow it";
    CV_TRY(did_not_report(outcome.turn, why_not));
  }
  if (job.rule.run == "land") {
    (void)checks()->refresh_after_landing(stream);
    events_->stream_changed(stream);
  }
  return outcome;
}

Result<void, std::string> JobChecks::resolve_turn(const std::string& stream, const CheckJob& job,
                                                const TurnOutcome& outcome) {
  if (!engine_ || !lock_) return Ok{};
  std::optional<std::string> turn;
  if (!outcome.turn.empty()) turn = outcome.turn;
  if (auto r = resolve::resolve_turn(*engine_, *lock_, stream, job, turn); !r) return err(r.error().text());
  return Ok{};
}

}  // namespace cv::core::agent
