// The file editor of a checkout: what it refuses, and what a save keeps of
// the file (line ends, byte-order mark) and refuses to overwrite.
#include "cv/core/features/edit.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "../engine/engine_fixture.h"

namespace cv::core::testing {
namespace {

namespace fs = std::filesystem;
using edit::FileWrite;

// Each test gets its own temporary directory with the checkout as a subfolder, so a test can put
// link targets beside the checkout that count as outside it. dir must stay declared before
// checkout, because members are initialised in declaration order and checkout's path is built from
// dir.
struct EditTest : ::testing::Test {
  TempDir dir;
  fs::path checkout = fs::path(dir.file("checkout"));
  void SetUp() override { fs::create_directories(checkout); }
  // Makes the parent folders first and writes in binary mode, so CR, NUL and invalid UTF-8 bytes
  // reach the disk unchanged. A second put on the same path replaces the content, which is how
  // tests imitate a change made behind the editor's back.
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((checkout / rel).parent_path());
    std::ofstream(checkout / rel, std::ios::binary) << bytes;
  }
  std::string bytes_of(const std::string& rel) {
    std::ifstream in(checkout / rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A successful open yields a marker instead of an error text, so one table can hold accepted and
  // refused paths alike.
  std::string refusal(const std::string& path) {
    auto r = edit::open_file(checkout, path);
    return r ? std::string("<opened>") : r.error().text();
  }
};

TEST_F(EditTest, OpenRefusesWhatCannotBeEditedHere) {
  // Exactly 2048 * 1024 bytes still opens and one byte more is refused. The refusal nevertheless
  // says 2048 KB, since 2097153 / 1024 rounds down.
  put("big.txt", std::string(2097152, 'a'));
  put("bigger.txt", std::string(2097153, 'a'));
  // The explicit length keeps the NUL and the b; built from the bare literal, the string would end
  // after the a.
  put("zero.bin", std::string("a\0b", 3));
  // In UTF-8 the byte E9 must be followed by continuation bytes, so the line feed after it makes
  // the text invalid.
  put("latin1.txt", "caf\xe9\n");
  put("dir/file.txt", "x\n");
  // The target lies inside the checkout, so this case is refused for being a link and not for
  // where it leads. The folder link below covers the other case: a path that looks relative and
  // harmless but resolves outside.
  fs::create_symlink(checkout / "dir/file.txt", checkout / "link.txt");
  fs::create_directories(fs::path(dir.file("outside")));
  fs::create_directory_symlink(fs::path(dir.file("outside")), checkout / "away");
  std::ofstream(dir.file("outside") + "/secret.txt") << "s\n";
  // A dot segment is refused at the start of a path but accepted in the middle. The empty path
  // produces a message that begins with a space, because the path is printed first.
  struct Case {
    std::string path, text;
  } cases[] = {
      {"../x.txt", "../x.txt is not a path in the checkout"},
      {"/etc/passwd", "/etc/passwd is not a path in the checkout"},
      {"./dir/file.txt", "./dir/file.txt is not a path in the checkout"},
      {"", " is not a path in the checkout"},
      {"dir", "dir is not a file"},
      {"link.txt", "link.txt is a link; edit the file it points to"},
      {"away/secret.txt", "away/secret.txt is outside the checkout"},
      {"bigger.txt", "bigger.txt is too large to edit here (2048 KB)"},
      {"zero.bin", "zero.bin is a binary file"},
      {"latin1.txt", "latin1.txt is not UTF-8 text, so it cannot be edited here"},
      {"missing.txt", "missing.txt: No such file or directory"},
      {"big.txt", "<opened>"},
      {"dir/./file.txt", "<opened>"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.path), c.text) << c.path;
}

TEST_F(EditTest, SaveKeepsLineEndsAndTheByteOrderMark) {
  put("crlf.txt", "one\r\ntwo\r\n");
  put("mixed.txt", "a\r\nb\nc\nd\n");
  put("bom.txt", "\xEF\xBB\xBFhi\n");
  auto crlf = edit::open_file(checkout, "crlf.txt");
  auto mixed = edit::open_file(checkout, "mixed.txt");
  auto bom = edit::open_file(checkout, "bom.txt");
  ASSERT_TRUE(crlf && mixed && bom);
  EXPECT_EQ(crlf->text, "one\ntwo\n");
  EXPECT_EQ(bom->text, "hi\n");
  // Each entry hands back the version from its open, and the new file passes an empty one.
  // mixed.txt has one CR LF against three bare line feeds and is saved with line feeds alone, so
  // its first line's ending does not decide.
  auto saved = edit::save_edits(checkout, {{"crlf.txt", "one\nthree\n", crlf->version, false},
                                           {"mixed.txt", "a\nb\n", mixed->version, false},
                                           {"bom.txt", "ho\n", bom->version, false},
                                           {"new/dir/n.txt", "new\n", "", false}});
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(bytes_of("crlf.txt"), "one\r\nthree\r\n");
  EXPECT_EQ(bytes_of("mixed.txt"), "a\nb\n");
  EXPECT_EQ(bytes_of("bom.txt"), "\xEF\xBB\xBFho\n");
  EXPECT_EQ(bytes_of("new/dir/n.txt"), "new\n");
  ASSERT_EQ(saved->size(), 4u);
  // The returned text has plain line feeds as the editor shows it, while the version is computed
  // over the bytes on disk, CR LF included.
  EXPECT_EQ((*saved)[0], (edit::DiskFile{"crlf.txt", "one\nthree\n", edit::version_of(model::Bytes(
                                                                          {'o', 'n', 'e', '\r', '\n', 't', 'h', 'r',
                                                                           'e', 'e', '\r', '\n'}))}));
  EXPECT_FALSE(fs::exists(checkout / ".crlf.txt.corvane-edit"));

  // A link planted at the temporary name is not written through.
  std::ofstream(dir.file("victim.txt")) << "keep\n";
  fs::create_symlink(dir.file("victim.txt"), checkout / ".crlf.txt.corvane-edit");
  // The save above changed the bytes, so the file is opened again for a current version; the old
  // one would be refused as stale.
  auto again_crlf = edit::open_file(checkout, "crlf.txt");
  ASSERT_TRUE(edit::save_edits(checkout, {{"crlf.txt", "x\n", again_crlf->version, false}}));
  EXPECT_EQ(bytes_of("crlf.txt"), "x\r\n");
  std::ifstream victim(dir.file("victim.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep\n");

  // Removing gives empty text and version.
  auto again = edit::open_file(checkout, "mixed.txt");
  auto removed = edit::save_edits(checkout, {{"mixed.txt", "", again->version, true}});
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)[0], (edit::DiskFile{"mixed.txt", "", ""}));
  EXPECT_FALSE(fs::exists(checkout / "mixed.txt"));
}

TEST_F(EditTest, AFileChangedOnDiskStopsTheWholeSave) {
  put("a.txt", "a\n");
  put("b.txt", "b\n");
  auto a = edit::open_file(checkout, "a.txt");
  auto b = edit::open_file(checkout, "b.txt");
  put("b.txt", "someone else\n");
  put("taken.txt", "here already\n");
  // In both lists the first entry is valid and the second is refused, so a save that checked and
  // wrote entry by entry would leave a.txt as A. The second list shows that an empty version means
  // the file must not exist yet.
  for (const auto& writes : {std::vector<FileWrite>{{"a.txt", "A\n", a->version, false}, {"b.txt", "B\n", b->version, false}},
                             std::vector<FileWrite>{{"a.txt", "A\n", a->version, false}, {"taken.txt", "mine\n", "", false}}}) {
    auto r = edit::save_edits(checkout, writes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), writes[1].path + " changed on disk since it was opened");
    EXPECT_EQ(bytes_of("a.txt"), "a\n") << "nothing of the list is written";
  }
  // The same bytes give the same version.
  EXPECT_EQ(edit::open_file(checkout, "a.txt")->version, a->version);
}

// What a save would only meet on reading the file back is refused before
// anything is written, and the entries before a refused one stay as they were.
TEST_F(EditTest, ASaveThatCannotBeOpenedAgainWritesNothing) {
  put("a.txt", "a\n");
  put("crlf.txt", "x\r\n");
  put("plain", "file\n");
  // These versions are reused by every case, which works because a refused save leaves both files
  // untouched. The one case that saves changes a.txt and creates folders, so it must stay last.
  const std::string va = edit::open_file(checkout, "a.txt")->version;
  const std::string vcrlf = edit::open_file(checkout, "crlf.txt")->version;
  const std::string mib2(2097152, 'x');
  // The CR LF case has 1048577 characters, well under the limit, but its 1048576 line feeds double
  // to 2097152 bytes and the z makes 2097153. The 30 << 20 case is 31457280 bytes, reported as
  // 30720 KB.
  struct Case {
    FileWrite second;
    std::string refusal;  // empty: saved
  } cases[] = {
      {{"big/new.txt", mib2 + "y", "", false}, "big/new.txt is too large to edit here (2048 KB)"},
      {{"big/new.txt", std::string(30 << 20, 'x'), "", false}, "big/new.txt is too large to edit here (30720 KB)"},
      // Line feeds that become CR LF pairs push the file past the limit.
      {{"crlf.txt", std::string(1048576, '\n') + "z", vcrlf, false}, "crlf.txt is too large to edit here (2048 KB)"},
      {{"nul/new.txt", std::string("a\0b", 3), "", false}, "nul/new.txt is a binary file"},
      {{"plain/new.txt", "x", "", false}, "plain/new.txt is not a path in the checkout"},
      {{"exact/new.txt", mib2, "", false}, ""},
  };
  for (const auto& c : cases) {
    // The entry under test comes after a valid replacement and a new file in a new folder, so an
    // early write of either would show in the checks below.
    auto r = edit::save_edits(checkout, {{"a.txt", "A\n", va, false}, {"made/first.txt", "f\n", "", false}, c.second});
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ((*r)[2].version, edit::version_of(model::Bytes(mib2.begin(), mib2.end())));
      continue;
    }
    ASSERT_FALSE(r) << c.second.path;
    EXPECT_EQ(r.error().text(), c.refusal);
    EXPECT_EQ(bytes_of("a.txt"), "a\n") << c.second.path;
    EXPECT_EQ(bytes_of("crlf.txt"), "x\r\n") << c.second.path;
    for (const char* never : {"made", "big", "nul", "exact"}) EXPECT_FALSE(fs::exists(checkout / never)) << never;
  }
}

