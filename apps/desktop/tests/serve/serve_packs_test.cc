// Language packs through the real program: the index and the pack come from
// a loopback server named by CORVANE_PACK_INDEX, the pack is signed with the
// build's throw-away release key, and the languages of a Go checkout show
// the installed version afterwards.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cargo_ws.h"
#include "serve_calls.h"
#include "standin.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_READINGS
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
namespace standin = cv::sync::standin;

// Reads in binary mode because the archive holds arbitrary bytes. A file that cannot be opened
// gives an empty string, not an exception, so the comparison that follows is what fails.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A Go pack 1.0.0 in tmp/pack, which serve_pack packs, signs with the
// build's throw-away release key and serves, with the program that trusts
// that key reading its packs from the stand-in's /packs/.
class ServePacks : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so serve_pack is not reached without
    // a key.
    if (secret.empty()) GTEST_SKIP() << "this build carries a release key of its own";
    // Only pack.toml is written here. Each test must create go.wasm itself before serve_pack,
    // whose tar command names both files and fails if one is absent.
    put_file(pack / "pack.toml", "language = \"Go\"\nversion = \"1.0.0\"\ngrammar = \"go.wasm\"\n");
  }
  // Packs the pack's files as go-1.0.0.tar.gz, signs it, and serves both.
  void serve_pack() {
    const fs::path archive = tmp.path() / "go-1.0.0.tar.gz";
    // The steps are joined with && so that any failure makes the exit status non-zero. The doubled
    // backslash leaves \t for printf, which puts a real tab between the file and version fields of
    // the signed comment. base64 -w0 keeps the served signature on one line.
    const std::string make = "tar -czf " + archive.string() + " -C " + pack.string() + " pack.toml go.wasm && " +
                             "minisign -S -s " + secret + " -m " + archive.string() +
                             " -t \"$(printf 'file:go-1.0.0.tar.gz\\tversion:1.0.0')\" >/dev/null 2>&1 && base64 -w0 " +
                             archive.string() + ".minisig > " + archive.string() + ".b64";
    // A fatal assertion returns from this function only, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(std::system(make.c_str()), 0);
    bytes = slurp(archive);
    signature = slurp(archive.string() + ".b64");
    // The handlers capture this and copy bytes and signature on each request, so they serve what
    // the members hold at that moment.
    server.on("GET", "/packs/go-1.0.0.tar.gz", [&](const auto&) { return standin::Reply{200, bytes, "application/gzip"}; });
    server.on("GET", "/packs/go-1.0.0.tar.gz.sig",
              [&](const auto&) { return standin::Reply{200, signature, "text/plain"}; });
  }
  ProgramPage::Env env() const { return {{"CORVANE_PACK_INDEX", server.url() + "/packs/"}}; }

  const std::string secret = CV_TEST_RELEASE_SECRET;
  TempDir tmp;
  // Initialised from tmp, so it has to stay declared after it.
  const fs::path pack = tmp.path() / "pack";
  // Declared before server, so these strings are destroyed after it and its handlers do not
  // outlive what they read.
  std::string bytes, signature;
  standin::StandIn server;
};

