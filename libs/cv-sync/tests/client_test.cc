// The team server client against the stand-in on loopback: addresses and
// headers, the status and body rules with their exact texts, the send and
// round rules under injected interruptions and a real cut, the body cap,
// the https rule and percent encoding.
#include <gtest/gtest.h>

#include <atomic>

#include "cv/sync/client.h"
#include "cv/sync/wire/streams.h"
#include "standin.h"

namespace cv::sync {
namespace {

using standin::Fault;
using standin::Reply;
using standin::StandIn;

// Fails the first `interrupted` sends as a connection broken before any
// reply, then passes them to the real transport.
class Interrupting : public HttpTransport {
 public:
  explicit Interrupting(int interrupted, bool body = false) : left_(interrupted), body_(body) {}
  Result<HttpReply, HttpFailure> send(const HttpRequest& request, const BodySink* sink) override {
    ++sends;
    if (left_ > 0) {
      --left_;
      if (!body_) return cv::err(HttpFailure{true, "connection reset"});
      HttpReply broken;
      broken.status = 200;
      broken.body_failure = HttpFailure{true, "body cut"};
      return broken;
    }
    return real_->send(request, sink);
  }
  int sends = 0;

 private:
  int left_;
  bool body_;
  std::shared_ptr<HttpTransport> real_ = http_agent();
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.on("GET", "/v1/streams", [](const standin::Request&) { return Reply::json(200, R"({"streams": []})"); });
  }
  TeamClient client(std::string suffix = "") { return TeamClient::make({server.url() + suffix, "tok-1"}); }
  std::string listing_error(TeamClient c) {
    auto r = get_json<StreamListing>(c, "/v1/streams");
    return r ? "ok" : r.error().to_string();
  }
  StandIn server;
};

TEST_F(ClientTest, AddressDropsEveryTrailingSlashAndSendsTheBearer) {
  ASSERT_EQ(listing_error(client("//")), "ok");
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/v1/streams");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer ***");
  EXPECT_FALSE(log[0].header("Expect"));
  EXPECT_FALSE(log[0].header("Content-Type"));
}

TEST_F(ClientTest, StatusRulesGiveExactTexts) {
  struct Row {
    Reply reply;
    std::string expected;
  };
  const Row rows[] = {
      {Reply::error(401, "session expired"), "the team server signed this computer out: session expired"},
      {{500, "internal trouble", "text/plain"}, "the team server refused: 500: internal trouble"},
      {Reply::json(404, R"({"error": 7})"), R"(the team server refused: 404: {"error": 7})"},
      {Reply::json(404, R"({"error": {"a": 1}})"), R"(the team server refused: 404: {"error": {"a": 1}})"},
      {{403, "", "text/plain"}, "the team server refused: 403: "},
      {{200, "<html>", "text/html"}, "cannot reach the team server: json: expected value at line 1 column 1"},
      {Reply::json(200, R"({"streams": [{"id": "s"}]})"),
       "cannot reach the team server: json: missing field `title` at line 1 column 24"},
  };
  for (const auto& row : rows) {
    server.on("GET", "/v1/streams", [&](const standin::Request&) { return row.reply; });
    server.clear_log();
    EXPECT_EQ(listing_error(client()), row.expected);
    EXPECT_EQ(server.count("/v1/streams"), 1u) << "no second try: " << row.expected;
  }
}

TEST_F(ClientTest, StandInFaultsReachTheCallerAsTheirErrors) {
  struct Row {
    Fault fault;
    std::string expected;
  };
  const Row rows[] = {
      {Fault::Unauthorized, "the team server signed this computer out: session expired"},
      {Fault::Plain500, "the team server refused: 500: internal trouble"},
      {Fault::Forbidden, "the team server refused: 403: "},
      {Fault::Oversize,
       "cannot reach the team server: the response body is larger than request limit: 10485760"},
  };
  for (const auto& row : rows) {
    server.fault("/v1/streams", row.fault, 1);
    EXPECT_EQ(listing_error(client()), row.expected);
  }
  EXPECT_EQ(listing_error(client()), "ok");
}

