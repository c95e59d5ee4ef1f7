// A small ACP agent for the client's process tests. It speaks ACP on its
// standard streams, appends every line it receives to the file named by
// ACP_TEST_RECORD, and misbehaves on demand.
//
// Start-up flags:
//   --protocol V       answer "initialize" with protocolVersion V (a JSON value)
//   --init-stderr N    write N lines to stderr before reading anything
//   --bad-stderr       write a stderr line that is not UTF-8 between two others
//   --exit-at-init     exit (status 3) when "initialize" arrives, unanswered
//   --hang-at-init     never answer "initialize"
//   --keep-on-eof      keep running after standard input ends
//   --pidfile FILE     write "<own pid>\n" at start, then each started
//                      grandchild's pid on a line of its own
// Prompt texts:
//   "echo X"           an agent_message_chunk of X, then end_turn with usage
//   "exit N"           N stderr lines "err 1".."err N", then exit 3
//   "unknown"          asks the client "terminal/create"; replies with its answer
//   "hang"             never answers the prompt
//   "sleep"            starts `sleep 600` in the background (same group)
//   "close-stdout"     closes stdout, keeps stderr open, sleeps
//   "junk"             writes non-JSON and array lines, then answers
//   "badline"          writes a line that is not UTF-8, closes stderr, goes on
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

json g_protocol = 1;
bool g_exit_at_init = false, g_hang_at_init = false, g_keep_on_eof = false;
std::string g_pidfile;

void out_line(const json& j) {
  std::string s = j.dump() + "\n";
  (void)!::write(1, s.data(), s.size());
}

void note_pid(pid_t pid) {
  if (g_pidfile.empty()) return;
  std::ofstream(g_pidfile, std::ios::app) << pid << "\n";
}

void err_lines(int n, const char* prefix) {
  for (int i = 1; i <= n; ++i) std::fprintf(stderr, "%s %d\n", prefix, i);
  std::fflush(stderr);
}

bool read_line(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (const char* rec = std::getenv("ACP_TEST_RECORD")) std::ofstream(rec, std::ios::app) << line << "\n";
  return true;
}

// Reads until the answer to our own request `id` arrives.
json await_answer(const std::string& id) {
  std::string line;
  while (read_line(line)) {
    json m = json::parse(line, nullptr, false);
    if (m.is_object() && m.value("id", json()) == json(id) && !m.contains("method")) return m;
  }
  std::exit(0);
}

void answer(const json& id, json result) { out_line({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}); }

void chunk(const std::string& session, const std::string& text) {
  out_line({{"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params",
             {{"sessionId", session},
              {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}}}});
}

void start_sleep() {
  pid_t p = ::fork();
  if (p == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  note_pid(p);
}

void prompt(const json& id, const json& params) {
  std::string session = params.value("sessionId", "");
  std::string text;
  if (params.contains("prompt") && params["prompt"].is_array() && !params["prompt"].empty())
    text = params["prompt"][0].value("text", "");
  auto done = [&] { answer(id, {{"stopReason", "end_turn"}, {"usage", {{"totalTokens", 3}, {"inputTokens", 1}, {"outputTokens", 2}}}}); };
  if (text.rfind("echo ", 0) == 0) {
    chunk(session, text.substr(5));
    done();
  } else if (text.rfind("exit ", 0) == 0) {
    err_lines(std::atoi(text.c_str() + 5), "err");
    std::exit(3);
  } else if (text == "unknown") {
    out_line({{"jsonrpc", "2.0"}, {"id", "q1"}, {"method", "terminal/create"}, {"params", {{"sessionId", session}}}});
    chunk(session, await_answer("q1").dump());
    done();
  } else if (text == "hang") {
  } else if (text == "sleep") {
    start_sleep();
    done();
  } else if (text == "close-stdout") {
    std::fprintf(stderr, "still here\n");
    std::fflush(stderr);
    ::close(1);
    ::sleep(600);
  } else if (text == "junk") {
    const char junk[] = "this is not json\n[1,2,3]\n{\"a\":1} {\"b\":2}\n\n";
    (void)!::write(1, junk, sizeof junk - 1);
    done();
  } else if (text == "badline") {
    const char bad[] = "{\"x\":\"\xff\xfe\"}\n";
    (void)!::write(1, bad, sizeof bad - 1);
    ::close(2);  // so the client need not wait for the error output to end
  } else {
    done();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGCHLD, SIG_IGN);  // grandchildren need no reaping here
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--protocol") g_protocol = json::parse(next());
    else if (a == "--init-stderr") err_lines(std::stoi(next()), "start");
    else if (a == "--bad-stderr") std::fputs("ok 1\n\xff\xfe bad\nok 2\n", stderr), std::fflush(stderr);
    else if (a == "--exit-at-init") g_exit_at_init = true;
    else if (a == "--hang-at-init") g_hang_at_init = true;
    else if (a == "--keep-on-eof") g_keep_on_eof = true;
    else if (a == "--pidfile") g_pidfile = next();
  }
  note_pid(::getpid());
  std::string line;
  int sessions = 0;
  while (read_line(line)) {
    json m = json::parse(line, nullptr, false);
    if (!m.is_object() || !m.contains("method")) continue;
    std::string method = m["method"];
    json id = m.value("id", json());
    json params = m.value("params", json::object());
    if (id.is_null()) continue;  // notifications: nothing to answer
    if (method == "initialize") {
      if (g_exit_at_init) std::exit(3);
      if (g_hang_at_init) continue;
      answer(id, {{"protocolVersion", g_protocol},
                  {"agentInfo", {{"name", "test-agent"}, {"version", "1.2.3"}}},
                  {"agentCapabilities", {{"loadSession", true}}}});
    } else if (method == "session/new") {
      answer(id, {{"sessionId", "s" + std::to_string(++sessions)}});
    } else if (method == "session/prompt") {
      prompt(id, params);
    } else {
      out_line({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "no " + method}}}});
    }
  }
  if (g_keep_on_eof)
    for (;;) ::pause();
  return 0;
}
