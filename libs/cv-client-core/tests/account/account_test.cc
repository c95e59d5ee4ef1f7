// The account against the stand-in team server: online sign-in (its body,
// the stored settings, the token sealed, the claim of own unowned streams),
// the offline table, sign-out, team queries, the forwarded requests with
// their path rule, the password change and access changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../engine/engine_fixture.h"
#include "cv/core/account/account.h"
#include "cv/sync/secret.h"
#include "cv/sync/verifier.h"
#include <sys/stat.h>
#include "standin.h"
#include "team.h"

namespace cv::core::account {
namespace {

using sync::standin::Fault;
using sync::standin::StandIn;

class AccountTest : public testing::EngineTest {
 protected:
  // The email is registered in mixed case, which the offline table needs to show that letter case
  // does not count at sign-in.
  void SetUp() override {
    EngineTest::SetUp();
    vault();
    alice = team.add("Alice@Example.org", "alice", "Alice", "pw-alice-1", true);
  }
  void vault() {
    // The data folder, as the program makes it at its start.
    std::filesystem::create_directories(dir.file("data"));
    // With the keyring off, the sealing key is a file in the data folder, so the tests do not
    // depend on a keyring of the machine.
    sync::install_token_vault(std::make_shared<sync::TokenVault>(dir.file("data"), sync::TokenVault::Keyring::Off));
  }
  AccountAccess access() { return {*engine, lock}; }
  // An absent setting gives an empty optional, which the tests read as "never stored" or
  // "removed".
  std::optional<std::string> meta(const char* key) { return engine->store.meta_get(key).value(); }
  Result<SignedIn, sync::SyncError> sign_in_as(std::string login, std::string password, std::string url = "") {
    return sign_in(access(), url.empty() ? server.url() : url, login, password);
  }
  // A file that cannot be opened reads as empty text, so a missing write-ahead log counts as one
  // without the token.
  std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  platform::NamedMutex lock{"engine lock"};
  StandIn server;
  // Built from server, so it must stay declared after it: members are constructed in the order of
  // their declaration.
  sync::standin::Team team{server};
  sync::standin::Member alice;
};

TEST_F(AccountTest, OnlineSignInSendsItsBodyAndStoresTheSettings) {
  ::setenv("HOSTNAME", "box\n", 1);
  ::unsetenv("COMPUTERNAME");
  // Goes out as localName in the body below. After the sign-in the account's handle has replaced
  // it.
  engine->author = "local-me";
  // The spaces and the closing slashes must be gone both from what is sent and from what is
  // stored: the body holds "alice" and server_url equals server.url().
  auto signed_in = sign_in_as("  alice ", "pw-alice-1", "  " + server.url() + "///  ");
  ASSERT_TRUE(signed_in) << signed_in.error().to_string();
  EXPECT_FALSE(signed_in->offline);
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/v1/sessions");
  // No token exists before the session is made, so the request must carry none.
  EXPECT_FALSE(log[0].header("Authorization"));
  // The whole text is compared, so key order and indentation count too. The line break at the end
  // of HOSTNAME is dropped from the label, and \xC2\xB7 is the middle dot in UTF-8.
  EXPECT_EQ(log[0].body, "{\n  \"login\": \"alice\",\n  \"password\": \"pw-alice-1\",\n  \"device\": \"" +
                             engine->store.device().to_text() +
                             "\",\n  \"localName\": \"local-me\",\n  \"label\": \"box \xC2\xB7 Linux\"\n}");
  EXPECT_EQ(meta("server_url"), server.url());
  EXPECT_EQ(meta("account"), sync::account_text(signed_in->account));
  EXPECT_FALSE(meta("account_signed_out"));
  // The verifier is what a later sign-in without the server's answer checks the password against.
  EXPECT_TRUE(sync::password_matches(*meta("account_verifier"), "pw-alice-1"));
  EXPECT_EQ(engine->author, "alice");
  EXPECT_EQ(engine->account, alice.id);
  // The token rests sealed: not in the database or its log.
  std::string token = team.sessions().back().token;
  EXPECT_NE(meta("server_token"), token);
  // rfind with position 0 matches at the very start or not at all, so this tests for a prefix.
  EXPECT_EQ(meta("server_token")->rfind("sealed:", 0), 0u);
  EXPECT_EQ(file_text(path).find(token), std::string::npos);
  // SQLite may still hold recent writes in the write-ahead log alone, so searching the main file
  // would not be enough.
  EXPECT_EQ(file_text(path + "-wal").find(token), std::string::npos);
  auto server_settings = team_server(*engine);
  // The first operand says that the settings could be read, the second that a server is set up;
  // the token then comes back unsealed.
  ASSERT_TRUE(server_settings && *server_settings);
  EXPECT_EQ((*server_settings)->token, token);
}

TEST_F(AccountTest, OnlineSignInClaimsOwnUnownedStreamsOnce) {
  std::string mine1 = new_stream("one");
  std::string mine2 = new_stream("two");
  std::string theirs = new_stream("three");
  // A stream pulled from a colleague: its first StreamMeta came from another device.
  auto pulled_id = model::StreamId::new_v7();
  std::string pulled = pulled_id.to_text();
  // Put into the engine directly instead of through new_stream, so that the record added below is
  // its first StreamMeta.
  engine->streams.emplace(pulled_id, log::Stream(pulled_id));
  model::StreamMeta foreign_meta;
  foreign_meta.title = "theirs";
  foreign_record(pulled, foreign_meta, 500);
  // One of ours already has an owner.
  auto owned = engine->stream_meta(theirs).value();
  owned.owner = "acct-other";
  ASSERT_TRUE(engine->set_meta(theirs, owned, testing::new_txn(), 900));
  // A claim appends one StreamMeta record, so comparing counts shows whether a stream was claimed,
  // even where the owner would read the same.
  auto count = [&](const std::string& s) { return log_of(s).count_of_kind(model::KnownKind::StreamMeta); };
  // Taken after set_meta above, so the record that names the other owner is already in before3.
  std::size_t before1 = count(mine1), before3 = count(theirs), before_pulled = count(pulled);
  ASSERT_TRUE(sign_in_as("alice", "pw-alice-1"));
  EXPECT_EQ(count(mine1), before1 + 1);
  EXPECT_EQ(engine->stream_meta(mine1).value().owner, alice.id);
  EXPECT_EQ(engine->stream_meta(mine2).value().owner, alice.id);
  EXPECT_EQ(count(theirs), before3);
  EXPECT_EQ(count(pulled), before_pulled);
  auto txn_of_last = [&](const std::string& s) {
    // Positions start at zero, so count - 1 is the newest record, here the one the claim wrote.
    return log_of(s).nth_of_kind(model::KnownKind::StreamMeta, count(s) - 1)->header().txn;
  };
  // Streams are claimed in separate transactions, although the records share one time.
  EXPECT_NE(txn_of_last(mine1), txn_of_last(mine2));
  // One time for the whole claim.
  auto time_of_last = [&](const std::string& s) {
    return log_of(s).nth_of_kind(model::KnownKind::StreamMeta, count(s) - 1)->header().hlc.wall_ms;
  };
  EXPECT_EQ(time_of_last(mine1), time_of_last(mine2));
  // By now the streams have an owner, so signing in again must not append another record.
  ASSERT_TRUE(sign_in_as("alice", "pw-alice-1"));
  EXPECT_EQ(count(mine1), before1 + 1);
}

TEST_F(AccountTest, OfflineSignInTable) {
  ASSERT_TRUE(sign_in_as("alice", "pw-alice-1"));
  ASSERT_TRUE(sign_out(access(), "local"));
  // Signing out keeps the address, and the rows need it: an offline sign-in is accepted for this
  // server alone.
  std::string stored_url = *meta("server_url");
  // Made while signed out, so with no owner: an offline sign-in claims nothing.
  const std::string unowned = new_stream("made signed out");
  const std::size_t metas = log_of(unowned).count_of_kind(model::KnownKind::StreamMeta);
  // The server signed in to last stops answering; another address never did.
  server.fault("*", Fault::Stop);
  const std::string away = "http://127.0.0.1:9";  // nothing listens there
  struct Row {
    std::string login;
    std::string password;
    std::string url;
    std::string expected;  // "offline" or the error text
  };
  // Logins are trimmed and compared without ASCII letter case, by email or handle. \xC3\xA0 is an
  // accented a, which must not pass for a plain one. These refusals lack the "403:" of a server's
  // reply, since they are decided on this computer.
  const Row rows[] = {
      {"  aLiCe@example.ORG ", "pw-alice-1", stored_url, "offline"},
      {"ALICE", "pw-alice-1", stored_url, "offline"},
      {"alice", "wrong", stored_url, "the team server refused: wrong email, handle or password"},
      {"\xC3\xA0lice", "pw-alice-1", stored_url, "the team server refused: wrong email, handle or password"},
      {"bob", "pw-alice-1", stored_url, "the team server refused: wrong email, handle or password"},
      // Without an answer only the server signed in to last is signed in to.
      {"alice", "pw-alice-1", away,
       "cannot reach the team server: " + away + " does not answer, so you cannot sign in there now: without an answer "
       "this computer signs in only to the server it last signed in to. Try again once it answers"},
  };
  for (const auto& row : rows) {
    // Clears the sign-in of the row before, so that a refused row cannot pass on its account. It
    // must work while the server is silent.
    ASSERT_TRUE(sign_out(access(), "local"));
    auto r = sign_in_as(row.login, row.password, row.url);
    EXPECT_EQ(r ? (r->offline ? "offline" : "online") : r.error().to_string(), row.expected) << row.login;
    if (r) {
      EXPECT_EQ(engine->account, alice.id);
      EXPECT_FALSE(meta("account_signed_out"));
      EXPECT_EQ(meta("server_url"), stored_url);
    } else {
      // A refused attempt leaves the signed-out mark in place.
      EXPECT_EQ(meta("account_signed_out"), "1");
    }
  }
  EXPECT_EQ(log_of(unowned).count_of_kind(model::KnownKind::StreamMeta), metas);
  EXPECT_FALSE(engine->stream_meta(unowned).value().owner);
}

// With no earlier sign-in there is nothing to check a password against, so the failure of the
// request itself is the answer.
TEST_F(AccountTest, NeverOnlineOfflineGivesTheRequestsError) {
  auto r = sign_in_as("alice", "pw-alice-1", "http://127.0.0.1:9");
  ASSERT_FALSE(r);
  // Just the beginning is compared, because the rest is the connection's own error text.
  EXPECT_EQ(r.error().to_string().rfind("cannot reach the team server: ", 0), 0u);
  // A reply that is not JSON counts as no answer from a team server, and gets the same opening
  // words as a failed connection.
  server.fault("/v1/sessions", Fault::NotJson);
  r = sign_in_as("alice", "pw-alice-1");
  EXPECT_EQ(r.error().to_string(), "cannot reach the team server: json: expected value at line 1 column 1");
  EXPECT_FALSE(meta("server_url"));
}

// An answer that refuses is final: the fallback is for a server that does not answer.
TEST_F(AccountTest, RefusalsAreNotTakenOffline) {
  auto wrong = sign_in_as("alice", "nope");
  EXPECT_EQ(wrong.error().to_string(), "the team server refused: 403: wrong email, handle or password");
  auto plain = sign_in_as("alice", "pw-alice-1", "http://team.example");
  EXPECT_EQ(plain.error().to_string(),
            "plain http is used only on this computer; give the team server's https address");
  // The one request is the wrong password: it was not tried again.
  EXPECT_EQ(server.log().size(), 1u);
}

TEST_F(AccountTest, SignOutKeepsSettingsAndSwitchesTheServerOff) {
  ASSERT_TRUE(sign_in_as("alice", "pw-alice-1"));
  ASSERT_TRUE(sign_out(access(), "local"));
  // Signing out twice is not an error and leaves the same state.
  ASSERT_TRUE(sign_out(access(), "local"));
  EXPECT_EQ(meta("account_signed_out"), "1");
  EXPECT_EQ(engine->author, "local");
  EXPECT_FALSE(engine->account);
  // The account stays readable here while stored_account gives none: the signed-out mark hides it
  // there without erasing it.
  EXPECT_TRUE(current_account(*engine).value());
  EXPECT_FALSE(stored_account(engine->store).value());
  EXPECT_EQ(team_accounts(access(), {}).error().to_string(), "the team server is not set up");
}

TEST_F(AccountTest, TeamQueriesAndForwardedRequests) {
  team.add("b@x", "bob", "Bob Builder", "pw");
  ASSERT_TRUE(sign_in_as("alice", "pw-alice-1"));
  // The admins flag and the limit are left out when unset, while q, ids and offset are sent even
  // when empty or zero.
  EXPECT_EQ(team_path({}), "/v1/team?q=&ids=&offset=0");
  EXPECT_EQ(team_path({"build tools", true, {"a1", "b2"}, 20, 40}),
            "/v1/team?q=build%20tools&ids=a1%2Cb2&offset=40&admins=true&limit=20");
  auto found = team_accounts(access(), {"Bob", false, {}, std::nullopt, 0});
  ASSERT_TRUE(found) << found.error().to_string();
  ASSERT_EQ(found->accounts.size(), 1u);
  EXPECT_EQ(found->accounts[0].handle, "bob");

  struct Row {
    const char* path;
    bool passes;
  };
  // A prefix must end at a whole segment: /v1/groups passes, /v1/groupsX does not. Dot segments,
  // encoded dots or slashes, doubled slashes, backslashes, fragments and control characters are
  // refused, as they could lead to another path. After the "?" an encoded slash is plain data and
  // passes.
  const Row rows[] = {
      {"/v1/me/profile", true},     {"/v1/admin/members?q=a", true}, {"/v1/groups", true},
      {"/v1/groups?q=x", true},     {"/v1/groups/g1", true},         {"/v1/me", false},
      {"/v1/admins", false},        {"/v1/groupsX", false},          {"/v1/me/../streams", false},
      {"/v1/me/./profile", false},  {"/v1/me/%2e%2e/streams", false}, {"/v1/me/%2E/x", false},
      {"/v1/me/a%2Fb", false},      {"/v1/me//profile", false},      {"/v1/me\\..\\x", false},
      {"/v1/me/x#frag", false},     {"/v1/me/\x01", false},          {"/v1/streams", false},
      {"/v1/admin/members?q=%2F", true},
  };
  for (const auto& row : rows) EXPECT_EQ(account_path(row.path), row.passes) << row.path;
  EXPECT_EQ(team_call(access(), "GET", "/v1/groupsX", std::nullopt).error().to_string(),
            "the team server refused: /v1/groupsX is not an account request");

  // A profile reply also renews the stored account. The author is the handle, so a new display
  // name leaves it alone.
  auto renamed = team_call(access(), "PUT", "/v1/me/profile", nlohmann::json{{"name", "Alice A."}});
  ASSERT_TRUE(renamed) << renamed.error().to_string();
  EXPECT_EQ(current_account(*engine).value()->name, "Alice A.");
  EXPECT_EQ(engine->author, "alice");
  // This reply lacks the fields of an account: it must reach the caller unchanged and not
  // overwrite the stored one.
  server.on("GET", "/v1/me/profile", [](const sync::standin::Request&) {
    return sync::standin::Reply::json(200, R"({"ok":true})");
  });
  auto odd = team_call(access(), "GET", "/v1/me/profile", std::nullopt);
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, nlohmann::json({{"ok", true}}));
  EXPECT_EQ(current_account(*engine).value()->name, "Alice A.");
  auto groups = team_call(access(), "GET", "/v1/groups?q=", std::nullopt);
  ASSERT_TRUE(groups);
  EXPECT_TRUE(groups->is_array());
}

TEST_F(AccountTest, ChangePasswordCountsAndResetsTheVerifier) {
  ASSERT_TRUE(sign_in_as("alice", "pw-alice-1"));
  // With the sign-in's own session there are now four. The change answers 3, so the session it is
  // made from is not counted.
  team.session(alice.id, "dev-a");
  team.session(alice.id, "dev-b");
  team.session(alice.id, "dev-c");
  auto n = change_password(access(), "pw-alice-1", "pw-alice-2", true);
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(*n, 3u);
  // The verifier must follow the new password, or an offline sign-in would go on taking the old
  // one.
  EXPECT_TRUE(sync::password_matches(*meta("account_verifier"), "pw-alice-2"));
  EXPECT_FALSE(sync::password_matches(*meta("account_verifier"), "pw-alice-1"));
  // A negative, missing or fractional count reads as 0, not as an error, since the password has
  // been changed by then.
  for (const char* reply : {R"({"signedOut": -1})", "{}", R"({"signedOut": 2.5})"}) {
    // This handler replies without looking at the passwords, so the same old one serves in all
    // three rounds.
    server.on("POST", "/v1/me/password", [reply](const sync::standin::Request&) {
      return sync::standin::Reply::json(200, reply);
    });
    EXPECT_EQ(change_password(access(), "pw-alice-2", "pw-alice-3", false).value(), 0u) << reply;
  }
}

TEST_F(AccountTest, SignUpStoresNothing) {
  // Takes an address and no engine access; the closing slash must not end up doubled in the
  // request's path.
  auto made = sign_up(server.url() + "/", {"c@x", "carol", "Carol", "pw-c", "team-invite"});
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->handle, "carol");
  EXPECT_FALSE(server.log()[0].header("Authorization"));
  EXPECT_FALSE(meta("server_url"));
  EXPECT_EQ(sign_up(server.url(), {"d@x", "dan", "Dan", "pw", "bad"}).error().to_string(),
            "the team server refused: 403: the invitation is not valid");
  // Taken, the server's words say what to change, without the status code.
  EXPECT_EQ(sign_up(server.url(), {"C@X", "cora", "Cora", "pw-c", "team-invite"}).error().to_string(),
            "the team server refused: that email is taken");
  // Both taken cases differ from the first sign-up in letter case: C@X against c@x, and Carol
  // against carol.
  EXPECT_EQ(sign_up(server.url(), {"e@x", "Carol", "Carol", "pw-c", "team-invite"}).error().to_string(),
            "the team server refused: that handle is taken");
}

