/*
 * Checks how paths are confined to a workspace root, how text is read whole or by lines, and how
 * writes preserve a file's form. The fixture builds a real folder tree for each test, with links
 * that lead out of the root, and the tests call resolve, read_text_file and write_text_file on it.
 * Results are compared by exact text, error messages included, so rewording a message means
 * changing it here too. After refused or failed writes the tests look at the disk again, since a
 * correct error alone would not show that nothing was touched.
 */
#include "cv/agent/workspace.h"

#include <atomic>
#include <fstream>

#include <csignal>
#include <cstdio>

#include <fcntl.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cv/platform/confined.h"
#include "fixture.h"

namespace {

using namespace cv::agent;
using acp_test::fs::path;

// The stream buffer iterators copy raw bytes, so whitespace, carriage returns and invalid UTF-8
// come back as stored. A file that cannot be opened gives an empty string, the same as an empty
// file, so absence is checked with exists instead.
std::string slurp(const path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Makes the parent folders first, because ofstream creates a file but no folders. An existing file
// is truncated. The temporary stream closes at the end of the statement, so the bytes can be read
// back once this returns. A failed write is not reported.
void put(const path& p, std::string_view bytes) {
  acp_test::fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Places the root and the outside folder side by side, so that "../elsewhere" leads from one to
// the other. Members are initialised in the order declared, so tmp has to stay ahead of the two
// paths built from it.
class Workspace : public ::testing::Test {
 protected:
  acp_test::TempDir tmp;
  path root = tmp.path / "root";
  path outside = tmp.path / "elsewhere";
  void SetUp() override {
    acp_test::fs::create_directories(root / "src");
    put(outside / "secret.txt", "secret\n");
    acp_test::fs::create_directory_symlink(outside, root / "link");
    // The target does not exist, which a symlink allows. A write that followed this link would
    // create not-yet.txt outside the root, and the confinement test looks for that file
    // afterwards.
    acp_test::fs::create_symlink(outside / "not-yet.txt", root / "dangling.txt");
  }
  // Joining does not normalise, so "..", "." and doubled slashes in rel reach the code under test
  // as written.
  std::string at(std::string_view rel) { return (root / rel).string(); }
};

TEST_F(Workspace, ConfinementRefusesEveryWayOut) {
  struct Case {
    std::string path;
    WorkspaceError::Kind kind;
  };
  // The cases mix plain climbing, climbing through a folder that does not exist, links out, a
  // dangling link and absolute paths elsewhere. "src/./a" would land inside the root and is
  // refused all the same, so a dot component is an error in itself.
  const Case refused[] = {
      {"relative/file", WorkspaceError::Kind::NotAbsolute},
      {"", WorkspaceError::Kind::NotAbsolute},
      {at("../elsewhere/secret.txt"), WorkspaceError::Kind::Outside},
      {at("missing/../../elsewhere/x"), WorkspaceError::Kind::Outside},
      {at("src/./a"), WorkspaceError::Kind::Outside},
      {at("link/secret.txt"), WorkspaceError::Kind::Outside},
      {at("link/new/file.txt"), WorkspaceError::Kind::Outside},
      {(outside / "secret.txt").string(), WorkspaceError::Kind::Outside},
      {at("dangling.txt"), WorkspaceError::Kind::Outside},
      {"/", WorkspaceError::Kind::Outside},
  };
  for (const auto& c : refused) {
    auto r = workspace::resolve(root.string(), c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind(), c.kind) << c.path;
    // The message has to begin with the path exactly as the caller gave it, not with a resolved
    // form.
    EXPECT_EQ(r.error().text().substr(0, c.path.size()), c.path);
    EXPECT_FALSE(workspace::write_text_file(root.string(), c.path, "x")) << c.path;
  }
  EXPECT_EQ(workspace::resolve(root.string(), "a/b").error().text(), "a/b is not an absolute path");
  EXPECT_EQ(workspace::resolve(root.string(), at("link/x")).error().text(), at("link/x") + " is outside the workspace");
  // The loop also tried to write to each refused path. These checks show that no attempt got
  // through: the secret is unchanged, "link/new/file.txt" made no folder outside, and the dangling
  // link's target was not created.
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret\n");
  EXPECT_FALSE(acp_test::fs::exists(outside / "new"));
  EXPECT_FALSE(acp_test::fs::exists(outside / "not-yet.txt"));

  // Neither "new" nor "deep.txt" exists, so a path still to be created resolves too, with its
  // doubled slash reduced to one.
  EXPECT_EQ(*workspace::resolve(root.string(), at("src//new/deep.txt")), at("src/new/deep.txt"));
  // A link inside the root that stays inside is followed to its target.
  acp_test::fs::create_directory_symlink(root / "src", root / "alias");
  EXPECT_EQ(*workspace::resolve(root.string(), at("alias/f")), at("src/f"));
}

TEST_F(Workspace, ReadsWholeFilesAndLineRanges) {
  put(root / "abcd.txt", "a\nb\nc\nd\n");
  put(root / "crlf.txt", "a\r\nb\r\nc");
  put(root / "bad.txt", "\xff\xfe");
  // Folds success and failure into one string, so that a single comparison covers both; "ERR "
  // marks the failures.
  auto read = [&](const char* name, std::optional<std::uint32_t> line, std::optional<std::uint32_t> limit) {
    auto r = workspace::read_text_file(root.string(), at(name), line, limit);
    return r ? *r : "ERR " + r.error().text();
  };
  EXPECT_EQ(read("abcd.txt", std::nullopt, std::nullopt), "a\nb\nc\nd\n");
  // Lines count from 1 and limit is a number of lines: starting at 2 and taking 2 gives b and c,
  // each with its line feed. A line of 0 reads from the start as 1 does, while a limit of 0 or a
  // start past the end gives empty text and no error.
  EXPECT_EQ(read("abcd.txt", 2, 2), "b\nc\n");
  EXPECT_EQ(read("abcd.txt", 0, 1), "a\n");
  EXPECT_EQ(read("abcd.txt", 1, 0), "");
  EXPECT_EQ(read("abcd.txt", 9, std::nullopt), "");
  // A range keeps the file's own line ends, and the last line comes back without one if it has
  // none.
  EXPECT_EQ(read("crlf.txt", 2, std::nullopt), "b\r\nc");
  EXPECT_EQ(read("bad.txt", std::nullopt, std::nullopt), "ERR " + at("bad.txt") + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read("none.txt", std::nullopt, std::nullopt), "ERR " + at("none.txt") + ": No such file or directory");
  EXPECT_EQ(read("src", std::nullopt, std::nullopt), "ERR " + at("src") + ": Is a directory");
}

// What is already on disk decides the form of the result: a file of CRLF pairs stays one, a byte
// order mark survives, and the permission bits carry over. A new file gets the content unchanged.
TEST_F(Workspace, WritesKeepLineEndingsBomAndMode) {
  struct Case {
    const char* present;  // nullptr: a new file
    const char* content;
    const char* written;
  };
  // Over "a\r\nb\r\n" the text "x\r\ny\n" becomes "x\r\ny\r\n": the pair already there is not
  // doubled and the bare line feed gains its carriage return. Over a file without pairs,
  // "x\r\ny\r\n" loses its carriage returns. A lone "\r" is no line end and stays. A mark in both
  // file and text is written once, and two bytes of a mark do not count as one.
  const Case cases[] = {
      {nullptr, "x\r\ny\n", "x\r\ny\n"},
      {"a\r\nb\r\n", "x\ny\n", "x\r\ny\r\n"},
      {"a\r\nb\r\n", "x\r\ny\n", "x\r\ny\r\n"},
      {"a\nb\n", "x\r\ny\r\n", "x\ny\n"},
      {"a\r\nb\n", "x\ny", "x\ny"},
      {"no line feed", "x\r\ny", "x\ny"},
      {"\xEF\xBB\xBF" "a\n", "x\n", "\xEF\xBB\xBF" "x\n"},
      {"\xEF\xBB\xBF" "a\n", "\xEF\xBB\xBF" "x\n", "\xEF\xBB\xBF" "x\n"},
      {"\xEF\xBB\xBF", "x", "\xEF\xBB\xBF" "x"},
      {"\xEF\xBB", "x", "x"},
      {"lone\rcr\n", "a\rb\n", "a\rb\n"},
  };
  // Numbers the files from 0.txt. The first case puts nothing on disk beforehand, so that write
  // also has to create the folder "w".
  int i = 0;
  for (const auto& c : cases) {
    path file = root / "w" / (std::to_string(i++) + ".txt");
    if (c.present) put(file, c.present);
    auto r = workspace::write_text_file(root.string(), file.string(), c.content);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, file.string());
    EXPECT_EQ(slurp(file), c.written) << (c.present ? c.present : "(new)") << " <- " << c.content;
  }
  put(root / "script.sh", "#!/bin/sh\n");
  acp_test::fs::permissions(root / "script.sh", acp_test::fs::perms(0750));
  ASSERT_TRUE(workspace::write_text_file(root.string(), at("script.sh"), "#!/bin/sh\necho\n"));
  struct stat st;
  ASSERT_EQ(::stat(at("script.sh").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits. A replacement file created with default permissions would fail here.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // Nothing is left beside the files.
  for (const auto& e : acp_test::fs::directory_iterator(root / "w"))
    EXPECT_EQ(e.path().extension(), ".txt") << e.path();
}

TEST_F(Workspace, FailedWriteLeavesTheFileAsItWas) {
  EXPECT_TRUE(workspace::write_text_file(root.string(), at("a/b/c/new.txt"), "n"));
  EXPECT_EQ(slurp(root / "a/b/c/new.txt"), "n");
  EXPECT_FALSE(workspace::write_text_file(root.string(), at("src"), "x"));
  put(root / "src" / "keep.txt", "original\n");
  // A file-size limit makes the write itself fail, whoever runs the test.
  std::signal(SIGXFSZ, SIG_IGN);
  // Ignoring the signal matters because its default action ends the process; ignored, the write
  // fails with EFBIG instead. The old limit is saved because it holds for the whole process, and
  // later tests write files far larger than 1024 bytes.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered. With the hard limit unchanged, the old value can be put back
  // without privileges.
  rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 4096 bytes against a limit of 1024 fail partway. The limit is restored before the result is
  // asserted, since a failing ASSERT returns from the test at once and would leave the low limit
  // in force.
  auto r = workspace::write_text_file(root.string(), at("src/keep.txt"), std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), at("src/keep.txt") + ": File too large");
  EXPECT_EQ(slurp(root / "src" / "keep.txt"), "original\n");
  // Any partly written temporary file in the folder would show up here as a second name.
  for (const auto& e : acp_test::fs::directory_iterator(root / "src")) EXPECT_EQ(e.path().filename(), "keep.txt");
}

// Within the editor's limit a file is read and written whole; past it only
// the lines asked for are read, nothing is written over it and no text past
// it is written. What is not a regular file is neither read nor written.
TEST_F(Workspace, FilesStayWithinTheEditorsLimitAndAreRegular) {
  const std::size_t max = cv::platform::confined::kMaxTextBytes;
  // The first text is max - 2 bytes plus "\ny", exactly the limit. The second is 4 bytes of short
  // lines plus max + 1, so 2097152 + 5 = 2097157 bytes, the figure in the messages below.
  const std::string at_limit = std::string(max - 2, 'x') + "\ny", past = "a\nb\n" + std::string(max + 1, 'z');
  put(root / "limit.txt", at_limit);
  put(root / "past.txt", past);
  // One pair is enough to make this a CRLF file. The write below sends 1048577 line feeds, well
  // under the limit, but as pairs they come to 2097154 bytes, so the size has to be judged after
  // conversion.
  put(root / "crlf.txt", "a\r\n");
  // Opening a pipe in blocking mode waits for the other end, and nobody opens it here, so code
  // that simply opened the path would hang rather than fail.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  auto text = [](const auto& r) -> std::string { return r ? *r : "ERR " + r.error().text(); };
  auto read = [&](const char* name, std::optional<std::uint32_t> line, std::optional<std::uint32_t> limit) {
    return text(workspace::read_text_file(root.string(), at(name), line, limit));
  };
  auto write = [&](const char* name, const std::string& content) {
    return text(workspace::write_text_file(root.string(), at(name), content));
  };
  EXPECT_EQ(read("limit.txt", std::nullopt, std::nullopt), at_limit);
  EXPECT_EQ(read("limit.txt", 2, 1), "y");
  EXPECT_EQ(write("limit.txt", std::string(max, 'w')), at("limit.txt"));
  EXPECT_EQ(read("past.txt", std::nullopt, std::nullopt),
            "ERR " + at("past.txt") +
                ": the file is too large to read whole here (2097157 bytes; at most 2097152): read it in parts with "
                "line and limit");
  EXPECT_EQ(read("past.txt", 2, 1), "b\n");
  EXPECT_EQ(read("past.txt", 0, 2), "a\nb\n");
  EXPECT_EQ(read("past.txt", 3, 1),
            "ERR " + at("past.txt") + ": the lines asked for come to more than 2097152 bytes: ask for fewer with limit");
  // Six bytes would fit. The refusal comes from the size of the file already there.
  EXPECT_EQ(write("past.txt", "small\n"),
            "ERR " + at("past.txt") + ": the file is too large to write here (2097157 bytes; at most 2097152)");
  EXPECT_EQ(write("new.txt", std::string(max + 1, 'n')),
            "ERR " + at("new.txt") + ": the text is too large to write here (2097153 bytes; at most 2097152)");
  // Each line feed becomes a pair over a file of pairs.
  EXPECT_EQ(write("crlf.txt", std::string(max / 2 + 1, '\n')),
            "ERR " + at("crlf.txt") + ": the text is too large to write here (2097154 bytes; at most 2097152)");
  EXPECT_EQ(read("pipe", std::nullopt, std::nullopt), "ERR " + at("pipe") + ": not a regular file");
  EXPECT_EQ(write("pipe", "x"), "ERR " + at("pipe") + ": not a regular file");
  EXPECT_EQ(slurp(root / "past.txt"), past);
  EXPECT_EQ(slurp(root / "crlf.txt"), "a\r\n");
  EXPECT_FALSE(acp_test::fs::exists(root / "new.txt"));
  EXPECT_TRUE(acp_test::fs::is_fifo(root / "pipe"));
}

// A line read goes through no more of a file than its bound lets it (a
// file that ends right at the bound is read to its end), and a read whose
// stop flag is set ends.
TEST_F(Workspace, LineReadsGoNoFurtherThanTheirBound) {
  // 3 * 1048576 = 3145728 bytes, the number that appears in the refusal.
  const std::uint64_t bound = 3u << 20;
  put(root / "at.txt", std::string(bound, 'a'));
  put(root / "past.txt", std::string(bound + 1, 'a'));
  put(root / "lines.txt", std::string(bound - 2, 'a') + "\nb");
  std::atomic<bool> stop{false};
  // The flag is passed by address, so setting it later in the test affects the reads made after
  // that.
  auto read = [&](const char* name, std::uint32_t line) {
    auto r = workspace::read_text_file(root.string(), at(name), line, 1, {bound, &stop});
    return r ? *r : "ERR " + r.error().text();
  };
  const std::string refused = ": the lines asked for do not end within the first 3145728 bytes, as far as a read goes "
                              "here (the file may have no line ends there)";
  EXPECT_EQ(read("at.txt", 2), "");
  EXPECT_EQ(read("past.txt", 2), "ERR " + at("past.txt") + refused);
  EXPECT_EQ(read("lines.txt", 2), "b");
  // The same read succeeded just above, so the flag alone makes the difference.
  stop = true;
  EXPECT_EQ(read("lines.txt", 2), "ERR " + at("lines.txt") + ": the read was stopped: its turn ended");
}

TEST_F(Workspace, WritesNeverReachTheRepositorysGitFolders) {
  // A worktree's ".git" file names its git folder, which names the common one.
  put(root / ".git", "gitdir: .meta/wt\n");
  // The path is relative to the folder holding commondir: from .meta/wt, "../common" leads to
  // .meta/common. Protecting both folders therefore takes two steps, from .git to wt and from wt
  // to common.
  put(root / ".meta/wt/commondir", "../common\n");
  put(root / ".meta/common/config", "[core]\n");
  // Besides the names themselves: what NTFS reads as ".git" (trailing dots
  // and spaces, a stream after ":", the short name, a name between
  // backslashes) and what HFS+ does (its ignorable code points anywhere in
  // the name).
  const char* refused[] = {".meta/wt/config", ".meta/common/config", ".meta/common/hooks/pre-commit",
                           "sub/.git/config", ".git/config", ".GIT/config", "sub/.Git/hooks/pre-commit",
                           ".git./config", ".git . ./config", "sub/.GIT :stream/x", "git~1/config", "GIT~1./hooks/x",
                           ".g\u200Cit/config", ".git\uFEFF/config", "\u200E.Git\u206F/config", ".gi\u202At/x",
                           "sub\\.git\\config", ".GIT.\\hooks\\x"};
  for (const char* rel : refused) {
    auto r = workspace::write_text_file(root.string(), at(rel), "[core]\n\tfsmonitor = touch /tmp/planted\n");
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error().text(), at(rel) + " is outside the workspace");
  }
  EXPECT_EQ(slurp(root / ".meta/common/config"), "[core]\n");
  // The refusal has to come before parent folders are made, or "sub" would be left behind.
  EXPECT_FALSE(acp_test::fs::exists(root / "sub"));
  // .meta merely contains the two git folders and is not one itself, so files directly in it may
  // be written. Likewise .gitignore and .gits only begin with the protected name.
  EXPECT_TRUE(workspace::write_text_file(root.string(), at(".meta/notes.txt"), "fine"));
  EXPECT_TRUE(workspace::write_text_file(root.string(), at("src/.gitignore"), "fine"));
  EXPECT_TRUE(workspace::write_text_file(root.string(), at("src/.gits/a"), "fine"));
  // Names no file system takes for ".git": a zero-width space is no code
  // point HFS+ ignores, and NTFS keeps dots and spaces that are not at the end.
  for (const char* fine :
       {".git\xE2\x80\x8B/a", ".git.x/a", ".g it/a", "git~2/a", "git~1x/a", ".gitx:y/a", "git/a", "a\\.gitx\\b"})
    EXPECT_TRUE(workspace::write_text_file(root.string(), at(fine), "fine")) << fine;
  // Reading inside the git folders stays allowed; the refusal is for writes.
  EXPECT_TRUE(workspace::read_text_file(root.string(), at(".meta/common/config"), std::nullopt, std::nullopt));
}

}  // namespace
