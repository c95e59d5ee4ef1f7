// Language packs from a loopback server, with keys and signatures made by
// Debian's minisign in the test and archives written by libarchive: the
// index's answers, every refusal of an install and what each leaves on disk,
// a reinstall, the manifest's errors and the installed list.
#include "cv/core/packs/packs.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "../../../cv-git/tests/git_fixture.h"
#include "cv/model/wire.h"
#include "standin.h"

namespace cv::core::packs {
namespace {

namespace fs = std::filesystem;
using git::testing::TempDir;
using git::testing::write_file;
using sync::standin::Reply;

// The stream's state is not checked, so a missing file reads as an empty string. Comparing the
// result with non-empty text therefore also shows that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string b64(const std::string& s) {
  return model::base64_encode(model::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// One archive entry. The content has two uses: the bytes of a File, or the target of a Link or
// HardLink; a Folder ignores it.
struct Entry {
  std::string path;
  std::string content;
  enum Kind { File, Folder, Link, HardLink } kind = File;
  la_int64_t zeros = 0;  // a file of that many zero bytes, in place of the content
};

// A gzip-compressed tar archive of the entries, in memory.
std::string tar_gz(const std::vector<Entry>& entries) {
  // libarchive gets a pointer to this string as its sink and appends each compressed block to it,
  // so the string must stay in place until the archive is closed.
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* sink, const void* data, std::size_t n) -> la_ssize_t {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(data), n);
        // The callback has to report how many bytes it took; returning n tells libarchive that the
        // whole block was consumed.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0644);
    if (e.kind == Entry::Folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (e.kind == Entry::Link) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.content.c_str());
    } else if (e.kind == Entry::HardLink) {
      archive_entry_set_filetype(entry, AE_IFREG);
      // A hard link has the file type of a regular file and is marked as a link by its target
      // alone. A reader that looked just at the type would take it for a file.
      archive_entry_set_hardlink(entry, e.content.c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      // A tar header states the size before the data, so it must be set before the header is
      // written. With zeros set, no data follows and libarchive pads the entry to its declared
      // size with zero bytes, so a 257 MiB entry needs no such buffer here.
      archive_entry_set_size(entry, e.zeros > 0 ? e.zeros : static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    // Link targets already went out in the header; writing them as data too would be wrong for
    // those kinds.
    if (e.kind == Entry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the last tar blocks and the end of the gzip stream through the callback.
  // Before this call the string holds an incomplete archive.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Values are put between quotes without escaping, so a quote or backslash in an argument would
// change the TOML or break it.
std::string manifest(const std::string& language, const std::string& version, const std::string& grammar) {
  return "language = \"" + language + "\"\nversion = \"" + version + "\"\ngrammar = \"" + grammar + "\"\n";
}

// The smallest pack that installs: the manifest names go.wasm as its grammar, and an entry of
// exactly that name follows. Tests spoil one of the two or add entries.
std::vector<Entry> go_pack(const std::string& version, const std::string& grammar_text = "grammar") {
  return {{"pack.toml", manifest("Go", version, "go.wasm")}, {"go.wasm", grammar_text}};
}

// Each test gets its own temporary folder, two key pairs and a server. The usual path is to build
// an archive, sign it, offer it under the base address, then call outcome(), which installs into
// the folder and turns the result into one comparable string.
class Packs : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp ends the set-up and keeps the test body from running, so tests on this
    // fixture are skipped, not failed, where the tool is absent.
    if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign missing";
    keys = dir / "keys";
    fs::create_directories(keys);
    // -W makes a key pair without a password. Otherwise minisign would ask for one, here and again
    // at each signing.
    run("minisign -G -p " + (keys / "pub").string() + " -s " + (keys / "sec").string() + " -W");
    // The second pair plays another publisher: signatures made with sec2 are well formed but do
    // not belong to the key given to install().
    run("minisign -G -p " + (keys / "pub2").string() + " -s " + (keys / "sec2").string() + " -W");
    // The key is the base64 of the whole public key file, its comment line included, not just of
    // the key line.
    key = b64(slurp(keys / "pub"));
    base = server.url() + "/packs";
    // The folder is named but not created. The test of early refusals depends on that, since it
    // checks that the folder still does not exist.
    folder = dir / "data" / "packs";
  }
  // A fatal assertion returns from this helper alone, so the caller goes on after a failed
  // command. The command's own output is dropped; the command line in the message is what remains
  // to diagnose it.
  void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

  // The base64 signature file of `content`; `comment` uses "\t" between
  // its fields.
  std::string sign(const std::string& content, const std::string& comment, const std::string& secret = "sec") {
    // The unnamed stream is destroyed at the end of the statement, which writes the file out
    // before minisign reads it. Each call overwrites the same two files, so calls must not
    // overlap.
    std::ofstream(keys / "file", std::ios::binary) << content;
    std::string printf_form;
    // Each tab becomes the two characters \t, and the shell's printf turns them back into one tab.
    // The comment serves as a printf format inside single quotes, so a percent sign, backslash or
    // single quote in it would not arrive unchanged.
    for (char c : comment) printf_form += c == '\t' ? std::string("\\t") : std::string(1, c);
    // -t sets the trusted comment, which minisign signs along with the content. That is how the
    // file name and version in it are covered by the signature.
    run("minisign -S -s " + (keys / secret).string() + " -m " + (keys / "file").string() + " -x " +
        (keys / "file.sig").string() + " -t \"$(printf '" + printf_form + "')\"");
    return b64(slurp(keys / "file.sig"));
  }
  // Serves the archive and its signature under the base address.
  void offer(const std::string& file, std::string archive, std::string signature) {
    // Both handlers capture by value because they answer requests after this function has
    // returned. Offering a file name again routes the same two paths anew.
    server.on("GET", "/packs/" + file, [archive](const auto&) { return Reply{200, archive, "application/gzip"}; });
    server.on("GET", "/packs/" + file + ".sig", [signature](const auto&) { return Reply{200, signature, "text/plain"}; });
  }
  // A matching offer: the comment's fields name this file and this version. Tests of mismatches
  // call offer() with a signature of their own instead.
  void offer_signed(const std::string& file, const std::string& archive, const std::string& version) {
    offer(file, archive, sign(archive, "file:" + file + "\tversion:" + version));
  }
  // Success becomes, for example, "ok Go 1.0.0 go.wasm" and failure the error's full text, so a
  // single string comparison covers both. An empty k stands for a build that has no publisher's
  // key.
  std::string outcome(const PackOffer& o, const std::optional<std::string>& k) {
    auto r = install(base, o, folder, k);
    if (!r) return r.error().to_string();
    return "ok " + r->language + " " + r->version + " " + r->grammar;
  }
  std::string outcome(const PackOffer& o) { return outcome(o, key); }

  TempDir dir;
  fs::path keys;
  fs::path folder;
  std::string key;
  std::string base;
  // Members are destroyed in reverse order, so the server, declared last, goes first and the
  // temporary folder last.
  sync::standin::StandIn server;
};

TEST(PackNames, FolderNamesKeepOnlyAsciiLettersAndDigitsJoinedByDashes) {
  // Letters are lower-cased and each run of other characters becomes one dash, with none kept at
  // the ends. In the first case "#, " gives one dash and "# " another, hence c-f-and-visual-basic.
  // A name without a letter or digit comes out empty, which install() has to refuse.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C#, F# and Visual Basic", "c-f-and-visual-basic"},
      {"Go", "go"},
      {"Objective C", "objective-c"},
      {"C#", "c"},
      {"--Rust--", "rust"},
      {"\xE2\x84\xAA" "otlin", "kotlin"},  // the Kelvin sign lower-cases to an ASCII k
      {"#!", ""},
  };
  for (const auto& [language, name] : cases) EXPECT_EQ(folder_name(language), name) << language;
}

TEST(PackNames, StatusTextsAndTrimmedBases) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  // A code without a known reason phrase still yields a text that shows the number.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  // Every trailing slash goes, while the two after the scheme stay.
  EXPECT_EQ(trim_base("https://x/packs///"), "https://x/packs");
  // Comparing the dumped text pins the order of the keys and the size as a bare number, which a
  // comparison of parsed values would miss.
  EXPECT_EQ(to_json(PackOffer{"Go", "1", "g.tar.gz", 3}).dump(), R"({"language":"Go","version":"1","file":"g.tar.gz","size":3})");
  EXPECT_EQ(to_json(PackView{"Go", "1", "g.wasm"}).dump(), R"({"language":"Go","version":"1","grammar":"g.wasm"})");
}

TEST(PackManifest, ReadsTheThreeKeysAndRefusesWhatIsNotAManifest) {
  // Unknown keys and whole tables are ignored, so a manifest may carry more than the three keys
  // read here.
  auto ok = read_manifest(manifest("Go", "1.0.0", "go.wasm") + "extra = 5\n[more]\nx = 1\n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (PackView{"Go", "1.0.0", "go.wasm"}));
  // The second text lacks both language and version, yet the error names language: the first
  // missing field is the one reported. A value of the wrong type is refused, not converted to
  // text.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"language = \"Go\"\ngrammar = \"g\"\n", "missing field `version`"},
      {"grammar = \"g\"\n", "missing field `language`"},
      {"language = \"Go\"\nversion = \"1\"\ngrammar = 5\n", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [text, error] : refused) {
    auto r = read_manifest(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error);
  }
  auto syntax = read_manifest("language = \"Go\"\nversion = \n");
  ASSERT_FALSE(syntax);
  // The value is missing on the second line, and that position is what the test pins; the parser's
  // wording is left open.
  EXPECT_NE(syntax.error().find("at line 2"), std::string::npos) << syntax.error();
}

TEST(PackManifest, InstalledPacksAreTheFoldersWhoseManifestReadsSortedByLanguage) {
  TempDir dir;
  // A packs folder that does not exist means nothing is installed; it is not an error.
  EXPECT_TRUE(installed(dir / "missing").empty());
  write_file(dir / "packs/rust/pack.toml", manifest("Rust", "2", "r.wasm"));
  write_file(dir / "packs/go/pack.toml", manifest("Go", "1", "g.wasm"));
  write_file(dir / "packs/.go.part/pack.toml", manifest("Go", "0.9", "g.wasm"));  // a failed install's leftover
  write_file(dir / "packs/empty/readme", "no manifest");
  write_file(dir / "packs/bad/pack.toml", "language = 1\n");
  write_file(dir / "packs/file.toml", "a file, not a folder");
  auto list = installed(dir / "packs");
  // Counted are rust, go and .go.part, whose manifest reads although its name starts with a dot.
  // The folder without a manifest, the one with a bad manifest and the plain file are passed over
  // without failing the list.
  ASSERT_EQ(list.size(), 3u);
  // The two Go packs tie in the sort, so the test checks their language and leaves open which
  // version comes first.
  EXPECT_EQ(list[0].language, "Go");
  EXPECT_EQ(list[1].language, "Go");
  EXPECT_EQ(list[2], (PackView{"Rust", "2", "r.wasm"}));
  auto none = read_pack(dir / "packs/empty");
  ASSERT_FALSE(none);
  // The text after the prefix is left open, whereas the bad manifest below is compared in full.
  // The two errors tell a folder that is no pack from a pack that cannot be read.
  EXPECT_EQ(none.error().rfind("no pack.toml: ", 0), 0u) << none.error();
  auto bad = read_pack(dir / "packs/bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "pack.toml: invalid type: integer `1`, expected a string");
}

TEST_F(Packs, TheIndexListsItsOffersAndANotFoundIndexOffersNothing) {
  EXPECT_EQ(offers(base).value(), std::vector<PackOffer>{});  // nothing routed: 404
  // The two offers differ in shape on purpose. The object has its keys in another order plus an
  // unknown one; the array gives language, version, file and size by position. Both must read to
  // the same type.
  server.on("GET", "/packs/index.json", [](const auto&) {
    return Reply::json(200, R"({"packs": [{"size": 1025, "file": "go-1.tar.gz", "language": "Go", "version": "1",
      "note": "skipped"}, ["Rust", "2", "rust-2.tar.gz", 0]], "generated": "today"})");
  });
  // The two extra slashes must not reach the server: the logged target has a single one before
  // index.json.
  auto list = offers(base + "//");
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(*list, (std::vector<PackOffer>{{"Go", "1", "go-1.tar.gz", 1025}, {"Rust", "2", "rust-2.tar.gz", 0}}));
  EXPECT_EQ(server.log().back().target, "/packs/index.json");
}

TEST_F(Packs, AnIndexThatCannotBeReadIsRefusedWithItsReason) {
  std::string body;
  // The handler holds the body by reference, so each round of the loop changes the answer by
  // assigning the string, with no new route. The string has to outlive every request.
  server.on("GET", "/packs/index.json", [&](const auto&) { return Reply::json(200, body); });
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"packs": [{"language": "Go", "version": "1", "file": "g"}]})", "missing field `size`"},
      {R"({"packs": [{"language": "Go", "language": "Go", "version": "1", "file": "g", "size": 1}]})",
       "duplicate field `language`"},
      {R"({"packs": [{"language": "Go", "version": "1", "file": "g", "size": 2.5}]})", "invalid type"},
      {R"({"other": []})", "missing field `packs`"},
  };
  // One bad offer refuses the whole index. The comparison is a prefix, because a parser may add a
  // position or further detail after the reason.
  for (const auto& [text, reason] : cases) {
    body = text;
    auto r = offers(base);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string().rfind("the team server refused: the index: " + reason, 0), 0u)
        << r.error().to_string();
  }
  // The fault takes effect although the path still has a handler. A 500 is an error with its
  // status in the text, unlike a 404, which reads as an empty index.
  server.fault("/packs/index.json", sync::standin::Fault::Plain500);
  EXPECT_EQ(offers(base).error().to_string(),
            "the team server refused: the language packs' index: 500 Internal Server Error");
}