TEST_F(AccountTest, SetAccessPostsItsBody) {
  ASSERT_TRUE(sign_in_as("alice", "pw-alice-1"));
  server.on("POST", "/v1/streams/s1/access", [](const sync::standin::Request&) {
    return sync::standin::Reply::json(200, "{}");
  });
  ASSERT_TRUE(set_access(access(), "s1", {"team", {"a"}, {}}));
  // Then whose the invited id is, asked for to keep it with the invitation.
  ASSERT_GE(server.log().size(), 2u);
  EXPECT_EQ(server.log().back().target.rfind("/v1/team?", 0), 0u) << server.log().back().target;
  // The last request is the lookup of the invited id, so the posted body is the one before it.
  EXPECT_EQ(server.log()[server.log().size() - 2].body, "{\n  \"visibility\": \"team\",\n  \"invite\": [\n    \"a\"\n  ],\n  \"uninvite\": []\n}");
  // An id from the interface stays one segment of the path.
  server.on("POST", "/v1/streams/*", [](const sync::standin::Request&) { return sync::standin::Reply::json(200, "{}"); });
  // Without an invited id no lookup follows, so the post is the last request. Encoding "/" as %2F
  // and "?" as %3F keeps the dots from acting as path segments.
  ASSERT_TRUE(set_access(access(), "s1/../../v1/admin/x?y", {std::nullopt, {}, {"b"}}));
  EXPECT_EQ(server.log().back().target, "/v1/streams/s1%2F..%2F..%2Fv1%2Fadmin%2Fx%3Fy/access");
}

