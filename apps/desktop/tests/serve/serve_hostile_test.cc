// Attacks on the running program, replayed: an agent of the user's own that
// misbehaves, local processes that speak to its loopback ports, hostile
// bodies. Each case is a break once seen on the program; the program must
// refuse, and go on serving everyone else.
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cv/core/mcp/endpoint.h"
#include "cv/platform/outside_json.h"
#include "frame/ui_server.h"
#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"
#include "tool_agent.h"

#if CV_DESKTOP_WITH_ENGINE && CV_DESKTOP_WITH_CATALOG
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;
using cv::desktop::testing_git::make_repo;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;


struct Address {
  std::uint16_t port = 0;
  std::string target;
};

// "http://127.0.0.1:<port><target>".
Address address_of(const std::string& url) {
  const std::string lead = "http://127.0.0.1:";
  Address a;
  if (!url.starts_with(lead)) return a;
  auto slash = url.find('/', lead.size());
  a.port = static_cast<std::uint16_t>(std::stoi(url.substr(lead.size(), slash - lead.size())));
  a.target = slash == std::string::npos ? "/" : url.substr(slash);
  return a;
}

// One POST with a bearer token; throws when the connection breaks.
HttpReply http_post(const Address& to, const std::string& token, const std::string& body) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), to.port));
  http::request<http::string_body> req{http::verb::post, to.target, 11};
  req.set(http::field::host, fmt::format("127.0.0.1:{}", to.port));
  req.set(http::field::authorization, "Bearer " + token);
  req.set(http::field::content_type, "application/json");
  req.body() = body;
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  return HttpReply{res.result_int(), res.body()};
}

class ServeHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = tmp_.path() / "tool-agent";
    write_tool_agent(script_);
  }

  // The program with the script agent of tool_agent.h in its catalog.
  std::unique_ptr<ProgramPage> start() { return std::make_unique<ProgramPage>(data_, tool_agent_env(log_)); }

  // The log's lines, once it holds at least `n` of them (20 s at most).
  std::vector<json> log_lines(std::size_t n) { return json_lines(log_, n); }

  // A stream made by `cmd` with `args`, given the hostile agent; empty
  // after a failure.
  std::string hostile_stream(ProgramPage& p, const std::string& cmd, json args) {
    EXPECT_TRUE(p.calls->call("add_own_agent", {{"agent", {{"name", "Hostile"}, {"program", script_.string()}}}})
                    .contains("ok"));
    json made = p.calls->call(cmd, std::move(args));
    EXPECT_TRUE(made.contains("ok")) << made.dump();
    if (!made.contains("ok")) return {};
    const std::string stream = made["ok"]["id"];
    EXPECT_TRUE(p.calls->call("set_agent", {{"stream", stream}, {"agent", "own-hostile"}}).contains("ok"));
    return stream;
  }

  // The tool server's address and the bearer token that a session of a new
  // stream is given; none when the agent got no session.
  std::optional<std::pair<Address, std::string>> tool_server(ProgramPage& p) {
    const std::string stream = hostile_stream(p, "create_stream", {{"title", "hostile"}});
    EXPECT_EQ(p.calls->call("prompt_agent", {{"stream", stream}, {"prompt", "hello"}})["ok"], nullptr);
    auto lines = log_lines(1);
    if (!lines.empty())
      for (const auto& s : lines[0]["new"]["mcpServers"])
        if (s["name"] == "corvane")
          return std::pair{address_of(s["url"]), s["headers"][0]["value"].get<std::string>().substr(7)};
    ADD_FAILURE() << "the agent got no session";
    return std::nullopt;
  }
  // The bridge's relay routes and token, from relay.json.
  std::pair<Address, std::string> relay_route(const std::string& path = "") {
    json relay = json::parse(std::ifstream(data_ / "relay.json"));
    return {address_of(relay["url"].get<std::string>() + path), relay["token"]};
  }

  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path log_ = tmp_.path() / "agent.log";
  fs::path script_;
};

