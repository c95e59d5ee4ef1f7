// The agent engine's front door: slots and sessions, prompts, follow-ups,
// steering and the queue, cancel and permission answers, agent options.
#include "cv/core/agent/agent_engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "cv/agent/builtin.h"
#include "cv/agent/catalog/catalog.h"
#include "cv/agent/fake/start.h"
#include "cv/core/agent/instructions.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/taken_prompt.h"
#include "cv/git/repo.h"
#include "cv/log/id.h"
#include "cv/model/prompt_records.h"
#include "cv/platform/thread.h"

namespace cv::core::agent {

namespace ag = cv::agent;

std::shared_ptr<AgentEngine> AgentEngine::create(std::shared_ptr<StreamLog> log,
                                                 std::shared_ptr<EventSink> sink, bool test_mode,
                                                 std::shared_ptr<AgentLauncher> launcher) {
  std::shared_ptr<AgentEngine> e(new AgentEngine());
  e->me_ = e;
  e->log_ = std::move(log);
  e->events_ = std::move(sink);
  e->test_mode_ = test_mode;
  e->launcher_ = std::move(launcher);
  e->features_ = features_for(e->log_);
  return e;
}

std::shared_ptr<Slot> AgentEngine::slot(const std::string& stream) {
  auto g = lock_named(slots_lock_);
  auto it = slots_.find(stream);
  return it == slots_.end() ? nullptr : it->second;
}

void AgentEngine::keep_streamed() {
  std::vector<std::shared_ptr<Slot>> open;
  {
    auto g = lock_named(slots_lock_);
    for (const auto& [stream, slot] : slots_) open.push_back(slot);
  }
  for (const auto& slot : open)
    if (slot->handler) slot->handler->flush();
}

std::shared_ptr<Slot> AgentEngine::take_slot(const std::string& stream, const Slot* only) {
  auto g = lock_named(slots_lock_);
  auto it = slots_.find(stream);
  if (it == slots_.end() || (only && it->second.get() != only)) return nullptr;
  auto taken = std::move(it->second);
  slots_.erase(it);
  return taken;
}

AgentEngine::~AgentEngine() {
  // The sessions end here, while what their agents' threads call into still
  // stands: each client waits for its threads (no lock may be held then).
  std::map<std::string, std::shared_ptr<Slot>> ending;
  {
    auto g = lock_named(checking_lock_);
    ending.swap(checking_);
  }
  ending.clear();
  {
    auto g = lock_named(slots_lock_);
    ending.swap(slots_);
  }
  ending.clear();
}

bool AgentEngine::is_busy(const std::string& stream) {
  auto s = slot(stream);
  if (s && s->working.load()) return true;
  {
    auto g = lock_named(checking_lock_);
    if (checking_.contains(stream) || check_jobs_.contains(stream)) return true;
  }
  return prompt_taken(stream);
}

bool AgentEngine::prompt_taken(const std::string& stream) {
  auto g = lock_named(taken_lock_);
  return taken_.contains(stream);
}

Result<void, AgentRunError> AgentEngine::let_go_taken(const std::string& stream, const model::TxnId& txn) {
  {
    auto g = lock_named(taken_lock_);
    auto it = taken_.find(stream);
    if (it == taken_.end() || it->second != txn) return Ok{};
  }
  // Only its own turn lets go of a taken prompt, so the entry stays this
  // one's while the setting goes.
  auto gone = log_->meta_set(taken_prompt_key(stream), std::nullopt);
  {
    auto g = lock_named(taken_lock_);
    taken_.erase(stream);
    taken_cancelled_.erase(stream);
  }
  if (!gone) return err(AgentRunError::core(gone.error()));
  return Ok{};
}

bool AgentEngine::open_turn(Slot& slot, const std::string& stream, bool taken) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      // An own turn takes the slot and says so under this lock, so a slot
      // held by no own turn is held by other work.
      auto g = lock_named(taken_lock_);
      if (!slot.working.exchange(true)) {
        // A cancel from before this was an earlier turn's, unless it waited
        // for this turn's prompt.
        slot.cancel_requested = taken && taken_cancelled_.erase(stream) != 0;
        return true;
      }
      if (!slot.handler->own_turn_running().load()) return false;
      slot.handler->prompt_waiting() = true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<std::string, AgentRunError> AgentEngine::stream_agent_id(const std::string& stream) {
  if (test_mode_) return std::string("fake");
  auto own = log_->meta_get("agent.stream:" + stream);
  if (!own) return err(AgentRunError::core(own.error()));
  if (*own) return std::move(**own);
  auto fallback = log_->meta_get("agent.default");
  if (!fallback) return err(AgentRunError::core(fallback.error()));
  // The agent chosen last stands for a stream without a choice only while
  // it is one to choose: a removed one would answer that it is not set up.
  if (*fallback && agent_known(**fallback)) return std::move(**fallback);
  return std::string("claude");
}

void CatalogLauncher::set_catalog(std::filesystem::path data_folder) {
  std::lock_guard<std::mutex> l(lock_);
  if (!catalog_) catalog_ = std::move(data_folder);
}

Result<std::optional<ag::AgentCommand>, std::string> CatalogLauncher::command_for(
    const std::string& agent_id, const std::string& cwd) {
  std::optional<std::filesystem::path> catalog;
  {
    std::lock_guard<std::mutex> l(lock_);
    catalog = catalog_;
  }
  if (catalog) return ag::catalog::launch_for(*catalog, agent_id, cwd);
  return ag::client::builtin_launch(agent_id, cwd);
}

// ---- sessions ----

namespace {
// Both folders in canonical form, so a link to the same folder is the same.
bool same_folder(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  auto ca = std::filesystem::canonical(a, ea);
  auto cb = std::filesystem::canonical(b, eb);
  if (ea || eb) return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
  return ca == cb;
}
}  // namespace

Result<std::shared_ptr<Slot>, AgentRunError> AgentEngine::session_for(const std::string& stream,
                                                                      const std::string& folder) {
  auto find = [&]() -> std::shared_ptr<Slot> {
    auto s = slot(stream);
    if (!s) return nullptr;
    // A connection that ended, whatever the reason, is no agent to talk to:
    // the next turn starts a fresh one.
    if (!s->client->closed() && same_folder(s->handler->folder(), folder)) return s;
    (void)take_slot(stream, s.get());
    return nullptr;
  };
  if (auto s = find()) return s;
  std::shared_ptr<NamedMutex> gate;
  {
    auto g = lock_named(starting_lock_);
    auto& entry = starting_[stream];
    if (!entry) entry = std::make_shared<NamedMutex>("start gate");
    gate = entry;
  }
  auto gate_guard = lock_named(*gate);
  if (auto s = find()) return s;
  const std::uint64_t removals = removals_.load();
  CV_TRY_ASSIGN(auto fresh, start_session(stream, folder));
  std::shared_ptr<Slot> replaced;  // let go after the lock
  {
    auto r = lock_named(removal_lock_);
    // Its agent removed while it started: the removal passed over the slots
    // before this one was among them.
    if (!test_mode_ && removals_.load() != removals && !agent_known(fresh->agent)) {
      fresh->client->kill();
      return err(AgentRunError::not_set_up(fresh->agent));
    }
    auto g = lock_named(slots_lock_);
    replaced = std::exchange(slots_[stream], fresh);
  }
  replaced.reset();
  {
    auto g = lock_named(*fresh->session_lock);
    events_->session_changed(stream, session::view(*fresh->session, stream));
  }
  return fresh;
}

void AgentEngine::connect(std::shared_ptr<mcp::Endpoint> endpoint, std::optional<std::filesystem::path> plugin_folder) {
  if (!endpoint) return;
  endpoint->set_events(events_);
  // A passing landing check reads the land plan again, fetches and watches.
  endpoint->set_landing_refresh([weak = me_](const std::string& stream) {
    if (auto agents = weak.lock())
      if (auto checks = agents->checks()) (void)checks->refresh_after_landing(stream);
  });
  std::shared_ptr<mcp::Endpoint> none;
  endpoint_.compare_exchange_strong(none, std::move(endpoint));
  if (plugin_folder) {
    std::shared_ptr<const std::filesystem::path> unset;
    plugin_folder_.compare_exchange_strong(unset, std::make_shared<const std::filesystem::path>(std::move(*plugin_folder)));
  }
}

ag::SessionAddOns AgentEngine::session_add_ons(const std::string& stream, const std::string& agent_id) {
  ag::SessionAddOns add_ons;
  auto endpoint = endpoint_.load();
  if (endpoint) add_ons.mcp_servers.push_back(endpoint->server_entry(stream));
  if (agent_id == "claude") {
    nlohmann::json claude_code = nlohmann::json::object();
    nlohmann::json plugins = nlohmann::json::array();
    if (auto folder = plugin_folder_.load()) plugins.push_back({{"type", "local"}, {"path", folder->string()}});
    if (auto own = facts().personal_plugin(stream)) plugins.push_back({{"type", "local"}, {"path", own->string()}});
    if (!plugins.empty()) claude_code["options"] = {{"plugins", plugins}};
    add_ons.meta = nlohmann::json{
        {"systemPrompt",
         {{"append", join_instructions(instructions(stream, log_->location(stream), agent_id, endpoint != nullptr))}}},
        {"claudeCode", claude_code}};
  }
  return add_ons;
}

void AgentEngine::note_start(const std::string& stream, std::optional<std::string> note) {
  auto g = lock_named(start_notes_lock_);
  if (note) start_notes_[stream] = std::move(*note);
  else start_notes_.erase(stream);
}

namespace {
// While the agent process starts: what it waits for, where its command says.
// npx and uvx fetch the package first, which may take long or never end.
std::string starting_words(const std::string& name, const ag::AgentCommand& command) {
  std::string program = std::filesystem::path(command.program).filename().string();
  if (program.ends_with(".cmd") || program.ends_with(".exe")) program.resize(program.size() - 4);
  if (program == "npx" || program == "uvx") {
    for (const auto& arg : command.args)
      if (!arg.starts_with("-")) return fmt::format("starting {}: waiting for {} to fetch and run {}", name, program, arg);
  }
  return fmt::format("starting {}", name);
}
}  // namespace

Result<std::shared_ptr<Slot>, AgentRunError> AgentEngine::start_session(const std::string& stream,
                                                                        const std::string& folder, bool isolated) {
  struct NoteGuard {
    AgentEngine* engine;
    const std::string& stream;
    ~NoteGuard() { engine->note_start(stream, std::nullopt); }
  } note_guard{this, stream};
  std::error_code ec;
  auto canonical = std::filesystem::canonical(folder, ec);
  if (ec) return err(AgentRunError::workspace(ec.message()));
  auto slot = std::make_shared<Slot>();
  slot->session = std::make_shared<SessionInfo>();
  slot->handler = std::make_shared<TurnHandler>(stream, canonical.string(), *log_, *events_,
                                                permissions_, slot->session, slot->session_lock);
  slot->handler->set_read_scan_limit(read_scan_bytes_.load());
  if (!isolated) slot->handler->set_wake(own_turn_trigger(stream, me_));
  slot->handler->set_workflows(followed(stream));
  std::string agent_id;
  std::shared_ptr<ag::AgentClient> client;
  if (test_mode_) {
    agent_id = "fake";
    auto c = ag::fake::start_fake(slot->handler);
    if (!c) return err(AgentRunError::agent(c.error()));
    client = std::move(*c);
  } else {
    CV_TRY_ASSIGN(agent_id, stream_agent_id(stream));
    // Getting it ready may download it first.
    note_start(stream, fmt::format("starting {}: getting it ready", agent_name_of(agent_id)));
    std::optional<ag::AgentCommand> command;
    if (launcher_) {
      auto launch = launcher_->command_for(agent_id, canonical.string());
      if (!launch) return err(AgentRunError::setup_failed(launch.error()));
      command = std::move(*launch);
    }
    if (!command) return err(AgentRunError::not_set_up(agent_id));
    command->env.emplace_back("CORVANE_AGENT_STREAM", stream);
    note_start(stream, starting_words(agent_name_of(agent_id), *command));
    auto c = ag::AgentClient::start(*command, slot->handler);
    if (!c)
      return err(AgentRunError::cannot_start(agent_name_of(agent_id), c.error(), {}, ag::client::node_shortfall(agent_id)));
    client = std::move(*c);
  }
  // From here on a failure drops the client, which ends the agent.
  auto last = log_->last_turn_start(stream);
  if (!last) return err(AgentRunError::core(last.error()));
  auto stale = log_->stale_sessions(stream);
  if (!stale) return err(AgentRunError::core(stale.error()));
  auto add_ons = session_add_ons(stream, agent_id);
  if (!test_mode_) note_start(stream, fmt::format("starting {}: waiting for it to open a session", agent_name_of(agent_id)));
  std::optional<ag::OpenedSession> opened;
  bool resumed = false;
  const auto& caps = client->capabilities();
  auto candidate = resume_candidate(stream, *last, *stale, client->agent_name());
  if (!isolated && candidate && (caps.load_session || caps.resume)) {
    auto r = client->resume_session(*candidate, canonical.string(), add_ons);
    if (r) {
      opened = std::move(*r);
      resumed = true;
    }
  }
  if (!opened) {
    auto r = client->new_session(canonical.string(), add_ons);
    if (!r) {
      if (test_mode_) return err(AgentRunError::agent(client->call_error(r.error())));
      // Why it refused is often only on its error output (an installer
      // without network, a missing sign-in): give it a moment to say so.
      return err(AgentRunError::cannot_start(agent_name_of(agent_id), client->call_error(r.error()),
                                             client->last_error_lines(ag::StderrTail::kMaxLines, std::chrono::milliseconds(300)),
                                             ag::client::node_shortfall(agent_id)));
    }
    opened = std::move(*r);
  }
  {
    auto g = lock_named(*slot->session_lock);
    slot->session->session_id = opened->session_id;
    slot->session->agent_id = agent_id;
    slot->session->agent_name = client->agent_name();
    slot->session->config_options = opened->config_options;
    slot->session->accepts_images = caps.image;
    slot->session->accepts_files = caps.embedded_context;
    slot->session->agents = known_agents();
    slot->session->listed_name = agent_name_of(agent_id);
  }
  {
    auto g = lock_named(*slot->session_lock);
    cv::agent::Profile profile{slot->session->agent_name, slot->session->config_options,
                               {caps.image, caps.embedded_context}};
    (void)log_->meta_set(profile_key(agent_id), ag::config_store::write(profile));
  }
  slot->client = client;
  slot->agent = agent_id;
  slot->session_id = opened->session_id;
  slot->instructions_given = resumed || agent_id == "claude";
  auto choices = config_to_apply(stream, *last);
  for (const auto& choice : choices) (void)apply_choice(*slot, choice);
  return slot;
}

// ---- agent choice and options ----

std::vector<model::ConfigChoice> AgentEngine::pending_options(const std::string& stream) {
  auto text = log_->meta_get("agent.pending:" + stream);
  if (!text || !*text) return {};
  auto read = ag::config_store::read_choices(**text);
  if (!read) return {};
  std::vector<model::ConfigChoice> out;
  for (auto& c : *read) out.push_back({c.id, c.name, c.value, c.label});
  return out;
}

std::vector<model::ConfigChoice> AgentEngine::config_to_apply(
    const std::string& stream, const std::optional<model::TurnStart>& last) {
  std::vector<model::ConfigChoice> list = last ? last->config : std::vector<model::ConfigChoice>{};
  for (auto& p : pending_options(stream)) {
    std::erase_if(list, [&](const model::ConfigChoice& c) { return c.id == p.id; });
    list.push_back(std::move(p));
  }
  return list;
}

Result<bool, AgentRunError> AgentEngine::apply_choice(Slot& slot, const model::ConfigChoice& choice) {
  std::optional<ag::ConfigValue> value;
  {
    auto g = lock_named(*slot.session_lock);
    for (const auto& o : slot.session->config_options) {
      if (o.id != choice.id) continue;
      if (auto* s = std::get_if<ag::ConfigKind::Select>(&o.kind.kind)) {
        if (s->current == choice.value) return false;
        for (const auto& c : s->choices)
          if (c.value == choice.value) value = choice.value;
      } else if (auto* b = std::get_if<ag::ConfigKind::Boolean>(&o.kind.kind)) {
        bool v = choice.value == "true";
        if (v == b->current) return false;
        value = v;
      }
      break;
    }
  }
  if (!value) return false;
  auto r = slot.client->set_config_option(slot.session_id, choice.id, *value);
  if (!r) return err(AgentRunError::agent(slot.client->call_error(r.error())));
  if (!r->empty()) {
    auto g = lock_named(*slot.session_lock);
    slot.session->config_options = std::move(*r);
  }
  return true;
}

std::string AgentEngine::profile_key(const std::string& agent_id) const {
  return agent_id == "claude" ? std::string("agent.profile") : "agent.profile:" + agent_id;
}

ag::Profile AgentEngine::saved_profile(const std::string& agent_id) {
  auto text = log_->meta_get(profile_key(agent_id));
  if (!text || !*text) return {};
  auto read = ag::config_store::read_profile(**text);
  return read ? std::move(*read) : ag::Profile{};
}

std::optional<nlohmann::ordered_json> AgentEngine::session_view(const std::string& stream) {
  auto s = slot(stream);
  if (!s) return std::nullopt;
  // The agents as they are now: one removed since the session opened reads
  // as removed, not as the one chosen.
  auto agents = known_agents();
  std::string listed;
  {
    auto g = lock_named(*s->session_lock);
    listed = s->session->agent_id;
  }
  listed = agent_name_of(listed);
  auto g = lock_named(*s->session_lock);
  s->session->agents = std::move(agents);
  s->session->listed_name = std::move(listed);
  return session::view(*s->session, stream);
}

std::size_t AgentEngine::working_subagents(const std::string& stream) {
  auto s = slot(stream);
  return s ? s->handler->working_runs() : 0;
}

Result<nlohmann::ordered_json, AgentRunError> AgentEngine::session_preview(const std::string& stream) {
  if (auto live = session_view(stream)) return std::move(*live);
  CV_TRY_ASSIGN(auto agent_id, stream_agent_id(stream));
  auto profile = saved_profile(agent_id);
  auto last = log_->last_turn_start(stream);
  if (!last) return err(AgentRunError::core(last.error()));
  for (auto& option : profile.config) {
    for (const auto& c : config_to_apply(stream, *last)) {
      if (c.id != option.id) continue;
      option.apply({c.id, c.name, c.value, c.label});
      break;
    }
  }
  SessionInfo preview;
  preview.agent_id = agent_id;
  preview.agent_name = profile.agent;
  preview.config_options = std::move(profile.config);
  preview.accepts_images = profile.caps.image;
  preview.accepts_files = profile.caps.embedded_context;
  auto usage = log_->last_turn_usage(stream);
  if (!usage) return err(AgentRunError::core(usage.error()));
  if (*usage) {
    ag::SessionUpdate::UsageUpdate u{(*usage)->context_used, (*usage)->context_size, std::nullopt, std::nullopt};
    if ((*usage)->cost) u.cost = ag::UsageCost{*(*usage)->cost, (*usage)->currency.value_or("")};
    preview.usage = std::move(u);
  }
  preview.agents = known_agents();
  preview.listed_name = agent_name_of(agent_id);
  auto view = session::view(preview, stream);
  view["started"] = false;
  return view;
}

void AgentEngine::tell_session(const std::string& stream) {
  if (auto view = session_preview(stream)) events_->session_changed(stream, *view);
}

Result<nlohmann::ordered_json, AgentRunError> AgentEngine::set_agent(const std::string& stream,
                                                                    const std::string& agent_id) {
  if (is_busy(stream)) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  if (auto n = working_subagents(stream)) return err(AgentRunError::subagents_working(n));
  if (!test_mode_) CV_TRY(agent_choosable(agent_id));
  // An id that names no stream is refused before anything is stored.
  if (auto known = log_->last_turn_start(stream); !known) return err(AgentRunError::core(known.error()));
  for (auto [key, value] : {std::pair<std::string, std::optional<std::string>>{"agent.stream:" + stream, agent_id},
                            {"agent.default", agent_id},
                            {"agent.pending:" + stream, std::nullopt}}) {
    auto r = log_->meta_set(key, value);
    if (!r) return err(AgentRunError::core(r.error()));
  }
  (void)take_slot(stream);
  CV_TRY_ASSIGN(auto view, session_preview(stream));
  events_->session_changed(stream, view);
  return view;
}

Result<nlohmann::ordered_json, AgentRunError> AgentEngine::set_agent_option(const std::string& stream,
                                                                           const std::string& id,
                                                                           const ag::ConfigValue& value) {
  if (auto s = slot(stream)) {
    if (s->working.load()) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
    std::optional<ag::ConfigKind> kind;
    {
      auto g = lock_named(*s->session_lock);
      for (const auto& o : s->session->config_options)
        if (o.id == id) kind = o.kind;
    }
    if (!kind) return err(AgentRunError::unknown_setting(id));
    auto r = s->client->set_config_option(s->session_id, id, value);
    if (!r) return err(AgentRunError::agent(s->client->call_error(r.error())));
    nlohmann::ordered_json view;
    {
      auto g = lock_named(*s->session_lock);
      if (!r->empty()) s->session->config_options = std::move(*r);
      view = session::view(*s->session, stream);
    }
    events_->session_changed(stream, view);
    return view;
  }
  // No session: the choice waits for the next one, checked against the
  // options the agent reported last time.
  CV_TRY_ASSIGN(auto agent_id, stream_agent_id(stream));
  auto profile = saved_profile(agent_id);
  const ag::ConfigOption* option = nullptr;
  for (const auto& o : profile.config)
    if (o.id == id) option = &o;
  if (!option) return err(AgentRunError::unknown_setting(id));
  model::ConfigChoice choice{id, option->name, "", ""};
  if (std::holds_alternative<ag::ConfigKind::Boolean>(option->kind.kind)) {
    // A switch takes a boolean only: the text "true" is not a switch value.
    const bool* on = std::get_if<bool>(&value);
    if (!on) return err(AgentRunError::unknown_setting(id));
    choice.value = *on ? "true" : "false";
    choice.label = *on ? "on" : "off";
  } else {
    const std::string* text = std::get_if<std::string>(&value);
    if (!text) return err(AgentRunError::unknown_setting(id));
    const auto& select = std::get<ag::ConfigKind::Select>(option->kind.kind);
    auto it = std::find_if(select.choices.begin(), select.choices.end(),
                           [&](const ag::SelectChoice& c) { return c.value == *text; });
    if (it == select.choices.end()) return err(AgentRunError::unknown_setting(id + "=" + *text));
    choice.value = *text;
    choice.label = it->name;
  }
  auto pending = pending_options(stream);
  std::erase_if(pending, [&](const model::ConfigChoice& c) { return c.id == id; });
  pending.push_back(std::move(choice));
  std::vector<ag::ConfigChoice> stored;
  for (auto& c : pending) stored.push_back({c.id, c.name, c.value, c.label});
  auto r = log_->meta_set("agent.pending:" + stream, ag::config_store::write(stored));
  if (!r) return err(AgentRunError::core(r.error()));
  CV_TRY_ASSIGN(auto view, session_preview(stream));
  events_->session_changed(stream, view);
  return view;
}

// ---- prompts, follow-ups, steering and the queue ----

namespace {

TakenPrompt taken_of(std::string turn_id, const std::string& text, const std::vector<AttachmentInput>& attachments) {
  TakenPrompt taken{std::move(turn_id), trim_unicode(text), {}, std::nullopt, std::nullopt, std::nullopt};
  for (const auto& a : attachments) taken.attachments.push_back({a.name, a.mime, a.data});
  return taken;
}

// What holds a checkout that stands off the stream's branch and must end
// before a switch, in the branch bar's words; none when nothing does.
git::GitResult<std::optional<AgentRunError::MidOperation>> mid_operation(const git::Repo& repo,
                                                                         const std::optional<std::string>& current,
                                                                         const std::string& branch) {
  using Mid = std::optional<AgentRunError::MidOperation>;
  const std::string place = current.value_or("a detached HEAD");
  CV_TRY_ASSIGN(auto op, repo.operation_state());
  if (op) {
    const std::string what(git::in_progress_text(op->kind));
    const std::string other = op->other ? " " + *op->other : "";
    AgentRunError::MidOperation mid{place, "", "finish or abort the " + what + " in the Git tab", "a " + what, false};
    switch (op->kind) {
      case git::InProgress::Rebase:
        // git stands on no branch while it replays one: for the user the
        // checkout is still that branch's, and the rebase ends on it.
        if (!current && op->branch) mid.place = *op->branch;
        mid.back = !current && op->branch == branch;
        mid.doing = "rebasing" + (op->other ? " onto" + other : "");
        mid.middle += op->other ? " onto" + other : "";
        break;
      case git::InProgress::Merge: mid.doing = "merging" + other; break;
      case git::InProgress::CherryPick: mid.doing = "picking"; break;
      case git::InProgress::Revert: mid.doing = "reverting"; break;
      case git::InProgress::Am:
        mid.doing = "applying patches (git am)";
        mid.way = "finish or abort git am in the Git tab";
        mid.middle = "git am";
        break;
    }
    return Mid(std::move(mid));
  }
  CV_TRY_ASSIGN(bool bisecting, repo.bisecting());
  if (!bisecting) return Mid();
  // git bisect reset puts the checkout back where the bisect started.
  const bool back = repo.read_git_file("BISECT_START") == branch;
  return Mid(AgentRunError::MidOperation{place, "bisecting", "end the bisect with git bisect reset", "a bisect", back});
}

// A stream with no branch yet takes the next one the checkout switches to,
// which none can while a merge or a bisect holds it: the agent's work would
// go into that operation (onto main, or a bisect's commit) instead. Only an
// operation read for sure holds it; a checkout that cannot be read is for
// the turn to report, as before.
Result<void, AgentRunError> may_prompt_unbranched(const git::GitResult<git::Repo>& repo) {
  if (!repo) return Ok{};
  auto current = repo->current_branch();
  if (!current) return Ok{};
  auto mid = mid_operation(*repo, *current, "");
  if (!mid || !*mid) return Ok{};
  (*mid)->back = true;
  return err(AgentRunError::agent_mid_operation(std::move(**mid), ""));
}

}  // namespace

Result<void, AgentRunError> AgentEngine::held_stream(const std::string& stream) {
  // The log answers its not-found error for a stream it does not hold, before
  // anything is taken or queued for it.
  auto drives = log_->drives(stream);
  if (!drives) return err(AgentRunError::core(drives.error()));
  return Ok{};
}

Result<model::TxnId, AgentRunError> AgentEngine::take_prompt(const std::string& stream, const std::string& text,
                                                             const std::vector<AttachmentInput>& attachments) {
  const model::TxnId txn = cv::id::new_txn();
  {
    auto g = lock_named(taken_lock_);
    if (!taken_.try_emplace(stream, txn).second) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  }
  // What the user sent is on disk before the answer: a stop before the
  // turn records it leaves it for the next start to record.
  TakenPrompt taken = taken_of(cv::id::to_text(txn), text, attachments);
  if (auto s = slot(stream); s && !s->client->closed()) {
    taken.agent = s->client->agent_name();
    taken.agent_version = s->client->agent_version();
    taken.session = s->session_id;
  }
  if (auto kept = log_->meta_set(taken_prompt_key(stream), taken.to_text()); !kept) {
    (void)let_go_taken(stream, txn);
    return err(AgentRunError::core(kept.error()));
  }
  return txn;
}

Result<void, AgentRunError> AgentEngine::may_prompt(const std::string& stream) {
  auto place = features_->edit_place(stream);
  if (!place) return err(AgentRunError::core(place.error()));
  // Landed, the checkout holds the target's files: the agent would write
  // into them, with no turn to undo or commit on the stream's branch.
  if (place->landed)
    return err(AgentRunError::landed(
        "its agent would work on the target's files. Start a new stream for more work (New stream from a summary "
        "of this\u2026), or post a note"));
  if (!place->repo) return Ok{};
  auto repo = git::Repo::open(*place->repo);
  if (!place->branch) return may_prompt_unbranched(repo);
  if (!repo) return err(AgentRunError::git(repo.error()));
  auto current = repo->current_branch();
  if (!current) return err(AgentRunError::git(current.error()));
  if (*current == place->branch) return Ok{};
  auto mid = mid_operation(*repo, *current, *place->branch);
  if (!mid) return err(AgentRunError::git(mid.error()));
  if (*mid) return err(AgentRunError::agent_mid_operation(std::move(**mid), *place->branch));
  return err(AgentRunError::agent_elsewhere(*current, *place->branch));
}

Result<void, AgentRunError> AgentEngine::prompt(const std::string& stream, const std::string& text,
                                               std::vector<AttachmentInput> attachments) {
  if (trim_unicode(text).empty()) return err(AgentRunError::plain(AgentRunError::Kind::EmptyPrompt));
  CV_TRY(held_stream(stream));
  CV_TRY(may_prompt(stream));
  // An own turn yields to the prompt (the turn driver waits for it).
  if (is_busy(stream) && !own_turn_running(stream)) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  CV_TRY_ASSIGN(const model::TxnId txn, take_prompt(stream, text, attachments));
  auto self = shared_from_this();
  try {
    std::thread t = platform::start_thread(
        "agent-turn", [self, stream, text, attachments = std::move(attachments), txn]() mutable {
          self->turn_thread(std::move(stream), std::move(text), std::move(attachments), txn);
        });
    t.detach();
  } catch (const std::system_error& e) {
    (void)let_go_taken(stream, txn);
    return err(AgentRunError::workspace(e.code().message()));
  }
  return Ok{};
}

void AgentEngine::turn_thread(std::string stream, std::string text,
                              std::vector<AttachmentInput> attachments, model::TxnId taken) {
  std::optional<model::TxnId> promised = taken;
  for (;;) {
    TurnFor why;
    if (promised) why.taken = &*promised;
    auto outcome = run_turn(stream, text, attachments, why);
    if (promised) {
      // A turn that failed before recording the prompt answers for it with
      // its error: the setting has done its work. One that recorded it let
      // go already, and the report of its end may have taken the next.
      (void)let_go_taken(stream, *promised);
      promised.reset();
    }
    if (!outcome) {
      TurnOutcome failed;
      failed.stream = stream;
      failed.error = outcome.error().text();
      events_->turn_finished(failed);
    }
    std::optional<QueuedMessage> next;
    {
      auto g = lock_named(queued_record_lock_);
      next = next_queued(stream);
      if (next) {
        // The merged messages are the next turn's taken prompt before the
        // queue's setting goes, so a stop in between loses none of them.
        if (auto txn = take_prompt(stream, next->text, next->attachments)) promised = *txn;
        (void)keep_queued(stream);
      }
    }
    if (!next) break;
    text = std::move(next->text);
    attachments = std::move(next->attachments);
  }
  watch_background(stream);
}

Result<Delivery, AgentRunError> AgentEngine::follow_up(const std::string& stream,
                                                       const std::string& text,
                                                       std::vector<AttachmentInput> attachments) {
  std::string trimmed = trim_unicode(text);
  if (trimmed.empty()) return err(AgentRunError::plain(AgentRunError::Kind::EmptyPrompt));
  CV_TRY(held_stream(stream));
  auto s = slot(stream);
  // A turn the agent began by itself is no turn of the user's: it gives way
  // to the message, which starts a turn of its own.
  const bool working = s && s->working.load() && !s->handler->own_turn_running().load();
  // A prompt taken whose turn has not begun yet is a turn under way too:
  // the message waits for its end.
  if (working || prompt_taken(stream)) {
    if (working) {
      CV_TRY_ASSIGN(bool steered, steer(s, trimmed, attachments, false));
      if (steered) return Delivery::Steered;
    }
    {
      // The message is on disk before it is answered as queued.
      auto g = lock_named(queued_record_lock_);
      {
        auto q = lock_named(queued_lock_);
        queued_[stream].push_back({trimmed, std::move(attachments)});
      }
      if (auto kept = keep_queued(stream); !kept) {
        {
          auto q = lock_named(queued_lock_);
          if (auto it = queued_.find(stream); it != queued_.end() && !it->second.empty()) {
            it->second.pop_back();
            if (it->second.empty()) queued_.erase(it);
          }
        }
        return err(kept.error());
      }
    }
    run_queued(stream);
    return Delivery::Queued;
  }
  CV_TRY(prompt(stream, trimmed, std::move(attachments)));
  return Delivery::Started;
}

Result<bool, AgentRunError> AgentEngine::steer(const std::shared_ptr<Slot>& slot,
                                               const std::string& text,
                                               const std::vector<AttachmentInput>& attachments,
                                               bool nudged) {
  if (!slot->client->capabilities().steering) return false;
  auto turn = slot->handler->current_turn();
  if (!turn) return false;
  bool images = false, files = false;
  {
    auto g = lock_named(*slot->session_lock);
    images = slot->session->accepts_images;
    files = slot->session->accepts_files;
  }
  auto parts = session::prompt_blocks(attachments, images, files);
  if (!parts) return err(AgentRunError::attachment(parts.error()));
  auto& built = *parts;
  std::vector<ag::PromptBlock> blocks;
  blocks.push_back(ag::PromptBlock::text(text + built.text));
  for (const auto& e : built.entries) {
    if (auto* t = std::get_if<ag::PromptBlock::Text>(&e.block.block); t && t->text.empty()) continue;
    blocks.push_back(e.block);
  }
  model::Prompt record;
  record.turn_id = *turn;
  record.text = text;
  for (const auto& a : attachments) record.attachments.push_back(a.name);
  record.steered = true;
  record.nudged = nudged;
  struct Outcome {
    std::mutex m;
    std::optional<Result<void, std::string>> value;
  };
  auto cell = std::make_shared<Outcome>();
  auto handler = slot->handler;
  auto payload = model::event::encode_payload(record);
  std::vector<model::Bytes> attached;
  for (const auto& e : built.entries)
    attached.push_back(model::event::encode_payload(model::Attachment{*turn, e.name, e.mime, e.bytes}));
  auto r = slot->client->steer(slot->session_id, blocks, [cell, handler, payload, attached](const ag::RpcReply& answer) {
    const auto* reply = std::get_if<nlohmann::json>(&answer);
    if (!reply || !reply->is_object() || reply->value("outcome", "") != "injected") return;
    auto recorded = handler->record_prompt(payload, attached);
    std::lock_guard<std::mutex> l(cell->m);
    cell->value = std::move(recorded);
  });
  if (!r || !*r) return false;
  std::lock_guard<std::mutex> l(cell->m);
  if (cell->value && !*cell->value) return err(AgentRunError::core(cell->value->error()));
  return true;
}

std::vector<std::string> AgentEngine::queued(const std::string& stream) {
  auto g = lock_named(queued_lock_);
  std::vector<std::string> out;
  auto it = queued_.find(stream);
  if (it == queued_.end()) return out;
  for (const auto& m : it->second) {
    if (m.attachments.empty()) {
      out.push_back(m.text);
      continue;
    }
    std::string line = m.text + " [attached: ";
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
      if (i) line += ", ";
      line += m.attachments[i].name;
    }
    out.push_back(line + "]");
  }
  return out;
}

