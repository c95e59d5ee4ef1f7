// The stream start services over real git repositories and a real store:
// a folder followed on its free branch or made a project, a checkout's
// branch, a new branch, a later one, and a checkout still to be made, with
// the refusals that leave nothing behind.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


#include "support/command_call.h"
#include "frame/agent_sink.h"
#include "frame/app_events.h"
#include "cv/core/projects/checkout.h"
#include "cv/core/projects/projects.h"
#include "cv/core/tracking/branch_start.h"
#include "commands/streams.h"
#include "frame/dispatcher.h"
#include "support/fake_app.h"
#include "support/git_work.h"
#include "cv/log/id.h"
#include "cv/platform/process.h"
#include "support/held_payloads.h"
#include "frame/engine_hold.h"
#include "frame/store_open.h"
#include "support/temp_dir.h"

namespace cv::desktop {
namespace {

namespace fs = std::filesystem;

using testing_git::git;
using testing_git::make_repo;

// Starts streams in folders, checkouts and checkouts still to be made, and compares the answer
// with what git and the store say afterwards. The first fixture opens a store in a temporary
// directory and calls the core services directly; the second puts a dispatcher and a wake channel
// on top, to see what the commands add. A stream that has no branch yet shows up as entries in the
// store's meta table, keyed by the checkout's path or the stream's id. The last test reads the
// choice of start alone and needs no fixture.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class StartServices : public ::testing::Test {
 protected:
  // The order is fixed: the engine is opened on the store, and engine() reads hold_, so the
  // project services can be installed only once it is set. A failed ASSERT here makes gtest skip
  // the test body, which would otherwise use a null hold.
  void SetUp() override {
    auto file = tmp_.path() / "corvane.sqlite3";
    auto store = open_store_file(file);
    ASSERT_TRUE(store) << store.error();
    auto hold = open_engine(std::move(store).value(), file, tmp_.path());
    ASSERT_TRUE(hold) << hold.error();
    hold_ = *hold;
    core::install_project_services(engine());
  }
  core::Engine& engine() { return *hold_->engine; }
  // A key that was never written reads as nullopt, which equals no string, so a missing entry
  // fails the comparison instead of ending the test.
  std::optional<std::string> meta(const std::string& key) { return engine().store.meta_get(key).value(); }
  std::size_t stream_count() { return engine().streams.size(); }
  // A clone of a repository on "main": its origin/main is where work lands.
  fs::path cloned() {
    fs::path origin = make_repo(tmp_.path() / "origin");
    git(tmp_.path(), {"clone", "-q", origin.string(), "work"});
    return tmp_.path() / "work";
  }

  // Declared before hold_ and so destroyed after it: the fixture lets go of the engine before the
  // directory with its store file.
  TempDir tmp_;
  std::shared_ptr<EngineHold> hold_;
};

TEST_F(StartServices, AFolderCheckoutIsFollowedOnItsFreeBranch) {
  fs::path repo = make_repo(tmp_.path() / "repo");
  git(repo, {"switch", "-q", "-c", "notes"});
  // The path and the title are trimmed, and a branch of blanks alone counts as none given, so the
  // branch that is checked out, "notes", is followed.
  auto started =
      core::projects::start_stream_in_folder(engine(), "  " + repo.string() + " ", " Notes ", std::string("   "), 1000);
  ASSERT_TRUE(started) << started.error().text();
  const auto& s = started->stream;
  EXPECT_EQ(s.title, "Notes");
  EXPECT_EQ(s.repo, repo.string());
  EXPECT_EQ(s.branch, "notes");
  EXPECT_EQ(s.target, "main");  // no remote: it lands on the local main
  EXPECT_TRUE(s.project && s.project->starts_with("git:")) << s.project.value_or("none");
  EXPECT_EQ(started->left_out, std::vector<std::string>{});
  EXPECT_EQ(s.event_count, 3u);  // bare stream, its checkout, its branch
  auto known = engine().store.projects().value();
  // The start also recorded the project and its checkout in the store, without a separate call to
  // remember them.
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].workspaces.at(0).path, repo.string());

  // A second stream of the same folder finds the branch taken and waits.
  auto second = core::projects::start_stream_in_folder(engine(), repo.string(), "Two", std::nullopt, 2000);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->stream.branch, std::nullopt);
  // A waiting stream leaves two entries under the checkout's path: its own id, and the branch that
  // was checked out when the wait began. Here that is "notes", which belongs to the first stream.
  EXPECT_EQ(meta("workspace.pending:" + repo.string()), second->stream.id);
  EXPECT_EQ(meta("workspace.pending-from:" + repo.string()), "notes");
}

