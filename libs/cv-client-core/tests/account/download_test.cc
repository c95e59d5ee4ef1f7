// Downloads of the team's installers from the stand-in, with keys and
// signatures made by minisign in the test: every refusal before the
// download, a forged trusted comment, a legacy signature, a one-byte change
// (no .part left, an older file kept), and no key (no .sig, no offer read).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../engine/engine_fixture.h"
#include "cv/core/account/account.h"
#include "cv/model/wire.h"
#include "cv/sync/secret.h"
#include "cv/sync/signature.h"
#include "standin.h"
#include "team.h"

namespace cv::core::account {
namespace {

// A file that is missing or cannot be opened reads as an empty string, so a comparison on it fails
// instead of the helper throwing.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string b64(const std::string& text) {
  return model::base64_encode(model::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class DownloadTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A skip in SetUp also keeps the test's body from running, so without minisign these tests are
    // reported as skipped, not passed.
    if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign missing";
    // The data folder, as the program makes it at its start.
    std::filesystem::create_directories(dir.file("data"));
    sync::install_token_vault(std::make_shared<sync::TokenVault>(dir.file("data"), sync::TokenVault::Keyring::Off));
    keys = dir.file("keys");
    std::filesystem::create_directories(keys);
    // -W makes a secret key without a password; otherwise minisign would ask for one here and
    // again at each signature.
    run("minisign -G -p " + keys + "/pub -s " + keys + "/sec -W");
    run("minisign -G -p " + keys + "/pub2 -s " + keys + "/sec2 -W");
    // The whole public key file goes into base64, its comment line included, not just the key's
    // own line.
    key = b64(slurp(keys + "/pub"));
    auto ann = team.add("ann@x", "ann", "Ann", "pw");
    ASSERT_TRUE(sign_in(access(), server.url(), "ann", "pw"));
    out = dir.file("Downloads");
  }
  // A failed command is a fatal failure, but the ASSERT returns only from this helper and the
  // calling function goes on. The command's output is discarded, so the message names the command.
  void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }
  // The signature file of `content`, base64 as the server keeps it.
  std::string sign(const std::string& content, const std::string& comment, const std::string& flags = "",
                   const std::string& secret = "sec") {
    // The stream is a temporary: it is closed, and the content written out, at the end of this
    // statement, before minisign reads the file.
    std::ofstream(keys + "/file", std::ios::binary) << content;
    // The single quotes carry tabs in the comment through the shell unchanged; a comment with an
    // apostrophe would end the quoting. Each call overwrites file and file.sig, so the signature
    // is returned as text and not as a path.
    run("minisign -S " + flags + " -s " + keys + "/" + secret + " -m " + keys + "/file -x " + keys +
        "/file.sig -t '" + comment + "'");
    return b64(slurp(keys + "/file.sig"));
  }
  AccountAccess access() { return {*engine, lock}; }
  // Turns the result into one string, so that a table row can hold it. A missing `release` falls
  // back to `key`, so this helper cannot express "no key"; the test for that calls
  // download_installer itself.
  std::string outcome(const std::string& name, std::optional<std::string> release = std::nullopt) {
    auto r = download_installer(access(), name, out, release ? release : key);
    return r ? "ok" : r.error().to_string();
  }

  platform::NamedMutex lock{"engine lock"};
  sync::standin::StandIn server;
  // Stays below `server`, which its initializer takes: members are built in the order of their
  // declaration.
  sync::standin::Team team{server};
  std::string keys, key, out;
};

TEST_F(DownloadTest, CheckedDownloadTakesItsName) {
  std::string content(300000, 'x');
  // Tabs separate the fields of the trusted comment. Its version equals the one set on the next
  // line; with a different one the download would be refused, as the setup.deb row of the next
  // test shows.
  team.offer("setup.deb", content, sign(content, "timestamp:1\tfile:setup.deb\tversion:1.2.0"));
  team.set_version("1.2.0");
  auto r = download_installer(access(), "setup.deb", out, key);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->checked);
  EXPECT_EQ(r->signed_version, "1.2.0");
  EXPECT_EQ(slurp(r->path), content);
  EXPECT_FALSE(std::filesystem::exists(out + "/setup.deb.part"));
}