void AgentEngine::drop_queued(const std::string& stream) {
  auto g = lock_named(queued_record_lock_);
  {
    auto q = lock_named(queued_lock_);
    queued_.erase(stream);
  }
  (void)keep_queued(stream);
}

Result<void, AgentRunError> AgentEngine::keep_queued(const std::string& stream) {
  std::vector<TakenPrompt> waiting;
  {
    auto g = lock_named(queued_lock_);
    if (auto it = queued_.find(stream); it != queued_.end()) {
      for (const auto& m : it->second) waiting.push_back(taken_of("", m.text, m.attachments));
    }
  }
  std::optional<std::string> value;
  if (!waiting.empty()) value = queued_prompts_text(waiting);
  if (auto kept = log_->meta_set(queued_prompts_key(stream), value); !kept) return err(AgentRunError::core(kept.error()));
  return Ok{};
}

std::optional<QueuedMessage> AgentEngine::next_queued(const std::string& stream) {
  std::vector<QueuedMessage> taken;
  {
    auto g = lock_named(queued_lock_);
    auto it = queued_.find(stream);
    if (it == queued_.end()) return std::nullopt;
    taken = std::move(it->second);
    queued_.erase(it);
  }
  if (taken.empty()) return std::nullopt;
  QueuedMessage merged;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i) merged.text += "\n\n";
    merged.text += taken[i].text;
    for (auto& a : taken[i].attachments) merged.attachments.push_back(std::move(a));
  }
  return merged;
}