TEST_F(Packs, OnlyHttpsOrThisComputerIsAskedForPacks) {
  // Plain http to a host that is not this computer. The other tests reach their server on this
  // machine, so this address shows that the rule looks at the host as well as the scheme.
  auto r = offers("http://packs.example/packs");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, sync::SyncError::Kind::Refused);
  EXPECT_EQ(r.error().text.rfind("the language packs' address http://packs.example/packs/index.json", 0), 0u);
}

TEST_F(Packs, AnInstallChecksUnpacksAndReplacesTheLanguagesPackWhole) {
  auto first = go_pack("1.0.0");
  // This extra file belongs to the first version alone. If an install unpacked over the old folder
  // instead of replacing it, the file would survive the upgrade and the check further down would
  // fail.
  first.push_back({"only-in-one.txt", "old"});
  offer_signed("go-1.tar.gz", tar_gz(first), "1.0.0");
  // The offered sizes, 7 here and 0 below, are not the archive's length, yet the install succeeds:
  // the size does not decide whether a pack is accepted.
  EXPECT_EQ(outcome({"Go", "1.0.0", "go-1.tar.gz", 7}), "ok Go 1.0.0 go.wasm");
  EXPECT_TRUE(fs::exists(folder / "go/only-in-one.txt"));

  offer_signed("go-2.tar.gz", tar_gz(go_pack("2.0.0", "new grammar")), "2.0.0");
  EXPECT_EQ(outcome({"Go", "2.0.0", "go-2.tar.gz", 0}), "ok Go 2.0.0 go.wasm");
  EXPECT_EQ(outcome({"Go", "2.0.0", "go-2.tar.gz", 0}), "ok Go 2.0.0 go.wasm");  // again: same result
  EXPECT_FALSE(fs::exists(folder / "go/only-in-one.txt"));
  EXPECT_EQ(slurp(folder / "go/go.wasm"), "new grammar");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"go"});  // no part or old folder left
  EXPECT_EQ(installed(folder), (std::vector<PackView>{{"Go", "2.0.0", "go.wasm"}}));
}

