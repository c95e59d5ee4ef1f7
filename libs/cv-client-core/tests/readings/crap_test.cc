// CRAP readings through real git repositories and report files in
// temporary folders: report names and patterns, the report cache, blobs
// bound to what was measured, the scores of both sides and the check's
// verdicts.
#include "cv/core/readings/crap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "../../../cv-git/tests/git_fixture.h"

namespace cv::core::crap {
namespace {

namespace fs = std::filesystem;
using git::testing::commit_file;
using git::testing::git;
using git::testing::TempDir;
using git::testing::write_file;

// Sets the file's time `seconds` from now, so that reports and sources are
// ordered without waiting.
void age(const fs::path& p, int seconds) {
  fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

TEST(CrapReports, NamesAndPatternsFindReportsInsideTheCheckout) {
  TempDir dir;
  const fs::path root = dir / "c";
  for (const char* f : {"cov/b.info", "cov/a.info", "cov/.c.info", "cov/skip.txt", "deep/x/y/z.info"})
    write_file(root / f, "not a report\n");
  EXPECT_TRUE(read_reports(root.string(), {}).empty());

  auto paths = [&](std::vector<std::string> names) {
    std::vector<std::string> out;
    for (const auto& r : read_reports(root.string(), names)) out.push_back(r.path);
    return out;
  };
  // Byte order, a leading dot like any character, display paths relative to the checkout.
  EXPECT_EQ(paths({"cov/*.info"}), (std::vector<std::string>{"cov/.c.info", "cov/a.info", "cov/b.info"}));
  EXPECT_EQ(paths({"**/z.info"}), std::vector<std::string>{"deep/x/y/z.info"});
  EXPECT_EQ(paths({"nothing\\*.xml"}), std::vector<std::string>{"nothing\\*.xml"});  // as written
  EXPECT_EQ(paths({"cov/[a.info*"}), std::vector<std::string>{"cov/[a.info*"});    // a malformed set

  auto missing = read_reports(root.string(), {"coverage/lcov.info"});
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0], (ReportRead{"coverage/lcov.info", std::nullopt, 0, std::nullopt}));
  EXPECT_EQ(missing[0].to_json().dump(), R"({"error":null,"files":0,"path":"coverage/lcov.info","written":null})");

  auto bad = read_reports(root.string(), {"cov/a.info"});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad[0].written);
  ASSERT_TRUE(bad[0].error);

  // Names that leave the checkout, also through a link, are refused.
  write_file(dir / "outside.info", "SF:x\nend_of_record\n");
  fs::create_symlink(dir / "outside.info", root / "cov/link.info");
  for (const std::string name : {"/etc/passwd", "../outside.info", "cov/../../outside.info", "cov/link.info"}) {
    auto r = read_reports(root.string(), {name});
    ASSERT_EQ(r.size(), 1u) << name;
    EXPECT_EQ(r[0].error, "the report must lie inside the checkout") << name;
    EXPECT_FALSE(r[0].written) << name;
  }
}

TEST(CrapReports, WildcardNamesMatchWithinOneName) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.info", "lcov.info", true},  {"*.info", ".info", true},      {"*.info", "lcov.xml", false},
      {"a?c", "abc", true},           {"a?c", "a\u00e9c", true},      {"a?c", "ac", false},
      {"[ab]x", "bx", true},          {"[!ab]x", "bx", false},        {"[a-c]*", "cov", true},
      {"[ab", "[ab", false},          {"*a*b*", "xaybz", true},       {"*a*b", "xaybz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(name_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(CrapReports, FunctionRowsNameFileLineAndScore) {
  EXPECT_EQ(function_row(nlohmann::json::parse(R"({"function":"parse","file":"src/a.rs","line":12,"crap":35.2})")),
            "parse (src/a.rs:12, 35.2)");
  EXPECT_EQ(function_row(nlohmann::json::parse(R"({"function":7,"file":"src/a.rs"})")), "? (src/a.rs:null, null)");
}

// The workspace of the readings tests, with a [crap] policy in the folder.
struct Crate {
  TempDir dir;
  fs::path root;
  std::string first;

  explicit Crate(const std::string& policy) {
    git::testing::isolate_git();
    root = git::testing::init_repo(dir / "ws");
    write_file(root / "Cargo.toml", "[package]\nname = \"util\"\nversion = \"0.1.0\"\n");
    write_file(root / "src/lib.rs", "pub fn one() -> u32 {\n    1\n}\n");
    git(root, {"add", "-A"});
    git(root, {"commit", "-q", "-m", "one"});
    first = head();
    if (!policy.empty()) write_file(root / ".corvane/policy.toml", policy);
  }
  std::string head() const { return git(root, {"rev-parse", "HEAD"}).substr(0, 40); }
  architecture::Subject since_first() const { return diff::ChangeQuery(root.string(), first, head()); }
  // An LCOV report of src/lib.rs written after the sources, with every line never run.
  void measure(int lines) {
    std::string text = "SF:src/lib.rs\n";
    for (int i = 1; i <= lines; ++i) text += "DA:" + std::to_string(i) + ",0\n";
    text += "end_of_record\n";
    write_file(root / "coverage/lcov.info", text);
    age(root / "src/lib.rs", -60);
    age(root / "coverage/lcov.info", 0);
  }
};