TEST_F(ClientTest, SendRuleRetriesInterruptedSendsAtMostFourTimes) {
  auto three = std::make_shared<Interrupting>(3);
  EXPECT_EQ(listing_error(TeamClient{{server.url(), "t"}, three}), "ok");
  EXPECT_EQ(three->sends, 4);
  auto four = std::make_shared<Interrupting>(4);
  EXPECT_EQ(listing_error(TeamClient{{server.url(), "t"}, four}), "cannot reach the team server: connection reset");
  EXPECT_EQ(four->sends, 4);
  EXPECT_EQ(server.count("/v1/streams"), 1u);
}

TEST_F(ClientTest, BodyRuleMakesThreeRoundsOfAtMostFourSends) {
  // Every send of a round but the last is interrupted: 12 sends, then the
  // third round's cut body is final.
  class Worst : public HttpTransport {
   public:
    Result<HttpReply, HttpFailure> send(const HttpRequest&, const BodySink*) override {
      ++sends;
      if (sends % 4 != 0) return cv::err(HttpFailure{true, "reset"});
      HttpReply r;
      r.status = 200;
      r.body_failure = HttpFailure{true, "body cut"};
      return r;
    }
    int sends = 0;
  };
  auto worst = std::make_shared<Worst>();
  EXPECT_EQ(listing_error(TeamClient{{server.url(), "t"}, worst}), "cannot reach the team server: body cut");
  EXPECT_EQ(worst->sends, 12);
  auto two = std::make_shared<Interrupting>(2, true);
  EXPECT_EQ(listing_error(TeamClient{{server.url(), "t"}, two}), "ok");
  EXPECT_EQ(two->sends, 3);
}

TEST_F(ClientTest, RealCutMidReplyIsTriedThreeTimes) {
  server.fault("/v1/streams", Fault::Cut);
  std::string e = listing_error(client());
  EXPECT_EQ(e.rfind("cannot reach the team server: ", 0), 0u) << e;
  EXPECT_EQ(server.count("/v1/streams"), 3u);
}

TEST_F(ClientTest, StoppedServerIsUnreachable) {
  server.fault("/v1/streams", Fault::Stop);
  EXPECT_EQ(listing_error(client()).rfind("cannot reach the team server: ", 0), 0u);
  EXPECT_EQ(listing_error(client()).rfind("cannot reach the team server: ", 0), 0u);
}

