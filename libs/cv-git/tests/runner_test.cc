/*
 * Checks how git child processes are built, run and reported on, mostly by running the installed
 * git on throwaway repositories under the fixture's tmp folder. command() fixes the arguments and
 * environment; run, output, run_combined and the input-taking calls start the process and give
 * back either its text or a GitError, which the tests unpack with as<GitError::Failed>(). Text
 * helpers and the version gate are checked against tables of cases. The version probe is kept for
 * the life of a process, so its failures are staged in a helper program that finds a fake git on
 * PATH.
 */
#include "cv/git/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "cv/git/version.h"
#include "git_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::HasSubstr;

TEST(GitErrorText, EachVariantReadsAsItsSentence) {
  struct Case {
    // An empty exit code means death by a signal and changes the wording in the brackets. Empty
    // stderr still leaves the colon and blank at the end.
    GitError error;
    std::string text;
  } cases[] = {
      {GitError::Spawn{"No such file or directory"}, "cannot run git: No such file or directory"},
      {GitError::Failed{"merge -q --ff-only x", "fatal: bad revision", 128},
       "git merge -q --ff-only x failed (exit status 128): fatal: bad revision"},
      {GitError::Failed{"status", "", 1}, "git status failed (exit status 1): "},
      {GitError::Failed{"log", "killed", std::nullopt}, "git log failed (ended by a signal): killed"},
      {GitError::Failed{"x", "y", -3}, "git x failed (exit status -3): y"},
      {GitError::TooOld{"2.37.1"}, "git 2.37.1 is older than the required 2.38"},
      {GitError::Unexpected{"git --version"}, "unexpected git output from git --version"},
      {GitError::NotAnObject{"xyz"}, "xyz is not a git object id"},
      {GitError::other("the commit would have no change left in it"),
       "the commit would have no change left in it"},
      {GitError::Io{"Permission denied"}, "io: Permission denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(Command, BuildsDashCRootAndTheEnvironmentRules) {
  Command c = command("/some/repo", {"log", "-1", "--format=%H"});
  // git takes "-c" and "-C" only before the subcommand, so the fixed settings and the root come
  // first. Settings given by "-c" outrank those in the repository's config.
  EXPECT_THAT(c.argv, ::testing::ElementsAre("git", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                             "-c", "log.showSignature=false", "-c", "commit.gpgSign=false", "-c",
                                             "push.gpgSign=false", "-c", "merge.verifySignatures=false", "-c",
                                             "protocol.ext.allow=never", "-C", "/some/repo", "log", "-1", "--format=%H"));
  // args() and command_text() leave out the fixed settings and the root, so error messages show
  // just what the caller asked for.
  EXPECT_THAT(c.args(), ::testing::ElementsAre("log", "-1", "--format=%H"));
  EXPECT_EQ(c.command_text(), "log -1 --format=%H");
  using Env = std::pair<std::string, std::optional<std::string>>;
  // An entry without a value removes that variable from the child's environment. "true" as the
  // editor is a program that exits at once with success, so a git command that opens an editor
  // does not wait for anyone.
  EXPECT_THAT(c.env, ::testing::ElementsAre(
                         Env{"LC_ALL", "C"}, Env{"GIT_TERMINAL_PROMPT", "0"},
                         Env{"GIT_OPTIONAL_LOCKS", "0"}, Env{"GIT_NO_REPLACE_OBJECTS", "1"},
                         Env{"GIT_GRAFT_FILE", "/dev/null/grafts"}, Env{"GIT_DIR", std::nullopt},
                         Env{"GIT_WORK_TREE", std::nullopt}, Env{"GIT_INDEX_FILE", std::nullopt},
                         Env{"GIT_OBJECT_DIRECTORY", std::nullopt}, Env{"GIT_PREFIX", std::nullopt},
                         Env{"GIT_EDITOR", "true"}, Env{"GIT_SEQUENCE_EDITOR", "true"}));
  // Every way of passing the list builds the same process.
  std::vector<std::string> owned{"log", "-1", "--format=%H"};
  EXPECT_EQ(command("/some/repo", owned).argv, c.argv);
  // The move comes last because the contents of owned cannot be relied on after it.
  EXPECT_EQ(command("/some/repo", std::move(owned)).argv, c.argv);
  auto opts = c.spawn_options(cv::platform::Stdio::Null);
  EXPECT_TRUE(opts.new_session);
  EXPECT_EQ(opts.in, cv::platform::Stdio::Null);
}

TEST_F(GitTest, FailureOutsideARepositoryNamesOnlyTheArguments) {
  auto r = run(tmp.path(), {"rev-parse", "--show-toplevel"});
  ASSERT_FALSE(r);
  auto* f = r.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr) << r.error().message();
  EXPECT_EQ(f->command, "rev-parse --show-toplevel");
  // 128 is the status git exits with on a fatal error.
  EXPECT_EQ(f->code, 128);
  EXPECT_THAT(f->stderr_text, HasSubstr("not a git repository"));
  EXPECT_NE(f->stderr_text.back(), '\n');
  // The blank after the path limits the search to the root standing as an argument, as it would in
  // "-C <root> rev-parse".
  EXPECT_EQ(r.error().message().find(tmp.path().string() + " "), std::string::npos);
}

TEST_F(GitTest, RunKeepsLeadingBlanksAndOutputKeepsBytes) {
  auto repo = testing::linear_repo(tmp / "r", 1);
  testing::write_file(repo / "f.txt", "changed\n");
  auto porcelain = run(repo, {"status", "--porcelain"});
  ASSERT_TRUE(porcelain) << porcelain.error().message();
  // The first column is the index state, blank here because only the work tree changed. Trimming
  // the front would give "M f.txt" and lose that column, so run() trims just the end.
  EXPECT_EQ(*porcelain, " M f.txt");
  // file1.txt is committed and unchanged, so git prints nothing: success with empty text, not an
  // error.
  auto empty = run(repo, {"status", "--porcelain", "--", "file1.txt"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  auto bytes = output(command(repo, {"status", "--porcelain"}));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, " M f.txt\n");
}

TEST_F(GitTest, RunCombinedReturnsWhatGitWritesToStderr) {
  auto repo = testing::linear_repo(tmp / "r", 1);
  testing::git(tmp.path(), {"init", "-q", "--bare", "remote.git"});
  testing::git(repo, {"remote", "add", "origin", (tmp / "remote.git").string()});
  // git push reports updated refs on stderr, so stdout alone would not hold the "main -> main"
  // line.
  auto pushed = run_combined(repo, {"push", "origin", "main"});
  ASSERT_TRUE(pushed) << pushed.error().message();
  EXPECT_THAT(*pushed, HasSubstr("main -> main"));
  auto quiet = run_combined(repo, {"update-ref", "refs/x", "HEAD"});
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, "");
  auto bad = run_combined(repo, {"merge", "-q", "--ff-only", "nosuch"});
  ASSERT_FALSE(bad);
  auto* f = bad.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->command, "merge -q --ff-only nosuch");
  EXPECT_THAT(f->stderr_text, HasSubstr("nosuch"));
}

