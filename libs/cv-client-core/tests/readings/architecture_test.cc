// Checkout readings through real git repositories in temporary folders: a
// Cargo workspace whose app crate uses its util crate, a repository without
// commits and one with a checked-out submodule.
#include "cv/core/readings/architecture.h"

#include <gtest/gtest.h>

#include <chrono>

#include "../../../cv-git/tests/git_fixture.h"
#include "cv/arch/c/reader.h"
#include "cv/arch/code/read_file.h"
#include "cv/core/readings/readings.h"
#include "cv/git/batch_objects.h"
#include "cv/git/parallel.h"

namespace cv::core::architecture {
namespace {

using git::testing::commit_file;
using git::testing::git;
using git::testing::TempDir;
using git::testing::write_file;

void write_ws(const std::filesystem::path& root) {
  write_file(root / "Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\"]\n");
  write_file(root / "crates/app/Cargo.toml",
             "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nutil = { path = \"../util\" }\n");
  write_file(root / "crates/app/src/main.rs", "use util::Store;\n\nfn main() {\n    let s = Store::new();\n    s.put(1);\n}\n");
  write_file(root / "crates/util/Cargo.toml", "[package]\nname = \"util\"\nversion = \"0.1.0\"\n");
  write_file(root / "crates/util/src/lib.rs",
             "pub struct Store {\n    n: u32,\n}\n\nimpl Store {\n    pub fn new() -> Store {\n        Store { n: 0 }\n    }\n"
             "    pub fn put(&self, v: u32) -> u32 {\n        if v > 3 { self.n + v } else { v }\n    }\n}\n");
}

std::filesystem::path ws_repo(const TempDir& dir) {
  git::testing::isolate_git();
  auto root = git::testing::init_repo(dir / "ws");
  write_ws(root);
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "ws"});
  return root;
}

// The repository at HEAD with its tree and module graph.
struct HeadState {
  cv::git::Repo repo;
  std::string tree;
  StateGraph graph;
};
HeadState head_state(const std::filesystem::path& root) {
  auto repo = cv::git::Repo::open(root);
  EXPECT_TRUE(repo);
  auto tree = repo->tree_of("HEAD");
  EXPECT_TRUE(tree);
  auto g = graph_at(*repo, tree->str());
  EXPECT_TRUE(g);
  return HeadState{*repo, tree->str(), *g};
}

TEST(CheckoutReadings, AWorkspaceReadsItsCratesAtHeadComparedWithThemselves) {
  TempDir dir;
  auto root = ws_repo(dir);
  auto v = checkout_view(root.string());
  ASSERT_TRUE(v) << v.error().message();
  std::vector<std::string> ids;
  for (const auto& m : v->modules) {
    ids.push_back(m.id);
    EXPECT_EQ(m.change, arch::judge::Change::same) << m.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"cargo:crates/app", "cargo:crates/util"}));
  ASSERT_EQ(v->edges.size(), 1u);
  EXPECT_EQ(v->edges[0].from, "cargo:crates/app");
  EXPECT_EQ(v->edges[0].to, "cargo:crates/util");
  EXPECT_EQ(v->summary.modules_added + v->summary.modules_removed + v->summary.modules_changed, 0u);
  // The level of app is above util's.
  EXPECT_GT(v->modules[0].level, v->modules[1].level);

  auto code = checkout_findings(root.string());
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(code->new_findings, 0u);
  for (const auto& f : code->findings) EXPECT_EQ(f.status, arch::judge::Status::kept) << f.message;
  EXPECT_GT(code->types_after, 0u);
  EXPECT_EQ(code->types_before, code->types_after);

  // Uncommitted edits are not read; the text is HEAD's.
  write_file(root / "crates/util/src/lib.rs", "pub struct Other;\n");
  write_file(root / "crates/extra/Cargo.toml", "[package]\nname = \"extra\"\n");
  auto again = checkout_view(root.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->modules.size(), 2u);
  auto text = checkout_file(root.string(), "crates/util/src/lib.rs");
  ASSERT_TRUE(text);
  ASSERT_TRUE(*text);
  EXPECT_TRUE(text->value().starts_with("pub struct Store"));
  auto none = checkout_file(root.string(), "crates/util/src/missing.rs");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The inside of a crate holds its type.
  auto inside = checkout_insides(root.string(), "cargo:crates/util");
  ASSERT_TRUE(inside) << inside.error().message();
  bool store = false;
  for (const auto& m : inside->modules) store = store || m.name == "Store";
  EXPECT_TRUE(store) << arch::view::to_json(*inside).dump();
}