TEST_F(StartServices, AFreshRepositoryWithoutCommitsIsFollowedToo) {
  fs::path fresh = tmp_.path() / "fresh";
  fs::create_directories(fresh);
  git(fresh, {"init", "-q", "-b", "main"});
  auto started = core::projects::start_stream_in_folder(engine(), fresh.string(), "First", std::nullopt, 1000);
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->stream.repo, fresh.string());
  // Here main has no commit yet and is followed as the stream's own branch. In the plain folder of
  // the next test main gets a first commit, and the stream waits instead.
  EXPECT_EQ(started->stream.branch, "main");
  EXPECT_TRUE(started->stream.project.has_value());
  EXPECT_EQ(started->left_out, std::vector<std::string>{});
}

TEST_F(StartServices, APlainFolderBecomesAProjectWithoutItsSecrets) {
  fs::path plain = tmp_.path() / "plain";
  write_file(plain / "main.c", "int main(void) { return 0; }\n");
  write_file(plain / ".env", "TOKEN=x\n");
  auto started = core::projects::start_stream_in_folder(engine(), plain.string(), "Plain", std::nullopt, 1000);
  ASSERT_TRUE(started) << started.error().text();
  // What is kept out of the first commit is named to the caller, so .env has to be in this list
  // and missing from ls-files below.
  EXPECT_EQ(started->left_out, std::vector<std::string>{".env"});
  EXPECT_EQ(git(plain, {"ls-files"}), "main.c");
  EXPECT_EQ(git(plain, {"branch", "--show-current"}), "main");
  // The subject begins with the folder's name, "plain", and not with the stream's title, "Plain".
  EXPECT_EQ(git(plain, {"log", "--format=%s"}), "plain as it was before its first stream");
  // Its main is where work lands: the stream waits for the first branch.
  EXPECT_EQ(started->stream.branch, std::nullopt);
  EXPECT_EQ(meta("workspace.pending:" + plain.string()), started->stream.id);

  // A folder that does not exist yet starts with an empty first commit; a
  // branch given is made from "main".
  fs::path fresh = tmp_.path() / "fresh" / "project";
  // Neither "fresh" nor "project" exists, so the parent folder is made too. The trailing slash
  // does no harm, and " topic " is trimmed to "topic".
  auto made = core::projects::start_stream_in_folder(engine(), fresh.string() + "/", "Fresh", std::string(" topic "), 1000);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->left_out, std::vector<std::string>{});
  EXPECT_EQ(git(fresh, {"ls-files"}), "");
  EXPECT_EQ(git(fresh, {"log", "--format=%s"}), "Start project");
  EXPECT_EQ(git(fresh, {"branch", "--show-current"}), "topic");
  EXPECT_EQ(made->stream.branch, "topic");
  EXPECT_EQ(made->stream.target, "main");
}

// The error text of a start, or "made" when it made a stream.
template <class T>
std::string outcome(const Result<T, core::CoreError>& r) {
  return r ? "made" : r.error().text();
}