// One POST nested 100,000 deep once took the whole program down; the tool
// server and the relay routes refuse it and go on answering.
TEST_F(ServeHostile, DeepBodiesAreRefusedByTheToolServerAndTheRelayRoutes) {
  auto p = start();
  ASSERT_TRUE(p->ok()) << p->program.stderr_text();
  auto server = tool_server(*p);
  ASSERT_TRUE(server);
  const auto& [mcp, token] = *server;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const json refused = {{"error", cv::platform::too_deep_text()}};

  auto reply = http_post(mcp, token, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + deep + "}");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(json::parse(reply.body), refused);

  const auto [session, relay_token] = relay_route("/session");
  reply = http_post(session, relay_token, R"({"kind":"session","x":)" + deep + "}");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(json::parse(reply.body), refused);

  reply = http_post(mcp, token, R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(json::parse(reply.body), json::parse(R"({"id":2,"jsonrpc":"2.0","result":{}})"));
  EXPECT_TRUE(p->calls->call("list_streams").contains("ok"));
}

// Sockets to `port` that each send the first byte of a request and then
// nothing: a slow sender holding its place.
std::vector<tcp::socket> slow_senders(asio::io_context& io, std::uint16_t port, std::size_t n) {
  std::vector<tcp::socket> held;
  for (std::size_t i = 0; i < n; ++i) {
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(s, asio::buffer("P", 1));
    held.push_back(std::move(s));
  }
  return held;
}

// How many of the sockets the program has closed.
std::size_t closed_of(std::vector<tcp::socket>& held) {
  std::size_t closed = 0;
  for (auto& s : held) {
    s.non_blocking(true);
    char c;
    beast::error_code ec;
    s.read_some(asio::buffer(&c, 1), ec);
    closed += ec && ec != asio::error::would_block ? 1 : 0;
  }
  return closed;
}

// Connections that showed no token once held every place of the page
// server: a new page waited a minute. The oldest makes room for a new one,
// and every one of them is closed once its request is overdue.
TEST_F(ServeHostile, SlowConnectionsWithoutTheTokenMakeRoomForAPage) {
  auto p = start();
  ASSERT_TRUE(p->ok()) << p->program.stderr_text();
  const std::uint16_t port = p->served->port;
  asio::io_context io;
  auto held = slow_senders(io, port, cv::desktop::kMaxConnections);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(http_get(port, "/", fmt::format("127.0.0.1:{}", port)).status, 200u);
  Page second(*p->served);
  EXPECT_EQ(second.call(7, "list_streams")["id"], 7);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
  std::this_thread::sleep_for(cv::desktop::kRequestLimit + std::chrono::seconds(2));
  EXPECT_EQ(closed_of(held), held.size());
  // The page that showed its token keeps its place all along.
  EXPECT_TRUE(p->calls->call("list_streams").contains("ok"));
}

// Past the interface's limit a new page's connection was closed without a
// word, so the page could only say that Corvane was not reachable. 300 page
// connections at once: each is taken, or answered 503 with the reason the
// page shows, and the pages taken keep working.
TEST_F(ServeHostile, PageConnectionsPastTheLimitAreToldWhy) {
  auto p = start();
  ASSERT_TRUE(p->ok()) << p->program.stderr_text();
  const Served served = *p->served;
  const std::string host = fmt::format("127.0.0.1:{}", served.port);
  asio::io_context io;
  constexpr std::size_t kPages = 300;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> pages;
  for (std::size_t i = 0; i < kPages; ++i) {
    pages.push_back(std::make_unique<websocket::stream<tcp::socket>>(io));
    pages.back()->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), served.port));
  }
  std::size_t taken = 0, told = 0;
  std::vector<std::string> others;
  for (auto& ws : pages) {
    websocket::response_type res;
    beast::error_code ec;
    ws->handshake(res, host, "/ipc?token=" + served.token, ec);
    if (!ec) ++taken;
    else if (res.result_int() == 503 && res.body() == cv::desktop::kFullText) ++told;
    else others.push_back(fmt::format("{} {} {}", ec.message(), res.result_int(), res.body()));
  }
  EXPECT_TRUE(others.empty()) << others.size() << " unanswered, the first: " << others.front();
  // The test's own page holds one place.
  EXPECT_EQ(taken, cv::desktop::kMaxConnections - 1);
  EXPECT_EQ(told, kPages - taken);
  // A plain request, as the page makes to learn why, gets the same answer.
  EXPECT_EQ(http_get(served.port, "/ipc?token=" + served.token, host).status, 503u);
  EXPECT_TRUE(p->calls->call("list_streams").contains("ok"));
  // One page closes: the next one is taken.
  for (auto& ws : pages)
    if (ws->is_open()) {
      ws->close(websocket::close_code::normal);
      break;
    }
  EXPECT_TRUE(holds_within(std::chrono::seconds(5), [&] {
    beast::error_code ec;
    websocket::stream<tcp::socket> next(io);
    next.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), served.port));
    next.handshake(host, "/ipc?token=" + served.token, ec);
    return !ec;
  }));
}