// A repository with no build file: each top folder is one module holding
// its code, and a new folder is one module more.
TEST(CheckoutReadings, WithoutBuildFilesEachFolderIsOneModuleWithItsCode) {
  TempDir dir;
  git::testing::isolate_git();
  auto root = git::testing::init_repo(dir / "withremote");
  write_file(root / "a.txt", "Alpha\n");
  write_file(root / "calc.py", "def add(a, b):\n    return a + b\n");
  write_file(root / "src/util.py", "def mul(a, b):\n    return a * b\n");
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "first"});
  auto v = checkout_view(root.string());
  ASSERT_TRUE(v) << v.error().message();
  std::vector<std::string> names;
  for (const auto& m : v->modules) names.push_back(m.id + " " + m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"folders:#Python top (Python)", "folders:src src"}));
  auto inside = checkout_insides(root.string(), "folders:src");
  ASSERT_TRUE(inside) << inside.error().message();
  EXPECT_NE(arch::view::to_json(*inside).dump().find("util.py"), std::string::npos) << arch::view::to_json(*inside).dump();

  commit_file(root, "lib/mod.py", "import calc\n\ndef twice(x):\n    return calc.add(x, x)\n", "lib");
  auto change = view(Subject(root.string(), git(root, {"rev-parse", "HEAD~1"}), git(root, {"rev-parse", "HEAD"})));
  ASSERT_TRUE(change) << change.error().message();
  EXPECT_EQ(change->summary.modules_added, 1u) << arch::view::to_json(*change).dump();
}

TEST(CheckoutReadings, TheSameStateGivesTheSameModelAndANewCommitANewOne) {
  TempDir dir;
  auto root = ws_repo(dir);
  auto [repo, tree, g] = head_state(root);
  auto first = facts_at(repo, tree, g.graph);
  auto second = facts_at(repo, tree, g.graph);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());

  commit_file(root, "crates/util/src/extra.rs", "pub struct Extra;\n", "extra");
  auto moved = head_state(root);
  auto third = facts_at(moved.repo, moved.tree, moved.graph.graph);
  ASSERT_TRUE(third);
  EXPECT_NE(first->get(), third->get());
}

// Graphs of two states made before either's facts, read in the other
// order: each reading takes the files of its own state.
TEST(CheckoutReadings, GraphsOfTwoStatesMadeFirstLeaveEachReadingItsOwnFiles) {
  TempDir dir;
  auto root = ws_repo(dir);
  commit_file(root, "crates/util/src/extra.rs", "pub struct Extra;\n", "extra");
  auto repo = cv::git::Repo::open(root);
  ASSERT_TRUE(repo);
  auto before = repo->tree_of("HEAD~1");
  auto after = repo->tree_of("HEAD");
  ASSERT_TRUE(before && after);
  auto before_graph = graph_at(*repo, before->str());
  auto after_graph = graph_at(*repo, after->str());
  ASSERT_TRUE(before_graph && after_graph);
  for (const auto& [tree, graph, extra] :
       {std::tuple{after->str(), &after_graph->graph, true}, std::tuple{before->str(), &before_graph->graph, false}}) {
    auto code = facts_at(*repo, tree, *graph);
    ASSERT_TRUE(code) << code.error().message();
    EXPECT_TRUE((*code)->module_of_file.count("crates/util/src/lib.rs")) << tree;
    EXPECT_EQ((*code)->module_of_file.count("crates/util/src/extra.rs"), extra ? 1u : 0u) << tree;
  }
}