TEST_F(StartServices, RefusalsLeaveNoStreamBehind) {
  fs::path work = cloned();
  const std::string w = work.string();
  write_file(tmp_.path() / "file.txt", "x");
  const std::string file = (tmp_.path() / "file.txt").string();
  fs::path full = tmp_.path() / "full";
  write_file(full / "a", "a");
  // The checkout rows below need a project the store knows, or they would be refused for the
  // project and not for their path. The unknown project gets a free path for the same reason: only
  // the project can be what is wrong.
  engine().store.remember_workspace("git:known", "known", std::nullopt, "/nowhere", 1).value();
  fs::path detached = make_repo(tmp_.path() / "detached");
  git(detached, {"checkout", "-q", "--detach"});
  using core::track::CurrentBranch;
  using core::track::NewBranch;
  // Each start is wrapped in a function so that it runs in the loop, under its own name, and not
  // while the table is being built. The functions hold the locals above by reference.
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string text;
  } cases[] = {
      {"relative folder", [&] { return outcome(core::projects::start_stream_in_folder(engine(), " rel/dir ", "t", {}, 1)); },
       "rel/dir is not a full path"},
      {"a file as folder", [&] { return outcome(core::projects::start_stream_in_folder(engine(), file, "t", {}, 1)); },
       file + " is not a folder"},
      {"the target's branch",
       [&] { return outcome(core::track::start_stream(engine(), w, "t", CurrentBranch{}, 1)); },
       "git: main is where work lands; start on a new branch"},
      {"a detached head",
       [&] { return outcome(core::track::start_stream(engine(), detached.string(), "t", CurrentBranch{}, 1)); },
       "git: HEAD is detached"},
      {"outside git",
       [&] { return outcome(core::track::start_stream(engine(), full.string(), "t", CurrentBranch{}, 1)); },
       "git: "},
      {"a branch that exists",
       [&] { return outcome(core::track::start_stream(engine(), w, "t", NewBranch{"main", "origin/main"}, 1)); },
       "git: "},
      {"relative checkout",
       [&] { return outcome(core::checkout::start_in_checkout(engine(), "git:known", "here", "t", {}, 1)); },
       "here is not a full path"},
      {"a folder with a file",
       [&] { return outcome(core::checkout::start_in_checkout(engine(), "git:known", full.string() + " ", "t", {}, 1)); },
       full.string() + " is not empty; pick another folder"},
      {"a file as checkout",
       [&] { return outcome(core::checkout::start_in_checkout(engine(), "git:known", file, "t", {}, 1)); },
       file + " is not empty; pick another folder"},
      {"an unknown project",
       [&] { return outcome(core::checkout::start_in_checkout(engine(), "git:other", (tmp_.path() / "new").string(), "t", {}, 1)); },
       "no project git:other on this machine"},
  };
  for (const auto& c : cases) {
    std::string got = c.run();
    // Compared by prefix, because the rows that give only "git: " go on in git's own words.
    EXPECT_TRUE(got.starts_with(c.text)) << c.what << ": " << got;
    EXPECT_NE(got, "made") << c.what;
  }
  // Looked at once after all the rows, so a stream left by any one of them shows. The checkout is
  // still on main although one row asked for a new branch in it, and the folder named for the
  // unknown project was not made.
  EXPECT_EQ(stream_count(), 0u);
  EXPECT_EQ(git(work, {"branch", "--show-current"}), "main");
  EXPECT_FALSE(fs::exists(tmp_.path() / "new"));
}

// The four starts share one checkout and build on each other: the branch one step leaves checked
// out is what the next one finds.
TEST_F(StartServices, ACheckoutStartsOnItsBranchANewOneOrLater) {
  fs::path work = cloned();
  const std::string w = work.string();
  // The slash after the path and the blanks around the branch are dropped: the stream gets the
  // path w and the branch "feature".
  auto made = core::track::start_stream(engine(), w + "/", "New", core::track::NewBranch{"  feature ", "origin/main"}, 10);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->branch, "feature");
  EXPECT_EQ(made->target, "origin/main");
  EXPECT_EQ(made->repo, w);
  EXPECT_EQ(git(work, {"branch", "--show-current"}), "feature");
  // By default git makes a branch cut from origin/main track it. The empty upstream shows that the
  // start prevents this, so a pull or push on feature does not take origin/main as its
  // counterpart.
  EXPECT_EQ(git(work, {"for-each-ref", "--format=%(upstream)", "refs/heads/feature"}), "");

  // The branch is the first stream's now.
  auto taken = core::track::start_stream(engine(), w, "Again", core::track::CurrentBranch{}, 20);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "feature already has a stream; start on a new branch");

  // A branch without a stream is needed for CurrentBranch to work again. It is cut from feature,
  // yet the target below is still origin/main, so the target does not come from the branch it was
  // cut from.
  git(work, {"switch", "-q", "-c", "free"});
  auto current = core::track::start_stream(engine(), w, "Current", core::track::CurrentBranch{}, 30);
  ASSERT_TRUE(current) << current.error().text();
  EXPECT_EQ(current->branch, "free");
  EXPECT_EQ(current->target, "origin/main");

  auto later = core::track::start_stream(engine(), w, "Later", core::track::Later{}, 40);
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(later->branch, std::nullopt);
  // Later leaves git as it is and only notes who waits and on which branch the checkout stood,
  // "free".
  EXPECT_EQ(meta("workspace.pending:" + w), later->id);
  EXPECT_EQ(meta("workspace.pending-from:" + w), "free");
  // New, Current and Later; the refused Again added none.
  EXPECT_EQ(stream_count(), 3u);
}

