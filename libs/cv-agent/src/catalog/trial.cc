#include "cv/agent/catalog/trial.h"

#include <fmt/format.h>

#include "cv/agent/text.h"
#include "cv/agent/catalog/catalog.h"
#include "cv/agent/sign_in.h"

namespace cv::agent::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSaidLines = 12;

std::string work_folder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

AgentProbe probe_of(const AgentClient& c) {
  AgentProbe p;
  p.name = c.agent_name();
  p.version = c.agent_version();
  p.resumes = c.capabilities().resume || c.capabilities().load_session;
  p.images = c.capabilities().image;
  switch (c.capabilities().mcp_http) {
    case McpHttp::Yes:
      p.tools = true;
      break;
    case McpHttp::No:
      p.tools = false;
      break;
    case McpHttp::Unknown:
      break;
  }
  for (const AuthMethod& m : c.auth_methods()) {
    p.sign_in.push_back(m.name);
    if (m.terminal) p.terminal_sign_in = true;
  }
  return p;
}

// The last lines of what an agent printed, "\r\n" counting as one break.
std::string last_lines(std::string_view out, std::size_t count) {
  std::vector<std::string_view> lines;
  while (!out.empty()) {
    auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  std::size_t from = lines.size() > count ? lines.size() - count : 0;
  std::string joined;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) joined.push_back('\n');
    joined.append(lines[i]);
  }
  return joined;
}

std::string shown_text(const sign_in::SignInWords& words) {
  return sign_in::command_text(words, secret_name, kMasked);
}

}  // namespace

Result<std::string, std::string> ProbeHandler::read_text_file(const ReadTextFile&) {
  return cv::err(std::string("not now"));
}

Result<void, std::string> ProbeHandler::write_text_file(const WriteTextFile&) {
  return cv::err(std::string("not now"));
}

Result<std::shared_ptr<AgentClient>, std::string> probe_agent(const AgentCommand& command,
                                                              std::chrono::nanoseconds limit) {
  std::string label = text::lossy_utf8(command.program);
  auto started = AgentClient::start_with_timeout(command, std::make_shared<ProbeHandler>(), limit);
  if (started) return std::move(*started);
  const AgentError& e = started.error();
  if (e.kind() == AgentError::Kind::Spawn) return cv::err(label + " does not start: " + e.detail());
  if (e.kind() == AgentError::Kind::Exited) {
    if (!text::trim_unicode(e.detail()).empty())
      return cv::err(label + " ended; it said:\n" + last_lines(e.detail(), kSaidLines));
    return cv::err(fmt::format("{} ended, or did not answer as an ACP agent within {} s", label,
                               std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  if (e.kind() == AgentError::Kind::Protocol && e.detail() == kEchoedRequest)
    return cv::err(label + " does not speak the agent protocol (ACP): " + e.detail());
  return cv::err(e.text());
}

Result<AgentProbe, std::string> try_agent(const fs::path& data_folder, const std::optional<std::string>& id,
                                          const std::optional<OwnAgent>& agent,
                                          std::chrono::nanoseconds limit) {
  std::string cwd = work_folder();
  AgentCommand command;
  if (agent) {
    Launch launch{Launch::Command{std::string(text::trim_unicode(agent->program)), agent->args, agent->env}};
    command = AgentCommand::from_launch(launch, std::nullopt, cwd);
  } else {
    if (!id) return cv::err(std::string("which agent?"));
    CV_TRY_ASSIGN(auto found, launch_for(data_folder, *id, cwd));
    if (!found) return cv::err("there is no agent " + *id);
    command = std::move(*found);
  }
  CV_TRY_ASSIGN(auto client, probe_agent(command, limit));
  return probe_of(*client);  // the client is released here, which stops the agent
}

Result<SignInCommand, std::string> sign_in_command(const fs::path& data_folder, const std::string& id,
                                                   std::chrono::nanoseconds limit) {
  std::vector<AddedAgent> agents = load_added(data_folder);
  const AddedAgent* agent = find_added(agents, id);
  if (!agent) return cv::err("there is no agent " + id);
  CV_TRY_ASSIGN(auto folder, binary_command(data_folder, *agent));
  std::optional<std::string> folder_text;
  if (folder) folder_text = folder->string();
  AgentCommand command = AgentCommand::from_launch(agent->launch, folder_text, work_folder());
  std::optional<AuthMethod> terminal;
  {
    CV_TRY_ASSIGN(auto client, probe_agent(command, limit));
    for (const AuthMethod& m : client->auth_methods())
      if (m.terminal) {
        terminal = m;
        break;
      }
  }
  if (!terminal)
    return cv::err(agent->name +
                   " has no sign-in to run in a terminal; see its own instructions for signing in");
  ProcessWords words = agent->launch.command(folder_text, terminal->terminal->args);
  sign_in::SignInWords out{{agent->launch.env().begin(), agent->launch.env().end()},
                           std::move(words.program), std::move(words.args)};
  auto method_env = terminal->terminal->env;
  std::sort(method_env.begin(), method_env.end());
  out.env.insert(out.env.end(), method_env.begin(), method_env.end());
  std::string shown = shown_text(out);
  return SignInCommand{std::move(out), std::move(shown)};
}

Result<std::string, std::string> sign_in_agent(const fs::path& data_folder, const std::string& id,
                                               const std::vector<AgentSummary>& known) {
  SignInCommand command;
  if (auto fixed = sign_in::login_command(id)) {
    command = {*fixed, shown_text(*fixed)};
  } else {
    CV_TRY_ASSIGN(command, sign_in_command(data_folder, id));
  }
  std::string name = id;
  for (const AgentSummary& a : known)
    if (a.id == id) {
      name = a.name;
      break;
    }
  CV_TRY(sign_in::open_terminal("Sign in to " + name, command.words, command.shown));
  return command.shown;
}

}  // namespace cv::agent::catalog
