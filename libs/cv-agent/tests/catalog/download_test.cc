/*
 * Drives install_binary against a loopback HTTP server and a fresh temporary folder, then looks at
 * the result, the exact error text and what is left on disk. A test first serves an archive or a
 * misbehaving answer, then installs it into a target three levels below the temporary folder, so
 * that an entry climbing out still lands where the test can see it. Success is judged by the files
 * under the target, failure by the absence of leftovers such as the staging folder beside it. The
 * timing tests pass a short DownloadPace and compare the time taken with how long the server would
 * have kept going.
 */
#include "cv/agent/catalog/download.h"

#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "fixture.h"

namespace cv::agent::catalog {
namespace {

using namespace catalog_test;

// Gives each test its own folder and server, so hit counts and leftovers cannot mix. The target is
// built from tmp.path and must stay declared after tmp; nothing creates it up front, so a test can
// also check that a failure made no folder at all.
class Download : public ::testing::Test {
 protected:
  TempDir tmp;
  HttpServer server;
  fs::path target = tmp.path / "agents" / "x" / "1.0";

  // Passing no sha stands for an agent listed without a checksum, which is installed unchecked.
  Binary binary(const std::string& path, const std::string& cmd, std::optional<std::string> sha) {
    return Binary{server.url(path), cmd, {}, {}, std::move(sha)};
  }
  // The digest is taken from the very bytes that are served, so a test that lists it gets a match
  // without a fixed value in the source.
  std::string serve_archive(const std::string& path, Format f, const std::vector<Entry>& entries) {
    std::string bytes = make_archive(f, entries);
    server.serve(path, {200, bytes, ""});
    return sha256_hex(bytes);
  }
  // Every name under the temporary folder, to show nothing landed outside.
  std::vector<std::string> names_outside_target() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(tmp.path)) {
      auto rel = e.path().lexically_relative(tmp.path).string();  // links as they stand
      // The slash at the end of the prefix matters: agents/x/1.0 itself and a leftover
      // agents/x/1.0.part are still reported, and only what lies inside the target is passed over.
      // A clean install therefore yields exactly agents, agents/x and agents/x/1.0.
      if (rel.rfind("agents/x/1.0/", 0) != 0) out.push_back(rel);
    }
    // Directory iteration has no fixed order, and the tests compare the whole list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(DownloadPure, ArchiveKindFromTheAddressAlone) {
  struct Case {
    const char* address;
    ArchiveKind kind;
  };
  // The ending is matched without regard to case, after the query and fragment are cut off:
  // agent-1.2.ZIP?sig=abc#x is a zip, while download?file=agent.zip has its .zip in the query and
  // counts as a plain program. A bare "zip" without a dot is no ending either.
  for (Case c : std::vector<Case>{{"https://x/agent-1.2.ZIP?sig=abc#x", ArchiveKind::Zip},
                                  {"https://x/a.tar.gz", ArchiveKind::TarGz},
                                  {"https://x/a.TGZ", ArchiveKind::TarGz},
                                  {"https://x/a.tar.bz2", ArchiveKind::TarBz2},
                                  {"https://x/a.tbz2", ArchiveKind::TarBz2},
                                  {"https://x/download?file=agent.zip", ArchiveKind::Program},
                                  {"zip", ArchiveKind::Program}})
    EXPECT_EQ(archive_kind(c.address), c.kind) << c.address;
  // The length is given because the literal begins with a NUL, at which a plain C string would
  // end. The bytes also cover a leading zero digit and a value above 127.
  EXPECT_EQ(hex_digest(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(hex_digest(""), "");
  // Leading "./" parts are dropped however often they repeat. An absolute path, a ".." anywhere,
  // an empty part as in a//b, or nothing left after "./" is refused.
  EXPECT_EQ(relative_cmd("././bin/a"), "bin/a");
  for (const char* bad : {"/bin/sh", "../a", "bin/../../a", "a//b", "./", ""})
    EXPECT_FALSE(relative_cmd(bad)) << bad;
}

TEST_F(Download, InstallsTarWithTheRightDigest) {
  std::string sha = serve_archive("/a.tar.gz", Format::TarGz,
                                  {{"agent", agent_script(), 0755}, {"share/readme", "hi"}});
  // A staging folder an interrupted run left behind is cleared first.
  write_file(tmp.path / "agents" / "x" / "1.0.part" / ".download", "half");
  // The second round lists the same digest in capitals and installs over the first, so it covers
  // both the comparison without regard to case and the replacing of an existing folder. The digest
  // returned stays in lower case.
  for (auto& upper : {false, true}) {
    std::string listed = sha;
    if (upper) std::transform(listed.begin(), listed.end(), listed.begin(), ::toupper);
    auto r = install_binary(target, binary("/a.tar.gz", "./agent", listed), "X");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, sha);
  }
  EXPECT_EQ(read_file(target / "share" / "readme"), "hi");
  EXPECT_EQ(::access((target / "agent").c_str(), X_OK), 0);
  // The download's own working file must not end up among the agent's files, neither the new one
  // nor the stale "half" written above.
  EXPECT_FALSE(fs::exists(target / ".download"));
  EXPECT_FALSE(fs::exists(tmp.path / "agents" / "x" / "1.0.part"));
}

TEST_F(Download, DataFolderReachedThroughALink) {
  std::string sha = serve_archive("/a.tar.gz", Format::TarGz, {{"bin/agent", agent_script(), 0755}});
  fs::create_directories(tmp.path / "real");
  // TempDir resolves its own path, so this is the one link on the way to the target. Links above
  // the agent's folder belong to the user's setup and are followed, unlike those an archive
  // brings.
  fs::create_directory_symlink(tmp.path / "real", tmp.path / "link");
  auto r = install_binary(tmp.path / "link" / "agents" / "x" / "1", binary("/a.tar.gz", "./bin/agent", sha), "X");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_regular_file(tmp.path / "real" / "agents" / "x" / "1" / "bin" / "agent"));
}

TEST_F(Download, WrongDigestInstallsNothing) {
  serve_archive("/a.tar.gz", Format::TarGz, {{"agent", agent_script(), 0755}});
  // An earlier install is in place, to show that a failed one leaves it untouched.
  write_file(target / "agent", "the old one");
  // One digest is well formed but different, the other is too short to be a SHA-256 at all; both
  // must end in the same refusal rather than the short one being taken as no checksum.
  for (std::string listed : {std::string(64, '0'), std::string("abc")}) {
    auto r = install_binary(target, binary("/a.tar.gz", "./agent", listed), "X");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "the download of X is not the file the ACP Registry lists (its checksum differs); "
              "nothing was installed");
  }
  EXPECT_EQ(read_file(target / "agent"), "the old one");
  EXPECT_EQ(names_outside_target(), (std::vector<std::string>{"agents", "agents/x", "agents/x/1.0"}));
}

