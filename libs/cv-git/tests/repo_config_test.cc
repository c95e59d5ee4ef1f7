// What a repository's own config names and the program's own git runs:
// recorder scripts planted in a repository's config, the reads and the
// fetches, pushes and merges the program makes, as the program's own git (nothing
// planted runs, the user's own config still does) and as the user's own
// (everything runs, as the user's git would).
#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "cv/git/history.h"
#include "cv/git/patches.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "cv/git/snapshot.h"
#include "git_fixture.h"

namespace cv::git {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::git_raw;
using testing::write_file;

class RepositoryConfig : public testing::GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    fs::create_directories(ran_);
    repo_ = testing::linear_repo(tmp / "r", 2);
    write_file(repo_ / ".gitattributes", "*.txt filter=planted diff=planted merge=planted\n*.bin filter=usersown\n");
    write_file(repo_ / "data.bin", "data\n");
    write_file(repo_ / "m.txt", "a\nb\nc\nd\ne\n");
    git(repo_, {"add", ".gitattributes", "data.bin", "m.txt"});
    git(repo_, {"commit", "-q", "-m", "attributes"});
    sign_head();
    // Branches whose changes to m.txt a line merge joins (left and right)
    // or finds in conflict (left and clash).
    for (auto [branch, text] : std::vector<std::pair<std::string, std::string>>{
             {"left", "A\nb\nc\nd\ne\n"}, {"right", "a\nb\nc\nd\nE\n"}, {"clash", "X\nb\nc\nd\ne\n"}}) {
      git(repo_, {"switch", "-q", "-c", branch, "main"});
      write_file(repo_ / "m.txt", text);
      git(repo_, {"commit", "-q", "-a", "-m", branch});
    }
    git(repo_, {"switch", "-q", "main"});
    fs::path bare = tmp / "origin.git";
    git(tmp.path(), {"clone", "-q", "--bare", repo_.string(), bare.string()});

    // The user's own config: an ssh command, a helper and a filter that the
    // program's own git keeps.
    const fs::path global = tmp / "global-config";
    write_file(global, testing::read_file(std::getenv("GIT_CONFIG_GLOBAL")) +
                           "[core]\n\tsshCommand = " + recorder("users-ssh") + "\n"
                           "[credential]\n\thelper = " + recorder("users-helper") + "\n"
                           "[filter \"usersown\"]\n\tclean = " + recorder("users-clean") + "\n");
    old_global_ = std::getenv("GIT_CONFIG_GLOBAL");
    ::setenv("GIT_CONFIG_GLOBAL", global.c_str(), 1);