TEST(CheckoutReadings, ARepositoryWithoutCommitsGivesTheEmptyResults) {
  TempDir dir;
  git::testing::isolate_git();
  auto root = git::testing::init_repo(dir / "empty");
  write_ws(root);
  auto v = checkout_view(root.string());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_TRUE(v->modules.empty());
  EXPECT_TRUE(v->edges.empty());
  EXPECT_EQ(v->summary, arch::view::Summary{});
  auto code = checkout_findings(root.string());
  ASSERT_TRUE(code);
  EXPECT_EQ(arch::judge::to_json(*code).dump(),
            R"({"modules":[],"findings":[],"undeclared":[],"typesBefore":0,"typesAfter":0,"newFindings":0})");
  auto text = checkout_file(root.string(), "Cargo.toml");
  ASSERT_TRUE(text);
  EXPECT_FALSE(*text);
  EXPECT_FALSE(checkout_view((dir / "nowhere").string()));
}

TEST(CheckoutReadings, ASubmoduleIsReadAndItsFilesFollowed) {
  TempDir dir;
  git::testing::isolate_git();
  auto lib = git::testing::init_repo(dir / "lib");
  write_file(lib / "Cargo.toml", "[package]\nname = \"sub\"\nversion = \"0.1.0\"\n");
  write_file(lib / "src/lib.rs", "pub struct Sub;\n");
  git(lib, {"add", "-A"});
  git(lib, {"commit", "-q", "-m", "lib"});
  auto root = ws_repo(dir);
  git(root, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "sub"});
  write_file(root / "Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\", \"sub\"]\n");
  git(root, {"add", "Cargo.toml"});
  git(root, {"commit", "-q", "-m", "sub"});
  auto v = checkout_view(root.string());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->repositories, (std::vector<std::string>{"sub"}));
  bool sub = false;
  for (const auto& m : v->modules) sub = sub || m.dir == "sub";
  EXPECT_TRUE(sub) << arch::view::to_json(*v).dump();
  auto text = checkout_file(root.string(), "sub/src/lib.rs");
  ASSERT_TRUE(text);
  ASSERT_TRUE(*text);
  EXPECT_EQ(**text, "pub struct Sub;\n");

  // An unrelated repository at the submodule's place is not read.
  std::filesystem::remove_all(root / "sub");
  auto other = git::testing::init_repo(root / "sub");
  commit_file(other, "README", "other\n", "other");
  auto text2 = checkout_file(root.string(), "sub/src/lib.rs");
  ASSERT_TRUE(text2);
  EXPECT_FALSE(*text2);
}

TEST(CheckoutReadings, ThePolicyLayersAtTheCommitAreJudged) {
  TempDir dir;
  auto root = ws_repo(dir);
  auto repo = cv::git::Repo::open(root);
  ASSERT_TRUE(repo);
  EXPECT_TRUE(layers_at(*repo, "HEAD").empty());  // no policy

  // util above app: app's use of util goes against the layers.
  commit_file(root, ".corvane/policy.toml",
              "[architecture]\nlayers = [[\"base\", [\"crates/util\"]], [\"apps\", [\"crates/*\"]]]\n", "layers");
  auto layers = layers_at(*repo, "HEAD");
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0], (arch::layers::Layer{"base", {"crates/util"}}));
  auto v = checkout_view(root.string());
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_EQ(v->findings.size(), 1u) << arch::view::to_json(*v).dump();
  EXPECT_EQ(v->findings[0].kind, arch::judge::FindingKind::against_layers);
  EXPECT_EQ(v->findings[0].message, "app (apps) depends on util (base), a layer above it");

  // A policy that does not validate, or an earlier commit without it, judges none.
  EXPECT_TRUE(layers_at(*repo, "HEAD~1").empty());
  commit_file(root, ".corvane/policy.toml", "[architecture]\nlayers = [[]]\n", "broken");
  EXPECT_TRUE(layers_at(*repo, "HEAD").empty());
  auto broken = checkout_view(root.string());
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->findings.empty());
}