TEST_F(GitTest, InheritedRepositoryVariablesNeverRedirectTheRun) {
  // The two repositories differ in their number of commits, so the count tells which one answered:
  // 2 for r, 1 for other.
  auto repo = testing::linear_repo(tmp / "r", 2);
  auto other = testing::linear_repo(tmp / "other", 1);
  ::setenv("GIT_DIR", (other / ".git").c_str(), 1);
  ::setenv("GIT_INDEX_FILE", (tmp / "no-index").c_str(), 1);
  ::setenv("GIT_WORK_TREE", other.c_str(), 1);
  auto count = run(repo, {"rev-list", "--count", "HEAD"});
  auto files = run(repo, {"ls-files"});
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_INDEX_FILE");
  ::unsetenv("GIT_WORK_TREE");
  // Checked only after the variables are unset: a failing ASSERT returns from the test at once and
  // would leave them set for later tests in this process.
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, "2");
  ASSERT_TRUE(files);
  // git reads a missing index file as an empty one, so had GIT_INDEX_FILE got through, this list
  // would be empty.
  EXPECT_EQ(*files, "f.txt\nfile1.txt\nfile2.txt");
}

TEST_F(GitTest, AnFsmonitorCommandPlantedInTheConfigNeverRuns) {
  auto repo = testing::linear_repo(tmp / "r", 1);
  auto planted = tmp / "planted";
  // git runs a core.fsmonitor value that is not a boolean as a shell command, so the file it
  // touches is the proof that it ran.
  testing::git(repo, {"config", "core.fsmonitor", "touch " + planted.string() + "; false"});
  // All three subcommands compare the work tree with the index, which is when git would ask the
  // monitor.
  for (auto args : {std::vector<std::string>{"status", "--porcelain=v2"}, {"diff", "--numstat"}, {"add", "-A"}})
    ASSERT_TRUE(output(command(repo, args))) << args[0];
  EXPECT_FALSE(std::filesystem::exists(planted));
}