TEST_F(Download, TarEntriesLeadingOutsideAreSkipped) {
  std::string outside = (tmp.path / "abs").string();
  // Seen from agents/x/1.0, "../evil" would land in agents/x, "sub/../../../evil2" in agents, and
  // the link would point at agents/evil3. The last two entries are harmless and must survive the
  // skipping of the others.
  serve_archive("/a.tgz", Format::TarGz,
                {{"../evil", "x"},
                 {"sub/../../../evil2", "x"},
                 {outside, "x"},
                 {"link", "", 0777, "../../evil3"},
                 {"agent", agent_script(), 0755},
                 {"inside", "", 0777, "agent"}});
  auto r = install_binary(target, binary("/a.tgz", "agent", std::nullopt), "X");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_outside_target(), (std::vector<std::string>{"agents", "agents/x", "agents/x/1.0"}));
  // Asks about the link itself. A plain exists would follow it, find no evil3 and report false
  // even if the link had been installed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "link")));
  EXPECT_TRUE(fs::is_symlink(target / "inside"));
}

// A link may lead anywhere inside the agent's folder, but not out of it by
// way of another link, whichever of the two the archive holds first; a tar
// entry like that is skipped, a zip one refuses the archive.
TEST_F(Download, LinksLeadingOutThroughAnotherLinkAreRefused) {
  struct Case {
    std::vector<Entry> links;
    std::string refused;  // the link left out; none: all are installed
  };
  // Read as text, "a/.." is the folder itself and looks harmless. With a leading to ".", however,
  // the system resolves a to the folder and ".." to its parent. In the same way a/a/a/../.. ends
  // two levels up, as does a/../.. from sub, where a leads back to the top. In the third case a
  // does not exist yet when b is read, so judging b by what is on disk at that moment is not
  // enough. The last case goes up and down but stays inside.
  const std::vector<Case> cases = {
      {{{"a", "", 0777, "."}, {"b", "", 0777, "a/.."}}, "b"},
      {{{"a", "", 0777, "."}, {"c", "", 0777, "a/a/a/../.."}}, "c"},
      {{{"b", "", 0777, "a/.."}, {"a", "", 0777, "."}}, "b"},
      {{{"sub/a", "", 0777, ".."}, {"sub/d", "", 0777, "a/../.."}}, "sub/d"},
      {{{"a", "", 0777, "."}, {"bin/tool", "", 0777, "../agent"}, {"share/doc", "", 0777, "./../agent"}}, ""},
  };
  for (Format f : {Format::TarGz, Format::Zip}) {
    for (const Case& c : cases) {
      std::vector<Entry> entries = c.links;
      // The program comes last, so the links are met before the file some of them lead to.
      entries.push_back({"agent", agent_script(), 0755});
      const std::string path = f == Format::Zip ? "/l.zip" : "/l.tar.gz";
      serve_archive(path, f, entries);
      auto r = install_binary(target, binary(path, "./agent", std::nullopt), "X");
      const std::string shown = c.links.back().name + " (" + path + ")";
      if (f == Format::Zip && !c.refused.empty()) {
        ASSERT_FALSE(r) << shown;
        EXPECT_EQ(r.error(), "unpacking X: the entry " + c.refused + " links outside the agent's folder");
        // This relies on the remove_all at the end of each successful round; otherwise a folder
        // from an earlier case would still be there.
        EXPECT_FALSE(fs::exists(target)) << shown;
        continue;
      }
      ASSERT_TRUE(r) << shown << ": " << r.error();
      // When nothing is refused, the empty name equals no entry, so each one has to be a link.
      for (const Entry& e : c.links)
        EXPECT_EQ(fs::is_symlink(target / e.name), e.name != c.refused) << e.name << " in " << shown;
      if (c.refused.empty()) {
        // Reading through bin/tool shows that the link still leads to the program in its final
        // place.
        EXPECT_EQ(read_file(target / "bin" / "tool"), agent_script()) << path;
      }
      EXPECT_EQ(names_outside_target(), (std::vector<std::string>{"agents", "agents/x", "agents/x/1.0"}));
      fs::remove_all(target);
    }
  }
}