TEST_F(Packs, InstallsOfOneLanguageAtOnceTakeTurns) {
  // The grammar is 4 << 20, or 4,194,304, bytes, so that writing it takes long enough for four
  // installs to overlap.
  offer_signed("go-1.tar.gz", tar_gz(go_pack("1.0.0", std::string(4 << 20, 'g'))), "1.0.0");
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  // The results are sized before the threads start, so no element moves and each thread writes to
  // its own.
  for (auto& r : results) threads.emplace_back([&] { r = outcome({"Go", "1.0.0", "go-1.tar.gz", 1}); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "ok Go 1.0.0 go.wasm");
  // The full length shows that no install truncated or mixed another's files; the two checks after
  // it show that the working folders of this language were cleared away.
  EXPECT_EQ(slurp(folder / "go/go.wasm").size(), std::size_t{4} << 20);
  EXPECT_FALSE(fs::exists(folder / ".go.part"));
  EXPECT_FALSE(fs::exists(folder / ".go.old"));
}

TEST_F(Packs, RefusalsBeforeAnythingIsWrittenLeaveNoFolder) {
  const std::string archive = tar_gz(go_pack("1.0.0"));
  std::string flipped = archive;
  // One bit changes in the middle and the length stays the same. The signature offered for it
  // below is made over the unchanged archive, so the contents alone disagree.
  flipped[flipped.size() / 2] ^= 1;
  // Archive, key and signature all match here. The signed comment names another file, which is the
  // single reason to refuse it.
  offer("other-file.tar.gz", archive, sign(archive, "file:go-1.tar.gz\tversion:1.0.0"));
  offer("old-version.tar.gz", archive, sign(archive, "file:old-version.tar.gz\tversion:0.9"));
  offer("flipped.tar.gz", flipped, sign(archive, "file:flipped.tar.gz"));
  offer("other-key.tar.gz", archive, sign(archive, "file:other-key.tar.gz", "sec2"));
  // Two bytes that are not valid UTF-8, so the signature fails before any base64 is read. The
  // entry after it is valid base64 but holds no signature.
  offer("not-text.tar.gz", archive, std::string("\xff\xfe", 2));
  offer("not-sig.tar.gz", archive, b64("untrusted comment: x\nnot a signature\n"));
  const std::string server_refused = "the team server refused: ";
  // Each offer fails for one reason, and the whole message is compared. For missing.tar.gz neither
  // file exists, and the error names the signature. A file name with a slash or a leading dot is
  // refused as a name, and "#!" because folder_name() gives an empty string for it.
  const std::vector<std::pair<PackOffer, std::string>> cases = {
      {{"Go", "1.0.0", "other-file.tar.gz", 1}, "other-file.tar.gz: the signature is for go-1.tar.gz"},
      {{"Go", "1.0.0", "old-version.tar.gz", 1}, "old-version.tar.gz: it is version 0.9, while the index offers 1.0.0"},
      {{"Go", "1.0.0", "flipped.tar.gz", 1}, "flipped.tar.gz: its contents are not what the publisher signed"},
      {{"Go", "1.0.0", "other-key.tar.gz", 1}, "other-key.tar.gz: signed with another publisher's key"},
      {{"Go", "1.0.0", "not-text.tar.gz", 1}, "not-text.tar.gz.sig is not a signature"},
      {{"Go", "1.0.0", "not-sig.tar.gz", 1}, "not-sig.tar.gz: not-sig.tar.gz.sig is not a signature"},
      {{"Go", "1.0.0", "missing.tar.gz", 1}, "its signature: 404 Not Found"},
      {{"Go", "1.0.0", "../index.json", 1}, "../index.json: it is not a plain file name"},
      {{"Go", "1.0.0", ".hidden", 1}, ".hidden: it is not a plain file name"},
      {{"#!", "1.0.0", "other-file.tar.gz", 1}, "other-file.tar.gz: its language has no letter or digit to name its folder by"},
  };
  for (const auto& [o, text] : cases) EXPECT_EQ(outcome(o), server_refused + text) << o.file;
  EXPECT_FALSE(fs::exists(folder));

  // Emptying the log leaves just the next install's requests to be seen. That it stays empty shows
  // that a missing key is noticed before anything is fetched.
  server.clear_log();
  EXPECT_EQ(outcome({"Go", "1.0.0", "other-file.tar.gz", 1}, std::nullopt),
            server_refused + "this build of the app has no publisher's key to check a language pack with");
  EXPECT_TRUE(server.log().empty());
  // A signature without a version is not checked against the offer's.
  EXPECT_EQ(outcome({"Go", "1.0.0", "flipped.tar.gz", 1}).find("version"), std::string::npos);
}

TEST_F(Packs, APackThatIsNotWhatItWasOfferedAsIsRefusedAndTheInstalledOneStays) {
  offer_signed("go-1.tar.gz", tar_gz(go_pack("1.0.0")), "1.0.0");
  // This good install is the baseline: after each refused pack the loop checks that Go 1.0.0 still
  // reads from the same folder.
  ASSERT_EQ(outcome({"Go", "1.0.0", "go-1.tar.gz", 1}), "ok Go 1.0.0 go.wasm");
  struct Case {
    std::string file;
    std::vector<Entry> entries;
    std::string reason;
    // Whether the refused install leaves its .go.part folder behind. In the table it stays when
    // unpacking fails or the manifest cannot be read, and goes when the manifest was read but does
    // not fit the offer or the grammar is not there.
    bool part_left;
  };
  std::vector<Entry> crowd = go_pack("1.0.0");
  // With the manifest and the grammar this makes 10,002 entries, just above the limit of 10,000.
  for (int i = 0; i < 10000; ++i) crowd.push_back({"f" + std::to_string(i), ""});
  // The grammar paths are chosen to exist: from .go.part, ../go/go.wasm leads to the installed
  // pack's own grammar, so a bare existence check would accept it. The bomb is 257 MiB against a
  // limit of 256. Cases that leave a part folder come last, so the earlier ones can expect none.
  const std::vector<Case> cases = {
      {"says-2.tar.gz", go_pack("2.0.0"), "it says it is Go 2.0.0", false},
      {"absolute.tar.gz", {{"pack.toml", manifest("Go", "1.0.0", "/etc/hostname")}}, "it says it is Go 1.0.0", false},
      {"climbs.tar.gz", {{"pack.toml", manifest("Go", "1.0.0", "../go/go.wasm")}}, "it says it is Go 1.0.0", false},
      {"no-grammar.tar.gz", {{"pack.toml", manifest("Go", "1.0.0", "go.wasm")}}, "it has no go.wasm", false},
      {"folder-grammar.tar.gz", {{"pack.toml", manifest("Go", "1.0.0", "g")}, {"g", "", Entry::Folder}},
       "it has no g", false},
      {"no-manifest.tar.gz", {{"go.wasm", "g"}}, "no pack.toml: ", true},
      {"bad-manifest.tar.gz", {{"pack.toml", "language = \"Go\"\n"}}, "pack.toml: missing field `version`", true},
      {"link.tar.gz", {{"pack.toml", manifest("Go", "1.0.0", "go.wasm")}, {"go.wasm", "/etc/passwd", Entry::Link}},
       "the entry go.wasm is a link; a pack holds only files and folders", true},
      {"hard-link.tar.gz",
       {{"pack.toml", manifest("Go", "1.0.0", "go.wasm")}, {"go.wasm", "pack.toml", Entry::HardLink}},
       "the entry go.wasm is a link; a pack holds only files and folders", true},
      // A few hundred kilobytes of archive unpack to far more than a pack.
      {"bomb.tar.gz", {{"pack.toml", manifest("Go", "1.0.0", "go.wasm")}, {"go.wasm", "", Entry::File, 257ll << 20}},
       "it unpacks to more than 256 MiB, far more than a language pack", true},
      {"crowd.tar.gz", crowd, "it holds more than 10000 files and folders, far more than a language pack", true},
  };
  for (const auto& c : cases) {
    // Each pack is properly signed as version 1.0.0, so the signature checks pass and the refusal
    // has to come from the contents.
    offer_signed(c.file, tar_gz(c.entries), "1.0.0");
    const std::string got = outcome({"Go", "1.0.0", c.file, 1});
    EXPECT_EQ(got.rfind("the team server refused: " + c.file + ": " + c.reason, 0), 0u) << got;
    EXPECT_EQ(fs::exists(folder / ".go.part"), c.part_left) << c.file;
    EXPECT_EQ(read_pack(folder / "go").value(), (PackView{"Go", "1.0.0", "go.wasm"})) << c.file;
  }
  EXPECT_FALSE(fs::exists("/etc/hostname.part"));
}

// Such entries are skipped rather than refused: the install succeeds without them. Unpacking
// happens one level below the packs folder, so ../escaped.txt would land directly in it, which is
// where the test looks. A single dot inside a path is harmless, and sub/./kept.txt arrives as
// sub/kept.txt.
TEST_F(Packs, EntriesLeadingOutsideThePackAreNotWritten) {
  auto entries = go_pack("1.0.0");
  entries.push_back({"../escaped.txt", "out"});
  entries.push_back({"/tmp/absolute-entry-of-a-pack.txt", "out"});
  entries.push_back({"sub/./kept.txt", "in"});
  offer_signed("go-1.tar.gz", tar_gz(entries), "1.0.0");
  EXPECT_EQ(outcome({"Go", "1.0.0", "go-1.tar.gz", 1}), "ok Go 1.0.0 go.wasm");
  EXPECT_FALSE(fs::exists(folder / "escaped.txt"));
  EXPECT_FALSE(fs::exists("/tmp/absolute-entry-of-a-pack.txt"));
  EXPECT_EQ(slurp(folder / "go/sub/kept.txt"), "in");
}

}  // namespace
}  // namespace cv::core::packs