void AgentEngine::run_queued(const std::string& stream) {
  if (is_busy(stream)) return;
  auto g = lock_named(queued_record_lock_);
  if (auto next = next_queued(stream)) {
    // The prompt keeps the messages as its taken prompt before their
    // queue's setting goes.
    (void)prompt(stream, next->text, std::move(next->attachments));
    (void)keep_queued(stream);
  }
}

// ---- cancel and permission answers ----

Result<void, AgentRunError> AgentEngine::cancel(const std::string& stream) {
  close_permissions(stream);
  {
    // A prompt whose turn has not begun yet keeps the cancel for that turn.
    // This goes before the slot is looked up: the turn's start may replace
    // the slot found below (a fork, an agent started again), and a turn that
    // opens after this takes the cancel as its own, while one that opened
    // before is in the slot found.
    auto g = lock_named(taken_lock_);
    if (taken_.contains(stream)) taken_cancelled_.insert(stream);
  }
  // A check runs in a session of its own: that is the job to stop.
  std::shared_ptr<Slot> s;
  {
    auto g = lock_named(checking_lock_);
    if (auto it = checking_.find(stream); it != checking_.end()) s = it->second;
  }
  if (!s) s = slot(stream);
  if (!s) return Ok{};
  s->cancel_requested = true;
  // A read the agent asked for ends with the turn, not after it.
  if (s->handler) s->handler->stop_reads();
  std::int64_t grace = cancel_grace_ms_.load();
  try {
    platform::start_thread("agent-stop", [s, grace] {
      std::this_thread::sleep_for(std::chrono::milliseconds(grace));
      if (s->working.load() && s->cancel_requested.load()) s->client->kill();
    }).detach();
  } catch (const std::system_error&) {
    // Without the stop thread the cancel still goes to the agent.
  }
  auto r = s->client->cancel(s->session_id);
  if (!r) return err(AgentRunError::agent(r.error()));
  return Ok{};
}