// An agent's files run as the user who starts it: no setuid, setgid or
// sticky bit comes from the archive.
TEST_F(Download, SetuidSetgidAndStickyBitsAreDropped) {
  for (Format f : {Format::TarGz, Format::Zip}) {
    const std::string path = f == Format::Zip ? "/s.zip" : "/s.tar.gz";
    // Each special bit is set on one file: 04755 must become 0755, 02750 become 0750 and 01644
    // become 0644. The plain 0640 shows that the ordinary permissions are kept as they are.
    serve_archive(path, f,
                  {{"agent", agent_script(), 04755}, {"bin/group", "x", 02750}, {"share/sticky", "x", 01644},
                   {"share/plain", "x", 0640}});
    auto r = install_binary(target, binary(path, "./agent", std::nullopt), "X");
    ASSERT_TRUE(r) << r.error();
    for (auto [name, mode] : std::vector<std::pair<std::string, unsigned>>{
             {"agent", 0755}, {"bin/group", 0750}, {"share/sticky", 0644}, {"share/plain", 0640}}) {
      struct stat st {};
      ASSERT_EQ(::stat((target / name).c_str(), &st), 0) << name;
      // The mask keeps the nine permission bits and the three special ones and drops the file
      // type, so a surviving setuid bit would show up as 04755.
      EXPECT_EQ(st.st_mode & 07777, mode) << name << " (" << path << ")";
    }
  }
}

