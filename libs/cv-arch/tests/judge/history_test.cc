/*
 * Tests how co-change findings and hotspots are drawn from a git log. One test commits to a real
 * repository and passes the log text through read to changes_together and hotspots; the others
 * feed in hand-written log text, file pairs or function tables to pin the edge cases. The commit
 * counts of the first test sit close to a threshold, so adding or dropping a commit there can
 * change what is found.
 */
#include "cv/arch/history/history.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "builders.h"

namespace cv::arch::history {
namespace {

namespace fs = std::filesystem;
using testing::graph;
using testing::module;

// A git repository in a temporary folder; commits write the given files.
class Repo {
 public:
  // mkdtemp replaces the X characters in place, so the template has to be a writable string. The
  // user name and address are set in the repository itself because git refuses to commit without
  // an identity.
  Repo() {
    std::string tmpl = (fs::temp_directory_path() / "cv-history-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    run("git init -q . && git config user.email t@example.com && git config user.name t");
  }
  ~Repo() { fs::remove_all(dir_); }
  void commit(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
      fs::create_directories((dir_ / p).parent_path());
      // Appending a growing number changes the content of each file on each call, so git commit
      // finds something to commit. n_ counts file writes, not commits.
      std::ofstream(dir_ / p, std::ios::app) << ++n_ << "\n";
    }
    run("git add -A && git commit -q -m c" + std::to_string(n_));
  }
  std::string log() {
    // Each commit starts with the byte 0x1e, followed by its paths one per line, and read splits
    // the text at that byte. With rename detection off, a moved file is listed under both its old
    // and its new path.
    const std::string cmd = "cd '" + dir_.string() + "' && git log --no-merges --no-renames --format=%x1e --name-only";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
  }

 private:
  // ASSERT_EQ returns from the function it stands in and needs one that returns void, so it cannot
  // stand in the constructor itself.
  void run(const std::string& cmd) { ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && " + cmd).c_str()), 0); }
  fs::path dir_;
  int n_ = 0;
};

// Besides a and b there are a file of module t and a test file inside a. Both change together with
// the others below and must not turn up in a result. b/y.rs has no functions, so it cannot become
// a hotspot.
Code two_modules() {
  Code c;
  c.module_of_file = {{"a/x.rs", "a"}, {"b/y.rs", "b"}, {"t/z.rs", "t"}, {"a/x_test.rs", "a"}};
  c.test_files = {"a/x_test.rs"};
  FunctionFact f{"f", 1, 4, 2, 0}, g{"g", 6, 7, 1, 0};
  c.functions["a/x.rs"] = {{f, std::nullopt}, {g, std::nullopt}};
  c.functions["t/z.rs"] = {{f, std::nullopt}};
  c.functions["a/x_test.rs"] = {{f, std::nullopt}};
  return c;
}

TEST(History, ChangesTogetherOnARealRepository) {
  Repo repo;
  // a/x.rs ends with 4 + 2 = 6 changes and b/y.rs with 4 + 5 = 9. The commit of 41 paths raises
  // the number of commits to 4 + 2 + 5 + 1 = 12 but adds to no file's changes.
  for (int i = 0; i < 4; ++i) repo.commit({"a/x.rs", "b/y.rs", "t/z.rs", "a/x_test.rs"});
  for (int i = 0; i < 2; ++i) repo.commit({"a/x.rs"});
  for (int i = 0; i < 5; ++i) repo.commit({"b/y.rs"});
  std::vector<std::string> many = {"a/x.rs", "b/y.rs"};
  for (int i = 0; i < 39; ++i) many.push_back("gen/f" + std::to_string(i) + ".rs");
  repo.commit(many);  // 41 paths: only a commit
  const Graph g = graph({module("a"), module("b"), module("t", ModuleKind::test)});
  const Code code = two_modules();

  const History h = read(repo.log());
  EXPECT_EQ(h.commits, 12u);
  EXPECT_EQ(h.changes[h.index.at("a/x.rs")], 6u);
  EXPECT_EQ(h.changes[h.index.at("b/y.rs")], 9u);
  // The share is taken of the file with fewer changes. The pair is dropped once 5 x together falls
  // below 3 x that count; here 5 x 4 = 20 stands against 3 x 6 = 18, so it stays.
  const auto found = changes_together(h, g, code);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (judge::Finding{judge::FindingKind::changes_together,
                                      judge::Status::kept,
                                      {"a", "b"},
                                      "a/x.rs and b/y.rs changed together in 4 of 6 commits, though a and b do not "
                                      "depend on each other",
                                      {},
                                      Place{"a/x.rs", std::nullopt, std::nullopt},
                                      "keep what changes together in one module, or say in the build files the "
                                      "dependency between a and b that the changes follow"}));
  // The complexity is the sum over the file's functions, 2 + 1 = 3, and the score is 6 changes x 3
  // = 18.
  EXPECT_EQ(hotspots(h, g, code), (std::vector<Hotspot>{{"a/x.rs", 6, 3, 18}}));
  // A dependency either way suppresses it.
  EXPECT_TRUE(changes_together(h, graph({module("a"), module("b")}, {{"b", "a"}}), code).empty());