constexpr const char* kBranchy =
    "pub fn one() -> u32 {\n    1\n}\n\npub fn f(v: u32) -> u32 {\n    if v > 1 {\n        1\n    } else if v > 2 {\n"
    "        2\n    } else if v > 3 {\n        3\n    } else if v > 4 {\n        4\n    } else {\n        5\n    }\n}\n";

TEST(CrapReadings, WithoutReportsTheViewIsEmptyAndTheCheckAsksForSetUp) {
  Crate c("[review]\napprovals = 1\n");
  auto v = view(c.since_first(), std::nullopt);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->to_json().dump(), R"({"reports":[],"command":null,"freeUpTo":8.0,"before":null,"after":null})");
  auto answer = changes(c.since_first());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->contains("setup"));
  auto named = check(c.since_first(), true);
  ASSERT_TRUE(named && *named);
  EXPECT_EQ((*named)->verdict, "fail");
  EXPECT_EQ((*named)->summary,
            "The check judges CRAP, and the policy's [crap] names no coverage report: set CRAP up with the "
            "corvane-crap-setup skill.");
  auto unnamed = check(c.since_first(), false);
  ASSERT_TRUE(unnamed);
  EXPECT_FALSE(*unnamed);

  // Modes: a limit wins over the threshold; sigma alone keeps the threshold 8.
  review::CrapRules fixed;
  fixed.limit = 12;
  fixed.threshold = 5;
  EXPECT_EQ(mode_of(fixed), (arch::crap::CrapLimit{true, 12, 2}));
  review::CrapRules spread;
  spread.sigma = 3;
  EXPECT_EQ(mode_of(spread), (arch::crap::CrapLimit{false, 8, 3}));

  TempDir empty;
  auto unborn = git::testing::init_repo(empty / "e");
  auto none = checkout_view(unborn.string(), std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->to_json().dump(), R"({"reports":[],"command":null,"freeUpTo":0.0,"before":null,"after":null})");
}

TEST(CrapReadings, AnUncoveredBranchyFunctionFailsTheCheckUntilItsNewBodyIsMeasured) {
  Crate c("[crap]\nreports = [\"coverage/lcov.info\"]\nlimit = 12\ncommand = \"cargo llvm-cov\"\n");
  commit_file(c.root, "src/lib.rs", kBranchy, "f");
  c.measure(17);

  auto answer = changes(c.since_first());
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_EQ((*answer)["functions"].size(), 1u) << answer->dump();  // one() did not change
  const auto& row = (*answer)["functions"][0];
  EXPECT_EQ(row["function"], "f");
  EXPECT_EQ(row["complexity"], 5);
  EXPECT_EQ(row["crap"].get<double>(), 30.0);
  EXPECT_EQ(row["before"], nullptr);  // f is new
  EXPECT_EQ((*answer)["over"], 1);
  EXPECT_EQ((*answer)["reports"][0]["files"], 1);

  auto verdict = check(c.since_first(), true);
  ASSERT_TRUE(verdict && *verdict) << (verdict ? "" : verdict.error().message());
  EXPECT_EQ((*verdict)->verdict, "fail");
  EXPECT_EQ((*verdict)->summary, "1 function the changes touch over the CRAP limit: f (src/lib.rs:5, 30.0).");

  // The scores of both sides: before, only one() was there to measure, and
  // its blob differs from the measured one, so its coverage is stale.
  auto v = view(c.since_first(), "cargo:.");
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_TRUE(v->after && v->before) << v->to_json().dump();
  EXPECT_EQ(v->after->functions, 2u);
  EXPECT_EQ(v->after->over, 1u);
  EXPECT_EQ(v->free_up_to, 12);
  EXPECT_EQ(v->reports[0].files, 1u);
  ASSERT_EQ(v->before->modules.size(), 1u);
  EXPECT_TRUE(v->before->modules.begin()->second.stale);

  // A new body that no report measured yet is pending, with the command to run.
  write_file(c.root / "src/lib.rs", std::string(kBranchy) + "\npub fn g() -> u32 {\n    7\n}\n");
  git(c.root, {"commit", "-q", "-am", "g"});
  auto pending = check(c.since_first(), true);
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ((*pending)->verdict, "pending");
  EXPECT_EQ((*pending)->recheck_minutes, 10u);
  EXPECT_EQ((*pending)->summary,
            "2 of the 2 functions the changes touch were measured on another version of their code: run "
            "`cargo llvm-cov`.");

  // Measured again (a new time and size), the report is read anew and the check fails again.
  c.measure(21);
  auto again = check(c.since_first(), true);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->verdict, "fail");
}

}  // namespace
}  // namespace cv::core::crap