    git(repo_, {"remote", "add", "origin", bare.string()});
    git(repo_, {"remote", "add", "far", "ssh://example.invalid/r.git"});
    git(repo_, {"remote", "add", "web", "http://127.0.0.1:" + std::to_string(server_.port()) + "/r.git"});
    git(repo_, {"remote", "add", "old", "git://127.0.0.1:1/r.git"});
    git(repo_, {"remote", "add", "redirected", "https://redirected.invalid/r.git"});
    // What an agent's shell plants in the repository's own config.
    for (auto [key, name] : std::vector<std::pair<std::string, std::string>>{
             {"filter.planted.clean", "clean"},
             {"filter.planted.smudge", "smudge"},
             {"diff.planted.textconv", "textconv"},
             {"diff.planted.command", "ext-diff"},
             {"diff.external", "external"},
             {"gpg.program", "gpg"},
             {"core.sshCommand", "ssh"},
             {"core.askPass", "askpass"},
             {"credential.helper", "helper"},
             {"core.gitProxy", "proxy"},
             {"remote.origin.uploadpack", "upload-pack"},
             {"remote.origin.receivepack", "receive-pack"},
             {"merge.planted.driver", "merge-driver"}})
      git(repo_, {"config", key, recorder(name)});
    // An address rewritten into a command, with that transport allowed.
    std::string ext = "ext::";
    for (char ch : recorder("ext")) ext += ch == ' ' ? std::string("% ") : ch == '%' ? std::string("%%") : std::string(1, ch);
    git(repo_, {"config", "url." + ext + " %S.insteadOf", "https://redirected.invalid/"});
    git(repo_, {"config", "protocol.ext.allow", "always"});
    git(repo_, {"config", "filter.planted.required", "true"});
    git(repo_, {"config", "log.showSignature", "true"});
  }
  void TearDown() override {
    if (old_global_) ::setenv("GIT_CONFIG_GLOBAL", old_global_->c_str(), 1);
  }

  // A script that leaves a file named `name` behind, gives nothing and fails.
  std::string recorder(const std::string& name) {
    const fs::path script = tmp / "bin" / name;
    write_file(script, "#!/bin/sh\ntouch '" + (ran_ / name).string() + "'\nexit 1\n");
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  // HEAD made again with a signature in its header, which a log that shows
  // signatures hands to gpg.program.
  void sign_head() {
    const std::string tree = git(repo_, {"rev-parse", "HEAD^{tree}"});
    const std::string parent = git(repo_, {"rev-parse", "HEAD~1"});
    const std::string body = "tree " + tree + "\nparent " + parent +
                             "\nauthor A <a@example.org> 1700000000 +0000\ncommitter A <a@example.org> 1700000000 +0000\n"
                             "gpgsig -----BEGIN PGP SIGNATURE-----\n \n AAAA\n -----END PGP SIGNATURE-----\n\nsigned\n";
    const std::string id = git(repo_, {"hash-object", "-t", "commit", "-w", "--stdin"}, body);
    git(repo_, {"update-ref", "refs/heads/main", id});
  }

  // Tracked files whose times changed since the index saw them: a status
  // or a diff reads them again (and a diff may write the index).
  void make_stale() {
    ++stale_hours_;
    for (const char* f : {"f.txt", "data.bin"})
      fs::last_write_time(repo_ / f, fs::file_time_type::clock::now() - std::chrono::hours(stale_hours_));
  }

  std::set<std::string> ran() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(ran_)) names.insert(e.path().filename().string());
    for (const auto& n : names) fs::remove(ran_ / n);
    return names;
  }

  testing::ChallengingServer server_;
  fs::path ran_ = tmp / "ran";
  fs::path repo_;
  std::optional<std::string> old_global_;
  int stale_hours_ = 0;
};

TEST_F(RepositoryConfig, TheProgramsOwnGitRunsNothingTheRepositoryNames) {
  auto opened = Repo::open(repo_);
  ASSERT_TRUE(opened) << opened.error().message();
  const Repo& repo = *opened;
  const std::string head = git(repo_, {"rev-parse", "HEAD"});
  struct Case {
    std::string what;
    std::function<void()> run;
    std::set<std::string> planted;  // what the user's own git runs of the repository's config
    std::set<std::string> users;    // what the program's own git still runs of the user's config
  };
  const std::vector<Case> cases = {
      {"status", [&] { (void)repo.status(); }, {"clean"}, {"users-clean"}},
      {"numstat against HEAD", [&] { (void)repo.numstat_vs_head(); }, {"clean"}, {"users-clean"}},
      // Text conversions stay off for the user's own blame too.
      {"blame of the working file", [&] { (void)review::blame_range(repo, "f.txt", 1, 2); }, {"clean"}, {}},
      {"blame of a commit", [&] { (void)repo.blame_lines(head, "f.txt", 1); }, {}, {}},
      {"log", [&] { (void)repo.log("HEAD", 5); }, {"gpg"}, {}},
      {"log walk", [&] { (void)repo.log_each("HEAD", {}, [](LogEntry&&) { return true; }); }, {"gpg"}, {}},
      {"review patches", [&] { (void)patch::review_patches(repo, "HEAD~2", "HEAD", 1 << 20); }, {}, {}},
      {"fetch from a folder", [&] { (void)repo.fetch_prune("origin"); }, {"upload-pack"}, {}},
      {"push to a folder", [&] { (void)repo.push_with_lease("origin", head, "landed", ""); }, {"receive-pack"}, {}},
      {"fetch over ssh", [&] { (void)repo.fetch_prune("far"); }, {"ssh"}, {"users-ssh"}},
      {"fetch that asks for a password", [&] { (void)repo.fetch_prune("web"); }, {"helper", "askpass"},
       {"users-helper"}},
      {"fetch through a proxy", [&] { (void)repo.fetch_prune("old"); }, {"proxy"}, {}},
      {"fetch from an address rewritten into a command", [&] { (void)repo.fetch_prune("redirected"); }, {"ext"}, {}},
      {"fetch of every remote", [&] { (void)repo.fetch_all(); }, {"upload-pack", "ssh", "ext"},
       {"users-ssh", "users-helper"}},
      {"merge of two branches", [&] { (void)repo.merge_conflicts("left", "right"); }, {"merge-driver"}, {}},
  };
  for (const auto& c : cases) {
    make_stale();
    (void)ran();
    c.run();
    EXPECT_EQ(ran(), c.users) << "the program's own " << c.what;
  }
  // The same operations as the user's own git run what the repository
  // names, so each case above would have caught it.
  const UsersOwnGit own;
  for (const auto& c : cases) {
    make_stale();
    (void)ran();
    c.run();
    std::set<std::string> got = ran();
    for (const auto& name : c.planted) EXPECT_TRUE(got.count(name)) << "the user's own " << c.what << " ran no " << name;
  }
}