  repo.commit({"a/x.rs"});  // 20 < 3 x 7
  const History later = read(repo.log());
  const auto none = changes_together(later, g, code);
  EXPECT_TRUE(none.empty());
  const auto zipped = zip_changes(found, none);
  ASSERT_EQ(zipped.size(), 1u);
  EXPECT_EQ(zipped[0].status, judge::Status::resolved);
}

TEST(History, ReadingRecords) {
  // Names lose surrounding blanks and the carriage return, a name repeated in one record counts
  // once, and a record without names is no commit, so three separators give two commits. a.rs gets
  // index 0 although b.rs comes first in the text.
  const History h = read("\x1e\n b.rs \r\na.rs\n\na.rs\n\x1e\n\x1e c.rs\n");
  EXPECT_EQ(h.commits, 2u);
  EXPECT_EQ(h.paths, (std::vector<std::string>{"a.rs", "b.rs", "c.rs"}));
  EXPECT_EQ(h.changes, (std::vector<std::uint32_t>{1, 1, 1}));
  EXPECT_EQ(h.together, (std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>{{{0, 1}, 1}}));
}

TEST(History, DescribePairAndZip) {
  const Graph g = graph({module("app"), module("lib", ModuleKind::library, Ecosystem::cargo, "Lib")});
  // The pair with the most joint commits leads the message, not the one with the highest share: 3
  // of 3 loses to 4 of 6. The message uses display names, so module lib appears as Lib.
  const auto f = describe_pair(g, {"app", "lib"}, {{"x", "y", 4, 5}, {"a", "b", 4, 6}, {"c", "d", 3, 3}});
  EXPECT_EQ(f.message,
            "a and b changed together in 4 of 6 commits, though app and Lib do not depend on each other, and 2 other "
            "pairs of their files do too");
  EXPECT_EQ(describe_pair(g, {"app", "lib"}, {{"x", "y", 4, 5}, {"a", "b", 5, 6}}).message,
            "a and b changed together in 5 of 6 commits, though app and Lib do not depend on each other, and another "
            "pair of their files does too");
  judge::Finding other = f;
  other.modules = {"lib", "net"};
  // Without an earlier history nothing can be called new, so the finding counts as kept. With one,
  // findings are matched by their modules: current ones come first, and those found only earlier
  // follow as resolved.
  const auto no_history = zip_changes(std::nullopt, {f});
  EXPECT_EQ(no_history[0].status, judge::Status::kept);
  const auto zipped = zip_changes(std::vector<judge::Finding>{other}, {f});
  ASSERT_EQ(zipped.size(), 2u);
  EXPECT_EQ(zipped[0].status, judge::Status::new_);
  EXPECT_EQ(zipped[1].status, judge::Status::resolved);
  EXPECT_EQ(zipped[1].modules, other.modules);
}

TEST(History, HotspotLinesAndOrder) {
  std::map<std::string, std::vector<FunctionEntry>> fns;
  const auto fn = [](std::uint64_t start, std::uint64_t end, std::uint32_t c) {
    return FunctionEntry{FunctionFact{"f", start, end, c, 0}, std::nullopt};
  };
  // 25 lines x 4 = 100 is below the complexity of 120, which drops gen.rs, while 30 x 4 = 120 just
  // lets ok.rs through. Functions with overlapping lines, as in nested.rs, still each add their
  // complexity.
  fns["gen.rs"] = {fn(1, 25, 120)};
  fns["ok.rs"] = {fn(1, 30, 120)};
  fns["nested.rs"] = {fn(1, 10, 1), fn(3, 5, 1), fn(8, 12, 1)};
  EXPECT_EQ(hotspot(fns, "gen.rs", 2), std::nullopt);  // 25 x 4 < 120
  EXPECT_EQ(hotspot(fns, "ok.rs", 2), (Hotspot{"ok.rs", 2, 120, 240}));
  EXPECT_EQ(hotspot(fns, "ok.rs", 0), std::nullopt);
  EXPECT_EQ(hotspot(fns, "none.rs", 3), std::nullopt);
  EXPECT_EQ(hotspot(fns, "nested.rs", 1)->complexity, 3u);

  History h;
  Code code;
  // Numbering from 100 keeps the names equally long, so text order is number order. The first two
  // files score 50 and the rest 3 to 25, so f124 comes third, and 20 of the 25 are kept. The first
  // two rank although 10 lines x 4 is below 50, so that ratio alone does not drop a file.
  for (int i = 0; i < 25; ++i) {
    const std::string p = "m/f" + std::to_string(100 + i) + ".rs";
    h.intern(p);
    h.changes.back() = 1;
    code.module_of_file[p] = "m";
    code.functions[p] = {fn(1, 10, i < 2 ? 50 : static_cast<std::uint32_t>(1 + i))};
  }
  const auto top = hotspots(h, graph({module("m")}), code);
  ASSERT_EQ(top.size(), 20u);
  EXPECT_EQ(top[0].path, "m/f100.rs");  // equal scores by path
  EXPECT_EQ(top[1].path, "m/f101.rs");
  EXPECT_EQ(top[2].path, "m/f124.rs");
}

TEST(History, ASingleThreeCommitPairNeverQualifies) {
  // The literals are split after \x1e because the a that follows is a hex digit and would become
  // part of the escape. A share of 3 out of 3 is as high as it gets, so it is the low number of
  // joint commits that rules the pair out.
  History h = read("\x1e" "a/x.rs\nb/y.rs\n\x1e" "a/x.rs\nb/y.rs\n\x1e" "a/x.rs\nb/y.rs\n");
  EXPECT_TRUE(changes_together(h, graph({module("a"), module("b")}), two_modules()).empty());
}

}  // namespace
}  // namespace cv::arch::history