// git refuses to switch branches in the middle of these; the start says so
// in its own words, and neither the branch nor a stream is made.
TEST_F(StartServices, ANewBranchWaitsForWhatIsUnderWayInTheCheckout) {
  using testing_git::git_succeeds;
  // The command in each row has to stop on a conflict, because that is what leaves its operation
  // under way in the checkout.
  struct Case {
    const char* what;
    std::vector<std::string> stop;
  } cases[] = {
      {"merge", {"merge", "-q", "other"}},
      {"cherry-pick", {"cherry-pick", "other"}},
      {"revert", {"revert", "--no-edit", "HEAD~1"}},
  };
  for (const auto& c : cases) {
    // Each operation gets a repository of its own, named after it. The repositories outlive the
    // loop: the bisect below reuses "revert" and the last step reuses "merge".
    fs::path work = make_repo(tmp_.path() / c.what);
    git(work, {"switch", "-q", "-c", "other"});
    write_file(work / "README", "theirs\n");
    // commit -a takes in only files git already tracks, so README has to be part of what make_repo
    // commits.
    git(work, {"commit", "-q", "-am", "theirs"});
    git(work, {"switch", "-q", "main"});
    write_file(work / "README", "ours\n");
    git(work, {"commit", "-q", "-am", "ours"});
    // Reverting "ours" under "again" conflicts too.
    write_file(work / "README", "again\n");
    // Main now holds the first commit, "ours" and "again", so HEAD~1 is "ours". Undoing it expects
    // README to read "ours" but finds "again", and the revert stops. Merging or picking "theirs"
    // stops as well, since both sides changed the same line.
    git(work, {"commit", "-q", "-am", "again"});
    // If the operation went through, nothing would be under way, and the refusal checked below
    // would have no cause.
    ASSERT_FALSE(git_succeeds(work, c.stop)) << c.what << " should stop on its conflict";
    auto started = core::track::start_stream(engine(), work.string(), "t", core::track::NewBranch{"next", "main"}, 1);
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error().text(),
              std::string("a ") + c.what +
                  " is under way in this checkout, so no new branch can start here: finish or abort it in the Git tab "
                  "or a terminal first");
    // An empty answer means there is no such ref: the refusal comes before the branch is made, and
    // not between making it and switching to it.
    EXPECT_EQ(testing_git::ref_of(work, "refs/heads/next"), "") << c.what;
    EXPECT_EQ(git(work, {"branch", "--show-current"}), "main") << c.what;
  }
  // git would switch during a bisect, off the commit under test, and leave
  // the bisect running on the new branch.
  fs::path bisected = tmp_.path() / "revert";
  git(bisected, {"revert", "--abort"});
  // The bad commit comes first, then the good one. With "again" bad and the first commit good,
  // only "ours" is left to test, so git checks it out and HEAD is no longer on main.
  git(bisected, {"bisect", "start", "HEAD", "HEAD~2"});
  const std::string tested = git(bisected, {"rev-parse", "HEAD"});
  auto mid = core::track::start_stream(engine(), bisected.string(), "t", core::track::NewBranch{"next", "main"}, 1);
  ASSERT_FALSE(mid);
  EXPECT_EQ(mid.error().text(),
            "a bisect is under way in this checkout, so no new branch can start here: end it with git bisect reset in "
            "a terminal first");
  // HEAD has to stay on the commit under test, or the user's next good or bad would be given to
  // the wrong commit.
  EXPECT_EQ(git(bisected, {"rev-parse", "HEAD"}), tested);
  EXPECT_EQ(testing_git::ref_of(bisected, "refs/heads/next"), "");
  EXPECT_EQ(stream_count(), 0u);

  // With the merge ended, the same start goes through.
  fs::path merged = tmp_.path() / "merge";
  git(merged, {"merge", "--abort"});
  auto started = core::track::start_stream(engine(), merged.string(), "t", core::track::NewBranch{"next", "main"}, 2);
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(git(merged, {"branch", "--show-current"}), "next");
}

