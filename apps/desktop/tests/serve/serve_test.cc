// The real program in serve mode, spoken to over its WebSocket as the page
// speaks to it: commands and their replies, refusals, access checks, frame
// rules, restarts, and the server under a page that misbehaves (calls nested
// past the limit, a page that never reads, a descriptor table run dry).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "frame/assets.h"
#include "cv/platform/process.h"
#include "serve_calls.h"
#include "support/temp_dir.h"
#include "frame/ui_server.h"

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

namespace {

// Members are destroyed in reverse order of declaration, so the Program object goes before the
// temporary folder its data lies in. Keep data_ declared first.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::make_unique<Program>(data_.path() / "data");
    auto s = program_->served();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests built on this fixture
    // can use served_ without checking it again.
    ASSERT_TRUE(s) << program_->stderr_text();
    served_ = *s;
  }
  TempDir data_;
  std::unique_ptr<Program> program_;
  Served served_;
};

TEST_F(ServeTest, QuickCommandsAnswerOverTheWebSocket) {
  Page page(served_);
  // Comparing the whole reply object, not just its "ok", also fails on a wrong id or on a key that
  // should not be there.
  EXPECT_EQ(page.call(1, "app_version"), (json{{"id", 1}, {"ok", "1.1.0"}}));
  // The bridge program beside this build when it is built there; no snap.
  const fs::path beside = fs::path(CV_CORVANE_PATH).parent_path() / "corvane-acp";
  // The expected answer depends on the build folder: the path of the program when it exists beside
  // the tested binary, otherwise null.
  EXPECT_EQ(page.call(2, "relay_path_of"),
            (json{{"id", 2}, {"ok", fs::exists(beside) ? json(beside.string()) : json(nullptr)}}));
  // An argument the command does not know is passed over, not refused.
  EXPECT_EQ(page.call(3, "updated_by", {{"ignored", true}}), (json{{"id", 3}, {"ok", nullptr}}));
  EXPECT_EQ(page.call(4, "clear_notices", {{"stream", "anything"}}), (json{{"id", 4}, {"ok", nullptr}}));
  // A scheme written in capitals is turned down by this command, so the reply is the refusal
  // although the address is otherwise an ordinary web one.
  EXPECT_EQ(page.call(5, "open_url", {{"url", "HTTPS://example.com"}}),
            (json{{"id", 5}, {"err", "only web links open"}}));
#if CV_DESKTOP_WITH_CATALOG
  EXPECT_EQ(page.call(7, "added_agents"), (json{{"id", 7}, {"ok", json::array()}}));
#else
  EXPECT_EQ(page.call(7, "added_agents")["err"], "command added_agents not found");
#endif
  // Serve mode has no window to ask in.
  EXPECT_EQ(page.call(6, "dialog_open", {{"title", "Open a git checkout"}}), (json{{"id", 6}, {"ok", nullptr}}));
  // The listing names what this build serves, itself included.
  json names = page.call(8, "app_commands")["ok"];
  ASSERT_TRUE(names.is_array());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* name : {"app_commands", "app_version", "open_url", "show_notice"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // adjacent_find only sees equal neighbours. It proves that no name is listed twice because the
  // order was checked above.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
#if CV_DESKTOP_WITH_CATALOG
  EXPECT_NE(std::find(names.begin(), names.end(), "added_agents"), names.end());
#else
  EXPECT_EQ(std::find(names.begin(), names.end(), "added_agents"), names.end());
#endif
}

TEST_F(ServeTest, NamesThatAreNoCommandGetTheNotFoundReply) {
  Page page(served_);
  std::int64_t id = 10;
  // Near misses of real names: a capital, a trailing space, a missing last letter, nothing at all,
  // an extra underscore. Lookup has to be exact, and the reply repeats the name untouched, so the
  // empty name leaves two spaces in a row in the message.
  for (std::string name : {"App_version", "app_version ", "app_versio", "", "list_streams_"}) {
    EXPECT_EQ(page.call(id, name), (json{{"id", id}, {"err", fmt::format("command {} not found", name)}}))
        << name;
    ++id;
  }
}

TEST_F(ServeTest, ArgumentsThatCannotBeTakenAreRefusedByKey) {
  Page page(served_);
  // The empty body draws no complaint; the refusal is about the key that is absent. The message
  // names that key twice, once as the argument and once as the reason.
  EXPECT_EQ(page.call(1, "show_notice", {{"title", "t"}, {"body", ""}})["err"],
            "invalid args `keep` for command `show_notice`: command show_notice missing required key keep");
  EXPECT_EQ(page.call(2, "clear_notices", {{"stream", 5}})["err"],
            "invalid args `stream` for command `clear_notices`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(page.call(3, "show_notice", {{"title", "t"}, {"body", "b"}, {"keep", "yes"}})["err"],
            "invalid args `keep` for command `show_notice`: invalid type: string \"yes\", expected a boolean");
  // A null is not taken for a missing key here: the message speaks of its type, unlike the one for
  // `keep` in the first call.
  EXPECT_EQ(page.call(4, "open_url", {{"url", nullptr}})["err"],
            "invalid args `url` for command `open_url`: invalid type: null, expected a string");
}

TEST_F(ServeTest, RequestsFromOutsideThePageAreForbidden) {
  const std::uint16_t p = served_.port;
  const std::string host = fmt::format("127.0.0.1:{}", p);
  const std::string ipc = "/ipc?token=" + served_.token;
  // Each case spoils one thing and leaves the rest valid, so a 403 can be put down to that one
  // check. The wrong token keeps the right length, while the short one lacks its first character.
  // The last case asks for the plain page, which needs no token but still has its host checked.
  struct Case {
    const char* what;
    std::string target, host;
    std::optional<std::string> origin;
  } cases[] = {
      {"no token", "/ipc", host, {}},
      {"wrong token", "/ipc?token=" + std::string(served_.token.size(), '0'), host, {}},
      {"short token", "/ipc?token=" + served_.token.substr(1), host, {}},
      {"foreign host", ipc, "evil.example:80", {}},
      {"host on another port", ipc, fmt::format("127.0.0.1:{}", p + 1), {}},
      {"foreign origin", ipc, host, std::string("http://evil.example")},
      {"origin on https", ipc, host, fmt::format("https://127.0.0.1:{}", p)},
      {"page with a foreign host", "/", "evil.example", {}},
  };
  for (const auto& c : cases) {
    // The refusal is an HTTP status, given before any WebSocket exists. The same kind of request
    // with nothing spoiled gets 101 at the end of this test.
    EXPECT_EQ(http_get(p, c.target, c.host, c.origin, true).status, 403u) << c.what;
  }
  // The page itself needs no token, from either loopback name.
  EXPECT_EQ(http_get(p, "/", host).status, 200u);
  EXPECT_EQ(http_get(p, "/", fmt::format("localhost:{}", p), fmt::format("http://localhost:{}", p)).status, 200u);
  EXPECT_EQ(http_get(p, ipc, host, fmt::format("http://localhost:{}", p), true).status, 101u);
}

TEST_F(ServeTest, ThePageAndItsFallbacksComeFromTheEmbeddedTable) {
  const std::string host = fmt::format("127.0.0.1:{}", served_.port);
  HttpReply root = http_get(served_.port, "/", host);
  EXPECT_NE(root.body.find("<title>Corvane</title>"), std::string::npos);
  EXPECT_EQ(http_get(served_.port, "/index.html", host).body, root.body);
  // A path the table does not hold is answered with the main page instead of a 404, even when it
  // looks like a script.
  EXPECT_EQ(http_get(served_.port, "/assets/missing-AbCdEfGh.js", host).body, root.body);
  // Every file of the embedded table, whichever page this build embeds, is
  // served as the table holds it.
  const auto& table = cv::desktop::AssetTable::embedded();
  // Without this, an empty table would let the loop below pass having checked nothing.
  ASSERT_FALSE(table.entries().empty());
  for (const auto& entry : table.entries()) {
    auto asset = table.load(entry.path);
    ASSERT_TRUE(asset) << entry.path;
    EXPECT_EQ(http_get(served_.port, std::string(entry.path), host).body, asset->body) << entry.path;
  }
}

TEST_F(ServeTest, FramesOfNoKnownFormCloseTheConnection) {
  struct Case {
    const char* what;
    std::string text;
    bool binary;
    // The WebSocket close code expected: 1007 for content that does not fit the expected form,
    // 1009 for a message that is too big. The large case is 64 * 1024 * 1024 + 1 = 67108865 bytes,
    // the first size over the limit.
    int code;
  } cases[] = {
      {"not json", "{id: 1", false, 1007},
      {"no id", R"({"cmd":"app_version","args":{}})", false, 1007},
      {"text id", R"({"id":"1","cmd":"app_version","args":{}})", false, 1007},
      {"args not an object", R"({"id":1,"cmd":"app_version","args":[]})", false, 1007},
      {"binary frame", "\x01\x02", true, 1007},
      {"over 64 MiB", std::string((64u << 20) + 1, ' '), false, 1009},
  };
  for (const auto& c : cases) {
    // Every case needs a connection of its own, because the one before it has been closed by the
    // server.
    Page page(served_);
    if (c.binary) {
      page.send_binary(c.text);
    } else {
      page.send_text(c.text);
    }
    EXPECT_EQ(page.close_code(), c.code) << c.what;
  }
  // The program goes on serving.
  Page page(served_);
  EXPECT_EQ(page.call(1, "app_version")["ok"], "1.1.0");
}

TEST_F(ServeTest, CallsOnOneConnectionAreAnsweredByTheirIds) {
  Page page(served_);
  // All fifty calls go out before any answer is read. Odd ids ask for a real command and even ids
  // for an unknown one, so the parity of an id tells later which kind of answer belongs to it.
  for (int i = 1; i <= 50; ++i) {
    page.send_text(json{{"id", i}, {"cmd", i % 2 ? "app_version" : "nope"}, {"args", json::object()}}.dump());
  }
  std::set<int> seen;
  // The counter moves on only for answers. If events were counted too, the loop would stop before
  // all fifty answers were read.
  for (int i = 1; i <= 50;) {
    json j = json::parse(page.next().value());
    // The program's own events may come between the answers.
    if (j.contains("event")) continue;
    ++i;
    int id = j["id"];
    // insert reports false for an id seen before, which catches a call answered twice. The order
    // of the answers is left open.
    EXPECT_TRUE(seen.insert(id).second);
    EXPECT_EQ(j.contains("ok"), id % 2 == 1);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(ServeTest, RestartAppStartsTheProgramAgainWithTheSameToken) {
  Page page(served_);
  // Sent without waiting for a reply, since the program may be gone before one could be read.
  page.send_text(R"({"id":1,"cmd":"restart_app","args":{}})");
  // The second call of served() on the same Program gives the details of the restarted run. The
  // next page is opened from these, so the test does not assume that the port stayed the same.
  auto again = program_->served();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token, served_.token);
  Page next(*again);
  EXPECT_EQ(next.call(2, "app_version")["ok"], "1.1.0");
}

// Starts the program on `data`, waits until it serves and has started (the
// page is served while the store is still read, so a call that needs the
// started program is answered only after the start), and stops it; gives
// what it wrote on standard error.
std::string serve_once(const fs::path& data) {
  Program p(data);
  auto s = p.served();
  // EXPECT with a plain return is used because the ASSERT macros return without a value and do not
  // compile in a function that gives back a string.
  EXPECT_TRUE(s) << p.stderr_text();
  if (!s) return {};
  Page page(*s);
  EXPECT_EQ(page.call(1, "app_version")["ok"], "1.1.0");
  EXPECT_TRUE(page.call(2, "list_streams").contains("ok")) << p.stderr_text();
  p.child().kill_and_wait();
  // Read after the child has ended, so that lines written late in its run are not missed.
  return p.stderr_text();
}

TEST(ServeStart, StartsAgainOnTheSameDataFolderAndCopiesTheOldStoreOnce) {
  TempDir tmp;
  // Neither of the two folders exists yet, so the first start has to cope with a missing parent as
  // well.
  fs::path data = tmp.path() / "nested" / "data";
  const auto private_file = fs::perms::owner_read | fs::perms::owner_write;
#if CV_DESKTOP_WITH_STORE
  // A first start makes the store; a start after that opens it again.
  serve_once(data);
  ASSERT_TRUE(fs::exists(data / "corvane.sqlite3"));
  EXPECT_EQ(fs::status(data / "corvane.sqlite3").permissions() & fs::perms::all, private_file);
  serve_once(data);
  // The same store under the former name is copied into place.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // The side files must move along with the main one. SQLite finds them by the main file's name,
    // and the -wal file can hold committed changes that are not yet in the main file. Either may
    // be absent, hence the check before each rename.
    fs::path from = data / (std::string("corvane.sqlite3") + suffix);
    if (fs::exists(from)) fs::rename(from, data / (std::string("morrowfell.sqlite3") + suffix));
  }
#else
  fs::create_directories(data);
  for (const char* name : {"morrowfell.sqlite3", "morrowfell.sqlite3-wal", "morrowfell.sqlite3-shm"}) {
    // Without the store these files are never opened as databases, so any content will do; each
    // one just holds its own name.
    std::ofstream(data / name) << name;
  }
#endif
  std::string err = serve_once(data);
  EXPECT_NE(err.find(fmt::format("copied the streams from {} to {}", (data / "morrowfell.sqlite3").string(),
                                 (data / "corvane.sqlite3").string())),
            std::string::npos)
      << err;
  // The old store is copied, not moved, so it is still there afterwards.
  EXPECT_TRUE(fs::exists(data / "morrowfell.sqlite3"));
  EXPECT_EQ(fs::status(data / "corvane.sqlite3").permissions() & fs::perms::all, private_file);
  // Now both names exist. The old file alone must not set off another copy, which would overwrite
  // what has been written to the new store since.
  EXPECT_EQ(serve_once(data).find("copied the streams"), std::string::npos);
}

#if CV_DESKTOP_WITH_STORE
TEST(ServeStart, AStoreThatCannotBeOpenedStopsTheStart) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  // The file exists and has a plausible size, but 4096 letters are no SQLite database, so opening
  // it has to fail instead of making a new store.
  std::ofstream(data / "corvane.sqlite3") << std::string(4096, 'x');
  Program p(data);
  EXPECT_EQ(p.child().wait().code, 1);
  std::string err = p.stderr_text();
  // The text looked for ends at the colon: the reason that follows is left open, but the path has
  // to be named.
  EXPECT_NE(err.find("Corvane failed to start: cannot open " + (data / "corvane.sqlite3").string() + ": "),
            std::string::npos)
      << err;
}
#endif