// The team's token goes to its server in an extra header, which any program
// git starts inherits through the environment: a server that answers 401
// makes git ask the credential helpers and the password prompt, and the
// user's own (in the global config or the environment) would be handed the
// token. A fetch or push that carries it asks none of them; the same
// exchange without it asks each, as the user's git would.
TEST_F(RepositoryConfig, TheTeamsTokenReachesNoHelperOrPromptOfTheUser) {
  const fs::path plain = testing::linear_repo(tmp / "plain", 1);
  auto opened = Repo::open(plain);
  ASSERT_TRUE(opened) << opened.error().message();
  const Repo& repo = *opened;
  const std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/team.git";
  const std::string header = "Authorization: Bearer tok-123";
  const fs::path global = std::getenv("GIT_CONFIG_GLOBAL");
  const std::string users_config = testing::read_file(global);
  // Where the password prompt is named: an environment variable, or core.askPass.
  const std::vector<std::string> prompts = {"GIT_ASKPASS", "core.askPass", "SSH_ASKPASS"};
  // Either variable, set around the test, would be asked before the one a case sets.
  ::unsetenv("GIT_ASKPASS");
  ::unsetenv("SSH_ASKPASS");
  for (const auto& named : prompts) {
    SCOPED_TRACE(named);
    const std::string prompt = recorder("users-prompt");
    if (named == "core.askPass") write_file(global, users_config + "[core]\n\taskPass = " + prompt + "\n");
    else ::setenv(named.c_str(), prompt.c_str(), 1);
    for (bool push : {false, true}) {
      SCOPED_TRACE(push ? "push" : "fetch");
      auto exchange = [&](std::optional<std::string_view> h) {
        return push ? repo.push_quiet(url, {"HEAD:refs/heads/b"}, h) : repo.fetch_quiet(url, {"refs/heads/a:refs/x/a"}, h);
      };
      (void)ran();
      EXPECT_FALSE(exchange(header));
      EXPECT_EQ(ran(), std::set<std::string>{}) << "with the token";
      EXPECT_FALSE(exchange(std::nullopt));
      EXPECT_EQ(ran(), (std::set<std::string>{"users-helper", "users-prompt"})) << "without the token";
    }
    write_file(global, users_config);
    if (named != "core.askPass") ::unsetenv(named.c_str());
  }
}