TEST(CheckoutReadings, HistoriesAreKeptByRepositoryAndCommitFourAtATime) {
  TempDir dir;
  auto root = ws_repo(dir);
  auto repo = cv::git::Repo::open(root);
  ASSERT_TRUE(repo);
  const auto head = history_at(*repo, "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->commits, 1u);
  // The revision names a commit: another name of it shares the history.
  EXPECT_EQ(history_at(*repo, git(root, {"rev-parse", "HEAD"}).substr(0, 40)), head);
  EXPECT_EQ(history_at(*repo, "no-such-revision"), nullptr);

  // The same revision text in another repository is another history.
  auto other = git::testing::init_repo(dir / "other");
  commit_file(other, "a.txt", "a\n", "a");
  commit_file(other, "a.txt", "b\n", "b");
  auto other_repo = cv::git::Repo::open(other);
  ASSERT_TRUE(other_repo);
  const auto theirs = history_at(*other_repo, "HEAD");
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->commits, 2u);

  // A moved branch reads its new commit; the fifth commit asked for pushes
  // out the oldest, which is then read again.
  std::vector<std::shared_ptr<const arch::history::History>> moved;
  for (int i = 0; i < 3; ++i) {
    commit_file(root, "notes.txt", std::to_string(i) + "\n", "note");
    moved.push_back(history_at(*repo, "HEAD"));
    ASSERT_TRUE(moved.back());
    EXPECT_EQ(moved.back()->commits, 2u + i);
  }
  EXPECT_EQ(history_at(*repo, "HEAD"), moved.back());
  const auto again = history_at(*repo, "HEAD~3");
  ASSERT_TRUE(again);
  EXPECT_NE(again, head);
  EXPECT_EQ(again->commits, 1u);
}

// The code model is kept per tree and include folders, so the same model
// back means the same include folders were found.
TEST(CheckoutReadings, IncludeFoldersComeFromTheFirstCompileCommandsInsideTheRepository) {
  namespace fs = std::filesystem;
  TempDir dir;
  auto root = ws_repo(dir);
  auto [repo, tree, g] = head_state(root);
  auto model = [&, &repo = repo, &tree = tree, &graph = g.graph] {
    auto c = facts_at(repo, tree, graph);
    EXPECT_TRUE(c);
    return c ? *c : nullptr;
  };
  auto commands = [&](const std::string& folder) {
    return R"([{"directory":")" + root.string() + R"(","command":"cc -I)" + folder + R"( -c x.c","file":"x.c"}])";
  };
  const auto none = model();

  // Links that lead out of the repository are not followed: neither the file
  // at the root nor a folder of it.
  write_file(dir / "outside/compile_commands.json", commands("inc"));
  fs::create_symlink(dir / "outside/compile_commands.json", root / "compile_commands.json");
  EXPECT_EQ(model(), none);
  fs::remove(root / "compile_commands.json");
  fs::create_directory_symlink(dir / "outside", root / "0out");
  EXPECT_EQ(model(), none);
  fs::remove(root / "0out");

  // Folders in byte order of their names, whatever the file system lists.
  write_file(root / "b/compile_commands.json", commands("b"));
  const auto b = model();
  EXPECT_NE(b, none);
  write_file(root / "a/compile_commands.json", commands("a"));
  const auto a_and_b = model();
  EXPECT_NE(a_and_b, b);
  fs::remove(root / "b/compile_commands.json");
  EXPECT_EQ(model(), a_and_b);

  // The root's wins, also as a link that stays inside.
  write_file(root / "b/compile_commands.json", commands("b"));
  fs::create_symlink(root / "b/compile_commands.json", root / "compile_commands.json");
  EXPECT_EQ(model(), b);
}