// A download that stops sending, before its answer or amid its body, fails
// once nothing came for the stall limit, however long its time limit.
TEST_F(Download, AStalledDownloadFailsWithinItsStallLimit) {
  // Leaves the address and port, the form in which the errors name the server.
  const std::string host = server.url("").substr(std::string("http://").size());
  // The answer tells 64 bytes, sends 4 and then goes silent with the connection open.
  server.serve("/four.tar.gz", {200, std::string(64, 'x'), "", {}, 0, 4});
  // Here not even the status line comes for 15 seconds.
  server.serve("/mute.tar.gz", {200, std::string(64, 'x'), "", std::chrono::seconds(15)});
  for (const char* path : {"/four.tar.gz", "/mute.tar.gz"}) {
    const auto began = std::chrono::steady_clock::now();
    auto r = install_binary(target, binary(path, "./agent", std::nullopt), "X", DownloadPace{std::chrono::seconds(1)});
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "downloading X: the transfer from " + host + " stalled: nothing came for 1 second") << path;
    // Five seconds is far below the 15 the server would stay silent, so passing means that the
    // client gave up and not that the server closed.
    EXPECT_LT(took, std::chrono::seconds(5)) << path;
    EXPECT_EQ(server.hits(path), 1) << path;  // a stall is not sent again
    // Not even the parent folders agents and agents/x may remain.
    EXPECT_EQ(names_outside_target(), std::vector<std::string>{});
  }
}

