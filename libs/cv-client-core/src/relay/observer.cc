/*
 * Watches the messages between a client and an agent and turns them into observations passed to a
 * report callback. A client request is kept under its id, and the agent's answer with the same id
 * takes it out again, which is when a hello, a session or a turn's end is reported. For session
 * starts and prompts the link may be asked for additions, and a changed copy of the request is
 * then returned. Each shared map has its own lock, held just long enough to read or change it, so
 * snapshots, link calls and reports run with none of them held.
 */
#include "cv/core/relay/observer.h"

#include <unicode/unistr.h>

#include "cv/git/repo.h"
#include "cv/git/snapshot.h"
#include "cv/log/id.h"

namespace cv::core::relay {

using json = nlohmann::json;

namespace {

// Null means that v is no object or lacks the key; a key present with a null value still gives a
// pointer. The pointer leads into v, so it is good only while v lives unchanged.
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& v, const char* key) {
  const json* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

const json& params_of(const json& message) {
  // A reference is returned, so the fallback has to outlive the call. Being null and not an
  // object, it makes later member lookups find nothing.
  static const json none;
  const json* p = member(message, "params");
  return p ? *p : none;
}

// The "title", else the "name", of an info member, when a text.
std::optional<std::string> info_name(const json& holder, const char* key) {
  const json* info = member(holder, key);
  if (!info) return std::nullopt;
  if (auto t = text_member(*info, "title")) return t;
  return text_member(*info, "name");
}

// The request key: the id written compactly; none for an absent or null id.
std::optional<std::string> key_of(const json& message) {
  const json* id = member(message, "id");
  if (!id || id->is_null()) return std::nullopt;
  // Writing the id out keeps its type: the number 7 gives 7, while the text "7" keeps its quotes,
  // so the two never share a key.
  return id->dump();
}

}  // namespace

std::string new_relay_id() { return cv::id::to_text(cv::id::new_v7()); }

Relay::Relay(Report report) : relay_id_(new_relay_id()), report_(std::move(report)) {}

// A plain assignment without a lock, so call it before messages start to flow. Without a link,
// requests are observed but not changed.
void Relay::attach_link(std::shared_ptr<DesktopLink> link) { link_ = std::move(link); }

std::optional<std::string> Relay::folder_of(const std::string& session) {
  auto g = platform::lock_named(folders_lock_);
  auto it = folders_.find(session);
  if (it == folders_.end()) return std::nullopt;
  return it->second;
}

// Returns the request to send instead, or nothing when the message stands as it is. Messages
// without an id or a text method, such as notifications and answers, are not kept. Forward the
// request only after this returns: by then it is in pending_, where from_agent looks for it.
std::optional<json> Relay::from_client(const json& message) {
  auto key = key_of(message);
  if (!key) return std::nullopt;
  const json* method = member(message, "method");
  if (!method || !method->is_string()) return std::nullopt;
  const std::string m = method->get<std::string>();
  const json& params = params_of(message);
  std::optional<json> replacement;
  if (m == "initialize") {
    auto client = info_name(params, "clientInfo");
    auto g = platform::lock_named(peers_lock_);
    client_ = std::move(client);
  } else if (m == "session/new" || m == "session/load" || m == "session/resume") {
    replacement = start_session(message);
  } else if (m == "session/prompt") {
    std::string session = text_member(params, "sessionId").value_or("");
    std::string turn = new_relay_id();
    {
      auto g = platform::lock_named(turns_lock_);
      // Kept by request id, not by session, because the turn's end is told by the answer to this
      // very request.
      turns_[*key] = Turn{session, turn};
    }
    // Read from the message as received, so blocks that start_prompt puts in front do not show up
    // in the reported text.
    std::string text = prompt_text(member(params, "prompt") ? *member(params, "prompt") : json());
    // Taken before the caller gets control back and can pass the prompt on, so it shows the folder
    // before the agent works on this prompt.
    auto start = snapshot(folder_of(session), "relayed turn start");
    replacement = start_prompt(message, session);
    report_(Prompt{relay_id_, session, turn, std::move(text), std::move(start)});
  }
  {
    auto g = platform::lock_named(pending_lock_);
    // The original is kept, not the replacement. Its method is known to be a text here, which
    // from_agent relies on.
    pending_[*key] = message;
  }
  return replacement;
}

void Relay::from_agent(const json& message) {
  const json* method = member(message, "method");
  const json& params = params_of(message);
  if (method && method->is_string()) {
    const std::string m = method->get<std::string>();
    if (m == "fs/write_text_file") {
      report_(Write{relay_id_, text_member(params, "sessionId").value_or(""), text_member(params, "path").value_or("")});
    } else if (m == "session/update") {
      const json* update = member(params, "update");
      report_(Update{relay_id_, text_member(params, "sessionId").value_or(""), update ? *update : json()});
    }
    // The agent numbers its own requests, and such an id may equal one in pending_, so a message
    // with a method must not reach the matching below.
    return;
  }
  auto key = key_of(message);
  if (!key) return;
  json request;
  {
    auto g = platform::lock_named(pending_lock_);
    auto it = pending_.find(*key);
    if (it == pending_.end()) return;
    request = std::move(it->second);
    pending_.erase(it);
  }
  const json* result_p = member(message, "result");
  const json result = result_p ? *result_p : json();
  const std::string m = member(request, "method")->get<std::string>();
  const json& rparams = params_of(request);
  if (m == "initialize") {
    auto agent = info_name(result, "agentInfo");
    // Stays Unknown when a level is missing or the value is not a boolean. start_session leaves
    // out servers only on a clear No.
    Http http = Http::Unknown;
    if (const json* caps = member(result, "agentCapabilities"))
      if (const json* mcp = member(*caps, "mcpCapabilities"))
        if (const json* h = member(*mcp, "http"); h && h->is_boolean()) http = h->get<bool>() ? Http::Yes : Http::No;
    {
      auto g = platform::lock_named(peers_lock_);
      agent_ = agent;
      http_ = http;
    }
    std::optional<std::string> version;
    if (const json* info = member(result, "agentInfo")) version = text_member(*info, "version");
    report_(Hello{relay_id_, info_name(rparams, "clientInfo"), agent, version});
  } else if (m == "session/new" || m == "session/load" || m == "session/resume") {
    auto session = text_member(result, "sessionId");
    // A new session's id comes with the answer; for a load or resume the request already names it,
    // so that one serves when the answer does not repeat it.
    if (!session) session = text_member(rparams, "sessionId");
    auto cwd = text_member(rparams, "cwd");
    if (!session || !cwd) return;
    {
      auto g = platform::lock_named(folders_lock_);
      folders_[*session] = *cwd;
    }
    report_(Session{relay_id_, *session, *cwd});
  } else if (m == "session/prompt") {
    Turn turn;
    {
      auto g = platform::lock_named(turns_lock_);
      auto it = turns_.find(*key);
      // end_open_turns may have taken the turn already. Whoever removes it from turns_ reports its
      // end, so it ends once.
      if (it == turns_.end()) return;
      turn = std::move(it->second);
      turns_.erase(it);
    }
    auto stop = text_member(result, "stopReason");
    std::optional<std::string> error;
    if (const json* e = member(message, "error")) error = text_member(*e, "message");
    auto end = snapshot(folder_of(turn.session), "relayed turn end");
    report_(End{relay_id_, turn.session, turn.turn, std::move(stop), std::move(error), std::move(end)});
  }
}

void Relay::end_open_turns(const std::string& error) {
  std::map<std::string, Turn> open;
  {
    auto g = platform::lock_named(turns_lock_);
    // Swapping empties the shared map in one step, and the slow snapshots then run without the
    // lock.
    open.swap(turns_);
  }
  for (auto& [key, turn] : open) {
    auto end = snapshot(folder_of(turn.session), "relayed turn end");
    report_(End{relay_id_, turn.session, turn.turn, std::nullopt, error, std::move(end)});
  }
}

// A failure at any step gives no snapshot instead of an error, so the observation is still
// reported.
std::optional<std::string> Relay::snapshot(const std::optional<std::string>& folder, const std::string& label) {
  if (!folder) return std::nullopt;
  auto repo = git::Repo::open(*folder);
  if (!repo) return std::nullopt;
  auto snap = git::snapshot::take(*repo, git::SnapshotOptions::defaults(), std::nullopt, label);
  if (!snap) return std::nullopt;
  return snap->commit.str();
}

std::string Relay::prompt_text(const json& prompt) {
  std::string out;
  if (!prompt.is_array()) return out;
  bool first = true;
  // Blocks other than text are passed over and the rest joined by a blank line: text "a", an image
  // and text "b" give "a", an empty line, "b".
  for (const auto& block : prompt) {
    const json* type = member(block, "type");
    auto text = text_member(block, "text");
    if (!type || *type != "text" || !text) continue;
    if (!first) out += "\n\n";
    out += *text;
    first = false;
  }
  return out;
}

bool Relay::is_claude() {
  std::optional<std::string> agent;
  {
    auto g = platform::lock_named(peers_lock_);
    agent = agent_;
  }
  if (!agent) return false;
  std::string lower;
  icu::UnicodeString::fromUTF8(*agent).toLower().toUTF8String(lower);
  return lower.find("claude") != std::string::npos;
}

std::optional<json> Relay::start_session(const json& message) {
  if (!link_) return std::nullopt;
  std::optional<std::string> client, agent;
  Http http;
  {
    auto g = platform::lock_named(peers_lock_);
    client = client_;
    agent = agent_;
    http = http_;
  }
  auto cwd = text_member(params_of(message), "cwd");
  if (!cwd) return std::nullopt;
  // is_claude takes peers_lock_ itself, so the block above has to release it first. Until an agent
  // name is known, it answers false.
  auto answer = link_->ask_session(SessionAsk{relay_id_, *cwd, client, agent, is_claude()});
  if (!answer) return std::nullopt;
  json out = message;
  json& params = out["params"];
  if (!params.is_object()) return std::nullopt;
  json servers = json::array();
  if (const json* own = member(params, "mcpServers"); own && own->is_array())
    for (const auto& s : *own) servers.push_back(s);
  for (const auto& s : answer->mcp_servers) {
    const json* type = member(s, "type");
    // Filters just the added servers; the client's own were copied above whatever their type. An
    // added server without a type is kept too.
    if (http == Http::No && type && *type == "http") continue;
    servers.push_back(s);
  }
  params["mcpServers"] = std::move(servers);
  if (answer->meta && answer->meta->is_object()) {
    const json* own = member(params, "_meta");
    json meta = own && own->is_object() ? *own : json::object();
    // The client's own keys win: own {"a":1} with added {"a":2,"b":3} gives {"a":1,"b":3}.
    for (const auto& [k, v] : answer->meta->items())
      if (!meta.contains(k)) meta[k] = v;
    params["_meta"] = std::move(meta);
  }
  return out;
}

std::optional<json> Relay::start_prompt(const json& message, const std::string& session) {
  if (!link_) return std::nullopt;
  auto folder = folder_of(session);
  if (!folder) return std::nullopt;
  bool first;
  {
    auto g = platform::lock_named(prompted_lock_);
    // True for the session's first prompt only. The session is marked before the link is asked, so
    // a prompt that gets no answer still counts as the first.
    first = prompted_.insert(session).second;
  }
  std::optional<std::string> client;
  {
    auto g = platform::lock_named(peers_lock_);
    client = client_;
  }
  auto answer = link_->ask_prompt(PromptAsk{relay_id_, session, *folder, client, first, is_claude()});
  if (!answer || answer->blocks.empty()) return std::nullopt;
  json out = message;
  json& params = out["params"];
  if (!params.is_object()) return std::nullopt;
  json prompt = json::array();
  for (const auto& b : answer->blocks) prompt.push_back(json{{"type", "text"}, {"text", b}});
  if (const json* own = member(params, "prompt"); own && own->is_array())
    for (const auto& b : *own) prompt.push_back(b);
  // Assigned last, because the client's own blocks are copied out of the old array after the added
  // ones.
  params["prompt"] = std::move(prompt);
  return out;
}

}  // namespace cv::core::relay
