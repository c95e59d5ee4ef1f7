// The file views by blob over a real checkout: the texts of file_text at
// the size limit, for binary and broken UTF-8 content and for blobs that are
// not there; the byte frames of file_bytes; the hunks read in order; the
// next changed range; a submodule path that climbs out of the checkout; and
// two threads reading one new large blob through the cache at once.
#include "cv/core/diffs/file_views.h"

#include <thread>

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"

namespace cv::core::diff {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::git;
using cv::git::testing::write_file;

// Each test gets a repository of its own, and blobs are written straight into its object store. No
// commit, index entry or checked-out file names them, so the views have only the id to go by.
class FileViews : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::git::testing::isolate_git();
    work = fs::canonical(cv::git::testing::init_repo(tmp / "work"));
  }
  // The bytes go to a file beside the checkout that each call overwrites; hash-object -w then
  // stores them in the checkout's repository and prints the id. Earlier blobs stay readable, since
  // the store keeps them by content.
  std::string blob(const std::string& bytes) {
    write_file(tmp / "b", bytes);
    return git(work, {"hash-object", "-w", (tmp / "b").string()});
  }
  std::string text(const std::string& id, const std::optional<std::string>& sub = std::nullopt) {
    auto r = file_text(work.string(), sub, id);
    // The prefix keeps a file's text apart from an error's message, so neither can pass for the
    // other in a comparison.
    return r ? "ok:" + *r : r.error().message();
  }
  cv::git::testing::TempDir tmp;
  fs::path work;
};

TEST_F(FileViews, TheTextViewShowsUpTo2MiBOfTextAndSaysWhyNot) {
  // The limit is inclusive: 2097152 is 2048 * 1024, and the 3 counts the "ok:" prefix. One byte
  // more is refused.
  EXPECT_EQ(text(blob(std::string(2097152, 'a'))).size(), 3u + 2097152u);
  EXPECT_EQ(text(blob(std::string(2097153, 'a'))), "the file is too large to show whole (2048 KB)");
  // The length is passed because a string built from the bare literal would end at the NUL and
  // store only the letter a.
  EXPECT_EQ(text(blob(std::string("a\0b", 3))), "it is a binary file");
  // A lone E9 opens a three-byte UTF-8 sequence that the line break cuts short; it comes back as
  // U+FFFD (EF BF BD) and the view still succeeds.
  EXPECT_EQ(text(blob("caf\xE9\n")), "ok:caf\xEF\xBF\xBD\n");
  EXPECT_EQ(text(std::string(40, 'a')), "this version of the file is not in this checkout; fetch to see it");
  EXPECT_EQ(text(" nope "), "nope is not a git object id");
  EXPECT_EQ(text(blob("x\n"), "/"), "ok:x\n");
  // Another repository beside the checkout is never read as a submodule.
  fs::path other = cv::git::testing::init_repo(tmp / "other");
  write_file(tmp / "o", "elsewhere\n");
  std::string there = git(other, {"hash-object", "-w", (tmp / "o").string()});
  EXPECT_EQ(text(there, "../other"), "this version of the file is not in this checkout; fetch to see it");
}

TEST_F(FileViews, ByteFramesCarryTheLittleEndianSizeAndAtMostTheWindow) {
  // 258 is 0x0102, so its two low bytes differ and show the byte order: 02 comes first. Reading
  // 100 bytes from offset 250 finds only 8, which with the 8-byte size makes a frame of 16.
  std::string bytes(258, 'x');
  std::string id = blob(bytes);
  auto read = file_bytes(work.string(), std::nullopt, id, 250, 100, std::nullopt);
  ASSERT_TRUE(read) << read.error().message();
  std::string frame = bytes_frame(read->first, read->second);
  EXPECT_EQ(frame.substr(0, 8), std::string("\x02\x01\0\0\0\0\0\0", 8));
  EXPECT_EQ(frame.size(), 16u);
  // An offset at the end or past it is no error: the frame is then the size alone.
  for (std::uint64_t offset : {258u, 1000u}) {
    auto end = file_bytes(work.string(), std::nullopt, id, offset, 10, std::nullopt);
    ASSERT_TRUE(end);
    EXPECT_EQ(bytes_frame(end->first, end->second).size(), 8u);
  }
  auto empty = file_bytes(work.string(), std::nullopt, blob(""), 0, 10, std::nullopt);
  EXPECT_EQ(bytes_frame(empty->first, empty->second), std::string(8, '\0'));
}