// A download that trickles, a byte now and then and never silent for the
// stall limit, fails as too slow within its window; another agent's
// download meanwhile is not held.
TEST_F(Download, ATricklingDownloadFailsWithinItsWindowAndHoldsNoOther) {
  const std::string host = server.url("").substr(std::string("http://").size());
  // One byte each 100 ms is about 10 bytes a second; all 4096 would take nearly seven minutes.
  server.serve("/trickle.tar.gz", {200, std::string(4096, 'x'), "", {}, 0, std::nullopt, std::chrono::milliseconds(100)});
  std::string sha = serve_archive("/a.tar.gz", Format::TarGz, {{"agent", agent_script(), 0755}});
  // The stall limit of 30 seconds cannot trip, as a byte comes each 100 ms. Only the 2 second
  // window with its floor of 1024 bytes a second can end this download.
  const DownloadPace pace{std::chrono::seconds(30), std::chrono::seconds(2), 1024};
  const auto began = std::chrono::steady_clock::now();
  auto trickling = std::async(std::launch::async, [&] {
    return install_binary(target, binary("/trickle.tar.gz", "./agent", std::nullopt), "X", pace);
  });
  // Waits up to 5 seconds until the server has counted the request, so that the second install
  // really runs beside the first.
  for (int i = 0; i < 500 && server.hits("/trickle.tar.gz") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // It needs a folder of its own, since installs into the same folder wait for each other.
  auto other = install_binary(tmp.path / "other", binary("/a.tar.gz", "./agent", sha), "Y", pace);
  EXPECT_TRUE(other) << other.error();
  // A timeout with no waiting means the result is not there yet, which proves that the second
  // install did not queue behind the first.
  EXPECT_EQ(trickling.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // it still trickled meanwhile
  auto r = trickling.get();
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(r);
  // The byte count in the middle depends on timing, so only the start and the end of the message
  // are compared.
  const std::string said = "downloading X: the transfer from " + host + " is too slow: ";
  EXPECT_EQ(r.error().substr(0, said.size()), said) << r.error();
  EXPECT_TRUE(r.error().ends_with(" came in the last 2 seconds, less than 1024 bytes a second")) << r.error();
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_EQ(server.hits("/trickle.tar.gz"), 1);  // too slow is not sent again
  EXPECT_FALSE(std::filesystem::exists(target));
}

// A download that comes steadily, well above the slowest pace, but far too
// slowly for its size ends once its size allows no more time, not at the
// time limit; what came is told as it comes, and a download that has ended
// is no longer told. A fast one under the same pace is installed.
TEST_F(Download, ASteadySlowDownloadEndsWhenItsSizeAllowsNoMoreTime) {
  const std::string host = server.url("").substr(std::string("http://").size());
  // 2 KiB a second of 16 KiB: 8 s to come whole.
  HttpServer::Answer slow{200, std::string(16 * 1024, 'x'), ""};
  slow.trickle = std::chrono::milliseconds(100);
  // 205 bytes ten times a second make 2050 bytes a second.
  slow.trickle_bytes = 205;
  server.serve("/steady.tar.gz", slow);
  DownloadPace pace;
  pace.window = std::chrono::seconds(1);
  pace.size_rate = 8 * 1024;  // 16 KiB in 2 s, after 1 s of grace
  pace.size_grace = std::chrono::seconds(1);
  const auto began = std::chrono::steady_clock::now();
  auto slowly = std::async(std::launch::async, [&] {
    return install_binary(target, binary("/steady.tar.gz", "./agent", std::nullopt), "X", pace);
  });
  std::optional<DownloadProgress> seen;
  // Samples the progress list every 50 ms until the install ends and keeps the last entry that had
  // bytes, because the entry is gone once the download is over.
  while (slowly.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout)
    for (const auto& d : downloads_under_way())
      if (d.name == "X" && d.came > 0) seen = d;
  auto r = slowly.get();
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(r);
  const std::string said = "downloading X: the transfer from " + host + " is too slow for its size: ";
  EXPECT_EQ(r.error().substr(0, said.size()), said) << r.error();
  // Given up once its pace shows it cannot come in time, or at the latest
  // when that time is over.
  bool told_in_time = false;
  // The size allows 2 seconds plus 1 of grace. The message gives whole seconds, so an early
  // verdict may say 2 and one at the end of the allowance 3 or, with some delay, 4.
  for (const char* seconds : {"2", "3", "4"})
    told_in_time = told_in_time || r.error().ends_with(std::string(" of 16384 bytes came in ") + seconds +
                                                       " seconds, less than 8192 bytes a second");
  EXPECT_TRUE(told_in_time) << r.error();
  // Below the 8 seconds the whole body needs, so the download was cut short.
  EXPECT_LT(took, std::chrono::seconds(6));
  ASSERT_TRUE(seen);
  // The size is the one told in Content-Length, known long before the body is complete.
  EXPECT_EQ(seen->size, 16384u);
  EXPECT_LT(seen->came, 16384u);
  EXPECT_TRUE(downloads_under_way().empty());
  EXPECT_FALSE(std::filesystem::exists(target));

  // Same target and same pace: the failure must leave nothing behind that blocks a retry.
  std::string sha = serve_archive("/a.tar.gz", Format::TarGz, {{"agent", agent_script(), 0755}});
  auto fast = install_binary(target, binary("/a.tar.gz", "./agent", sha), "X", pace);
  EXPECT_TRUE(fast) << fast.error();
}

// A server that tells a size far beyond what it sends, at a pace that
// could never bring it, is given up once the grace is over, not when the
// told size's time or the time limit runs out.
TEST_F(Download, ASlowDownloadTellingAFarLargerSizeEndsAfterTheGrace) {
  // 2 KiB a second of 64 KiB sent, 100 MB told.
  HttpServer::Answer liar{200, std::string(64 * 1024, 'x'), ""};
  liar.trickle = std::chrono::milliseconds(100);
  liar.trickle_bytes = 205;
  // At 8192 bytes a second the told size would allow over three hours, and even the 64 KiB really
  // sent take about 32 seconds.
  liar.length = 100'000'000;
  server.serve("/liar.tar.gz", liar);
  DownloadPace pace;
  pace.window = std::chrono::seconds(1);
  pace.size_rate = 8 * 1024;
  pace.size_grace = std::chrono::seconds(1);
  const auto began = std::chrono::steady_clock::now();
  auto r = install_binary(target, binary("/liar.tar.gz", "./agent", std::nullopt), "X", pace);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(" is too slow for its size: "), std::string::npos) << r.error();
  EXPECT_NE(r.error().find(" of 100000000 bytes came in "), std::string::npos) << r.error();
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(downloads_under_way().empty());
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Download, ZipEntryLeadingOutsideFailsTheUnpacking) {
  // The good entry comes first, so the refusal strikes when part of the archive has already been
  // unpacked.
  serve_archive("/a.zip", Format::Zip, {{"agent", agent_script(), 0755}, {"../evil", "x"}});
  auto r = install_binary(target, binary("/a.zip", "./agent", std::nullopt), "X");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unpacking X: the entry ../evil would lead outside the agent's folder");
  // The folders made for it go with it.
  EXPECT_EQ(names_outside_target(), std::vector<std::string>{});
}

TEST_F(Download, ZipAndPlainProgram) {
  std::string sha = serve_archive("/a.zip", Format::Zip, {{"bin/agent", agent_script(), 0755}});
  auto zip = install_binary(target, binary("/a.zip", "./bin/agent", sha), "X");
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(read_file(target / "bin" / "agent"), agent_script());

  // The server looks answers up by the whole request target, query included.
  server.serve("/download?file=agent.zip", {200, agent_script(), ""});
  fs::path other = tmp.path / "agents" / "y" / "2";
  auto plain = install_binary(other, binary("/download?file=agent.zip", "./bin/agent", std::nullopt), "Y");
  ASSERT_TRUE(plain) << plain.error();
  // With no digest listed, the one returned is computed from what arrived.
  EXPECT_EQ(*plain, sha256_hex(agent_script()));
  EXPECT_EQ(read_file(other / "bin" / "agent"), agent_script());
  // A plain body carries no file mode, so the install itself has to make the program executable,
  // under the path that the command names.
  EXPECT_EQ(::access((other / "bin" / "agent").c_str(), X_OK), 0);
}

TEST_F(Download, FailuresNameTheAgent) {
  // The program sits one folder down; the command is looked up exactly as written, with no guess
  // at a wrapping folder.
  serve_archive("/top.zip", Format::Zip, {{"agent-1.2/agent.exe", "x"}});
  // Not every 3xx status is a redirect to follow. The server sends the reason "Other" with it,
  // which the expected message leaves out.
  server.serve("/moved", {304, "", ""});
  // The .invalid domain is reserved and never resolves, so an expected message about https shows
  // that the address was refused before any lookup.
  server.serve("/away", {302, "", "Location: http://example.invalid/a.zip\r\n"});
  struct Case {
    Binary binary;
    std::string error;
  };
  std::vector<Case> cases = {
      {binary("/top.zip", "./agent.exe", std::nullopt), "the download of X has no ./agent.exe"},
      {binary("/missing.tar.gz", "./a", std::nullopt),
       "downloading X: " + server.url("/missing.tar.gz") + " answered 404 Not Found"},
      {binary("/moved", "./a", std::nullopt), "downloading X: " + server.url("/moved") + " answered 304"},
      {binary("/away", "./a", std::nullopt),
       "downloading X: " + server.url("/away") +
           " redirected to http://example.invalid/a.zip, which is not an https address"},
      {Binary{"http://example.invalid/a.zip", "./a", {}, {}, {}},
       "downloading X: http://example.invalid/a.zip is not an https address; plain http is used "
       "only on this computer"},
      // A name that merely begins like a loopback address is another host.
      {Binary{"http://127.0.0.1.example.invalid/a.zip", "./a", {}, {}, {}},
       "downloading X: http://127.0.0.1.example.invalid/a.zip is not an https address; plain http is "
       "used only on this computer"},
      {binary("/top.zip", "/bin/sh", std::nullopt), "the command /bin/sh of X is not a path inside its folder"},
  };
  // The cases share one target, so each must clean up after itself for the check after the loop to
  // hold.
  for (const Case& c : cases) {
    auto r = install_binary(target, c.binary, "X");
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(tmp.path / "agents" / "x" / "1.0.part"));
  }
  EXPECT_FALSE(fs::exists(target));
  // The root has no name of its own beside which a staging folder could be put; it gets a general
  // error without the agent's name.
  auto root = install_binary("/", binary("/top.zip", "./a", std::nullopt), "X");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "no folder for downloads");
}

