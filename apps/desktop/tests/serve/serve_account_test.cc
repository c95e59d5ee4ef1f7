// The account commands of the real program in serve mode against the
// stand-in team server: sign-up and sign-in carry no token, the sign-in's
// url is kept normalised, the token rests in no clear form in the store
// file or its log, and the forwarded requests, the password change, the
// sign-out and the offline sign-in behave as the page relies on.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "standin.h"
#include "support/temp_dir.h"
#include "team.h"

namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
namespace standin = cv::sync::standin;

std::string everything_under(const fs::path& dir) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

TEST(ServeAccount, SignInSignOutAndTheTeamThroughTheProgram) {
  TempDir tmp;
  auto server = std::make_unique<standin::StandIn>();
  standin::Team team(*server);
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1", true);
  ProgramPage p(tmp.path() / "data", without_session_bus());
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;

  auto made = calls.call("sign_up", {{"url", server->url()},
                                     {"email", "bo@example.org"},
                                     {"handle", "bo"},
                                     {"name", "Bo"},
                                     {"password", "pw-bo-1"},
                                     {"invite", "team-invite"}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  EXPECT_EQ(made["ok"]["handle"], "bo");
  EXPECT_EQ(calls.call("current_account")["ok"], nullptr);
  EXPECT_EQ(calls.call("sign_up", {{"url", server->url()}})["err"],
            "invalid args `email` for command `sign_up`: command sign_up missing required key email");

  auto in = calls.call("sign_in", {{"url", " " + server->url() + "// "}, {"login", " ANN "}, {"password", "pw-ann-1"}});
  ASSERT_TRUE(in.contains("ok")) << in.dump();
  EXPECT_EQ(in["ok"]["offline"], false);
  EXPECT_EQ(in["ok"]["account"]["handle"], "ann");
  auto log = server->log();
  for (const auto& r : log) {
    if (r.path == "/v1/accounts" || r.path == "/v1/sessions") {
      EXPECT_FALSE(r.header("Authorization")) << r.path;
    }
  }
  EXPECT_EQ(calls.call("current_account")["ok"]["email"], "ann@example.org");
  std::string token = team.sessions().back().token;
  EXPECT_EQ(everything_under(tmp.path() / "data").find(token), std::string::npos);

  auto found = calls.call("team_accounts", {{"query", {{"query", "bo"}}}});
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  EXPECT_EQ(found["ok"]["total"], 1);
  // The sync thread's own requests may come between; the team query is the last of its path.
  std::string team_target;
  for (const auto& r : server->log())
    if (r.path == "/v1/team") team_target = r.target;
  EXPECT_EQ(team_target, "/v1/team?q=bo&ids=&offset=0");
  for (const char* path : {"/v1/streams", "/v1/me", "/v1/groupsX", "/v1/me/../streams"})
    EXPECT_EQ(calls.call("team_call", {{"method", "GET"}, {"path", path}})["err"],
              std::string(path) + " is not an account request");
  EXPECT_EQ(calls.call("team_call", {{"method", "get"}, {"path", "/v1/me/profile"}})["err"],
            "no request method get");
  auto profile = calls.call("team_call", {{"method", "PUT"}, {"path", "/v1/me/profile"}, {"body", {{"name", "Ann B."}}}});
  EXPECT_EQ(profile["ok"]["name"], "Ann B.");
  EXPECT_EQ(calls.call("current_account")["ok"]["name"], "Ann B.");
  EXPECT_EQ(calls.call("team_call", {{"method", "DELETE"}, {"path", "/v1/me/devices/none"}})["ok"], nullptr);
  EXPECT_EQ(calls.call("change_password", {{"current", "nope"}, {"new", "x"}, {"signOutOthers", false}})["err"],
            "the current password is wrong");
  EXPECT_EQ(calls.call("change_password", {{"current", "pw-ann-1"}, {"new", "pw-ann-2"}, {"signOutOthers", true}})["ok"],
            0);
  auto downloads = calls.call("team_downloads");
  EXPECT_EQ(downloads["ok"]["files"], json::array()) << downloads.dump();

  EXPECT_EQ(calls.call("sign_out")["ok"], nullptr);
  // The status tells the sign-out at once, not after the next pass.
  EXPECT_EQ(calls.call("sync_status")["ok"]["state"], "local");
  EXPECT_EQ(calls.call("current_account")["ok"], nullptr);
  EXPECT_EQ(calls.call("team_accounts", {{"query", json::object()}})["err"], "the team server is not set up");

  // The server goes away: the new password still signs in, on this computer,
  // to that server alone. An address that does not answer is no reason to
  // sync with the server used before, which may be another team's.
  const std::string gone = server->url();
  server.reset();
  const json elsewhere = calls.call("sign_in", {{"url", "http://127.0.0.1:9"}, {"login", "ann"}, {"password", "pw-ann-2"}});
  EXPECT_EQ(elsewhere.value("err", ""),
            "cannot reach the team server: http://127.0.0.1:9 does not answer, so you cannot sign in there now: without "
            "an answer this computer signs in only to the server it last signed in to. Try again once it answers")
      << elsewhere.dump();
  EXPECT_EQ(calls.call("current_account")["ok"], nullptr);
  auto offline = calls.call("sign_in", {{"url", gone + "/"}, {"login", "ann"}, {"password", "pw-ann-2"}});
  ASSERT_TRUE(offline.contains("ok")) << offline.dump();
  EXPECT_EQ(offline["ok"]["offline"], true);
  const json away = calls.call("sync_status")["ok"];
  EXPECT_EQ(away["state"], "offline") << away.dump();
  EXPECT_EQ(away["server"], gone) << away.dump();
  EXPECT_EQ(calls.call("sign_in", {{"url", gone}, {"login", "ann"}, {"password", "pw-ann-1"}})["err"],
            "the team server refused: wrong email, handle or password");
}

// The admin's list of people as the program forwards it: an account the
// server saw (signed in and syncing) has a last-seen time, one never signed
// in has none ("never" on the page).
TEST(ServeAccount, TheMembersListSaysWhenEachWasLastSeen) {
  TempDir tmp;
  standin::StandIn server;
  standin::Team team(server);
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1", true);
  team.add("cy@example.org", "cy", "Cy", "pw-cy-1");
  ProgramPage p(tmp.path() / "data", without_session_bus());
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  ASSERT_TRUE(p.sign_in(server.url(), "ann", "pw-ann-1").contains("ok"));
  const json page = p.calls->call("team_call", {{"method", "GET"}, {"path", "/v1/admin/members?filter=all&offset=0&limit=50"}});
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  std::map<std::string, json> seen;
  for (const auto& m : page["ok"]["members"]) seen[m["account"]["handle"]] = m["lastSeenMs"];
  ASSERT_EQ(seen.size(), 2u) << page.dump();
  EXPECT_TRUE(seen["ann"].is_number() && seen["ann"].get<std::uint64_t>() >= team.sessions().back().signed_in_ms)
      << page.dump();
  EXPECT_TRUE(seen["cy"].is_null()) << page.dump();
}

// An address with a user name or password before its host is refused before
// anything is sent, the password not shown back; the host's case and the
// scheme's are no reason to refuse, and the address is kept in lower case.
TEST(ServeAccount, AnAddressIsReadWithoutRegardToCaseAndNeverCarriesALogin) {
  TempDir tmp;
  standin::StandIn server;
  standin::Team team(server);
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
  ProgramPage p(tmp.path() / "data", without_session_bus());
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;
  const std::string url = server.url();
  const std::string after = url.substr(url.find("://") + 3);
  const std::string port = after.substr(after.find(':'));
  const std::string refused =
      "the team server's address carries a user name or password; give it without them and sign in with your email "
      "or handle and password";
  // However the scheme and its slashes are written, or with none: curl
  // reads "http:/ann:pw@host" as "http://ann:pw@host".
  for (const std::string& with_user :
       {"http://ann@" + after, "http://ann:pw-secret@" + after, "http:/ann:pw-secret@" + after,
        "https:/ann:pw-secret@localhost" + port, "http:ann:pw-secret@" + after, "http:\\\\ann:pw-secret@" + after,
        "ann:pw-secret@" + after, "pw-secret@" + after}) {
    SCOPED_TRACE(with_user);
    const json in = calls.call("sign_in", {{"url", with_user}, {"login", "ann"}, {"password", "pw-ann-1"}});
    EXPECT_EQ(in.value("err", ""), refused) << in.dump();
    const json made = calls.call("sign_up", {{"url", with_user}, {"email", "bo@example.org"}, {"handle", "bo"},
                                             {"name", "Bo"}, {"password", "pw-bo-1"}, {"invite", "team-invite"}});
    EXPECT_EQ(made.value("err", ""), refused) << made.dump();
  }
  // Only scheme://host: another form is refused, and says what it was given.
  for (const std::string& odd : {"http:/" + after, "http:" + after, "http:///" + after}) {
    SCOPED_TRACE(odd);
    const json in = calls.call("sign_in", {{"url", odd}, {"login", "ann"}, {"password", "pw-ann-1"}});
    EXPECT_EQ(in.value("err", "").rfind("\u201c" + odd + "\u201d is not a web address", 0), 0u) << in.dump();
  }
  EXPECT_TRUE(server.log().empty()) << "nothing is sent";
  EXPECT_EQ(calls.call("current_account")["ok"], nullptr);

  for (const std::string& written : {"HTTP://LocalHost" + port, "http://LOCALHOST" + port + "/"}) {
    SCOPED_TRACE(written);
    const json in = calls.call("sign_in", {{"url", written}, {"login", "ann"}, {"password", "pw-ann-1"}});
    ASSERT_TRUE(in.contains("ok")) << in.dump();
    EXPECT_EQ(calls.call("sync_status")["ok"]["server"], "http://localhost" + port);
  }
}

// The server starts again without its data: signing in again as before is
// refused as a wrong login, and only where this computer knows the login and
// password for the ones it last signed in with does the refusal say that the
// server may no longer have the account, and how to go on; a mistyped
// password or someone else's login read as the server said. A stranger took
// Ann's handle and email first: signing in by email is not offered, since no
// listing this computer read gives that email to Ann's account.
TEST(ServeAccount, ASignInRefusedWithTheLastPasswordSaysTheServerMayHaveLostTheAccount) {
  TempDir tmp;
  standin::StandIn server;
  standin::Team team(server);
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
  team.add("cy@example.org", "cy", "Cy", "pw-ann-1");
  ProgramPage p(tmp.path() / "data", without_session_bus());
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;
  ASSERT_TRUE(calls.call("sign_in", {{"url", server.url()}, {"login", "ann"}, {"password", "pw-ann-1"}}).contains("ok"));
  team.forget_all();
  team.add("ann@example.org", "ann", "Ann Stranger", "pw-stranger");

  const std::string refused = "the team server refused: 403: wrong email, handle or password";
  // The guidance is words only, without the server's status code.
  const auto guided = [](const std::string& by_email) {
    return "the team server refused: wrong email, handle or password. This computer last signed in to this server as "
           "ann@example.org with this password: either the password was changed or reset since, or the server no "
           "longer has the account, as when it starts again without its data. In that case " +
           by_email +
           "make the account again with Create account; the handle ann, and your email, may be someone else's there by "
           "now";
  };
  struct Case {
    const char* login;
    const char* password;
    std::string said;
  };
  for (const Case& c : {Case{"ann@example.org", "pw-ann-1", guided("")}, Case{" ANN ", "pw-ann-1", guided("")},
                        Case{"ann", "pw-typo", refused}, Case{"cy", "pw-ann-1", refused}}) {
    SCOPED_TRACE(std::string(c.login) + " " + c.password);
    EXPECT_EQ(calls.call("sign_in", {{"url", server.url()}, {"login", c.login}, {"password", c.password}})["err"],
              c.said);
  }
  // Made again as it says, the account signs in.
  team.forget_all();
  ASSERT_TRUE(calls.call("sign_up", {{"url", server.url()}, {"email", "ann@example.org"}, {"handle", "ann"},
                                     {"name", "Ann"}, {"password", "pw-ann-1"}, {"invite", "team-invite"}})
                  .contains("ok"));
  EXPECT_TRUE(calls.call("sign_in", {{"url", server.url()}, {"login", "ann"}, {"password", "pw-ann-1"}}).contains("ok"));

  // What the server says beside the wrong login is its own and stays, the
  // guidance after it.
  {
    const std::string more = "wrong email, handle or password; 2 tries left before this account is locked";
    server.on("POST", "/v1/sessions", [more](const standin::Request&) { return standin::Reply::error(403, more); });
    const std::string guidance = guided("");
    EXPECT_EQ(calls.call("sign_in", {{"url", server.url()}, {"login", "ann@example.org"}, {"password", "pw-ann-1"}})["err"],
              "the team server refused: " + more + guidance.substr(guidance.find(". This computer")));
  }
}

}  // namespace

namespace {

TEST(ServeAccount, DownloadIsCheckedWithTheBuildsReleaseKey) {
  const std::string secret = CV_TEST_RELEASE_SECRET;
  if (secret.empty()) GTEST_SKIP() << "this build carries a release key of its own";
  const std::string keyed = CV_CORVANE_TEST_KEY_PATH;
  TempDir tmp;
  standin::StandIn server;
  standin::Team team(server);
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
  const fs::path file = tmp.path() / "setup.deb";
  std::ofstream(file, std::ios::binary) << std::string(200000, 'z');
  const std::string sign = "minisign -S -s " + secret + " -m " + file.string() + " -x " + file.string() +
                           ".sig -t 'file:setup.deb\tversion:9.9.9' >/dev/null 2>&1 && base64 -w0 " + file.string() +
                           ".sig > " + file.string() + ".b64";
  ASSERT_EQ(std::system(sign.c_str()), 0);
  std::ifstream sig_in(file.string() + ".b64");
  std::string sig((std::istreambuf_iterator<char>(sig_in)), std::istreambuf_iterator<char>());
  team.offer("setup.deb", std::string(200000, 'z'), sig);
  team.offer("changed.deb", std::string(200000, 'y'), sig);
  team.set_version("9.9.9");
  const fs::path downloads = tmp.path() / "Downloads";
  ProgramPage p(tmp.path() / "data", without_session_bus({{"XDG_DOWNLOAD_DIR", downloads.string()}}), keyed);
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;
  ASSERT_TRUE(p.sign_in(server.url(), "ann", "pw-ann-1").contains("ok"));
  auto got = calls.call("download_installer", {{"name", "setup.deb"}});
  ASSERT_TRUE(got.contains("ok")) << got.dump();
  EXPECT_EQ(got["ok"]["checked"], true);
  EXPECT_EQ(got["ok"]["signedVersion"], "9.9.9");
  EXPECT_EQ(got["ok"]["path"], (downloads / "setup.deb").string());
  EXPECT_EQ(calls.call("download_installer", {{"name", "changed.deb"}})["err"],
            "the team server refused: changed.deb: the signature is for setup.deb");
  EXPECT_EQ(calls.call("download_installer", {{"name", "../x"}})["err"],
            "the team server refused: ../x is not an installer's name");
}

// The program a user runs never trusts the throw-away key, whose secret half
// lies in the build folder: a build without a key of its own saves the
// installer unchecked, asks for no signature, and says so.
TEST(ServeAccount, TheProgramAUserRunsDoesNotTrustTheTestKey) {
  const std::string secret = CV_TEST_RELEASE_SECRET;
  if (secret.empty()) GTEST_SKIP() << "this build carries a release key of its own";
  TempDir tmp;
  standin::StandIn server;
  standin::Team team(server);
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
  team.offer("setup.deb", std::string(1000, 'z'), "not a signature");
  const fs::path downloads = tmp.path() / "Downloads";
  ProgramPage p(tmp.path() / "data", without_session_bus({{"XDG_DOWNLOAD_DIR", downloads.string()}}));
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;
  ASSERT_TRUE(p.sign_in(server.url(), "ann", "pw-ann-1").contains("ok"));
  auto got = calls.call("download_installer", {{"name", "setup.deb"}});
  ASSERT_TRUE(got.contains("ok")) << got.dump();
  EXPECT_EQ(got["ok"]["checked"], false);
  EXPECT_EQ(got["ok"]["signedVersion"], nullptr);
  for (const auto& r : server.log()) EXPECT_FALSE(r.target.ends_with(".sig")) << r.target;
}

}  // namespace