TEST_F(FileViews, HunksAreReadInPiecesFromTheLineAskedFor) {
  std::string old_text, new_text;
  for (int i = 0; i < 50; ++i) {
    old_text += "line " + std::to_string(i) + "\n";
    new_text += (i % 10 == 0 ? "LINE " : "line ") + std::to_string(i) + "\n";
  }
  std::string a = blob(old_text), b = blob(new_text);
  auto piece = [&](std::uint64_t from, std::uint64_t length) {
    return file_hunks(work.string(), std::nullopt, a, b, from, length).value();
  };
  // A length of 0 still yields one whole line, so a reader that goes on from the next line always
  // advances. The second value tells whether the end was reached.
  auto first = piece(0, 0);
  EXPECT_TRUE(first.first.starts_with("@@ -1,4 +1,4 @@\n"));
  EXPECT_EQ(first.first.find('\n'), first.first.size() - 1);
  EXPECT_FALSE(first.second);
  auto rest = piece(1, 1048576);
  EXPECT_TRUE(rest.second);
  EXPECT_EQ(piece(0, 0), first);  // line 0 again starts at the top
  EXPECT_EQ(piece(100000, 10), (std::pair<std::string, bool>{"", true}));
  auto added = file_hunks(work.string(), std::nullopt, std::nullopt, b, 0, 1048576).value();
  EXPECT_TRUE(added.first.starts_with("@@ -0,0 +1,50 @@\n+LINE 0\n"));
  EXPECT_EQ(file_hunks(work.string(), std::nullopt, std::nullopt, std::nullopt, 0, 10).value(),
            (std::pair<std::string, bool>{"", true}));
}

TEST_F(FileViews, TheNextChangedRangeOfTwoVersions) {
  std::string base(100, 'a');
  std::string one = base;
  one[10] = 'b';
  std::string a = blob(base);
  // Ranges are byte offsets with the end excluded: a change of byte 10 alone is {10, 11}, and four
  // bytes added after 100 are {100, 104}.
  auto range = [&](const std::string& other, std::uint64_t from) {
    return file_change(work.string(), std::nullopt, a, blob(other), from, std::nullopt).value();
  };
  EXPECT_EQ(range(one, 0), (std::optional<std::pair<std::uint64_t, std::uint64_t>>{{10, 11}}));
  EXPECT_EQ(range(base, 0), std::nullopt);
  EXPECT_EQ(range(base + "tail", 0), (std::optional<std::pair<std::uint64_t, std::uint64_t>>{{100, 104}}));
  EXPECT_EQ(range(one, 200), std::nullopt);
}

TEST_F(FileViews, TwoThreadsReadOneNewLargeBlobThroughTheCacheAtOnce) {
  std::string big(2100000, '\0');
  // The pattern repeats every 251 bytes, and 2000000 leaves 32 when divided by 251, so a window
  // wrongly read from the start of the blob would not match.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  std::string id = blob(big);
  fs::path cache = tmp / "blob-cache";
  std::string got[2];
  // Each thread writes its own element, and both are joined before the elements are read, so no
  // lock is needed.
  std::thread t0([&] { got[0] = file_bytes(work.string(), std::nullopt, id, 2000000, 50000, cache).value().second; });
  std::thread t1([&] { got[1] = file_bytes(work.string(), std::nullopt, id, 2000000, 50000, cache).value().second; });
  t0.join();
  t1.join();
  EXPECT_EQ(got[0], big.substr(2000000, 50000));
  EXPECT_EQ(got[1], got[0]);
  std::vector<std::string> names;
  // One entry named by the id means that both readers ended up with the same cache file and left
  // no partial one beside it.
  for (const auto& e : fs::directory_iterator(cache)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{id});
}

}  // namespace
}  // namespace cv::core::diff