TEST_F(StartServices, ACheckoutToBeMadeWaitsWithItsPlan) {
  fs::path work = cloned();
  // Asked with a trailing slash, answered without one; the paths stored from here on have the form
  // without it.
  auto project = engine().services.projects->project_of(work.string() + "/").value();
  EXPECT_EQ(project.top_level, work.string());
  // start_in_checkout refuses a project that the store does not know, so it is remembered first.
  engine().store.remember_workspace(project.project_id, project.name, project.remote, project.top_level, 1).value();
  fs::path empty = tmp_.path() / "empty";
  fs::create_directories(empty);
  // An empty folder and one that does not exist are both accepted. The first row asks for " dev "
  // and its plan holds "dev"; the second names no branch and its plan holds a null.
  for (auto [path, branch, want] : {std::tuple{empty, std::optional<std::string>(" dev "), nlohmann::json("dev")},
                                    std::tuple{tmp_.path() / "missing", std::optional<std::string>(), nlohmann::json()}}) {
    auto made = core::checkout::start_in_checkout(engine(), project.project_id, " " + path.string(), "Clone", branch, 5);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->repo, path.string());
    EXPECT_EQ(made->project, project.project_id);
    // The branch asked for stands only in the plan. The stream itself has none while its checkout
    // is still to be made.
    EXPECT_EQ(made->branch, std::nullopt);
    auto plan = meta("checkout.pending:" + made->id);
    ASSERT_TRUE(plan);
    // The stored text is compared as it is, so the order of keys counts. ordered_json keeps "path"
    // before "branch", where plain json would sort them the other way round.
    EXPECT_EQ(*plan, nlohmann::ordered_json({{"path", path.string()}, {"branch", want}}).dump());
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "missing"));
}

// The start commands through the dispatcher, with the watch worker's wake
// channel in place.
class StartCommands : public StartServices {
 protected:
  // The base runs first because the state and the agent engine are built on its hold. The sender
  // goes to the events the commands use and the receiver stays here, so a wake remains pending
  // until a test counts it.
  void SetUp() override {
    StartServices::SetUp();
    auto [tx, rx] = core::wake_channel();
    events_->watch.set(std::move(tx));
    wakes_.emplace(std::move(rx));
    register_stream_commands(dispatcher_);
    auto state = engine_state(tmp_.path(), hold_);
    state->events = events_;
    state->agents = start_agent_engine(hold_, events_, /*test_mode=*/true);
    dispatcher_.set_state(state);
  }
  Reply call(const std::string& name, Json args) { return call_command(dispatcher_, name, std::move(args)); }
  // Takes the pending wakes and sets them back to zero under the channel's lock, so a count covers
  // only what happened since the one before.
  int wakes() {
    auto& st = wakes_->state();
    std::lock_guard lock(st.mutex);
    return static_cast<int>(std::exchange(st.pending, 0));
  }

  // The order of these members matters: the dispatcher is built from the runtime and the app, and
  // the events from the app, so both come first and are destroyed last.
  Runtime runtime_{Runtime::Options{2, 16, 1000}};
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<AppEvents> events_ = std::make_shared<AppEvents>(app_);
  Dispatcher dispatcher_{runtime_, app_};
  std::optional<core::WakeReceiver> wakes_;
};

TEST_F(StartCommands, OnlyAFolderStartThatSucceedsWakesTheWatchWorker) {
  fs::path repo = make_repo(tmp_.path() / "repo");
  EXPECT_EQ(call("start_stream_in_folder", {{"path", "relative"}, {"title", "t"}}).kind, Reply::Kind::Error);
  EXPECT_EQ(call("start_stream", {{"workspace", repo.string()}, {"title", "t"}, {"start", "soon"}}).body,
            "unknown start soon");
  // One count for both refusals: neither the relative path nor the unknown start woke the worker.
  EXPECT_EQ(wakes(), 0);
  Reply made = call("start_stream_in_folder", {{"path", repo.string()}, {"title", "t"}});
  ASSERT_EQ(made.kind, Reply::Kind::Json) << made.body;
  EXPECT_EQ(nlohmann::json::parse(made.body)["leftOut"], nlohmann::json::array());
  EXPECT_EQ(wakes(), 1);
  Reply later = call("start_stream", {{"workspace", repo.string()}, {"title", "t"}, {"start", "later"}});
  ASSERT_EQ(later.kind, Reply::Kind::Json) << later.body;
  // The count above emptied the channel, so this wake is from the "later" start alone:
  // start_stream wakes the worker too, even when its stream has no branch yet.
  EXPECT_EQ(wakes(), 1);
  // A subfolder of the checkout stands for the checkout.
  fs::create_directories(repo / "sub");
  Reply made_in_sub = call("create_stream", {{"title", "t"}, {"repo", (repo / "sub").string() + " "}});
  ASSERT_EQ(made_in_sub.kind, Reply::Kind::Json) << made_in_sub.body;
  // The blank after "sub" is trimmed and the path is resolved up to the top of the checkout. As
  // the next line shows, create_stream wakes nobody even with a folder.
  EXPECT_EQ(nlohmann::json::parse(made_in_sub.body)["repo"], repo.string());
  EXPECT_EQ(wakes(), 0);
}

