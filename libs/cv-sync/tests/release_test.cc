// The release check record kept in a real store: written, read back, and
// the empty record for a missing or unreadable value.
#include <gtest/gtest.h>

#include <filesystem>

#include "cv/store/connection.h"
#include "cv/sync/release.h"

namespace cv::release {
namespace {

TEST(ReleaseLatest, StoredRecordReadsBackAndBadTextIsEmpty) {
  auto dir = std::filesystem::temp_directory_path() / ("cv-release-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto conn = store::Connection::open((dir / "corvane.sqlite3").string());
  ASSERT_TRUE(conn);
  auto s = store::Store::open(std::move(conn).value());
  ASSERT_TRUE(s);
  EXPECT_EQ(latest(*s), sync::ReleaseCheck{});
  sync::ReleaseCheck check{"1.2.0", 77, true};
  ASSERT_TRUE(set_latest(*s, check));
  EXPECT_EQ(latest(*s), check);
  ASSERT_TRUE(s->meta_set("release.latest", std::string_view(R"({"latest": "1.1.0"})")));
  EXPECT_EQ(latest(*s), sync::ReleaseCheck{});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cv::release
