// A stream's checkout over real repositories and a real store file:
// adoption and its branch choice, checkouts still to be made and taken up,
// the places new checkouts go, starting projects in any folder, and a
// followed stream's project cloned with its progress.
#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "project_fixture.h"
#include "cv/core/projects/checkout.h"
#include "cv/core/projects/projects.h"
#include "cv/core/tracking/branch_start.h"

namespace cv::core::testing {
namespace {

namespace fs = std::filesystem;
namespace mk = model;
using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::init_repo;

// Adds to the project fixture direct access to the store's keys, because checkouts still waiting
// are recorded there and not in the stream's metadata.
class Checkouts : public ProjectsTest {
 protected:
  // Two layers: value() throws if the store itself fails, while an empty optional in the result
  // means that the key is not set.
  std::optional<std::string> meta_key(const std::string& key) { return engine->store.meta_get(key).value(); }
  // Passing nullopt clears the key.
  void set_key(const std::string& key, std::optional<std::string_view> value) {
    ASSERT_TRUE(engine->store.meta_set(key, value).ok());
  }
  // A clone of `origin`, whose origin/main is the target.
  fs::path clone_of(const fs::path& origin, const std::string& name) {
    git(fs::path(dir.file("")), {"clone", "-q", origin.string(), name});
    // The canonical path is returned because the tests compare it as text with the roots the
    // engine records, and a temporary folder may be reached through a symbolic link.
    return fs::canonical(dir.file(name));
  }
  std::string project_of(const fs::path& folder) {
    return ok(projects::project_of(*engine, folder.string())).project_id;
  }
};

// A checked-out branch is taken when it is neither the target nor another stream's branch.
// Otherwise the stream gets the folder but no branch, and a workspace.pending key for that folder
// holds the stream's id.
TEST_F(Checkouts, AdoptionTakesAFreeWorkingBranchOrWaits) {
  const fs::path origin = repo("origin");
  const fs::path work = clone_of(origin, "work");
  const fs::path plain_remote = repo("solo", "solo\n");  // no remote at all
  const std::string project = project_of(work);

  struct Case {
    std::string name;
    // Steps run in table order on the same two repositories, so each case starts from the branches
    // the earlier ones left. Reordering the table changes what is tested.
    std::function<void()> prepare;
    fs::path folder;
    std::optional<std::string> remote_before;
    std::optional<std::string> branch, target, remote;
    bool pending;
  };
  // "R" is a remote already recorded on the stream. The first case shows the clone's origin
  // replacing it; the last two show it staying when the folder has no remote to offer.
  const Case cases[] = {
      {"a free feature branch is taken with its target", [&] { git(work, {"switch", "-q", "-c", "feature/x"}); },
       work, "R", "feature/x", "origin/main", origin.string(), false},
      {"the target's own branch waits", [&] { git(work, {"switch", "-q", "main"}); }, work, std::nullopt,
       std::nullopt, std::nullopt, origin.string(), true},
      {"a detached HEAD waits", [&] { git(work, {"switch", "-q", "--detach", "HEAD"}); }, work, std::nullopt,
       std::nullopt, std::nullopt, origin.string(), true},
      // Without a remote its main is where work lands: a branch of its own lands there.
      {"a folder without remote waits on its main", [] {}, plain_remote, "R", std::nullopt, std::nullopt, "R", true},
      {"a free branch of a folder without remote lands on its main",
       [&] { git(plain_remote, {"switch", "-q", "-c", "topic"}); }, plain_remote, "R", "topic", "main", "R", false},
  };
  for (const auto& c : cases) {
    c.prepare();
    const std::string id = new_stream(c.name);
    // This has to be recorded before the adoption, which then decides whether to keep the value or
    // replace it.
    if (c.remote_before) {
      mk::StreamMeta m = meta(id);
      m.remote = c.remote_before;
      ok(engine->record_stream_meta(id, m, 1500));
    }
    auto adopted = ok(checkout::adopt(*engine, id, c.folder.string(), 2000));
    EXPECT_EQ(adopted.root, c.folder.string()) << c.name;
    mk::StreamMeta after = meta(id);
    EXPECT_EQ(after.repo, c.folder.string()) << c.name;
    EXPECT_EQ(after.branch, c.branch) << c.name;
    EXPECT_EQ(after.target, c.target) << c.name;
    EXPECT_EQ(after.remote, c.remote) << c.name;
    EXPECT_EQ(adopted.summary.branch, c.branch) << c.name;
    EXPECT_EQ(meta_key("workspace.pending:" + c.folder.string()).has_value(), c.pending) << c.name;
    // The key belongs to the folder, not the stream, and several cases share a folder. Clearing it
    // lets the next case see just what its own adoption wrote.
    if (c.pending) set_key("workspace.pending:" + c.folder.string(), std::nullopt);
  }

  // A branch another stream of the project works on is not taken again.
  git(work, {"switch", "-q", "feature/x"});
  const std::string late = new_stream("late");
  auto second = ok(checkout::adopt(*engine, late, work.string(), 3000));
  EXPECT_EQ(second.summary.branch, std::nullopt);
  EXPECT_EQ(meta_key("workspace.pending:" + work.string()), late);
  EXPECT_EQ(meta(late).project, project);
}

TEST_F(Checkouts, AdoptionRefusalsChangeNothing) {
  const fs::path p = repo("p");
  // Different content gives q a different first commit, so it counts as another project and not as
  // a further clone of p.
  const fs::path q = repo("q", "another history\n");
  fs::create_directories(q / "deep");
  const fs::path plain = dir.file("plain");
  fs::create_directories(plain);

  const std::string id = new_stream("of p");
  // The stream must belong to p first; without a project there would be nothing for the later
  // folders to conflict with. The counts are taken after this, so they cover the refused adoptions
  // alone.
  ok(checkout::adopt(*engine, id, p.string(), 1000));
  const std::size_t before = metas(id);
  const std::size_t projects_before = ok(projects::list_projects(*engine)).size();

  // The call gets a subfolder, but the error names the top of the work tree, so the path was
  // resolved before the projects were compared.
  auto foreign = checkout::adopt(*engine, id, (q / "deep").string(), 2000);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text(), q.string() + " is a checkout of a different project");
  // A clone left on a branch its remote's HEAD named but nobody pushed.
  const fs::path unborn = dir.file("unborn");
  git(fs::path(dir.file("")), {"clone", "-q", p.string(), unborn.string()});
  // HEAD now names a branch that does not exist. The clone has its history and its remote
  // branches, yet no commit is checked out by which to recognise the project.
  git(unborn, {"symbolic-ref", "HEAD", "refs/heads/master"});
  auto headless = checkout::adopt(*engine, id, unborn.string(), 2000);
  ASSERT_FALSE(headless);
  EXPECT_EQ(headless.error().text(),
            fs::canonical(unborn).string() +
                " has no commit checked out, so it cannot be told to be a checkout of this project: switch it to a "
                "branch it has (git switch main, say) and use it again");
  auto outside = checkout::adopt(*engine, id, plain.string(), 2000);
  ASSERT_FALSE(outside);
  // The text after the prefix is left open; the path and the reason before it are what callers can
  // rely on.
  EXPECT_TRUE(outside.error().text().starts_with(plain.string() + " is not a git worktree: "))
      << outside.error().text();
  // This folder is no work tree either, but the error is about the stream: the stream is looked up
  // before the folder is judged.
  auto unknown = checkout::adopt(*engine, "not-a-uuid", plain.string(), 2000);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream not-a-uuid");