TEST(CheckoutReadings, AFilePastTheTextLimitIsStoredWithEmptyFacts) {
  TempDir dir;
  auto root = ws_repo(dir);
  ASSERT_EQ(readings::open((dir / "data" / readings::kFileName).string()), std::nullopt);
  readings::wait_for_reset();
  // 16 MiB of comment is the most a text may be; one byte more has none.
  std::string edge;
  while (edge.size() < cv::git::kBlobTextLimit) edge += "// a line of comment that fills the file up ...\n";
  edge.resize(cv::git::kBlobTextLimit - 1);
  edge += "\n";
  write_file(root / "crates/util/src/edge.rs", edge);
  write_file(root / "crates/util/src/past.rs", edge + " ");
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "large"});
  auto [repo, tree, g] = head_state(root);
  ASSERT_TRUE(facts_at(repo, tree, g.graph));
  const std::string past = git(root, {"rev-parse", "HEAD:crates/util/src/past.rs"}).substr(0, 40);
  const std::string at_limit = git(root, {"rev-parse", "HEAD:crates/util/src/edge.rs"}).substr(0, 40);
  auto stored = readings::get_facts({past, at_limit});
  readings::close();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].first, past);
  // The empty facts, as any file without a text gets them.
  EXPECT_EQ(stored[0].second, arch::Facts::encode(past, std::make_shared<const arch::Facts>())->second);
  EXPECT_NE(stored[1].second, stored[0].second);  // read, with its digests
}

// The facts are written after the reading answers: a process that ends
// right after its reading still leaves them in the cache file.
TEST(CheckoutReadings, AProcessEndingRightAfterItsReadingLeavesItsFactsStored) {
  TempDir dir;
  auto root = ws_repo(dir);
  // Files no other test has: the memories of this process hold none of them.
  write_file(root / "crates/util/src/ending.rs", "pub struct Ending {\n    at: u32,\n}\n// " + dir.path().string() + "\n");
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "ending"});
  const std::string cache = (dir / "data" / readings::kFileName).string();
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto read_and_end = [&] {
    if (readings::open(cache)) std::_Exit(2);
    readings::wait_for_reset();
    const HeadState head = head_state(root);
    if (!facts_at(head.repo, head.tree, head.graph.graph)) std::_Exit(3);
    std::exit(0);
  };
  EXPECT_EXIT(read_and_end(), ::testing::ExitedWithCode(0), "");
  ASSERT_EQ(readings::open(cache), std::nullopt);
  readings::wait_for_reset();
  std::vector<std::string> ids;
  const std::string id = git(root, {"rev-parse", "HEAD:crates/util/src/ending.rs"}).substr(0, 40);
  auto stored = readings::get_facts({id});
  readings::close();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first, id);
}

// Many more batches than workers, their files read from the work tree where
// it holds them and from git where it does not (changed or removed since
// the commit): each file gets the facts of its committed text.
TEST(CheckoutReadings, ManyMoreBatchesThanWorkersGiveEachFileItsOwnFacts) {
  for (const bool changed_after : {false, true}) {
    SCOPED_TRACE(changed_after ? "work tree changed" : "work tree as committed");
    TempDir dir;
    auto root = ws_repo(dir);
    ASSERT_EQ(readings::open((dir / "data" / readings::kFileName).string()), std::nullopt);
    readings::wait_for_reset();
    // Files of 64 KiB and more are a batch each: the texts of most batches
    // are read ahead of the workers that parse them.
    const std::size_t n = 3 * cv::git::parallel::processor_count() + 2;
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t i = 0; i < n; ++i) {
      // Texts no other reading had: the memories of this process hold none.
      std::string text = "pub struct Part" + std::to_string(i) + " {\n    n: u32,\n}\n// " + dir.path().string() + "\n";
      for (std::size_t j = 0; j <= i % 3; ++j) text += "pub fn f" + std::to_string(j) + "() -> u32 { " + std::to_string(i) + " }\n";
      while (text.size() < 70000 + 97 * i) text += "// filler that makes the file a batch of its own\n";
      const std::string path = "crates/util/src/part" + std::to_string(i) + ".rs";
      write_file(root / path, text);
      files.emplace_back(path, std::move(text));
    }
    // Python sources, which the module graph reads first and hands on.
    for (std::size_t i = 0; i < 3; ++i) {
      std::string text = "def tool" + std::to_string(i) + "():\n    return " + std::to_string(i) + "\n# " + dir.path().string() + "\n";
      const std::string path = "crates/util/src/tool" + std::to_string(i) + ".py";
      write_file(root / path, text);
      files.emplace_back(path, std::move(text));
    }
    git(root, {"add", "-A"});
    git(root, {"commit", "-q", "-m", "parts"});
    if (changed_after)
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (i % 3 == 0) std::filesystem::remove(root / files[i].first);
        if (i % 3 == 1) write_file(root / files[i].first, "pub struct Changed" + std::to_string(i) + ";\n");
      }
    auto [repo, tree, g] = head_state(root);
    auto code = facts_at(repo, tree, g.graph);
    ASSERT_TRUE(code) << code.error().message();
    std::vector<std::string> ids;
    for (const auto& [path, text] : files) ids.push_back(git(root, {"rev-parse", "HEAD:" + path}).substr(0, 40));
    auto stored = readings::get_facts(ids);
    readings::close();
    ASSERT_EQ(stored.size(), files.size());
    std::map<std::string, model::Bytes> by_id(stored.begin(), stored.end());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto want = arch::Facts::encode(ids[i], std::make_shared<const arch::Facts>(arch::code::read_file(files[i].first, files[i].second)));
      ASSERT_TRUE(want);
      EXPECT_EQ(by_id[ids[i]], want->second) << files[i].first;
      if (i < n) {
        EXPECT_EQ((*code)->module_of_file.at(files[i].first), (*code)->module_of_file.at("crates/util/src/lib.rs"));
      }
    }
  }
}