// All four use the same staging folder beside the target, and an install clears what it finds
// there. Without waiting, one thread could delete files another is still unpacking.
TEST_F(Download, InstallsIntoOneFolderWaitForEachOther) {
  std::string sha = serve_archive("/a.tar.gz", Format::TarGz, {{"agent", agent_script(), 0755}});
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { ok += install_binary(target, binary("/a.tar.gz", "./agent", sha), "X").ok(); });
  for (auto& t : threads) t.join();
  // Those that come later must succeed too, although the target already exists by then.
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(read_file(target / "agent"), agent_script());
  EXPECT_EQ(names_outside_target(), (std::vector<std::string>{"agents", "agents/x", "agents/x/1.0"}));
}

TEST_F(Download, FollowsRedirectsOnThisComputer) {
  std::string sha = serve_archive("/a.tar.gz", Format::TarGz, {{"agent", agent_script(), 0755}});
  // The location has no host and is resolved against the first address. It stays on loopback, so
  // plain http is still allowed, and the listed digest is checked against the file finally
  // reached.
  server.serve("/latest.tar.gz", {302, "", "Location: /a.tar.gz\r\n"});
  auto r = install_binary(target, binary("/latest.tar.gz", "./agent", sha), "X");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(server.hits("/a.tar.gz"), 1);
}

}  // namespace
}  // namespace cv::agent::catalog