// Hooks and filters a repository's config names ran later from the
// program's own git. It runs none (neither a status nor a commit runs a
// filter); the user's own git commands run the hooks, and their status the
// filters.
TEST_F(GitTest, PlantedHooksAndFiltersRunOnlyFromTheUsersOwnGit) {
  auto repo = testing::linear_repo(tmp / "r", 1);
  const auto ran = tmp / "ran";
  const auto hooks = tmp / "hooks";
  std::filesystem::create_directories(ran);
  std::filesystem::create_directories(hooks);
  testing::write_file(hooks / "pre-commit", "#!/bin/sh\ntouch " + (ran / "pre-commit").string() + "\n");
  // git skips a hook that is not executable; without this the checks that the hook did not run
  // would prove nothing.
  std::filesystem::permissions(hooks / "pre-commit", std::filesystem::perms::owner_all);
  testing::write_file(repo / ".gitattributes", "*.txt filter=a=b.c\n");
  // Committed before the hook folder and the filter are configured, so this commit leaves the ran
  // folder empty.
  testing::git(repo, {"add", ".gitattributes"});
  testing::git(repo, {"commit", "-q", "-m", "attributes"});
  testing::git(repo, {"config", "core.hooksPath", hooks.string()});
  // A driver's name may hold "=" and dots: no "-c" could carry it.
  testing::git(repo, {"config", "filter.a=b.c.clean", "touch " + (ran / "clean").string() + "; cat"});
  // The filter ends in "cat" and so passes content through unchanged; only the touched marker
  // shows that it ran. With "required", a failing filter becomes an error.
  testing::git(repo, {"config", "filter.a=b.c.required", "true"});
  // Moving the time back an hour makes the file's stat data differ from the index, so git has to
  // compare content, which is when a clean filter runs. The bytes stay the same, so status still
  // lists nothing.
  auto touch_f = [&] {
    std::filesystem::last_write_time(repo / "f.txt", std::filesystem::last_write_time(repo / "f.txt") -
                                                         std::chrono::hours(1));
  };
  // Builds a new command on each call, so the same lambda gives the opposite result once
  // UsersOwnGit exists below.
  auto status = [&] { return output(command(repo, {"status", "--porcelain=v2"})); };

  touch_f();
  auto quiet = status();
  ASSERT_TRUE(quiet) << quiet.error().message();
  EXPECT_EQ(*quiet, "");
  EXPECT_FALSE(std::filesystem::exists(ran / "clean"));
  testing::write_file(repo / "f.txt", "changed\n");
  ASSERT_TRUE(output(command(repo, {"commit", "-q", "-a", "-m", "ours"})));
  EXPECT_FALSE(std::filesystem::exists(ran / "pre-commit"));
  EXPECT_FALSE(std::filesystem::exists(ran / "clean")) << "a commit records the file as it is";

  // Starts the second half without a marker; removing a file that is not there is no error.
  std::filesystem::remove(ran / "clean");
  // Must be constructed before the commands below are built and run: from here on the hook and the
  // filter are let through.
  const UsersOwnGit own;
  // The commit above left nothing to record, so without --allow-empty git would refuse this one.
  Command users = command(repo, {"commit", "-q", "--allow-empty", "-m", "theirs"});
  EXPECT_THAT(users.args(), ::testing::ElementsAre("commit", "-q", "--allow-empty", "-m", "theirs"));
  EXPECT_EQ(users.command_text(), "commit -q --allow-empty -m theirs");
  ASSERT_TRUE(output(users));
  EXPECT_TRUE(std::filesystem::exists(ran / "pre-commit"));
  // The last status check is only meaningful if the index entry is stale again, hence a second
  // change of the time.
  touch_f();
  ASSERT_TRUE(status());
  EXPECT_TRUE(std::filesystem::exists(ran / "clean"));
}