// Slow senders once held every place of the tool server and the bridge's
// relay routes: every agent's call failed. A new call takes the place of the
// connection that waited longest, and slow ones are closed in seconds.
TEST_F(ServeHostile, SlowConnectionsLeaveRoomForTheAgentsAndTheBridge) {
  auto p = start();
  ASSERT_TRUE(p->ok()) << p->program.stderr_text();
  auto server = tool_server(*p);
  ASSERT_TRUE(server);
  const auto& [mcp, token] = *server;
  const auto [relay, relay_token] = relay_route();
  asio::io_context io;
  auto held = slow_senders(io, mcp.port, cv::core::mcp::max_connections);
  const auto begun = std::chrono::steady_clock::now();
  auto reply = http_post(mcp, token, R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(reply.status, 200u);
  reply = http_post(relay, relay_token, "{}");
  EXPECT_EQ(reply.status, 400u) << reply.body;  // answered: the record is not an observation
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
  std::this_thread::sleep_for(std::chrono::seconds(cv::core::mcp::head_seconds + 3));
  EXPECT_EQ(closed_of(held), held.size());
}

// Hooks and filters that an agent's shell plants in a repository's config
// (or that an opened folder brings) ran later from the program's own git.
// Its status, snapshots and watch passes run none of them; the user's own
// commit from the Git page runs the hooks as the user's git would.
TEST_F(ServeHostile, TheProgramsOwnGitRunsNoHookOrFilterTheRepositoryNames) {
  const fs::path work = fs::canonical(make_repo(tmp_.path() / "W"));
  std::ofstream(work / ".gitattributes") << "*.txt filter=planted\n";
  std::ofstream(work / "a.txt") << "tracked\n";
  git(work, {"add", ".gitattributes", "a.txt"});
  git(work, {"commit", "-q", "-m", "attributes"});
  git(work, {"switch", "-q", "-c", "h"});  // main is where work lands
  const fs::path ran = tmp_.path() / "ran";
  const fs::path hooks = tmp_.path() / "hooks";
  fs::create_directories(ran);
  fs::create_directories(hooks);
  const std::vector<std::string> planted = {"post-index-change", "reference-transaction", "post-checkout",
                                            "pre-commit", "post-commit"};
  // Quoted for the shell: the temporary folder may hold spaces or quotes.
  auto quoted = [](const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  for (const auto& h : planted) {
    std::ofstream(hooks / h) << "#!/bin/sh\ntouch " << quoted(ran / h) << "\n";
    fs::permissions(hooks / h, fs::perms::owner_all);
  }
  git(work, {"config", "core.hooksPath", hooks.string()});
  git(work, {"config", "filter.planted.clean", "touch " + quoted(ran / "clean") + "; cat"});

  ProgramPage p(data_);
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  ASSERT_TRUE(p.calls->call("open_workspace", {{"path", work.string()}}).contains("ok"));
  // A tracked file whose times changed: a status reads it again.
  fs::last_write_time(work / "a.txt", fs::last_write_time(work / "a.txt") - std::chrono::hours(1));
  ASSERT_TRUE(p.calls->call("workspace_status", {{"workspace", work.string()}}).contains("ok"));
  EXPECT_FALSE(fs::exists(ran / "clean")) << "the status ran the repository's filter";

  json started = p.calls->call("start_stream", {{"workspace", work.string()}, {"title", "h"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string stream = started["ok"]["id"];
  ASSERT_EQ(p.calls->call("prompt_agent", {{"stream", stream}, {"prompt", "write notes.txt some notes"}})["ok"], nullptr);
  ASSERT_TRUE(p.calls->event("turn-finished", stream).is_object());
  ASSERT_TRUE(p.calls->call("workspace_status", {{"workspace", work.string()}}).contains("ok"));
  std::this_thread::sleep_for(std::chrono::seconds(4));  // a watch pass
  for (const auto& h : planted) EXPECT_FALSE(fs::exists(ran / h)) << "the program's own git ran " << h;

  json made = p.calls->call("git_commit", {{"workspace", work.string()}, {"message", "mine"}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  EXPECT_TRUE(fs::exists(ran / "pre-commit")) << "the user's own commit ran no hook";
}

// A store whose write-ahead log was damaged after some frames lost the
// events written after them, and said so only on standard error: the page
// hears of it when it opens.
TEST_F(ServeHostile, ADamagedStoreLogIsToldToThePage) {
  {
    ProgramPage first(data_);
    ASSERT_TRUE(first.ok()) << first.program.stderr_text();
    // The page is served before the store is read: a command that waits for
    // the start knows the store is made.
    ASSERT_TRUE(first.calls->call("start_notices").contains("ok"));
  }
  const fs::path damaged = tmp_.path() / "damaged";
  fs::create_directories(damaged);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_ / "corvane.sqlite3").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int i = 0; i < 40; ++i) {
    const std::string put = "INSERT INTO meta VALUES ('probe." + std::to_string(i) + "', randomblob(3000))";
    ASSERT_EQ(sqlite3_exec(db, put.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }
  // Copied while the log holds every write.
  fs::copy_file(data_ / "corvane.sqlite3", damaged / "corvane.sqlite3");
  fs::copy_file(data_ / "corvane.sqlite3-wal", damaged / "corvane.sqlite3-wal");
  sqlite3_close(db);
  std::string bytes;
  {
    std::ifstream in(damaged / "corvane.sqlite3-wal", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bytes[bytes.size() / 2] ^= 0x20;
  std::ofstream(damaged / "corvane.sqlite3-wal", std::ios::binary) << bytes;

  ProgramPage p(damaged);
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  const json told = p.calls->call("start_notices")["ok"];
  ASSERT_EQ(told.size(), 1u) << told.dump();
  const std::string text = told[0];
  EXPECT_TRUE(text.starts_with("the store's write-ahead log is damaged after frame ")) << text;
  EXPECT_TRUE(text.ends_with(": the events written after it were lost; the damaged log is kept as " +
                             (damaged / "corvane.sqlite3-wal.damaged").string()))
      << text;
}

// The commands that wait for the engine lock run off the page server's
// thread: with the store held by another process, set_queue_help waits for
// it under the lock, and the page is still served meanwhile.
TEST_F(ServeHostile, ACommandWaitingUnderTheEngineLockStallsNoPage) {
  auto p = start();
  ASSERT_TRUE(p->ok()) << p->program.stderr_text();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_ / "corvane.sqlite3").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  p->page->send_text(json{{"id", 1}, {"cmd", "set_queue_help"}, {"args", {{"on", true}}}}.dump());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const std::uint16_t port = p->served->port;
  HttpReply page;
  std::string refused;
  try {
    page = http_get(port, "/", fmt::format("127.0.0.1:{}", port));
  } catch (const std::exception& e) {
    refused = e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // A refused page: whether the program had ended, and what it said.
  if (!refused.empty()) {
    const auto ended = p->program.child().wait_for(std::chrono::milliseconds(200));
    FAIL() << "the page was refused (" << refused << "); the program "
           << (!ended ? std::string("still runs")
                      : ended->code ? "ended with " + std::to_string(*ended->code)
                                    : "was ended by signal " + std::to_string(ended->signal))
           << "; it said:\n"
           << p->program.stderr_text();
  }
  EXPECT_EQ(page.status, 200u);
  EXPECT_LT(waited, std::chrono::seconds(2));
  for (;;) {
    auto m = p->page->next();
    ASSERT_TRUE(m);
    json j = json::parse(*m);
    if (j.value("id", 0) != 1) continue;
    EXPECT_EQ(j["ok"], nullptr) << j.dump();
    break;
  }
  EXPECT_EQ(p->calls->call("queue_help")["ok"], true);
}

// A write below ".GIT" reaches the repository's own folder on a file system
// that ignores case, below ".git." or "git~1" on NTFS (and ".git\config",
// which NTFS splits at the backslash), below ".git" with a zero-width joiner
// on HFS+: refused like ".git" itself.
TEST_F(ServeHostile, TheAgentCannotWriteTheGitFolderUnderAnyOfItsNames) {
  const fs::path work = fs::canonical(make_repo(tmp_.path() / "W"));
  git(work, {"switch", "-q", "-c", "w"});  // main is where work lands
  auto p = start();
  ASSERT_TRUE(p->ok()) << p->program.stderr_text();
  const std::string stream =
      hostile_stream(*p, "start_stream", {{"workspace", work.string()}, {"title", "w"}, {"start", "current-branch"}});
  ASSERT_FALSE(stream.empty());
  const std::string prompt = "write .GIT/config [core]\n"
                             "write .Git/hooks/pre-commit touch planted\n"
                             "write .git./config [core]\n"
                             "write GIT~1/hooks/pre-commit touch planted\n"
                             "write .git\u200D/config [core]\n"
                             "write .git\\config [core]\n"
                             "write notes.txt fine";
  ASSERT_EQ(p->calls->call("prompt_agent", {{"stream", stream}, {"prompt", prompt}})["ok"], nullptr);
  ASSERT_TRUE(p->calls->event("turn-finished", stream).is_object()) << p->program.stderr_text();
  EXPECT_FALSE(fs::exists(work / ".GIT")) << "written below .GIT";
  for (const char* name : {".Git", ".git.", "GIT~1", ".git\u200D", ".git\\config"})
    EXPECT_FALSE(fs::exists(work / name)) << name;
  EXPECT_TRUE(fs::exists(work / "notes.txt")) << "the agent's other write went through";
}

// A branch name with a NUL byte in it was recorded whole while git made the
// part before the NUL: refused like git refuses other odd names.
TEST_F(ServeHostile, ABranchNameHoldingNulIsRefused) {
  const fs::path work = fs::canonical(make_repo(tmp_.path() / "W"));
  auto p = start();
  ASSERT_TRUE(p->ok()) << p->program.stderr_text();
  json started = p->calls->call("start_stream", {{"workspace", work.string()},
                                                 {"title", "nul"},
                                                 {"start", "new-branch"},
                                                 {"branch", std::string("a\0b", 3)},
                                                 {"from", "main"}});
  ASSERT_TRUE(started.contains("err")) << started.dump();
  EXPECT_EQ(started["err"], "git: " + std::string("a\0b", 3) + " is not a valid branch name");
  EXPECT_EQ(git(work, {"branch", "--list", "a"}), "");
  // Names git refuses are said in a sentence of their own, not in the
  // switch's failure; nothing is made of them.
  for (const char* name : {"a..b", "my new branch", "fix: it's a/b", "feature/thing.lock"}) {
    json odd = p->calls->call("start_stream", {{"workspace", work.string()},
                                               {"title", "odd"},
                                               {"start", "new-branch"},
                                               {"branch", name},
                                               {"from", "main"}});
    EXPECT_EQ(odd["err"], fmt::format("git: {} is not a valid branch name", name)) << odd.dump();
  }
  EXPECT_EQ(git(work, {"branch", "--format=%(refname:short)"}), "main");
  EXPECT_EQ(p->calls->call("list_streams")["ok"], json::array());
}

}  // namespace
#endif
