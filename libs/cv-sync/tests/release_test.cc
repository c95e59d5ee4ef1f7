// The release check record kept in a real store: written, read back, and
// the empty record for a missing or unreadable value.
#include <gtest/gtest.h>

#include <filesystem>

#include "cv/store/connection.h"
#include "cv/sync/release.h"
#include "standin.h"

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

namespace cv::release {
namespace {

TEST(ReleaseFetch, VersionsAndTheLoopbackEndpoint) {
  for (const char* v : {"1.4.2", "2", "+1.+2", "18446744073709551615"}) EXPECT_TRUE(is_version(v)) << v;
  for (const char* v : {"", "1.4.2-beta", "1..2", ".1", "1.", "18446744073709551616", "v1"}) EXPECT_FALSE(is_version(v)) << v;

  sync::standin::StandIn server;
  std::string answer = " 1.7.0\n";
  int status = 200;
  server.on("GET", "/latest", [&](const sync::standin::Request&) { return sync::standin::Reply{status, answer, "text/plain"}; });
  auto transport = sync::http_agent();
  const std::string url = server.url() + "/latest";
  EXPECT_EQ(fetch_version(url, *transport).value(), "1.7.0");
  answer = "soon";
  EXPECT_EQ(fetch_version(url, *transport).error(), url + " does not hold a version");
  answer = std::string(65, '1');
  EXPECT_EQ(fetch_version(url, *transport).error(), url + ": the answer is longer than 64 bytes");
  status = 404;
  EXPECT_EQ(fetch_version(url, *transport).error(), url + " answered 404");

  // latest_release: asked when due, kept between, a failure keeps the version.
  auto dir = std::filesystem::temp_directory_path() / ("cv-latest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto s = store::Store::open(store::Connection::open((dir / "corvane.sqlite3").string()).value()).value();
  platform::NamedMutex lock("engine lock");
  status = 200;
  answer = "1.8.0";
  const std::uint64_t t = 1'000'000'000;
  EXPECT_EQ(latest_release(s, lock, t, true, url, *transport).value(), "1.8.0");
  answer = "1.9.0";
  EXPECT_EQ(latest_release(s, lock, t + 1000, true, url, *transport).value(), "1.8.0");  // not due
  status = 500;
  EXPECT_EQ(latest_release(s, lock, t + kCheckAfterAnswerMs, true, url, *transport).value(), "1.8.0");
  EXPECT_TRUE(latest(s).failed);
  status = 200;
  EXPECT_EQ(latest_release(s, lock, t + kCheckAfterAnswerMs + kCheckAfterFailureMs, false, url, *transport).value(),
            "1.8.0");  // checks off
  EXPECT_EQ(latest_release(s, lock, t + kCheckAfterAnswerMs + kCheckAfterFailureMs, true, url, *transport).value(),
            "1.9.0");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cv::release