// A fetch that brings a new commit of a submodule makes git fetch that
// submodule too, reading the submodule's own config: the program's own fetch
// leaves it (the landing fetches each submodule it needs by itself).
TEST_F(RepositoryConfig, TheProgramsOwnFetchStartsNoSubmoduleFetch) {
  const fs::path super = testing::submodule_repo(tmp / "s");
  const fs::path clone = tmp / "s" / "clone";
  git(tmp.path(), {"-c", "protocol.file.allow=always", "clone", "-q", "--recurse-submodules", super.string(),
                   clone.string()});
  git(clone / "sub", {"config", "protocol.file.allow", "always"});
  git(clone / "sub", {"config", "remote.origin.uploadpack", recorder("submodule-upload-pack")});
  // Upstream, the submodule gets a commit and the superproject points at it.
  testing::commit_file(tmp / "s" / "sub-origin", "more.txt", "more\n", "more");
  git(super / "sub", {"pull", "-q", "origin", "main"});
  git(super, {"commit", "-q", "-a", "-m", "sub moved"});

  auto opened = Repo::open(clone);
  ASSERT_TRUE(opened) << opened.error().message();
  (void)ran();
  ASSERT_TRUE(opened->fetch_prune("origin"));
  EXPECT_EQ(ran(), std::set<std::string>{}) << "the program's own fetch";
  // The user's own fetch goes on into the submodule, as git's own does.
  git(clone, {"update-ref", "-d", "refs/remotes/origin/main"});
  const UsersOwnGit own;
  (void)opened->fetch_prune("origin");
  EXPECT_EQ(ran(), std::set<std::string>{"submodule-upload-pack"}) << "the user's own fetch";
}

// Reads that skip the repository's filters still give the files as they
// are; writes take them as they are too, while the user's own filter still
// runs on them.
TEST_F(RepositoryConfig, ReadsAndWritesTakeTheFilesAsTheyAre) {
  auto repo = Repo::open(repo_);
  ASSERT_TRUE(repo) << repo.error().message();
  git(repo_, {"config", "filter.planted.clean", "cat"});
  git(repo_, {"config", "filter.planted.smudge", "cat"});
  write_file(repo_ / "f.txt", "changed\n");
  auto st = repo->status();
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(st->entries.size(), 1u);
  EXPECT_EQ(st->entries[0].path, "f.txt");
  auto counts = repo->numstat_vs_head();
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(counts->at("f.txt"), (std::pair<uint32_t, uint32_t>{1, 2}));
  git(repo_, {"config", "filter.planted.clean", "tr a-z A-Z"});
  write_file(repo_ / "data.bin", "more data\n");
  (void)ran();
  ASSERT_TRUE(output(command(repo_, {"commit", "-q", "-a", "-m", "as it is"})));
  EXPECT_EQ(git(repo_, {"show", "HEAD:f.txt"}), "changed") << "a commit records the file's own bytes";
  EXPECT_EQ(ran(), std::set<std::string>{"users-clean"});
}