// The read-ahead mark of the calling thread, cleared again on every way out.
struct ReadingAhead {
  ReadingAhead() { cv::git::parallel::set_low_priority(true); }
  ~ReadingAhead() { cv::git::parallel::set_low_priority(false); }
};

TEST(ReadingAheadTest, AReadAheadGivesWayToAWaitingRequestAndFillsTheCachesOtherwise) {
  TempDir dir;
  auto root = ws_repo(dir);
  // A tree no other test reads, so that no model of it is cached yet.
  commit_file(root, "crates/util/src/ahead.rs", "pub struct Ahead;\n", "ahead");
  auto [repo, tree, g] = head_state(root);

  EXPECT_FALSE(stop_requested());
  begin_waiting();  // a request blocked on the reading lock
  EXPECT_FALSE(stop_requested());  // a request never stops for another
  {
    ReadingAhead ahead;
    EXPECT_TRUE(stop_requested());
    auto stopped = facts_at(repo, tree, g.graph);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "reading ahead stopped for what is asked for now");
  }
  end_waiting();
  EXPECT_FALSE(progress::snapshot());

  // With no request waiting the read-ahead reads through, and the request
  // that follows finds its model.
  const std::string head = repo.head_oid()->value().str();
  prefill(diff::ChangeQuery(root.string(), head, head));
  EXPECT_FALSE(is_reading_ahead());  // the mark was taken off again
  EXPECT_FALSE(progress::snapshot());
  // Without its objects git can give nothing: only the caches can answer.
  std::filesystem::rename(root / ".git/objects", root / ".git/objects.gone");
  auto code = facts_at(repo, tree, g.graph);
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_TRUE((*code)->module_of_file.contains("crates/util/src/ahead.rs"));
  std::filesystem::rename(root / ".git/objects.gone", root / ".git/objects");
}