// A socket listening on a loopback port of the system's choosing, that
// port in `at`; -1 when none could be had.
int loopback_listener(sockaddr_in& at) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Clearing the address leaves the port at 0, which asks the system to choose a free one.
  at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  // The steps run in order and stop at the first that fails. getsockname comes last and overwrites
  // `at` with the port really given. On failure the socket is closed here; on success the caller
  // has to close it.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ServeStart, WithoutADisplayItServesAPrivateDataFolderAndRefusesABadPortSetting) {
  TempDir tmp;
  fs::path data = tmp.path() / "fresh";
  {
    // Started without the serve flag, the program is still expected to serve. The inner block ends
    // this run before the folder is looked at and other programs are started on it.
    Program p(data, {}, /*serve_flag=*/false);
    ASSERT_TRUE(p.served());
  }
  // The mode has to be exactly 0700: full rights for the owner and none for group or others.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);

  // A port another program listens on.
  sockaddr_in at{};
  // This socket must stay open until the loop below is done. Closed earlier, it would free the
  // port and the last case would start normally instead of failing.
  int taken = loopback_listener(at);
  ASSERT_GE(taken, 0);
  const std::string port = std::to_string(ntohs(at.sin_port));

  struct Case {
    // A variable paired with nullopt is to be absent from the child's environment, as opposed to
    // set to an empty text. The second case takes away all three variables that could lead to a
    // data folder.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string text;
  } cases[] = {
      {{{"CORVANE_UI_PORT", "http"}}, "Corvane failed to start: CORVANE_UI_PORT is not a port number: http"},
      {{{"CORVANE_DATA_DIR", std::nullopt}, {"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}},
       "Corvane failed to start: no home folder for the app's data"},
      {{{"CORVANE_UI_PORT", port}},
       "Corvane failed to start: cannot listen on 127.0.0.1:" + port + " for the interface: Address already in use"},
  };
  for (auto& c : cases) {
    Program bad(data, c.env);
    // A refused start ends by itself, so the test waits for the exit and does not ask for served
    // details.
    EXPECT_EQ(bad.child().wait().code, 1) << c.text;
    const std::string err = bad.stderr_text();
    EXPECT_NE(err.find(c.text), std::string::npos) << err;
    // A start refused for a reason it names is no crash: no crash's header.
    EXPECT_EQ(err.find("panicked"), std::string::npos) << err;
  }
  ::close(taken);
}

// The port it is told to serve on is taken while only connections hold it:
// the old page connections left in TIME_WAIT after a stop, or an outgoing
// connection of some program whose own end got the port for a moment.
TEST(ServeStart, ServesOnItsPortWhileOnlyConnectionsHoldIt) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  const auto serves_on = [&](const std::string& port) {
    Program p(data, {{"CORVANE_UI_PORT", port}});
    auto s = p.served();
    // In a lambda ASSERT leaves only the lambda. The test then goes on, which matters at its end:
    // the thread there still gets joined, and destroying an unjoined std::thread would end the
    // whole test process.
    ASSERT_TRUE(s) << p.stderr_text();
    EXPECT_EQ(std::to_string(s->port), port);
    Page page(*s);
    EXPECT_EQ(page.call(1, "app_version")["ok"], "1.1.0");
    p.child().kill_and_wait();  // its end of the page's connection waits in TIME_WAIT
  };
  // A port below the range the system gives outgoing connections' own ends:
  // there, another program's lasting connection could take it between the
  // two starts, which only a wait for that connection's end would outlast.
  const auto loopback_at = [](int p) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(p));
    return a;
  };
  const auto free_low_port = [&] {
    for (int tries = 0; tries < 50; ++tries) {
      // Gives 20000 to 31999, which stays below 32768, where Linux by default begins the range for
      // outgoing connections.
      const int candidate = 20000 + static_cast<int>(std::random_device{}() % 12000);
      int probe = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = loopback_at(candidate);
      // The probe sets no SO_REUSEADDR, so a port with connections still in TIME_WAIT counts as
      // taken too. Success shows only that the port was free at this moment, as the probe is
      // closed at once. If socket() failed, bind fails on -1 and the next candidate is tried.
      const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(probe);
      if (free) return candidate;
    }
    // Zero stands for no port found in fifty tries; callers check for it.
    return 0;
  };
  const int low = free_low_port();
  ASSERT_NE(low, 0);
  const std::string port = std::to_string(low);
  {
    Program first(data, {{"CORVANE_UI_PORT", port}});
    auto s = first.served();
    ASSERT_TRUE(s) << first.stderr_text();
    EXPECT_EQ(std::to_string(s->port), port);
    Page page(*s);
    EXPECT_EQ(page.call(1, "app_version")["ok"], "1.1.0");
    // The program is stopped while the page is still connected, so its side closes first and is
    // the one left in TIME_WAIT on the port. The next start has to take the port in spite of that.
    first.child().kill_and_wait();
  }
  serves_on(port);

  // A connection to a server elsewhere, reset a second later. Its own end is
  // bound below the system's range too: on a port the system hands out,
  // another program's lasting connection could take it once this one ends.
  sockaddr_in at{};
  int server = loopback_listener(at);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  ASSERT_GE(client, 0);
  const int own_port = free_low_port();
  ASSERT_NE(own_port, 0);
  sockaddr_in mine = loopback_at(own_port);
  // Binding before connect fixes which local port the connection occupies. Otherwise the system
  // would pick one from its own range.
  ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&mine), sizeof mine), 0) << std::strerror(errno);
  // Nobody calls accept on the listener. The system completes the handshake for a connection
  // waiting in the backlog, so connect succeeds all the same.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  sockaddr_in own{};
  socklen_t len = sizeof own;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&own), &len), 0);
  // The close has to happen in another thread because serves_on blocks this one until the program
  // serves. For about the first second the port is held by a live connection, so the start
  // succeeds only if the program keeps trying.
  std::thread closing([client] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    linger now{1, 0};  // a reset: nothing of it waits on the port after
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(client);
  });
  serves_on(std::to_string(ntohs(own.sin_port)));
  closing.join();
  ::close(server);
}

}  // namespace