  EXPECT_EQ(metas(id), before);
  EXPECT_EQ(ok(projects::list_projects(*engine)).size(), projects_before);
}

// start_in_checkout() records where the clone will be, and claim_pending() can be asked
// repeatedly. It answers nothing until the clone has a commit, then attaches the stream, returns
// the root and removes the record, so a further call again answers nothing.
TEST_F(Checkouts, APendingCheckoutIsTakenUpOnceItsCloneHasACommit) {
  const fs::path origin = repo("origin");
  const fs::path first = clone_of(origin, "first");
  // Opening the first clone makes the project known on this machine, which start_in_checkout()
  // requires of the id it is given.
  ok(projects::open_workspace(*engine, first.string(), 500));
  const std::string project = project_of(first);
  const fs::path dest = fs::path(dir.file("")) / "later" / "demo";

  // The path is trimmed before it is checked, so the message for "  relative" shows it without its
  // spaces.
  for (const char* refused : {"relative/demo", "  relative"}) {
    auto r = checkout::start_in_checkout(*engine, project, refused, "t", std::nullopt, 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string(trim_white_space(refused)) + " is not a full path");
  }
  auto unknown = checkout::start_in_checkout(*engine, "git:nope", dest.string(), "t", std::nullopt, 1000);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "no project git:nope on this machine");
  const fs::path hidden_file = dir.file("hidden");
  fs::create_directories(hidden_file);
  // A single dot file is enough to make the folder count as not empty.
  std::ofstream(hidden_file / ".keep") << "";
  auto full = checkout::start_in_checkout(*engine, project, hidden_file.string(), "t", std::nullopt, 1000);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), hidden_file.string() + " is not empty; pick another folder");

  // The spaces around the path are dropped, and a branch of blanks counts as none, which is why
  // the record below has "branch":null.
  StreamSummary made = ok(checkout::start_in_checkout(*engine, project, " " + dest.string() + " ", "Clone",
                                                      std::string("   "), 1000));
  EXPECT_EQ(made.checkout, dest.string());
  EXPECT_EQ(meta_key("checkout.pending:" + made.id), R"({"path":")" + dest.string() + R"(","branch":null})");
  auto listed = engine->list_streams();
  // One stream exists, so the refused starts above created none.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().checkout, dest.string());

  // Missing, then a repository without a commit: not ready, the record stays.
  EXPECT_EQ(ok(checkout::claim_pending(*engine, made.id, 2000)), std::nullopt);
  // A repository exists now but has no commit, as in a clone still under way. Taking it up at this
  // point would leave no history to recognise the project by.
  init_repo(dest);
  EXPECT_FALSE(checkout::clone_ready(dest.string()));
  EXPECT_EQ(ok(checkout::claim_pending(*engine, made.id, 2000)), std::nullopt);
  EXPECT_TRUE(meta_key("checkout.pending:" + made.id));

  // git clone wants a missing or empty destination, so the repository has to go first. Its parent
  // folder remains and serves as the working directory of the clone.
  fs::remove_all(dest);
  git(dest.parent_path(), {"clone", "-q", origin.string(), "demo"});
  const std::string root = fs::canonical(dest).string();
  EXPECT_EQ(ok(checkout::claim_pending(*engine, made.id, 3000)), root);
  EXPECT_FALSE(meta_key("checkout.pending:" + made.id));
  EXPECT_EQ(meta(made.id).repo, root);
  EXPECT_EQ(meta(made.id).project, project);
  EXPECT_EQ(ok(checkout::claim_pending(*engine, made.id, 4000)), std::nullopt);

  // Records read leniently, and what does not read is no pending checkout.
  EXPECT_EQ(checkout::read_pending(R"(["/a","dev"])")->branch, "dev");
  EXPECT_EQ(checkout::read_pending(R"({"x":1,"path":"/a"})")->path, "/a");
  EXPECT_FALSE(checkout::read_pending("not json"));
  // An unreadable record is treated as absent rather than as an error, so it cannot block the
  // stream.
  set_key("checkout.pending:" + made.id, "not json");
  EXPECT_EQ(ok(checkout::pending_checkout(*engine, made.id)), std::nullopt);
}