// Every write and restore of the program's own git (a snapshot's add,
// update-index and write-tree, a hash of a working file, a restore of
// working files, a merge that renormalizes, a commit) runs no clean, smudge
// or process filter of the repository's config, and succeeds where a
// required filter fails; as the user's own git each runs them.
TEST_F(RepositoryConfig, TheProgramsOwnWritesAndRestoresRunNoFilterTheRepositoryNames) {
  write_file(repo_ / ".gitattributes", "*.txt filter=planted\n*.dat filter=proc\n*.bin filter=usersown\n");
  write_file(repo_ / "p.dat", "process me\n");
  // Committed past the filters planted already.
  for (std::vector<std::string> args : {std::vector<std::string>{"add", ".gitattributes", "p.dat"},
                                        std::vector<std::string>{"commit", "-q", "-m", "a process filter"}}) {
    args.insert(args.begin(), {"-c", "filter.planted.clean=", "-c", "filter.planted.required=false", "-c",
                               "filter.usersown.clean="});
    git(repo_, args);
  }
  git(repo_, {"config", "filter.proc.process", recorder("process")});
  git(repo_, {"config", "filter.proc.required", "true"});
  // The user's own runs go on past a.txt's failing filter to p.dat's.
  git(repo_, {"config", "filter.planted.required", "false"});
  git(repo_, {"config", "merge.renormalize", "true"});
  auto opened = Repo::open(repo_);
  ASSERT_TRUE(opened) << opened.error().message();
  const Repo& repo = *opened;
  const std::string tree = git(repo_, {"rev-parse", "HEAD^{tree}"});
  struct Case {
    std::string what;
    std::function<bool()> run;  // whether it succeeded
    std::set<std::string> planted;  // what the user's own git runs of them
  };
  const std::vector<Case> cases = {
      // A snapshot is the program's alone, and hashes on threads of its own
      // that the user's own git does not reach.
      {"snapshot", [&] { return snapshot::take(repo, SnapshotOptions::defaults(), std::nullopt, "s").ok(); }, {}},
      {"hash of a working file", [&] { return repo.hash_file("f.txt").ok() && repo.hash_file("p.dat").ok(); },
       {"clean", "process"}},
      {"restore of working files", [&] { return overlay::restore_from_tree(repo, tree, {"f.txt", "p.dat"}).ok(); },
       {"smudge", "process"}},
      {"merge that renormalizes", [&] { return repo.merge_conflicts("left", "right").ok(); }, {"smudge"}},
      {"commit of every change", [&] { return repo.commit_all("everything", true).ok(); }, {"clean", "process"}},
  };
  auto change = [&] {
    write_file(repo_ / "f.txt", "f " + std::to_string(++stale_hours_) + "\n");
    write_file(repo_ / "p.dat", "p " + std::to_string(stale_hours_) + "\n");
    for (const char* f : {"f.txt", "p.dat"})
      fs::last_write_time(repo_ / f, fs::file_time_type::clock::now() - std::chrono::hours(stale_hours_));
    (void)ran();
  };
  for (const auto& c : cases) {
    change();
    EXPECT_TRUE(c.run()) << "the program's own " << c.what << " failed";
    // The user's own filter of data.bin may run as well.
    std::set<std::string> got = ran();
    got.erase("users-clean");
    EXPECT_EQ(got, std::set<std::string>{}) << "the program's own " << c.what;
  }
  // The bytes as they are: a restore writes the blob, a hash is the file's.
  change();
  ASSERT_TRUE(overlay::restore_from_tree(repo, tree, {"p.dat"}));
  EXPECT_EQ(testing::read_file(repo_ / "p.dat"), "process me\n");
  auto hashed = repo.hash_file("p.dat");
  ASSERT_TRUE(hashed && *hashed) << (hashed ? "none" : hashed.error().message());
  EXPECT_EQ((*hashed)->str(), git(repo_, {"rev-parse", tree + ":p.dat"}));

  const UsersOwnGit own;
  for (const auto& c : cases) {
    change();
    (void)c.run();
    std::set<std::string> got = ran();
    for (const auto& name : c.planted) EXPECT_TRUE(got.count(name)) << "the user's own " << c.what << " ran no " << name;
  }
}