// A write that fails part-way (here past a file-size limit, as a full disk
// would) puts back every entry before it: the replaced file with its mode,
// and the new file with the folders made for it.
TEST_F(EditTest, AWriteThatFailsPartWayPutsBackTheEntriesBeforeIt) {
  put("a.txt", "a\n");
  put("b.txt", "b\n");
  put("gone.txt", "bye\n");
  // An unusual mode, so that a file put back with default permissions would be noticed.
  fs::permissions(checkout / "a.txt", fs::perms(0640));
  auto a = edit::open_file(checkout, "a.txt");
  auto b = edit::open_file(checkout, "b.txt");
  auto gone = edit::open_file(checkout, "gone.txt");
  // By default this signal ends the process when a write passes the size limit. Ignored, it lets
  // the write fail with an error that the save can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
  // again afterwards.
  rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // A replacement, a removal and a creation all succeed under the 1024-byte limit before the
  // 4096-byte write fails, so each kind of change has to be undone.
  auto r = edit::save_edits(checkout, {{"a.txt", "A\n", a->version, false},
                                       {"gone.txt", "", gone->version, true},
                                       {"new/deep/n.txt", "n\n", "", false},
                                       {"b.txt", std::string(4096, 'x'), b->version, false}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit is already restored here, because a failed ASSERT leaves the test at once and later
  // writes in the process would still be limited.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "b.txt: File too large");
  EXPECT_EQ(bytes_of("a.txt"), "a\n");
  EXPECT_EQ(fs::status(checkout / "a.txt").permissions(), fs::perms(0640));
  EXPECT_EQ(bytes_of("gone.txt"), "bye\n");
  EXPECT_EQ(bytes_of("b.txt"), "b\n");
  EXPECT_FALSE(fs::exists(checkout / "new"));
  // Listing the whole folder, dot files included, also catches leftover temporary files. It is
  // sorted because directory iteration has no fixed order.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(checkout)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "b.txt", "gone.txt"}));
}

}  // namespace
}  // namespace cv::core::testing