TEST_F(StartCommands, ACompressedStreamContinuesInANewOne) {
  fs::path repo = make_repo(tmp_.path() / "repo");
  const std::string old = engine().insert_stream(" Old work ", std::nullopt, std::nullopt, std::nullopt, 1).value().id;
  // A stream can be continued only from a summary sealed on it, and this one has none yet, so a
  // valid checkout does not help.
  EXPECT_EQ(call("new_stream_from", {{"stream", old}, {"workspace", repo.string()}}).body,
            "there is no history to summarize yet");
  model::ContextSummary summary;
  summary.text = "what was done";
  summary.model = "small";
  ASSERT_TRUE(engine().seal(old, summary, id::new_txn(), 2));
  // The expected text takes its end from the same Repo::open error, so the test does not fix the
  // wording of the git layer.
  EXPECT_EQ(call("new_stream_from", {{"stream", old}, {"workspace", (tmp_.path() / "none").string()}}).body,
            (tmp_.path() / "none").string() + " is not a git worktree: " +
                cv::git::Repo::open(tmp_.path() / "none").error().message());
  EXPECT_EQ(stream_count(), 1u);

  Reply made = call("new_stream_from", {{"stream", old}, {"workspace", repo.string()}});
  ASSERT_EQ(made.kind, Reply::Kind::Json) << made.body;
  auto j = nlohmann::json::parse(made.body);
  // The old title is not copied to the new stream; it is kept in the origin record checked below.
  EXPECT_EQ(j["title"], "");
  EXPECT_EQ(j["repo"], repo.string());
  const std::string id = j["id"];
  EXPECT_EQ(meta("workspace.pending:" + repo.string()), id);
  auto origins = held_payloads<model::StreamOrigin>(*engine().stream(id).value(), model::KnownKind::StreamOrigin);
  ASSERT_EQ(origins.size(), 1u);
  // The record holds the old stream's id, its title without the blanks it was inserted with, and
  // the text and model of the summary.
  EXPECT_EQ(origins[0], (model::StreamOrigin{old, "Old work", "what was done", std::string("small")}));
}

TEST(StartChoice, IsReadExactly) {
  const std::optional<std::string> b("x"), none;
  EXPECT_TRUE(std::holds_alternative<core::track::CurrentBranch>(core::track::parse_start("current-branch", none, none).value()));
  // "later" takes no notice of a branch and a base given with it; it does not refuse them.
  EXPECT_TRUE(std::holds_alternative<core::track::Later>(core::track::parse_start("later", b, b).value()));
  auto made = core::track::parse_start("new-branch", std::string("f"), std::string("origin/main"));
  ASSERT_TRUE(made);
  EXPECT_EQ(std::get<core::track::NewBranch>(*made).branch, "f");
  // A new branch needs both its name and its base; without either it is refused like an unknown
  // word. Case and blanks count, so "Later" and " later" are refused too.
  for (auto [start, branch, from] : {std::tuple{"new-branch", b, none}, std::tuple{"new-branch", none, b},
                                     std::tuple{"Later", none, none}, std::tuple{" later", none, none},
                                     std::tuple{"", none, none}}) {
    auto r = core::track::parse_start(start, branch, from);
    ASSERT_FALSE(r) << start;
    // The word is quoted as it was given: " later" is answered with two blanks after "start".
    EXPECT_EQ(r.error(), std::string("unknown start ") + start);
  }
}

}  // namespace
}  // namespace cv::desktop