// A submodule's own config names filters too: the program's own status of
// the superproject (which looks into the submodule with a git of its own)
// and its snapshot of the submodule as a checkout run none of them.
TEST_F(RepositoryConfig, ASubmodulesOwnFiltersRunFromNoneOfTheProgramsOwnGit) {
  const fs::path super = testing::submodule_repo(tmp / "s");
  const fs::path sub = super / "sub";
  write_file(sub / ".gitattributes", "*.txt filter=subplanted\n");
  git(sub, {"add", ".gitattributes"});
  git(sub, {"commit", "-q", "-m", "attributes"});
  git(super, {"commit", "-q", "-a", "-m", "sub moved"});
  git(sub, {"config", "filter.subplanted.clean", recorder("sub-clean")});
  git(sub, {"config", "filter.subplanted.process", recorder("sub-process")});
  git(sub, {"config", "filter.subplanted.required", "true"});
  auto touch = [&] {
    fs::last_write_time(sub / "f.txt", fs::file_time_type::clock::now() - std::chrono::hours(++stale_hours_));
    (void)ran();
  };
  auto top = Repo::open(super);
  ASSERT_TRUE(top) << top.error().message();
  auto inner = Repo::open(sub);
  ASSERT_TRUE(inner) << inner.error().message();
  EXPECT_EQ(fs::canonical(inner->root), fs::canonical(sub));
  touch();
  auto st = top->status();
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(ran(), std::set<std::string>{}) << "the superproject's status";
  // An add, rm or commit in the superproject asks the submodule's own git
  // (its own status) whether the submodule holds changes, as a status does.
  const std::vector<std::vector<std::string>> looking_in = {{"add", "-A", "--dry-run"},
                                                            {"add", "--dry-run", "sub"},
                                                            {"rm", "--cached", "--dry-run", "-q", "sub"},
                                                            {"commit", "--dry-run", "-a", "-m", "looked in"}};
  for (const auto& args : looking_in) {
    touch();
    (void)capture(command(super, args));
    EXPECT_EQ(ran(), std::set<std::string>{}) << "the superproject's " << args.front();
  }
  touch();
  auto snap = snapshot::take(*inner, SnapshotOptions::defaults(), std::nullopt, "s");
  EXPECT_TRUE(snap) << snap.error().message();
  EXPECT_EQ(ran(), std::set<std::string>{}) << "the submodule's snapshot";
  // A user whose own config recurses into submodules: a restore in the
  // superproject goes on into the submodule, and runs none of them either.
  git(sub, {"config", "filter.subplanted.smudge", recorder("sub-smudge")});
  write_file(tmp / "global-config", testing::read_file(tmp / "global-config") + "[submodule]\n\trecurse = true\n");
  write_file(sub / "f.txt", "edited\n");
  (void)ran();
  const std::string tree = git(super, {"rev-parse", "HEAD^{tree}"});
  ASSERT_TRUE(overlay::restore_from_tree(*top, tree, {"sub"}));
  EXPECT_EQ(ran(), std::set<std::string>{}) << "the superproject's restore into the submodule";
  EXPECT_EQ(testing::read_file(sub / "f.txt"), "line 1\n") << "the restore went into the submodule";
  // The same as the user's own git: the status and the restore run them.
  const UsersOwnGit own;
  touch();
  (void)top->status();
  EXPECT_FALSE(ran().empty()) << "the user's own status of the superproject";
  for (const auto& args : looking_in) {
    touch();
    (void)capture(command(super, args));
    EXPECT_FALSE(ran().empty()) << "the user's own " << args.front() << " in the superproject";
  }
  write_file(sub / "f.txt", "edited\n");
  (void)ran();
  (void)overlay::restore_from_tree(*top, tree, {"sub"});
  EXPECT_FALSE(ran().empty()) << "the user's own restore into the submodule";
}

// However a repository's own config spells a filter (the section or key in
// any case, the old "[filter.name]" header, a key on the header's line, a
// file it includes, a worktree's own config, a linked worktree's shared
// one), the program's own hash of a working file runs none of it; the
// user's own runs it.
TEST_F(RepositoryConfig, EverySpellingOfAPlantedFilterIsKeptFromTheProgramsOwnGit) {
  const fs::path bare = testing::linear_repo(tmp / "spelled", 1);
  write_file(bare / ".gitattributes", "*.txt filter=spelled\n");
  git(bare, {"add", ".gitattributes"});
  git(bare, {"commit", "-q", "-m", "attributes"});
  const fs::path linked = tmp / "linked";
  git(bare, {"worktree", "add", "-q", linked.string()});
  const fs::path config = bare / ".git" / "config";
  const std::string plain = testing::read_file(config);
  const std::string clean = recorder("spelled");
  const std::string other = (tmp / "other-config").string();
  write_file(other, "[filter \"spelled\"]\n\tclean = " + clean + "\n");
  struct Case {
    std::string what;
    std::string local;     // added to the shared config
    std::string worktree;  // the main worktree's own config
    fs::path checkout;
  };
  const std::vector<Case> cases = {
      {"as git writes it", "[filter \"spelled\"]\n\tclean = " + clean + "\n", "", bare},
      {"in capitals", "[FILTER \"spelled\"]\n\tCLEAN=" + clean + "\n", "", bare},
      {"under the old header", "[filter.spelled]\nclean = " + clean + "\n", "", bare},
      {"on the header's line", "[filter \"spelled\"] clean = " + clean + "\n", "", bare},
      {"in an included file", "[include]\n\tpath = " + other + "\n", "", bare},
      {"in a file included on a condition", "[includeIf \"gitdir:/\"]\n\tpath = " + other + "\n", "", bare},
      {"in the worktree's own config", "[extensions]\n\tworktreeConfig = true\n",
       "[filter \"spelled\"]\n\tclean = " + clean + "\n", bare},
      {"shared with a linked worktree", "[filter \"spelled\"]\n\tclean = " + clean + "\n", "", linked},
  };
  for (const auto& c : cases) {
    write_file(config, plain + c.local);
    fs::remove(bare / ".git" / "config.worktree");
    if (!c.worktree.empty()) write_file(bare / ".git" / "config.worktree", c.worktree);
    auto repo = Repo::open(c.checkout);
    ASSERT_TRUE(repo) << c.what << ": " << repo.error().message();
    for (bool own : {false, true}) {
      std::optional<UsersOwnGit> users;
      if (own) users.emplace();
      write_file(c.checkout / "f.txt", c.what + (own ? " theirs\n" : " ours\n"));
      (void)ran();
      auto hashed = repo->hash_file("f.txt");
      EXPECT_TRUE(hashed) << c.what;
      EXPECT_EQ(ran(), own ? std::set<std::string>{"spelled"} : std::set<std::string>{})
          << c.what << (own ? ", as the user's own git" : ", as the program's own git");
    }
  }
}