TEST_F(ServePacks, OffersInstallAndTheCheckoutsLanguagesShowTheInstalledVersion) {
  put_file(pack / "go.wasm", "grammar");
  ASSERT_NO_FATAL_FAILURE(serve_pack());
  // The size is that of the real archive, so the index can only be built after serve_pack has
  // filled bytes.
  const std::string index = R"({"packs": [{"language": "Go", "version": "1.0.0", "file": "go-1.0.0.tar.gz", "size": )" +
                            std::to_string(bytes.size()) + "}]}";
  server.on("GET", "/packs/index.json", [&](const auto&) { return standin::Reply::json(200, index); });

  ProgramPage p(tmp.path() / "data", env(), CV_CORVANE_TEST_KEY_PATH);
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;

  const fs::path root = make_repo_of(tmp.path() / "app", {{"go.mod", "module example.com/app\n\ngo 1.19\n"},
                                                         {"main.go", "package main\n\nfunc main() {}\n"}});
  ASSERT_TRUE(calls.call("open_workspace", {{"path", fs::canonical(root).string()}}).contains("ok"));
  const std::string ws = fs::canonical(root).string();

  auto before = calls.call("languages", {{"workspace", ws}});
  ASSERT_TRUE(before.contains("ok")) << before.dump();
  ASSERT_EQ(before["ok"].size(), 7u);
  EXPECT_EQ(before["ok"][0]["name"], "Go");
  EXPECT_GE(before["ok"][0]["modules"].get<int>(), 1);
  EXPECT_EQ(before["ok"][0]["pack"], nullptr);

  auto offers = calls.call("language_packs");
  ASSERT_TRUE(offers.contains("ok")) << offers.dump();
  ASSERT_EQ(offers["ok"].size(), 1u);
  // Keys of a json object are kept sorted, so the dumps match whatever order the fields were sent
  // in, while an added, missing or retyped field still shows.
  EXPECT_EQ(offers["ok"][0].dump(), json::parse(index)["packs"][0].dump());

  json bad = offers["ok"][0];
  bad.erase("size");
  EXPECT_EQ(calls.call("install_language_pack", {{"offer", bad}})["err"],
            "invalid args `offer` for command `install_language_pack`: missing field `size`");
  auto installed = calls.call("install_language_pack", {{"offer", offers["ok"][0]}});
  ASSERT_TRUE(installed.contains("ok")) << installed.dump();
  EXPECT_EQ(installed["ok"], json::parse(R"({"language":"Go","version":"1.0.0","grammar":"go.wasm"})"));
  EXPECT_EQ(slurp(tmp.path() / "data/packs/go/go.wasm"), "grammar");

  auto after = calls.call("languages", {{"workspace", ws}});
  ASSERT_TRUE(after.contains("ok")) << after.dump();
  EXPECT_EQ(after["ok"][0]["pack"], "1.0.0");

  // File and size still describe the served archive; only the version differs, so the refusal
  // comes from comparing 2.0.0 with the pack's own 1.0.0.
  json other = offers["ok"][0];
  other["version"] = "2.0.0";
  EXPECT_EQ(calls.call("install_language_pack", {{"offer", other}})["err"],
            "the team server refused: go-1.0.0.tar.gz: it is version 1.0.0, while the index offers 2.0.0");
  // This folder was never created or opened as a workspace, so the call must answer an error and
  // not an empty list.
  EXPECT_EQ(calls.call("languages", {{"workspace", (tmp.path() / "elsewhere").string()}}).contains("err"), true);
}

// A signed archive of a few hundred kilobytes that unpacks to hundreds of
// megabytes is refused before its big file is written.
TEST_F(ServePacks, APackThatUnpacksFarBeyondAPacksSizeIsRefused) {
  // resize_file needs an existing file. Growing the empty one to 300 MiB fills it with zeros,
  // which is above the 256 MiB limit yet compresses to very little.
  std::ofstream(pack / "go.wasm").close();
  fs::resize_file(pack / "go.wasm", 300u << 20);
  ASSERT_NO_FATAL_FAILURE(serve_pack());
  // Guards the premise: with an archive under 2 MiB, the refusal is about the unpacked size and
  // not the download.
  ASSERT_LT(bytes.size(), 2u << 20);
  ProgramPage p(tmp.path() / "data", env(), CV_CORVANE_TEST_KEY_PATH);
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;
  // No index is served in this test; the offer goes straight to the install call, with the
  // archive's true size.
  const json offer = {{"language", "Go"}, {"version", "1.0.0"}, {"file", "go-1.0.0.tar.gz"}, {"size", bytes.size()}};
  EXPECT_EQ(calls.call("install_language_pack", {{"offer", offer}})["err"],
            "the team server refused: go-1.0.0.tar.gz: it unpacks to more than 256 MiB, far more than a language pack");
  EXPECT_FALSE(fs::exists(tmp.path() / "data/packs/go"));
  // The staging folder itself may remain; what must not exist is the oversized file in it.
  EXPECT_FALSE(fs::exists(tmp.path() / "data/packs/.go.part/go.wasm"));
}

}  // namespace
#endif