TEST(ReadingsProgress, HoldsStagesAndAnOverallThatNeverFalls) {
  EXPECT_FALSE(progress::snapshot());
  progress::stage("after");  // outside any reading: never shown
  progress::update("sources", 1, 2, "src");
  EXPECT_FALSE(progress::snapshot());
  progress::hold(ProgressKind::code_reading, true);
  EXPECT_FALSE(progress::snapshot());  // held, nothing staged yet
  progress::stage("after");
  progress::update("sources", 7, 5, "crates/app/src");
  auto shown = progress::snapshot();
  ASSERT_TRUE(shown);
  EXPECT_DOUBLE_EQ(shown->overall, 0.5);  // 7 of 5 counts as 5 of 5
  EXPECT_EQ(shown->place, "crates/app/src");
  progress::update("sources", 1, 5, "");  // the same step keeps its place; overall stays
  EXPECT_EQ(progress::snapshot()->place, "crates/app/src");
  EXPECT_DOUBLE_EQ(progress::snapshot()->overall, 0.5);
  progress::hold(ProgressKind::module_view, false);  // a second reading shares the record
  progress::stage("before");
  progress::update("names", 5, 0, "");
  EXPECT_DOUBLE_EQ(progress::snapshot()->overall, 0.94);  // 0.80 + 0.14, 5 of 0 is complete
  EXPECT_EQ(progress::snapshot()->place, "");
  progress::release();
  EXPECT_TRUE(progress::snapshot());
  progress::release();
  EXPECT_FALSE(progress::snapshot());

  EXPECT_EQ(progress::place_of("crates/app/src/parse/lexer.rs"), "crates/app/src");
  EXPECT_EQ(progress::place_of("src/main.rs"), "src");
  EXPECT_EQ(progress::place_of("main.rs"), "");
}

TEST(ReadingsProgress, AReadingLeavesTheRecordIdle) {
  TempDir dir;
  auto root = ws_repo(dir);
  ASSERT_TRUE(checkout_findings(root.string()));
  EXPECT_FALSE(progress::snapshot());
  EXPECT_FALSE(checkout_view((dir / "nowhere").string()));
  EXPECT_FALSE(progress::snapshot());
}

// A C file of `int f(void)` and unclosed braces committed beside small C
// and C++ files of a type each.
std::filesystem::path braces_repo(const TempDir& dir, std::size_t braces) {
  git::testing::isolate_git();
  auto root = git::testing::init_repo(dir / "deep");
  write_file(root / "deep.c", "struct Head { int n; };\nint f(void)" + std::string(braces, '{'));
  write_file(root / "src/shape.h", "struct Shape { int w; };\n");
  // Its own text in each repository, so that its facts are read, not remembered.
  write_file(root / "src/area.c",
             "#include \"shape.h\"\nint area(struct Shape* s) { return s->w; }\n// " + root.string() + "\n");
  write_file(root / "src/view.cpp", "class View {\n public:\n  int n;\n};\n");
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "deep"});
  return root;
}

TEST(UnclosedBraces, A400000BraceFileIsReadWholeInTime) {
  TempDir dir;
  auto root = braces_repo(dir, 400'000);
  const auto start = std::chrono::steady_clock::now();
  auto code = checkout_findings(root.string());
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(code->notes.empty());
  // Shape and View: the grammar reads Head into the error the braces make.
  EXPECT_EQ(code->types_after, 2u);
  EXPECT_FALSE(arch::judge::to_json(*code).contains("notes"));
}

TEST(UnclosedBraces, AFileOverTheTimeBoundIsNamedInTheNotesAndTheOthersAreReadWhole) {
  TempDir dir;
  auto root = braces_repo(dir, 3'000'001);
  ASSERT_EQ(readings::open((dir / "data" / readings::kFileName).string()), std::nullopt);
  readings::wait_for_reset();
  const arch::c::ReadingBound bound(std::chrono::milliseconds(100));
  auto code = checkout_findings(root.string());
  // The facts read in part stay out of the cache file, which would lose
  // that they are: the next program reads the file again and tells of it.
  const std::string deep = git(root, {"rev-parse", "HEAD:deep.c"}).substr(0, 40);
  const std::string area = git(root, {"rev-parse", "HEAD:src/area.c"}).substr(0, 40);
  auto stored = readings::get_facts({deep, area});
  readings::close();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first, area);
  ASSERT_TRUE(code) << code.error().message();
  const std::vector<std::string> notes{"deep.c was read only in part: its reading ran out of time or memory"};
  EXPECT_EQ(code->notes, notes);
  EXPECT_EQ(arch::judge::to_json(*code)["notes"], nlohmann::ordered_json(notes));
  // Shape, View and Head, in the part of deep.c that was read.
  EXPECT_EQ(code->types_after, 3u);
}

}  // namespace
}  // namespace cv::core::architecture