// A core.worktree planted in the repository's config points elsewhere: the
// program's own git still works on the checkout it opened.
TEST_F(RepositoryConfig, APlantedWorkTreeElsewhereIsNotWhereTheProgramWorks) {
  const fs::path outside = tmp / "outside";
  write_file(outside / "f.txt", "outside\n");
  write_file(outside / "only-outside.txt", "outside\n");
  git(repo_, {"config", "core.worktree", outside.string()});
  write_file(repo_ / "f.txt", "inside\n");
  for (const fs::path& from : {repo_, repo_ / "sub"}) {
    fs::create_directories(from);
    auto repo = Repo::open(from);
    ASSERT_TRUE(repo) << repo.error().message();
    EXPECT_EQ(fs::canonical(repo->root), fs::canonical(repo_)) << "opened from " << from;
  }
  auto repo = Repo::open(repo_);
  ASSERT_TRUE(repo);
  auto st = repo->status();
  ASSERT_TRUE(st) << st.error().message();
  std::set<std::string> paths;
  for (const auto& e : st->entries) paths.insert(e.path);
  EXPECT_EQ(paths, (std::set<std::string>{"f.txt"}));
  auto snap = snapshot::take(*repo, SnapshotOptions::defaults(), std::nullopt, "s");
  ASSERT_TRUE(snap) << snap.error().message();
  EXPECT_EQ(git(repo_, {"cat-file", "blob", snap->commit.str() + ":f.txt"}), "inside");
  EXPECT_NE(git_raw(repo_, {"cat-file", "-e", snap->commit.str() + ":only-outside.txt"}).code, 0);
  ASSERT_TRUE(overlay::restore_from_tree(*repo, git(repo_, {"rev-parse", "HEAD^{tree}"}), {"f.txt"}));
  EXPECT_EQ(testing::read_file(outside / "f.txt"), "outside\n") << "the restore wrote outside";
  EXPECT_NE(testing::read_file(repo_ / "f.txt"), "inside\n");
}

// A merge whose driver the program's own git does not run still joins both
// sides line by line: changes apart merge, changes of one line conflict.
TEST_F(RepositoryConfig, MergesWithoutTheRepositorysDriverStillJoinBothSides) {
  auto repo = Repo::open(repo_);
  ASSERT_TRUE(repo) << repo.error().message();
  for (auto [theirs, conflicts] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"right", {}}, {"clash", {"m.txt"}}}) {
    auto found = repo->merge_conflicts(theirs, "left");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, conflicts) << "left and " << theirs;
  }
  EXPECT_EQ(ran(), std::set<std::string>{});
}

}  // namespace
}  // namespace cv::git