void AgentEngine::answer_permission(const std::string& id, const std::string& option) {
  auto g = lock_named(permissions_->lock);
  auto it = permissions_->pending.find(id);
  if (it == permissions_->pending.end()) return;
  auto cell = it->second.answer;
  permissions_->pending.erase(it);
  std::lock_guard<std::mutex> l(cell->m);
  // No option refuses the request: the agent hears "cancelled".
  if (option.empty()) {
    cell->option.reset();
  } else {
    cell->option = option;
  }
  cell->done = true;
  cell->cv.notify_all();
}

std::vector<PermissionView> AgentEngine::pending_permissions() const {
  std::vector<std::pair<std::uint64_t, PermissionView>> waiting;
  {
    auto g = lock_named(permissions_->lock);
    for (const auto& [id, p] : permissions_->pending) waiting.emplace_back(p.order, p.view);
  }
  std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PermissionView> out;
  out.reserve(waiting.size());
  for (auto& [order, view] : waiting) out.push_back(std::move(view));
  return out;
}

void AgentEngine::close_permissions(const std::string& stream) {
  auto g = lock_named(permissions_->lock);
  for (auto it = permissions_->pending.begin(); it != permissions_->pending.end();) {
    if (it->second.view.stream != stream) {
      ++it;
      continue;
    }
    auto cell = it->second.answer;
    it = permissions_->pending.erase(it);
    std::lock_guard<std::mutex> l(cell->m);
    cell->done = true;
    cell->cv.notify_all();
  }
}

}  // namespace cv::core::agent