TEST_F(GitTest, StatusLeavesAStaleIndexAsItWas) {
  auto repo = testing::linear_repo(tmp / "r", 1);
  // A newer mtime makes the index stale, which a plain "git status" would
  // refresh by rewriting .git/index under its lock.
  auto later = std::filesystem::last_write_time(repo / "f.txt") + std::chrono::seconds(5);
  std::filesystem::last_write_time(repo / "f.txt", later);
  // Made after the file's time is changed and before status runs, so that it covers just the run.
  testing::UntouchedIndex guard(repo);
  // This rests on GIT_OPTIONAL_LOCKS=0 from command(), which makes git status skip the write of a
  // refreshed index.
  ASSERT_TRUE(output(command(repo, {"status", "--porcelain=v2"})));
  EXPECT_FALSE(std::filesystem::exists(repo / ".git" / "index.lock"));
}

TEST_F(GitTest, ChildHasNullStdinAndASessionOfItsOwn) {
  auto repo = testing::init_repo(tmp / "r");
  // The alias runs in a shell that git starts; it reports its stdin and the
  // session it belongs to.
  auto r = run(repo, {"-c", "alias.probe=!readlink /proc/self/fd/0; cut -d' ' -f6 /proc/$$/stat",
                      "probe"});
  ASSERT_TRUE(r) << r.error().message();
  // The first line is the target of the stdin link, the second the sixth field of the shell's stat
  // entry, its session id.
  std::istringstream in(*r);
  std::string stdin_target, sid;
  std::getline(in, stdin_target);
  std::getline(in, sid);
  EXPECT_EQ(stdin_target, "/dev/null");
  // A session of its own leaves the child without the test's controlling terminal, so it cannot
  // prompt there.
  EXPECT_NE(sid, std::to_string(::getsid(0)));
  // hash-object --stdin reads the null device: the empty blob.
  auto blob = run(repo, {"hash-object", "--stdin"});
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
}

TEST_F(GitTest, AGitEndedByASignalHasNoExitCode) {
  auto repo = testing::init_repo(tmp / "r");
  // The alias's shell kills the git that started it.
  auto r = run(repo, {"-c", "alias.die=!kill -9 $PPID", "die"});
  ASSERT_FALSE(r);
  auto* f = r.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr) << r.error().message();
  // The code is empty rather than a number such as 137, the 128 + 9 by which a shell reports
  // SIGKILL.
  EXPECT_FALSE(f->code);
  EXPECT_THAT(r.error().message(), HasSubstr("git -c alias.die=!kill -9 $PPID die failed (ended by a signal): "));
}

TEST_F(GitTest, RunWithInputWritesWhileBothOutputsDrain) {
  auto repo = testing::linear_repo(tmp / "r", 1);
  testing::git(repo, {"repack", "-adq"});  // a packed object reads without a file open each
  std::string blob = testing::git(repo, {"rev-parse", "HEAD:f.txt"});
  std::string input;
  for (int i = 0; i < 40000; ++i) input += blob + "\n";  // ~1.6 MB in, ~2 MB out
  // Both directions exceed what a pipe holds. Writing all the input before reading would hang: git
  // would block on its full stdout and stop reading, and the writer would block in turn.
  auto out = run_with_input(command(repo, {"cat-file", "--batch", "--buffer"}), input);
  ASSERT_TRUE(out) << out.error().message();
  // 40,000 requests of 41 bytes go in; more than 50 bytes must come back for each, the header line
  // and the content.
  EXPECT_GT(out->size(), 2'000'000u);
  auto hashed = run_args_with_input(repo, {"hash-object", "--stdin"}, "");
  ASSERT_TRUE(hashed);
  // The newline stays, unlike with run(), which trims the end.
  EXPECT_EQ(*hashed, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");
}

TEST_F(GitTest, RunWithInputFailuresNameTheArgumentsOrTheBrokenPipe) {
  auto failed_add = run_args_with_input(
      tmp.path(), {"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"}, "");
  ASSERT_FALSE(failed_add);
  auto* f = failed_add.error().as<GitError::Failed>();
  ASSERT_NE(f, nullptr) << failed_add.error().message();
  EXPECT_EQ(f->command, "add -A --pathspec-from-file=- --pathspec-file-nul");
  EXPECT_EQ(f->code, 128);
  // A git that exits without reading a large input breaks the pipe: Io.
  auto repo = testing::linear_repo(tmp / "r", 1);
  // 8 MiB is more than the pipe takes, so the write is still unfinished when git exits. The call
  // fails though rev-parse itself succeeds.
  auto broken = run_args_with_input(repo, {"rev-parse", "HEAD"}, std::string(8 << 20, 'x'));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is<GitError::Io>()) << broken.error().message();
}

