#include "cv/arch/regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "../support/cpu_time.h"

namespace cv::arch {
namespace {

TEST(Regex, UnicodeClassesAndGroupsThatTookNoPart) {
  const Regex re(R"((\w+)(?:-(\d+))?\s)");
  auto m = re.find("größe\u00a0");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text(1), "größe");  // \w and \s are Unicode-aware
  EXPECT_FALSE(m->took_part(2));
  m = re.find("x-\u0663 ");  // ARABIC-INDIC DIGIT THREE is \d
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->took_part(2));
  EXPECT_EQ(m->text(2), "\u0663");
  EXPECT_EQ(re.group_count(), 2u);
}

TEST(Regex, DollarAnchorsAtTheEndOnlyWhenAsked) {
  EXPECT_TRUE(Regex("a$").search("a\n"));
  EXPECT_FALSE(Regex("a$", {.dollar_endonly = true}).search("a\n"));
  // LF newlines: a CR is an ordinary character.
  EXPECT_FALSE(Regex("(?m)a$").search("a\r\nb"));
  EXPECT_TRUE(Regex("(?m)^b").search("a\nb"));
}

TEST(Regex, ProjectPatternsThatDoNotCompileAreRefused) {
  EXPECT_FALSE(Regex::compile("(a"));
  EXPECT_TRUE(Regex::compile("a|b"));
}

TEST(Regex, CatastrophicBacktrackingIsALimitNotAHang) {
  // No required character for PCRE2 to look for first.
  const auto re = Regex::compile(R"((a+)+(?:b|\d))");
  ASSERT_TRUE(re);
  const std::string text = std::string(30, 'a') + "!";
  const test_support::CpuTimer cpu;
  Regex::Match m;
  EXPECT_EQ(re->find_status(text, 0, m), Regex::Status::limit);
  EXPECT_FALSE(re->find(text));
  EXPECT_LT(cpu.elapsed(), std::chrono::seconds(1));
}

TEST(Regex, FindAllStepsOverEmptyMatchesAndInvalidBytes) {
  const Regex re("x*");
  EXPECT_EQ(re.find_all("ab").size(), 3u);
  const Regex word(R"(\w+)");
  const auto all = word.find_all("a\xff" "bc é");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].text(0), "bc");
  EXPECT_EQ(all[2].text(0), "é");
}

// A match starting at the offset itself or none; what stands before the
// offset still counts.
TEST(Regex, AnchoredFindMatchesAtTheOffsetOnly) {
  const Regex re("(?<![a-z])b+");
  const std::string t = "ab bb";
  EXPECT_FALSE(re.find_anchored(t, 1));  // "a" before it
  EXPECT_FALSE(re.find_anchored(t, 2));  // find goes on to 3
  ASSERT_TRUE(re.find(t, 2));
  const auto m = re.find_anchored(t, 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin(), 3u);
  EXPECT_EQ(m->text(0), "bb");
  EXPECT_FALSE(re.find_anchored(t, 6));
  const Regex line("(?m)^x");
  EXPECT_TRUE(line.find_anchored("a\nx", 2));
  EXPECT_FALSE(line.find_anchored("ax", 1));
}

// Each match reports its own groups, whatever the thread matched before,
// and a pattern of many groups reports them all.
TEST(Regex, GroupsAreThoseOfEachMatch) {
  const Regex re(R"((a)(b)?(c)?)");
  auto m = re.find("abc");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->took_part(3));
  m = re.find("a");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->took_part(2));
  EXPECT_FALSE(m->took_part(3));
  m = re.find("ac");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->took_part(2));
  EXPECT_EQ(m->text(3), "c");
  std::string many;
  for (int i = 0; i < 40; ++i) many += "(x)";
  const Regex wide(many);
  m = wide.find(std::string(40, 'x'));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->groups.size(), 41u);
  EXPECT_TRUE(m->took_part(40));
  EXPECT_EQ(m->groups[40].begin, 39u);
}

TEST(Regex, OnePatternServesManyThreads) {
  static const Regex re(R"(([a-z]+)=(\d+))");
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string text = "key" + std::to_string(t) + " n=" + std::to_string(i);
        auto m = re.find(text);
        if (m && m->text(2) == std::to_string(i)) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 2000);
}

}  // namespace
}  // namespace cv::arch