// The server on its own, with calls answered by the test: what the program's
// commands cannot show yet.
namespace {

using cv::desktop::Json;
using cv::desktop::Reply;
using cv::desktop::Responder;
using cv::desktop::UiServer;

// Runs the server inside the test process, so a test can emit events, count connections and decide
// how calls are answered. Handler and test share big_calls_, which is atomic because the test
// reads it while calls may still be being answered.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UiServer::Options o;
    // Port 0 lets the system choose; the real port is asked of the running server further down.
    o.port = 0;
    o.token = cv::desktop::make_ui_token();
    o.assets = &cv::desktop::AssetTable::embedded();
    // The handler uses server_, which is still null while start runs and is set only afterwards.
    // That holds because no page connects before SetUp is over.
    auto started = UiServer::start(o, [this](const std::string& cmd, Json args, Responder reply) {
      if (cmd == "emit_then_reply") {
        // The events are emitted before the reply on purpose: the order in which pages receive
        // them is what one of the tests checks.
        for (int i = 0; i < 3; ++i) server_->emit("stream-changed", Json{{"stream", args["stream"]}});
        reply.ok(Json("done"));
      } else if (cmd == "big") {
        // Counted before replying, so the number tells how many calls the server has read and
        // handed over, not how many answers have arrived.
        ++big_calls_;
        reply.ok(Json(std::string(1 << 20, 'b')));
      } else if (cmd == "file_bytes") {
        // The length is given because the bytes start with a zero, which would end a plain C
        // string at once. The literal is split because the b after \xff is itself a hex digit and
        // would be read as part of the escape.
        reply.send(Reply::bytes(std::string("\x00\xff" "bytes", 7)));
      } else {
        reply.error("command " + cmd + " not found");
      }
    });
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(started).value();
    served_ = Served{server_->port(), o.token};
  }
  std::unique_ptr<UiServer> server_;
  Served served_;
  std::atomic<int> big_calls_{0};
};

