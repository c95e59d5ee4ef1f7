/*
 * Checks where fetch_registry takes the agent list from: the live address, the saved copy, a file
 * or the built-in list. An environment variable set through use() picks the address, and the
 * folder passed in holds the cache, so calls within a test build on what earlier ones saved. The
 * current time is an argument in milliseconds, which lets the tests step over the one-day limit
 * without waiting. A failure still yields a usable registry, with the reason given in problem.
 */
#include "cv/agent/catalog/fetch.h"

#include <gtest/gtest.h>

#include "cv/agent/catalog/registry_doc.h"
#include "fixture.h"

namespace cv::agent::catalog {
namespace {

using namespace catalog_test;

constexpr const char* kDoc =
    R"({"version":"7","agents":[{"id":"tool","name":"Tool","version":"1","distribution":{"npx":{"package":"tool@1"}}}]})";

class Fetch : public ::testing::Test {
 protected:
  TempDir tmp;
  HttpServer server;
  // Unset for the length of the test, so that a value in the developer's environment cannot change
  // the outcome.
  ScopedEnv legacy{"MORROWFELL_ACP_REGISTRY", std::nullopt};
  std::optional<ScopedEnv> setting;

  void use(const std::string& value) {
    // The earlier ScopedEnv ends first and puts the outer value back, so the new one saves that
    // value and not the address of the previous step.
    setting.reset();
    setting.emplace("CORVANE_ACP_REGISTRY", value);
  }
  fs::path cache() const { return tmp.path / "acp-registry.json"; }
};

TEST_F(Fetch, LiveFetchIsCachedForADay) {
  server.serve("/r.json", {200, kDoc, ""});
  // The blanks and the newline must be trimmed; the cache record below holds the bare address.
  use("  " + server.url("/r.json") + "\n");
  auto live = fetch_registry(tmp.path, false, 1000);
  EXPECT_EQ(live.source, "live");
  EXPECT_EQ(live.fetched_ms, 1000u);
  EXPECT_FALSE(live.problem);
  EXPECT_EQ(live.registry.version, "7");
  // Pins the exact bytes of the cache file, including the order of its keys.
  EXPECT_EQ(read_file(cache()), R"({"url":")" + server.url("/r.json") + R"(","fetchedMs":1000,"registry":)" +
                                    registry::write(live.registry) + "}");

  // The age is 86,399,999 ms, one short of a day, so no request is made. At exactly 86,400,000 the
  // copy is stale.
  auto fresh = fetch_registry(tmp.path, false, 1000 + 86'399'999);
  EXPECT_EQ(fresh.source, "saved");
  EXPECT_EQ(fresh.fetched_ms, 1000u);
  EXPECT_FALSE(fresh.problem);
  EXPECT_EQ(server.hits("/r.json"), 1);
  EXPECT_EQ(fetch_registry(tmp.path, false, 10).source, "saved");  // fetched "in the future"

  EXPECT_EQ(fetch_registry(tmp.path, false, 1000 + 86'400'000).source, "live");
  EXPECT_EQ(server.hits("/r.json"), 2);
  // Only a millisecond after the last fetch, so it is the refresh flag alone that causes the
  // request.
  EXPECT_EQ(fetch_registry(tmp.path, true, 1000 + 86'400'001).source, "live");
  EXPECT_EQ(server.hits("/r.json"), 3);
}

TEST_F(Fetch, FailuresFallBackToTheCacheOrTheBuiltInCopy) {
  use(server.url("/gone.json"));
  auto none = fetch_registry(tmp.path, false, 5);
  EXPECT_EQ(none.source, "built-in");
  EXPECT_FALSE(none.fetched_ms);
  EXPECT_EQ(none.problem, "the ACP registry answered 404 Not Found");
  EXPECT_EQ(none.registry, builtin_registry());

  auto reg = registry::read(kDoc);
  ASSERT_TRUE(reg);
  // Saved under the address in use and 1 ms old at time 5, so only the refresh flag makes the next
  // call go to the server.
  write_file(cache(), write_saved({server.url("/gone.json"), 4, *reg}));
  // A fresh cache with a refresh asked: the request fails, the cache serves.
  auto saved = fetch_registry(tmp.path, true, 5);
  EXPECT_EQ(saved.source, "saved");
  EXPECT_EQ(saved.fetched_ms, 4u);
  EXPECT_EQ(saved.problem, "the ACP registry answered 404 Not Found");
  EXPECT_EQ(saved.registry, *reg);

  server.serve("/bad.json", {200, "<html>", ""});
  use(server.url("/bad.json"));
  std::string before = read_file(cache());
  auto bad = fetch_registry(tmp.path, false, 5);
  EXPECT_EQ(bad.source, "built-in");  // the cache is for another address
  ASSERT_TRUE(bad.problem);
  // Only the start is compared, as the parser's own words follow it.
  EXPECT_EQ(bad.problem->rfind("the ACP registry's list does not read: ", 0), 0u) << *bad.problem;
  // An unreadable answer must not overwrite a good copy, even one saved for another address.
  EXPECT_EQ(read_file(cache()), before);

  use("http://example.invalid/r.json");
  EXPECT_EQ(fetch_registry(tmp.path, false, 5).problem,
            "the ACP registry is out of reach: http://example.invalid/r.json is not an https "
            "address; plain http is used only on this computer");
}

TEST_F(Fetch, BodiesThatDoNotArrive) {
  // One byte more than the limit of 16777216.
  server.serve("/big.json", {200, std::string(kMaxRegistryBytes + 1, ' '), ""});
  // The byte e9 opens a three-byte UTF-8 sequence, but a quote follows. The rest is well-formed
  // JSON, so the encoding alone is at fault.
  server.serve("/latin1.json", {200, "{\"version\":\"\xe9\",\"agents\":[]}", ""});
  struct Case {
    const char* path;
    const char* problem;
  };
  for (Case c : {Case{"/big.json", "the ACP registry's list did not arrive: the list is longer than 16777216 bytes"},
                 Case{"/latin1.json", "the ACP registry's list did not arrive: stream did not contain valid UTF-8"}}) {
    use(server.url(c.path));
    auto r = fetch_registry(tmp.path, false, 5);
    EXPECT_EQ(r.source, "built-in");
    EXPECT_EQ(r.problem, c.problem);
  }
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(Fetch, OffAndFileSettings) {
  use(" off ");
  // Choosing the built-in list on purpose is no failure, so no problem is told.
  auto off = fetch_registry(tmp.path, false, 5);
  EXPECT_EQ(off.source, "built-in");
  EXPECT_FALSE(off.problem);

  write_file(tmp.path / "list.json", kDoc);
  use((tmp.path / "list.json").string());
  auto file = fetch_registry(tmp.path, false, 5);
  EXPECT_EQ(file.source, "file");
  EXPECT_FALSE(file.problem);
  EXPECT_EQ(file.registry.version, "7");

  // Only the lower-case word switches fetching off; in capitals it is taken as a file name, and
  // that file is not there.
  use("OFF");
  auto caps = fetch_registry(tmp.path, false, 5);
  EXPECT_EQ(caps.source, "built-in");
  EXPECT_EQ(caps.problem, "OFF: No such file or directory");

  write_file(tmp.path / "broken.json", "{}");
  use((tmp.path / "broken.json").string());
  auto broken = fetch_registry(tmp.path, false, 5);
  EXPECT_EQ(broken.source, "built-in");
  EXPECT_EQ(broken.problem, (tmp.path / "broken.json").string() +
                                ": the ACP registry's list does not read: missing field `version` at "
                                "line 1 column 2");
  // Neither a file nor the built-in list is ever saved as if it had been fetched.
  EXPECT_FALSE(fs::exists(cache()));
}

TEST(FetchCache, CacheRecordReadsStrictly) {
  auto reg = registry::read(kDoc);
  ASSERT_TRUE(reg);
  SavedRegistry s{"https://x/r.json", 12, *reg};
  auto back = read_saved(write_saved(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  std::string r = registry::write(*reg);
  // Key order is free and an unknown key is ignored. A missing or negative fetchedMs, or a second
  // value after the record, makes it unreadable.
  EXPECT_TRUE(read_saved(R"({"extra":1,"registry":)" + r + R"(,"fetchedMs":3,"url":"u"})"));
  EXPECT_FALSE(read_saved(R"({"registry":)" + r + R"(,"url":"u"})"));
  EXPECT_FALSE(read_saved(R"({"registry":)" + r + R"(,"fetchedMs":3,"url":"u"} {})"));
  EXPECT_FALSE(read_saved(R"({"registry":)" + r + R"(,"fetchedMs":-3,"url":"u"})"));
}

TEST(FetchBuiltIn, BuiltInCopyHoldsTheThreeBuiltInAgents) {
  Registry r = builtin_registry();
  std::vector<std::string> built_in;
  for (const auto& e : r.agents)
    if (auto b = registry::builtin_for(e.id)) built_in.push_back(*b);
  // The full comparison also catches a duplicate entry or a changed order.
  EXPECT_EQ(built_in, (std::vector<std::string>{"claude", "codex", "gemini"}));
}

}  // namespace
}  // namespace cv::agent::catalog