TEST(TokenVaultTest, SealsOpensAndReadsOldPlainValues) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.file("data"));
  sync::TokenVault vault(dir.file("data"), sync::TokenVault::Keyring::Off);
  auto sealed = vault.seal("tok-123");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("tok-123"), std::string::npos);
  EXPECT_EQ(vault.open(*sealed).value(), "tok-123");
  // A value without the "sealed:" prefix is taken as a plain token and returned as it is.
  EXPECT_EQ(vault.open("old-plain-token").value(), "old-plain-token");
  struct stat st;
  ASSERT_EQ(::stat(dir.file("data/secret.key").c_str(), &st), 0);
  // The mask leaves the permission bits: the owner alone may read and write the key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::create_directories(dir.file("other"));
  sync::TokenVault other(dir.file("other"), sync::TokenVault::Keyring::Off);
  ASSERT_TRUE(other.seal("its own"));  // makes the other folder's key
  EXPECT_EQ(other.open(*sealed).error(), "cannot read the team server's token: it was sealed with another key");
  // The prefix alone marks a value as sealed, so a broken one gives an error instead of passing as
  // a plain token.
  EXPECT_EQ(vault.open("sealed:***").error(), "cannot read the team server's token: the sealed value is damaged");
}

TEST(VerifierTest, CrossCheckedWithTheArgon2Tool) {
  auto v = sync::password_verifier("s3cret");
  ASSERT_TRUE(v);
  // The cost is written into the verifier: 19456 KiB of memory, 2 passes, 1 lane.
  EXPECT_EQ(v->rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u);
  EXPECT_TRUE(sync::password_matches(*v, "s3cret"));
  EXPECT_FALSE(sync::password_matches(*v, "s3cret!"));
  EXPECT_FALSE(sync::password_matches("not a verifier", "s3cret"));
  // A verifier made by Debian's argon2 tool reads here.
  FILE* p = ::popen("printf s3cret | argon2 saltsaltsaltsalt -id -t 2 -m 14 -p 1 -l 32 -e 2>/dev/null", "r");
  // The shell starts even when argon2 is missing, so a missing tool shows as empty output further
  // down, not here.
  ASSERT_NE(p, nullptr);
  char buf[256] = {0};
  std::string tool(fgets(buf, sizeof buf, p) ? buf : "");
  ::pclose(p);
  while (!tool.empty() && (tool.back() == '\n' || tool.back() == '\r')) tool.pop_back();
  if (tool.empty()) GTEST_SKIP() << "argon2 tool missing";
  // The tool's -m 14 means 2^14 = 16384 KiB, not the 19456 used above, so matching has to take the
  // cost from the verifier's text.
  EXPECT_TRUE(sync::password_matches(tool, "s3cret"));
  EXPECT_FALSE(sync::password_matches(tool, "other"));
}

}  // namespace
}  // namespace cv::core::account