// Builds arrays inside arrays: a depth of 2 gives [[]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(ServerTest, ACallNestedTooDeepGetsAnErrorAndTheConnectionGoesOn) {
  Page page(served_);
  // The closing braces end `args` and the call, so the text is valid JSON and only its depth is at
  // fault. The handler has no such command and would answer "not found"; the nesting error shows
  // that the call was refused before reaching it, yet with its id still known.
  page.send_text(R"({"id":5,"cmd":"set_agent_option","args":{"stream":"x","id":"x","value":)" + nested(100000) +
                 "}}");
  EXPECT_EQ(json::parse(page.next().value()), (json{{"id", 5}, {"err", "the call nests deeper than 128 levels"}}));
  EXPECT_EQ(page.call(6, "emit_then_reply", {{"stream", "s"}})["ok"], "done");
}

TEST_F(ServerTest, APageThatNeverReadsIsReadNoFurtherThenClosedWith1008) {
  Page page(served_);
  // One hundred calls ask for 1 MiB each, about 100 MiB of answers, while the page reads none of
  // them. The doubled braces are how fmt writes a single one.
  for (int i = 0; i < 100; ++i) page.send_text(fmt::format(R"({{"id":{},"cmd":"big","args":{{}}}})", i));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Some 16 MiB wait in its queue; the rest of its calls are not read yet.
  EXPECT_LT(big_calls_.load(), 60);
  // Once the page reads, the queue drains and the server takes up the calls it had left, so no
  // call is lost.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(page.next()) << i;
  EXPECT_EQ(big_calls_.load(), 100);

  Page deaf(served_);
  // The first page is still connected, so two connections mean the new one is registered. Events
  // emitted before that would not reach it. The wait gives up after about half a second.
  for (int i = 0; i < 100 && server_->connections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Json payload = std::string(2 << 20, 'e');
  // Events are not held back by a slow page as its calls are: 160 of 2 MiB make 320 MiB, far past
  // what may wait, so the server has to drop the connection.
  for (int i = 0; i < 160; ++i) server_->emit("stream-changed", payload);
  EXPECT_EQ(deaf.close_code(), 1008);
}

TEST_F(ServerTest, AcceptingGoesOnAfterTheDescriptorsRanOut) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // dup returns the lowest free descriptor number, which shows how far the table is filled. The
  // limit is one above the highest number allowed: with a probe of 10 it becomes 50, and numbers
  // 10 to 49 remain at most.
  int probe = ::dup(0);
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
  // again without special rights.
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(probe + 40);
  ::close(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> flood;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(served_.port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Server and test are one process and draw on the same table, so each connection can cost two
  // descriptors, one per end. The loop ends when socket() finds none left.
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    flood.push_back(fd);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  }
  // Gives the server time to run into failing accepts while the table is still full.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : flood) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  // A fresh request has to be answered, which fails if the shortage ended the accept loop for
  // good.
  EXPECT_EQ(http_get(served_.port, "/", fmt::format("127.0.0.1:{}", served_.port)).status, 200u);
  Page page(served_);
  EXPECT_EQ(page.call(1, "emit_then_reply", {{"stream", "s"}})["ok"], "done");
}

TEST_F(ServerTest, EventsEmittedBeforeAReplyArriveBeforeItOnEveryPage) {
  EXPECT_EQ(cv::desktop::make_ui_token().size(), 64u);
  Page first(served_);
  Page second(served_);
  // An open Page does not yet mean that the server counts it. Without this wait the second page
  // could miss the events.
  for (int i = 0; i < 100 && server_->connections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  first.send_text(R"({"id":7,"cmd":"emit_then_reply","args":{"stream":"s1"}})");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(json::parse(first.next().value()), (json{{"event", "stream-changed"}, {"payload", {{"stream", "s1"}}}}));
  }
  EXPECT_EQ(json::parse(first.next().value()), (json{{"id", 7}, {"ok", "done"}}));
  // This page made no call, yet gets all three events.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(json::parse(second.next().value())["event"], "stream-changed");
}

TEST_F(ServerTest, TheBytesReplyIsABinaryFrameLedByTheCallId) {
  Page page(served_);
  // 258 is 0x0102, so its two low bytes differ and the frame shows their order.
  page.send_text(R"({"id":258,"cmd":"file_bytes","args":{}})");
  std::string frame = page.next().value();
  // Eight bytes of id and seven of content. The id comes lowest byte first: 02 01 and six zeros.
  ASSERT_EQ(frame.size(), 15u);
  EXPECT_EQ(frame.substr(0, 8), std::string("\x02\x01\0\0\0\0\0\0", 8));
  EXPECT_EQ(frame.substr(8), std::string("\x00\xff" "bytes", 7));
}

#if CV_DESKTOP_WITH_ENGINE
// Streams through the program's own transport: made, listed and read back,
// refused arguments, and all of it again after a restart on the same folder.
TEST(ServeStreams, AStreamIsMadeListedReadAndKeptAcrossARestart) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  // Declared outside the block so that what the first run answered can be compared with the second
  // run.
  std::string id;
  json first_events;
  {
    ProgramPage p(data);
    ASSERT_TRUE(p.ok()) << p.program.stderr_text();
    Page& page = *p.page;
    EXPECT_EQ(page.call(1, "list_streams"), (json{{"id", 1}, {"ok", json::array()}}));
    // Blanks and the line break around the title are trimmed while the quotes inside stay. A repo
    // of blanks alone counts as none and comes back as null.
    json made = page.call(2, "create_stream", {{"title", "  Fix the \"parser\"\n"}, {"repo", "   "}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    id = made["ok"]["id"];
    EXPECT_EQ(made["ok"]["title"], "Fix the \"parser\"");
    EXPECT_EQ(made["ok"]["repo"], nullptr);
    EXPECT_EQ(made["ok"]["branch"], nullptr);
    EXPECT_EQ(made["ok"]["eventCount"], 1);
    json listed = page.call(3, "list_streams")["ok"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], made["ok"]);
    json pg = page.call(4, "stream_page", {{"stream", id}, {"query", {{"count", 200}, {"known", nullptr}}}})["ok"];
    ASSERT_EQ(pg["events"].size(), 1u) << pg.dump();
    EXPECT_EQ(pg["events"][0]["kind"], "stream_meta");
    EXPECT_EQ(pg["earlier"], json::array());
    EXPECT_EQ(pg["from"], 0);
    EXPECT_EQ(pg["total"], 1);
    // Handing back the key from the last answer says what the page already holds. The earlier part
    // is then null, meaning unchanged, where the first answer had an empty array. The count is
    // left out here and is not required.
    json again = page.call(5, "stream_page", {{"stream", id}, {"query", {{"known", pg["earlierKey"]}}}})["ok"];
    EXPECT_EQ(again["earlier"], nullptr);
    EXPECT_EQ(again["earlierKey"], pg["earlierKey"]);
    json chat = page.call(7, "post_chat", {{"stream", id}, {"body", "hi team"}});
    ASSERT_TRUE(chat.contains("ok")) << chat.dump();
    EXPECT_EQ(chat["ok"]["kind"], "chat");
    first_events = page.call(6, "stream_events", {{"stream", id}})["ok"];
    ASSERT_EQ(first_events.size(), 2u);
    EXPECT_EQ(first_events[0], pg["events"][0]);
    // Read back, the note is marked as not yet held by a team server (none
    // here), and the answer of post_chat says the same.
    EXPECT_EQ(first_events[1], chat["ok"]);
    EXPECT_EQ(first_events[1]["data"], (json{{"sent", false}}));

    const std::string page_lead = "invalid args `query` for command `stream_page`: ";
    // The cases cover missing keys, wrong types at the top and inside `query`, and streams that do
    // not exist. A well-formed but unused id gets the same kind of error as a text that is no id
    // at all.
    struct Case {
      const char* cmd;
      json args;
      std::string err;
    } cases[] = {
        {"stream_page", {{"stream", id}},
         page_lead + "command stream_page missing required key query"},
        {"stream_page", {{"query", json::object()}},
         "invalid args `stream` for command `stream_page`: command stream_page missing required key stream"},
        {"stream_page", {{"stream", id}, {"query", {{"earlier", -1}}}},
         page_lead + "invalid value: integer `-1`, expected u64"},
        {"stream_page", {{"stream", id}, {"query", {{"count", 1.5}}}},
         page_lead + "invalid type: floating point `1.5`, expected u64"},
        {"stream_page", {{"stream", id}, {"query", "newest"}},
         page_lead + "invalid type: string \"newest\", expected struct PageQuery"},
        {"stream_page", {{"stream", "not-a-stream"}, {"query", json::object()}}, "unknown stream not-a-stream"},
        {"stream_events", {{"stream", 7}},
         "invalid args `stream` for command `stream_events`: invalid type: integer `7`, expected a string"},
        {"stream_events", {{"stream", "0190a7c4-0000-7000-8000-000000000000"}},
         "unknown stream 0190a7c4-0000-7000-8000-000000000000"},
        {"create_stream", {{"repo", nullptr}},
         "invalid args `title` for command `create_stream`: command create_stream missing required key title"},
        {"create_stream", {{"title", "t"}, {"repo", false}},
         "invalid args `repo` for command `create_stream`: invalid type: boolean `false`, expected a string"},
    };
    std::int64_t n = 10;
    for (const auto& c : cases) {
      EXPECT_EQ(page.call(n, c.cmd, c.args), (json{{"id", n}, {"err", c.err}})) << c.cmd << " " << c.args.dump();
      ++n;
    }
    // Still one stream: the refused create_stream calls left nothing behind.
    EXPECT_EQ(page.call(n, "list_streams")["ok"].size(), 1u);
    p.program.child().kill_and_wait();
  }
  ProgramPage p(data);
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Page& page = *p.page;
  json listed = page.call(1, "list_streams")["ok"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  // The events have to come back identical, the chat note included, so whatever was answered
  // before the stop must have reached the disk.
  EXPECT_EQ(page.call(2, "stream_events", {{"stream", id}})["ok"], first_events);
}
// A prompt through the transport: the agent's session, its words in pieces,
// the changed stream and the turn's end arrive as events, and the turn reads
// back through stream_page.
TEST(ServeStreams, APromptRunsATurnWhoseEventsArriveAndReadBack) {
  TempDir tmp;
  ProgramPage p(tmp.path() / "data");
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Page& page = *p.page;
  std::string id = page.call(1, "create_stream", {{"title", "chat"}})["ok"]["id"];
  EXPECT_EQ(page.call(2, "stream_busy", {{"stream", id}}), (json{{"id", 2}, {"ok", false}}));
  // A prompt of blanks alone is refused up front and starts no turn.
  EXPECT_EQ(page.call(3, "prompt_agent", {{"stream", id}, {"prompt", "   "}})["err"], "prompt is empty");
  // Sent raw, not through call, because the events arrive mixed with the answer and the loop below
  // has to see every message.
  page.send_text(json{{"id", 4}, {"cmd", "prompt_agent"}, {"args", {{"stream", id}, {"prompt", "hello"}}}}.dump());
  std::vector<std::string> names;
  std::set<std::string> delta_kinds;
  std::string said;
  json finished;
  nlohmann::ordered_json finished_in_order;
  bool answered = false;
  // Ends at the turn's end or after 500 messages, so a turn that never finishes cannot keep the
  // loop running on other events.
  for (int i = 0; i < 500 && finished.is_null(); ++i) {
    auto m = page.next();
    ASSERT_TRUE(m);
    json j = json::parse(*m);
    // Only the prompt's call is outstanding, so a message with an id has to be its answer. It may
    // come anywhere among the events, but before turn-finished, where the loop stops.
    if (j.contains("id")) {
      EXPECT_EQ(j, (json{{"id", 4}, {"ok", nullptr}}));
      answered = true;
      continue;
    }
    std::string name = j["event"];
    // Only repeats in a row are dropped, so a long run of pieces leaves one entry while the
    // sequence of kinds stays visible in a failure message.
    if (names.empty() || names.back() != name) names.push_back(name);
    if (name == "agent-delta") {
      EXPECT_EQ(j["payload"]["stream"], id);
      // The record's keys, in order; a piece is the answer or a thought.
      const auto payload = nlohmann::ordered_json::parse(*m)["payload"];
      std::vector<std::string> keys;
      for (const auto& [k, v] : payload.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"stream", "turn", "block", "kind", "text"}));
      delta_kinds.insert(j["payload"]["kind"].get<std::string>());
      // Thoughts count as a kind but are kept out of `said`, which gathers the words of the answer
      // alone.
      if (j["payload"]["kind"] == "thought") continue;
      said += j["payload"]["text"].get<std::string>();
    }
    if (name == "turn-finished") {
      finished = j["payload"];
      finished_in_order = nlohmann::ordered_json::parse(*m)["payload"];
    }
  }
  EXPECT_TRUE(answered);
  EXPECT_NE(std::find(names.begin(), names.end(), "session-changed"), names.end()) << json(names).dump();
  EXPECT_NE(std::find(names.begin(), names.end(), "agent-delta"), names.end()) << json(names).dump();
  EXPECT_NE(std::find(names.begin(), names.end(), "stream-changed"), names.end()) << json(names).dump();
  EXPECT_FALSE(said.empty());
  // The scripted agent thinks before it answers.
  EXPECT_EQ(delta_kinds, (std::set<std::string>{"message", "thought"}));
  ASSERT_TRUE(finished.is_object());
  std::vector<std::string> keys;
  for (auto it = finished_in_order.begin(); it != finished_in_order.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"stream", "turn", "stopReason", "error", "changedFiles", "skipped"}));
  EXPECT_EQ(finished["stream"], id);
  EXPECT_EQ(finished["stopReason"], "end_turn");
  EXPECT_EQ(finished["error"], nullptr) << finished.dump();
  EXPECT_EQ(finished["changedFiles"], 0);
  EXPECT_EQ(finished["skipped"], json::array());

  // An empty query is enough; count and known both have defaults.
  json events = page.call(5, "stream_page", {{"stream", id}, {"query", json::object()}})["ok"]["events"];
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e["kind"]);
  // The least a finished turn leaves: stream_meta, turn_start, an agent_message and turn_end. What
  // else lies between is left open.
  ASSERT_GE(kinds.size(), 4u) << json(kinds).dump();
  EXPECT_EQ(kinds.front(), "stream_meta");
  EXPECT_EQ(kinds[1], "turn_start");
  EXPECT_EQ(kinds.back(), "turn_end");
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "agent_message"), kinds.end()) << json(kinds).dump();
  // Once turn-finished has been received, the stream must no longer report itself as busy.
  EXPECT_EQ(page.call(6, "stream_busy", {{"stream", id}}), (json{{"id", 6}, {"ok", false}}));
}
#endif

}  // namespace