TEST_F(DownloadTest, RefusalsBeforeTheDownload) {
  std::string content = "installer";
  team.set_version("2.0.0");
  // The comment fits the file but names 1.2.0 against the 2.0.0 set above, so only the version
  // stands in the way.
  team.offer("setup.deb", content, sign(content, "file:setup.deb\tversion:1.2.0"));
  // The offer and the signed name differ in one letter's case, which is enough for a refusal.
  team.offer("Setup.exe", content, sign(content, "file:setup.exe"));
  // Signed with the second pair, while outcome() passes the public key of the first.
  team.offer("other.deb", content, sign(content, "file:other.deb", "", "sec2"));
  // The right key, but -l makes a signature in minisign's legacy format; it gets the same answer
  // as one from another key.
  team.offer("legacy.deb", content, sign(content, "file:legacy.deb", "-l"));
  team.offer("bare.deb", content, std::nullopt);
  team.offer("junk.deb", content, "bm90IGEgc2lnbmF0dXJl");
  struct Row {
    std::string name;
    std::string expected;
  };
  // The first four names were never offered; they are refused for their form alone. The empty name
  // leaves two spaces in its message.
  const Row rows[] = {
      {"", "the team server refused:  is not an installer's name"},
      {"a/b", "the team server refused: a/b is not an installer's name"},
      {"a\\b", "the team server refused: a\\b is not an installer's name"},
      {".hidden", "the team server refused: .hidden is not an installer's name"},
      {"setup.deb", "the team server refused: setup.deb: it is version 1.2.0, while the team server offers 2.0.0"},
      {"Setup.exe", "the team server refused: Setup.exe: the signature is for setup.exe"},
      {"other.deb", "the team server refused: other.deb: signed with another publisher's key"},
      {"legacy.deb", "the team server refused: legacy.deb: signed with another publisher's key"},
      {"junk.deb", "the team server refused: junk.deb: junk.deb.sig is not a signature"},
      {"bare.deb",
       "the team server refused: bare.deb on the team server has no signature from this app's publisher; ask the "
       "team's admin to put the installers there together with their .sig files"},
  };
  for (const auto& row : rows) {
    // Emptied for each row, so the count below sees only this row's requests.
    server.clear_log();
    EXPECT_EQ(outcome(row.name), row.expected) << row.name;
    EXPECT_EQ(server.count("/downloads/" + row.name), 0u) << "fetched before its check: " << row.name;
  }
  // setup.deb would also fail on its version; that the answer is about the key shows that the key
  // is examined before the version.
  EXPECT_EQ(outcome("setup.deb", "bm90IGEga2V5"), "the team server refused: setup.deb: this app's release key is not a signing key");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(DownloadTest, ForgedCommentFailsBeforeTheDownload) {
  std::string content = "installer";
  std::string sig = *sync::decode_text(sign(content, "file:other.deb"));
  auto at = sig.find("file:other.deb");
  // Both names take 14 characters, so the replacement leaves the rest of the signature file in
  // place. The signature over the content stays valid; only minisign's second signature, which
  // covers the trusted comment, no longer fits.
  sig.replace(at, 14, "file:setup.deb");
  team.offer("setup.deb", content, b64(sig));
  EXPECT_EQ(outcome("setup.deb"),
            "the team server refused: setup.deb: its trusted comment is not the one the publisher signed");
  EXPECT_EQ(server.count("/downloads/setup.deb"), 0u);
}

TEST_F(DownloadTest, ChangedByteKeepsTheOlderFileAndLeavesNoPart) {
  std::string content(100000, 'a');
  // Made over the unchanged content and with the right name and key, so nothing is wrong until the
  // bytes themselves are read.
  std::string sig = sign(content, "file:setup.deb");
  std::filesystem::create_directories(out);
  std::ofstream(out + "/setup.deb") << "older";
  std::string changed = content;
  // One byte replaced and none added: the size still matches, so only the signature can show the
  // change.
  changed[5000] = 'b';
  team.offer("setup.deb", changed, sig);
  EXPECT_EQ(outcome("setup.deb"),
            "the team server refused: setup.deb does not match its signature: it was changed after it was signed, or "
            "the download broke");
  EXPECT_FALSE(std::filesystem::exists(out + "/setup.deb.part"));
  EXPECT_EQ(slurp(out + "/setup.deb"), "older");
}

TEST_F(DownloadTest, WithoutAKeyNothingIsCheckedOrAskedFor) {
  // The space in the name shows that the request's path is escaped: it has to arrive as %20.
  team.offer("setup deb", "bytes", std::nullopt);
  server.clear_log();
  auto r = download_installer(access(), "setup deb", out, std::nullopt);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(r->checked);
  EXPECT_FALSE(r->signed_version);
  EXPECT_EQ(server.count("/v1/downloads"), 0u);
  auto log = server.log();
  // The one request is the download itself, so neither an offer nor a signature was asked for.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/downloads/setup%20deb");
  struct stat st;
  ASSERT_EQ(::stat(r->path.c_str(), &st), 0);
  // 0111 covers the execute bits of owner, group and others: the unchecked file must not be
  // runnable by anyone.
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

}  // namespace
}  // namespace cv::core::account