// The failures of a mistyped address or a stopped server read as what to
// check, not as libcurl's text.
TEST(ClientWords, FailedExchangesSayWhatToCheck) {
  std::string closed;
  {
    StandIn gone;
    closed = gone.url();
  }
  const std::string port = closed.substr(closed.rfind(':') + 1);
  struct Case {
    std::string url;
    std::string text;
  };
  const Case cases[] = {
      {closed, "cannot reach the team server: nothing answers at 127.0.0.1:" + port +
                   "; check the address and that the server is running"},
      {"https://corvane.nowhere.invalid:8740",
       "cannot reach the team server: no computer named corvane.nowhere.invalid can be found; check the address"},
  };
  for (const auto& c : cases) {
    auto r = get_json<StreamListing>(TeamClient::make({c.url, "t"}), "/v1/streams");
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST_F(ClientTest, CallJsonMethodsBodiesAnd204) {
  server.on("PUT", "/v1/me/profile", [](const standin::Request& r) { return Reply::json(200, r.body); });
  server.on("DELETE", "/v1/me/devices/d1", [](const standin::Request&) { return Reply{204, "", ""}; });
  server.on("POST", "/v1/admin/x", [](const standin::Request&) { return Reply::error(403, "admins only"); });
  auto c = client();
  for (const char* m : {"PATCH", "get"})
    EXPECT_EQ(call_json(c, m, "/v1/me/profile", std::nullopt).error().to_string(),
              std::string("the team server refused: no request method ") + m);
  EXPECT_TRUE(server.log().empty());
  auto put = call_json(c, "PUT", "/v1/me/profile", nlohmann::json{{"name", "N"}});
  ASSERT_TRUE(put);
  EXPECT_EQ((*put)["name"], "N");
  auto log = server.log();
  EXPECT_EQ(log[0].body, "{\n  \"name\": \"N\"\n}");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json; charset=utf-8");
  auto del = call_json(c, "DELETE", "/v1/me/devices/d1", std::nullopt);
  ASSERT_TRUE(del);
  EXPECT_TRUE(del->is_null());
  EXPECT_EQ(server.log()[1].body, "");
  EXPECT_EQ(call_json(c, "POST", "/v1/admin/x", std::nullopt).error().to_string(),
            "the team server refused: admins only");
  EXPECT_EQ(server.log()[2].body, "null");
  // A read refused names the status, as the page tells a refusal by it.
  EXPECT_EQ(call_json(c, "GET", "/v1/me/devices", std::nullopt).error().to_string(),
            "the team server refused: 404: no route /v1/me/devices");
}

TEST(ClientRules, PlainHttpOnlyOnThisComputer) {
  for (const char* ok :
       {"https://team.example", "http://127.0.0.1:9", "http://localhost:8", "http://LocalHost:8", "http://[::1]:7"})
    EXPECT_TRUE(check_url(ok)) << ok;
  // Refused here, before any server is asked: the texts do not blame it.
  const std::string plain = "plain http is used only on this computer; give the team server's https address";
  const std::string user =
      "the team server's address carries a user name or password; give it without them and sign in with your email "
      "or handle and password";
  auto not_address = [](std::string url) {
    return "\xE2\x80\x9C" + url + "\xE2\x80\x9D is not a web address; give the team server's address, such as "
           "https://corvane.your-team.lan:8740";
  };
  const std::pair<std::string, std::string> bad[] = {
      {"http://team.example", plain},
      {"http://127.0.0.1.evil.example", plain},
      {"ftp://127.0.0.1", not_address("ftp://127.0.0.1")},
      {"team.example", not_address("team.example")},
      {"not a url at all", not_address("not a url at all")},
      {"", not_address("")},
      // A login in the address is never sent, nor its password shown back.
      {"http://ann@127.0.0.1:9", user},
      {"https://ann:pw-secret@team.example/corvane", user},
      {"https://ann:pw-secret@", user},
  };
  for (const auto& [url, text] : bad) {
    auto r = check_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, SyncError::Kind::Core) << url;
    EXPECT_EQ(r.error().to_string(), text) << url;
  }
  auto c = TeamClient::make({"http://team.example", "t"});
  EXPECT_EQ(get_json<StreamListing>(c, "/v1/streams").error().to_string(), plain);
}

TEST(ClientRules, PercentEncodingAndJoining) {
  EXPECT_EQ(percent_encode("a b/\xC3\xA9"), "a%20b%2F%C3%A9");
  EXPECT_EQ(percent_encode("x-y_z.~"), "x-y_z.~");
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(join_url("https://h//", "/v1/streams"), "https://h/v1/streams");
  EXPECT_EQ(cut_url("  https://h/ \n"), "https://h");
  // Scheme and host in lower case; port, path and query as given.
  EXPECT_EQ(cut_url("HTTPS://Team.Example:8443/Corvane/?A=B"), "https://team.example:8443/Corvane/?A=B");
  EXPECT_EQ(cut_url("HTTP://LocalHost:8/"), "http://localhost:8");
  EXPECT_EQ(SyncError::not_set_up().to_string(), "the team server is not set up");
  EXPECT_EQ(SyncError::core("unknown stream x").to_string(), "unknown stream x");
}

// Which addresses a sign-in takes for the server this computer was set up
// with (its streams are handed over there), both ways.
TEST(ClientRules, SameServer) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case c : {
           Case{"https://team.example", "https://team.example/", true},
           Case{"https://team.example", "HTTPS://Team.Example", true},
           Case{"https://team.example", "https://team.example:443", true},
           Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080/", true},
           // Separate sockets, which may be separate servers.
           Case{"http://127.0.0.1:8080", "http://localhost:8080/", false},
           Case{"http://[::1]:8080", "http://127.0.0.1:8080", false},
           Case{"http://[::1]:8080", "http://localhost:8080", false},
           Case{"https://team.example/corvane", "https://team.example/corvane/", true},
           Case{"http://127.0.0.1:8080", "http://127.0.0.1:8081", false},
           Case{"http://127.0.0.1:8080", "http://127.0.0.2:8080", false},
           Case{"https://team.example", "http://team.example", false},
           Case{"https://team.example", "https://team.example:8443", false},
           Case{"https://team.example", "https://other.example", false},
           Case{"https://team.example/a", "https://team.example/b", false},
           Case{"https://team.example", "not an address", false},
       }) {
    EXPECT_EQ(same_server(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(same_server(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace cv::sync