TEST(Runner, LiteralPathspecsAndOptionRefusals) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, at which a plain literal would be cut. Each path ends in
  // a NUL, the last too, and ":(literal)" makes "*" an ordinary character.
  EXPECT_EQ(literal_pathspecs({"a b", "*.txt"}), ":(literal)a b\0:(literal)*.txt\0"s);
  EXPECT_EQ(literal_pathspecs({}), "");
  EXPECT_TRUE(refuse_option_like("a branch name", "main"));
  // Only a dash at the very start is refused; one after a slash cannot be read as an option.
  EXPECT_TRUE(refuse_option_like("a branch name", "feature/-x"));
  for (std::string_view bad : {"-x", "--upload-pack=touch /tmp/p", "--output=/etc/x"}) {
    auto r = refuse_option_like("a revision", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "a revision cannot begin with \"-\" (git would read \"" +
                                       std::string(bad) + "\" as an option)");
  }
}

TEST(Runner, LossyDecodingAndTrimming) {
  struct Case {
    // A sequence that starts validly but is cut off becomes one replacement character, while bytes
    // that can never begin or continue a valid sequence are replaced one by one. So E2 82 gives
    // one, C0 AF two and ED A0 80 three. Literals are split after an escape where the next letter
    // would be read as another hex digit.
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // cut-off sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Past the first eight ASCII bytes, read a word at a time.
      {"01234567\xFF" "89abcdef", "01234567\xEF\xBF\xBD" "89abcdef"},
      {"0123456789abcdef caf\xC3\xA9 0123456789", "0123456789abcdef caf\xC3\xA9 0123456789"},
      {"0123456789abcdef\xE2\x82", "0123456789abcdef\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy(c.in), c.out) << c.in;
  EXPECT_EQ(lossy_trim("  x y \n\t"), "x y");
  EXPECT_EQ(trim_end(" lead\n\n"), " lead");
  // trim also strips Unicode blanks, here a no-break space in front and an ideographic space
  // behind.
  EXPECT_EQ(trim("\xC2\xA0nbsp\xE3\x80\x80"), "nbsp");
  EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim(""), "");
}

TEST(Version, GateJudgesTheProbedText) {
  // The words "git version " may follow other text, but a number must come right after their first
  // occurrence, so the doubled prefix is unexpected. Parts compare as numbers: 2.100 passes
  // because 100 is above 38, though as text it would sort below. A missing minor part, or a number
  // too large to read, counts as unexpected output, not as an old or new version.
  struct Case {
    std::string text;
    std::string outcome;  // "" passes
  } cases[] = {
      {"git version 2.38.0", ""},
      {"git version 2.38", ""},
      {"x git version 2.39.5", ""},
      {"git version 3.0", ""},
      {"2.38.1", "unexpected git output from git --version"},
      {"2.39.5", "unexpected git output from git --version"},
      {"git version git version 2.30", "unexpected git output from git --version"},
      {"git version 2.37.1", "git 2.37.1 is older than the required 2.38"},
      {"git version 2.45.1.windows.1", ""},
      {"git version 3.0.0", ""},
      {"git version 2.100.0", ""},
      {"git version 2.37.9", "git 2.37.9 is older than the required 2.38"},
      {"git version 2.37.1.windows.1", "git 2.37.1.windows.1 is older than the required 2.38"},
      {"git version 1.99", "git 1.99 is older than the required 2.38"},
      {"git version 2", "unexpected git output from git --version"},
      {"git version 2.", "unexpected git output from git --version"},
      {"", "unexpected git output from git --version"},
      {"git version 99999999999.1", "unexpected git output from git --version"},
  };
  for (const auto& c : cases) {
    auto r = judge_version(VersionProbe{c.text, ""});
    if (c.outcome.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message();
      // A pass gives back the whole probed text, not just the number.
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), c.outcome);
    }
  }
  // No text at all means git could not be started, and the second field says why; empty text, as
  // in the table, means it ran and printed nothing.
  auto spawn = judge_version(VersionProbe{std::nullopt, "No such file or directory"});
  ASSERT_FALSE(spawn);
  EXPECT_EQ(spawn.error().message(), "cannot run git: No such file or directory");
  EXPECT_EQ(required_version_text(), "2.38");
}

