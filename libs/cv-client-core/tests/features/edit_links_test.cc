// The editor never writes or reads through a link or a special file: a link
// planted at the temporary name, a dangling link where a new file goes, a
// folder on a new file's way that links out of the checkout, and a FIFO,
// which would hang the read.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cv/core/features/edit.h"

namespace cv::core::edit {
namespace {

namespace fs = std::filesystem;

class EditLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cv-edit-links-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    checkout = root / "checkout";
    outside = root / "outside";
    fs::create_directories(checkout);
    fs::create_directories(outside);
  }
  void TearDown() override { fs::remove_all(root); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string refusal(const std::vector<FileWrite>& writes) {
    auto r = save_edits(checkout, writes);
    return r ? "saved" : r.error().text();
  }
  fs::path root, checkout, outside;
};

TEST_F(EditLinks, APlantedTemporaryLinkIsNeverWrittenThrough) {
  std::ofstream(checkout / "notes.txt") << "old\n";
  std::ofstream(outside / "target") << "theirs\n";
  fs::create_symlink(outside / "target", checkout / ".notes.txt.corvane-edit");
  auto opened = open_file(checkout, "notes.txt");
  ASSERT_TRUE(opened);
  EXPECT_EQ(refusal({{"notes.txt", "new\n", opened->version, false}}), "saved");
  EXPECT_EQ(read(checkout / "notes.txt"), "new\n");
  EXPECT_EQ(read(outside / "target"), "theirs\n");
}

TEST_F(EditLinks, NewFilesRefuseDanglingLinksAndLinkedFolders) {
  fs::create_symlink(outside / "made-by-link", checkout / "dangling");
  EXPECT_EQ(refusal({{"dangling", "x", "", false}}), "dangling changed on disk since it was opened");
  EXPECT_FALSE(fs::exists(outside / "made-by-link"));
  fs::create_directory_symlink(outside, checkout / "out");
  EXPECT_EQ(refusal({{"out/deep/new.txt", "x", "", false}}), "out/deep/new.txt is outside the checkout");
  EXPECT_FALSE(fs::exists(outside / "deep"));
  EXPECT_EQ(refusal({{"in/deep/new.txt", "x", "", false}}), "saved");
  EXPECT_EQ(read(checkout / "in" / "deep" / "new.txt"), "x");
}

TEST_F(EditLinks, AFifoIsNotAFile) {
  ASSERT_EQ(::mkfifo((checkout / "pipe").c_str(), 0644), 0);
  auto opened = open_file(checkout, "pipe");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "pipe is not a file");
}

}  // namespace
}  // namespace cv::core::edit