TEST_F(Checkouts, PlacesOfNewCheckouts) {
  struct Name {
    std::string remote;
    std::optional<std::string> name;
  };
  // The name is the last part after a slash or colon, without trailing slashes and with each .git
  // ending removed: demo.git.git gives demo. For a last part of just .git nothing remains, and the
  // result is empty.
  for (const auto& n : std::vector<Name>{{"https://h/team/demo.git", "demo"},
                                         {"https://h/team/demo/", "demo"},
                                         {"demo.git.git", "demo"},
                                         {"host:demo.git", "demo"},
                                         {"https://h/team/.git", std::nullopt}}) {
    EXPECT_EQ(checkout::repo_name(n.remote), n.name) << n.remote;
  }

  const std::string home = dir.file("home");
  ::setenv("HOME", home.c_str(), 1);
  // With no folder set, the default lies under HOME, which the test points into its own temporary
  // folder so that the real home is not involved.
  EXPECT_EQ(ok(checkout::projects_dir(*engine)), fs::path(home) / "Corvane");
  const fs::path projects_folder = dir.file("projects");
  // The surrounding spaces and the newline are trimmed before the path is stored.
  ASSERT_TRUE(checkout::set_projects_dir(*engine, "  " + projects_folder.string() + "\n").ok());
  EXPECT_EQ(ok(checkout::projects_dir(*engine)), projects_folder);

  fs::create_directories(projects_folder / "demo");
  std::ofstream(projects_folder / "demo" / "x") << "x";
  // Numbering starts at 2. A name is free if nothing is there or if it is an empty folder, so
  // demo-2 is offered again once created. With a file inside demo-2 and a plain file called
  // demo-3, the next free name is demo-4.
  EXPECT_EQ(checkout::unused_folder(projects_folder, "demo"), projects_folder / "demo-2");
  fs::create_directories(projects_folder / "demo-2");  // empty: free
  EXPECT_EQ(checkout::unused_folder(projects_folder, "demo"), projects_folder / "demo-2");
  std::ofstream(projects_folder / "demo-2" / "f") << "";
  std::ofstream(projects_folder / "demo-3") << "a file is taken";
  EXPECT_EQ(checkout::unused_folder(projects_folder, "demo"), projects_folder / "demo-4");

  // A stream's source: named after its remote, checkouts of its project.
  const fs::path origin = repo("demo.git");
  const fs::path work = clone_of(origin, "work");
  const std::string id = new_stream("followed");
  // The stream has no remote yet, so the name falls back to "project" and the suggestion follows
  // it.
  auto bare = ok(checkout::project_source(*engine, id));
  EXPECT_EQ(bare.name, "project");
  EXPECT_FALSE(bare.has_checkout);
  EXPECT_EQ(bare.suggested, (projects_folder / "project").string());
  git(work, {"switch", "-q", "-c", "topic"});
  // The branch topic is free, so the adoption records it along with the remote and the folder, and
  // the second source is built from those. demo.git gives the name demo, and the folders made
  // above push the suggestion to demo-4.
  ok(checkout::adopt(*engine, id, work.string(), 2000));
  auto source = ok(checkout::project_source(*engine, id));
  EXPECT_EQ(source.name, "demo");
  EXPECT_EQ(source.remote, origin.string());
  EXPECT_EQ(source.suggested, (projects_folder / "demo-4").string());
  EXPECT_EQ(source.projects_dir, projects_folder.string());
  EXPECT_EQ(source.branch, "topic");
  EXPECT_TRUE(source.has_checkout);
  // The stream's metadata still names this folder. Renaming .git shows that has_checkout looks at
  // the disk and does not rest on the record.
  fs::rename(work / ".git", work / "git-gone");
  EXPECT_FALSE(ok(checkout::project_source(*engine, id)).has_checkout);
  EXPECT_EQ(checkout::project_source(*engine, "not-a-uuid").error().text(), "unknown stream not-a-uuid");

  auto place = ok(checkout::checkout_place(*engine, meta(id).project.value()));
  EXPECT_EQ(place.suggested, (projects_folder / "demo-4").string());
  EXPECT_EQ(place.remote, origin.string());
  const fs::path solo = repo("solo", "solo\n");
  auto solo_place = ok(checkout::checkout_place(*engine, ok(projects::open_workspace(*engine, solo.string(), 1)).id));
  // Without a remote the name comes from the project's own folder.
  EXPECT_EQ(solo_place.suggested, (projects_folder / "solo").string());
  EXPECT_EQ(checkout::checkout_place(*engine, "git:none").error().text(), "no project git:none on this machine");

  // Without a personal root the scratch folders are this user's own.
  const fs::path scratch = checkout::scratch_dir(*engine, id);
  EXPECT_EQ(scratch.filename(), id);
  EXPECT_EQ(scratch.parent_path().filename(), "scratch");
  struct stat st{};
  // lstat does not follow links, so a symbolic link in the folder's place would fail the directory
  // check. The mask 077 covers the group's and others' permission bits, none of which may be set.
  ASSERT_EQ(::lstat(scratch.parent_path().parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  // With a projects folder set on the engine, scratch folders go beside it: /data/projects leads
  // to /data/scratch and the stream's id.
  engine->projects_dir = fs::path("/data/projects");
  EXPECT_EQ(checkout::scratch_dir(*engine, id), fs::path("/data/scratch") / id);
}

// start_project() takes a folder that may not exist yet. With the create flag set, a folder that
// already has an entry is refused, while an empty one is accepted.
TEST_F(Checkouts, StartingProjectsInAnyFolder) {
  struct Case {
    std::string name;
    std::function<fs::path()> make;
    bool create;
    std::string error;  // the text after the path, or empty for success
    std::string message;
  };
  const Case cases[] = {
      {"a missing folder", [&] { return fs::path(dir.file("fresh")) / "deep"; }, false, "", "Start deep"},
      {"create on an empty folder",
       [&] {
         fs::create_directories(dir.file("empty"));
         return fs::path(dir.file("empty"));
       },
       true, "", "Start empty"},
      {"create on a folder with an entry",
       [&] {
         fs::create_directories(dir.file("busy"));
         std::ofstream(dir.file("busy/x")) << "x";
         return fs::path(dir.file("busy"));
       },
       true, " is not empty; pick a new folder", ""},
      {"a file", [&] {
         std::ofstream(dir.file("file")) << "x";
         return fs::path(dir.file("file"));
       },
       false, " is not a folder", ""},
  };
  for (const auto& c : cases) {
    // The folder is prepared inside the loop, just before its own start, so no case depends on
    // files made for another.
    const fs::path folder = c.make();
    auto started = projects::start_project(*engine, folder.string(), c.create, 1000);
    if (!c.error.empty()) {
      ASSERT_FALSE(started) << c.name;
      EXPECT_EQ(started.error().text(), folder.string() + c.error) << c.name;
      // A refused start must not leave a repository behind. For the plain file the path below it
      // cannot exist either, so the check holds there as well.
      EXPECT_FALSE(fs::exists(folder / ".git")) << c.name;
      continue;
    }
    ASSERT_TRUE(started) << c.name << ": " << started.error().text();
    EXPECT_TRUE(started->second.empty()) << c.name;
    EXPECT_EQ(git(folder, {"log", "-1", "--format=%s"}), c.message) << c.name;
    cv::git::testing::expect_fsck_clean(folder);
  }
  auto relative = projects::start_project(*engine, " some/where ", false, 1000);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().text(), "some/where is not a full path");

  // A plain folder: its secrets and its big files stay out of the first commit.
  const fs::path plain = dir.file("plain");
  fs::create_directories(plain);
  std::ofstream(plain / "main.c") << "int main() {}\n";
  std::ofstream(plain / ".env") << "TOKEN=x\n";
  {
    // The inner block closes this stream before the project starts, so that all 11,534,336 bytes
    // are on disk and the file's full size is seen.
    std::ofstream big(plain / "leftOut", std::ios::binary);
    big << std::string(11 * 1024 * 1024, 'x');
  }
  auto folder_start = ok(projects::start_stream_in_folder(*engine, plain.string(), "plain", std::nullopt, 2000));
  // The two are left out for different reasons, .env by its name and leftOut by its size, and both
  // are reported to the caller. The list of tracked files below confirms that neither entered the
  // commit.
  EXPECT_EQ(folder_start.left_out, (std::vector<std::string>{".env", "leftOut"}));
  EXPECT_EQ(git(plain, {"log", "-1", "--format=%s"}), "plain as it was before its first stream");
  EXPECT_EQ(git(plain, {"ls-files"}), "main.c");
  EXPECT_EQ(folder_start.stream.repo, fs::canonical(plain).string());
  cv::git::testing::expect_fsck_clean(plain);
}

TEST_F(Checkouts, AFollowedStreamsProjectIsClonedWithItsProgress) {
  const fs::path origin = repo("origin");
  // The branch must exist before the bare clone is made, since the bare repository stands in as
  // the team's remote and has to offer topic.
  git(origin, {"branch", "topic"});
  const fs::path bare = dir.file("team.git");
  git(fs::path(dir.file("")), {"clone", "-q", "--bare", origin.string(), bare.string()});
  const fs::path mine = clone_of(bare, "mine");
  const std::string id = new_stream("followed");
  // There is no local topic in this clone yet; git creates it from origin/topic. As it is not the
  // target, the adoption below takes it.
  git(mine, {"switch", "-q", "topic"});
  ok(checkout::adopt(*engine, id, mine.string(), 1000));
  // The fetch further down checks out the branch recorded here, so the test stops at once if it is
  // not topic.
  ASSERT_EQ(meta(id).branch, "topic");

  // EngineAccess is built from the engine and this lock, so the lock is declared first and
  // outlives it.
  platform::NamedMutex lock("engine lock");
  checkout::EngineAccess access{*engine, lock};
  std::vector<std::string> lines;
  auto progress = [&](std::string_view l) { lines.emplace_back(l); };

  // A destination with an entry is refused before anything is said.
  const fs::path busy = dir.file("busy");
  fs::create_directories(busy);
  std::ofstream(busy / "x") << "x";
  auto refused = checkout::fetch_stream(access, id, bare.string(), busy.string(), false, true, progress);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), busy.string() + " is not empty; pick another folder");
  // No progress line was sent, which shows that the destination is examined before the cloning
  // starts.
  EXPECT_TRUE(lines.empty());

  const fs::path dest = fs::path(dir.file("new")) / "parents" / "team";
  // Address and destination are both trimmed, and the missing parent folders of the destination
  // are created on the way.
  auto fetched = ok(checkout::fetch_stream(access, id, " " + bare.string(), " " + dest.string(), false, true,
                                           progress));
  EXPECT_EQ(fetched.root, fs::canonical(dest).string());
  EXPECT_EQ(fetched.branch, "topic");
  EXPECT_EQ(git(dest, {"branch", "--show-current"}), "topic");
  // The size check protects the index below: with fewer than two lines, size() - 2 would wrap
  // round to a huge number. How many lines lie between the first and the last two is left open.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Cloning  " + bare.string());
  EXPECT_EQ(lines[lines.size() - 2], "Checking out topic");
  EXPECT_EQ(lines.back(), "Fetching the stream's changes");

  // A branch origin does not have: the clone stays where it is.
  git(mine, {"switch", "-q", "-c", "local-only"});
  const std::string other = new_stream("local");
  ok(checkout::adopt(*engine, other, mine.string(), 2000));
  // Without this the earlier "Checking out topic" line would still be in the list and fail the
  // loop below.
  lines.clear();
  auto stays = ok(checkout::fetch_stream(access, other, bare.string(), dir.file("second"), false, true, progress));
  EXPECT_EQ(stays.branch, std::nullopt);
  for (const auto& l : lines) EXPECT_FALSE(l.starts_with("Checking out")) << l;

  // Another project's clone fails, and stays on disk.
  const fs::path foreign = repo("foreign", "another history\n");
  // The mismatch appears once the clone is there to be compared with the stream's project. The
  // call fails, but the finished clone is not deleted.
  auto wrong = checkout::fetch_stream(access, id, foreign.string(), dir.file("third"), false, false, progress);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), fs::canonical(dir.file("third")).string() + " is a checkout of a different project");
  EXPECT_TRUE(fs::exists(fs::path(dir.file("third")) / ".git"));

  // An existing checkout: attached without touching the stream's log.
  const std::size_t before = metas(id);
  // The trailing dot shows that the path is resolved: the answer is the canonical root. The
  // unchanged count below means that attaching added no metadata record to the stream.
  EXPECT_EQ(ok(checkout::use_checkout(access, id, (dest / ".").string())), fs::canonical(dest).string());
  EXPECT_EQ(metas(id), before);
  // The temporary folder holds several repositories but is not itself inside one, so it is
  // refused.
  auto outside = checkout::use_checkout(access, id, dir.file(""));
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().text().find(" is not a git worktree: "), std::string::npos);
}

}  // namespace
}  // namespace cv::core::testing