TEST(Version, InstalledGitPasses) {
  auto r = check_version();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(*r, HasSubstr("git version "));
  // Equal addresses show that both calls return the same stored probe.
  EXPECT_EQ(&probe_version(), &probe_version());
}

// The probe runs once per process, so each fake git is judged by a helper
// program started with the fake first on its PATH.
class VersionProbeProcess : public GitTest {
 protected:
  // Runs the helper; returns its output (the gate's text on each of two
  // threads).
  std::string run_helper(const std::string& path_value) {
    cv::platform::SpawnOptions o;
    o.argv = {CV_GIT_VERSION_HELPER};
    // The count file's path travels through the helper's environment to the fake git, which
    // appends to it.
    o.env = {{"PATH", path_value}, {"CV_FAKE_GIT_COUNT", (tmp / "count").string()}};
    auto r = cv::platform::run(o);
    EXPECT_TRUE(r);
    return r ? r->out : "";
  }
  void fake_git(const std::string& script) {
    auto bin = tmp / "bin";
    // The line is written before the given script runs, so a start is counted even when the script
    // exits with a failure.
    testing::write_file(bin / "git", "#!/bin/sh\necho run >> \"$CV_FAKE_GIT_COUNT\"\n" + script);
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  }
  // One line per start, so counting newlines gives the number of times the fake git ran.
  int starts() {
    std::string c = testing::read_file(tmp / "count");
    return static_cast<int>(std::count(c.begin(), c.end(), '\n'));
  }
};

TEST_F(VersionProbeProcess, OldGitIsRefusedAndProbedOnce) {
  fake_git("echo 'git version 2.37.1'\n");
  EXPECT_EQ(run_helper((tmp / "bin").string() + ":/usr/bin:/bin"),
            "git 2.37.1 is older than the required 2.38\n"
            "git 2.37.1 is older than the required 2.38\n");
  // Two threads asked and both got the answer, yet git was started once.
  EXPECT_EQ(starts(), 1);
}

TEST_F(VersionProbeProcess, GitWritingOnlyToStderrIsUnexpected) {
  // The version on stderr is new enough, so this would pass if stderr were read. The exit status 3
  // does not show in the error either.
  fake_git("echo 'git version 2.40.0' >&2\nexit 3\n");
  EXPECT_EQ(run_helper((tmp / "bin").string() + ":/usr/bin:/bin"),
            "unexpected git output from git --version\n"
            "unexpected git output from git --version\n");
  EXPECT_EQ(starts(), 1);
}

TEST_F(VersionProbeProcess, NewEnoughGitWithAFailingExitPasses) {
  fake_git("echo 'git version 2.38.0'\nexit 1\n");
  // The printed version decides, not the exit status. PATH can hold the fake's folder alone
  // because its script uses only shell built-ins and names /bin/sh in full.
  EXPECT_EQ(run_helper((tmp / "bin").string()), "ok git version 2.38.0\nok git version 2.38.0\n");
  EXPECT_EQ(starts(), 1);
}

TEST_F(VersionProbeProcess, MissingGitFailsTheSameWayEveryTime) {
  std::filesystem::create_directories(tmp / "empty");
  // No fake git exists here to write the count file, so only the text is compared, the same for
  // both threads.
  EXPECT_EQ(run_helper((tmp / "empty").string()),
            "cannot run git: No such file or directory\n"
            "cannot run git: No such file or directory\n");
}

}  // namespace
}  // namespace cv::git
