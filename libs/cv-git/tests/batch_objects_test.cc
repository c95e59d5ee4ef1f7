/*
 * Checks object reading and ref keeping against real git repositories built in a temporary folder.
 * Most tests write files or objects with git's own commands, open the folder as a `Repo`, and
 * compare the library's answer with the known bytes or with what git itself prints. Blob texts are
 * read in several ways (one batch, a stream, a session of many lists, the work tree), and these
 * must agree on order, limits and bytes that are not UTF-8. The later tests cover byte ranges with
 * their cache, differences between blobs, and the commits and refs that record heads, also when
 * several threads record at once.
 */
#include "cv/git/batch_objects.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cv/git/blob_cache.h"
#include "cv/git/blob_stream.h"
#include "cv/git/piped_runs.h"
#include "cv/git/refs_corvane.h"
#include "snapshot_fixture.h"

namespace cv::git {
namespace {

using namespace cv::git::testing;

class BatchObjectsTest : public GitTest {};

// The fixture's submodule supplies the gitlink "sub"; the files added here each stand for one case
// of listing or reading. Their contents must stay distinct, because texts are keyed by blob id and
// the count near the end expects one entry per file.
TEST_F(BatchObjectsTest, ListingsAndBatchReads) {
  fs::path super = submodule_repo(tmp.path());
  write_file(super / "deep" / "er" / "x.txt", "x\n");
  write_file(super / "run.sh", "#!/bin/sh\n");
  fs::permissions(super / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("top.txt", super / "link");
  // Ten and eleven bytes sit on either side of the limit of 10 used below, which shows that the
  // limit itself is still allowed.
  write_file(super / "limit.txt", std::string(10, 'l'));
  write_file(super / "over.txt", std::string(11, 'o'));
  // The content looks like a batch header. A reader that searched for headers instead of counting
  // the announced bytes would lose its place here.
  write_file(super / "headers.txt", "abc blob 3\nnot a header\n");
  write_file(super / "empty.txt", "");
  git(super, {"add", "-A"});
  git(super, {"commit", "-q", "-m", "more"});
  Repo repo = open_repo(super);
  auto listing = tree::list_full(repo, "HEAD");
  ASSERT_TRUE(listing.ok()) << listing.error().message();
  std::vector<std::string> files;
  for (const auto& e : listing->files) files.push_back(e.path);
  // Paths come in tree order. The symlink "link" and the gitlink "sub" are not among the files,
  // though both are entries of the same tree.
  EXPECT_EQ(files, (std::vector<std::string>{".gitmodules", "deep/er/x.txt", "empty.txt",
                                             "headers.txt", "limit.txt", "over.txt", "run.sh",
                                             "top.txt"}));
  ASSERT_EQ(listing->gitlinks.size(), 1u);
  EXPECT_EQ(listing->gitlinks[0].path, "sub");

  auto at_sub = tree::gitlink_at(repo, "HEAD", "sub");
  ASSERT_TRUE(at_sub.ok() && *at_sub);
  EXPECT_EQ(**at_sub, listing->gitlinks[0].oid);
  // Two levels of answer: a path that is an ordinary file is a successful call with an empty
  // result, not an error.
  auto at_file = tree::gitlink_at(repo, "HEAD", "top.txt");
  ASSERT_TRUE(at_file.ok());
  EXPECT_FALSE(*at_file);

  std::vector<Oid> ids;
  for (const auto& e : listing->files) ids.push_back(e.oid);
  // A tree id and an id that names no object are mixed in: neither may fail the read, nor add an
  // entry to the result.
  ids.push_back(*repo.tree_of("HEAD"));
  ids.push_back(*Oid::parse(std::string(40, 'e')));  // absent
  auto texts = tree::read_blobs(repo, ids, 10);
  ASSERT_TRUE(texts.ok()) << texts.error().message();
  // Gives nothing both for a path that is not listed and for a blob the read left out; the paths
  // asked below are all in the listing, so there it means left out.
  auto text_of = [&](const std::string& path) -> std::optional<std::string> {
    for (const auto& e : listing->files)
      if (e.path == path) {
        auto it = texts->find(e.oid);
        if (it == texts->end()) return std::nullopt;
        return it->second;
      }
    return std::nullopt;
  };
  EXPECT_EQ(text_of("limit.txt"), std::string(10, 'l'));
  EXPECT_EQ(text_of("over.txt"), std::nullopt);
  EXPECT_EQ(text_of("empty.txt"), "");
  auto all = tree::read_blobs(repo, ids, kBlobTextLimit);
  ASSERT_TRUE(all.ok());
  // Ten ids go in and eight texts come out, one for each listed file: the tree and the absent id
  // leave no trace.
  EXPECT_EQ(all->size(), listing->files.size());

  auto empty = tree::read_blobs(repo, {}, 10);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// A work-tree file gives its blob's text only while it holds exactly the
// blob's bytes: each case against git's own text of the committed blob.
TEST_F(BatchObjectsTest, WorkTreeTextIsTheBlobsOrNothing) {
  // Both formats are needed because the length of the id, 40 or 64 hex digits, picks the hash that
  // the work-tree bytes are checked with.
  for (const char* format : {"sha1", "sha256"}) {
    SCOPED_TRACE(format);
    const fs::path dir = tmp.path() / format;
    fs::create_directories(dir);
    isolate_git();
    git(dir, {"init", "-q", "-b", "main", std::string("--object-format=") + format, "."});
    // Each name stands for what happens to the file after the commit. bytes.c holds bytes that are
    // not UTF-8, so its text must go through the same replacement on both ways of reading. big.txt
    // has 65 bytes, one over the limit of 64 passed below.
    const std::map<std::string, std::string> committed{
        {"same.py", "print('x')\n"},         {"bytes.c", "char *s = \"\xff\xfe\";\n"},
        {"empty.txt", ""},                   {"changed.go", "package a\n"},
        {"gone.rs", "fn a() {}\n"},          {"folder.js", "x\n"},
        {"fifo.ts", "y\n"},                  {"big.txt", std::string(65, 'b')},
        {"crlf.txt", "one\ntwo\n"},
    };
    write_file(dir / ".gitattributes", "crlf.txt eol=crlf\n");
    for (const auto& [name, text] : committed) write_file(dir / name, text);
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", "files"});
    // Checked out again, crlf.txt holds "\r\n" line ends its blob does not.
    fs::remove(dir / "crlf.txt");
    git(dir, {"checkout", "--", "crlf.txt"});
    // The new text has the same length as the committed one, so the size cannot tell them apart
    // and only the hash shows the change.
    write_file(dir / "changed.go", "package b\n");
    fs::remove(dir / "gone.rs");
    fs::remove(dir / "folder.js");
    // A folder can be opened for reading like a file; it is the check for a regular file that
    // turns it away.
    fs::create_directories(dir / "folder.js");
    fs::remove(dir / "fifo.ts");
    // Nothing ever writes to this FIFO, so an open that blocks would hang the test here instead of
    // failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.ts").c_str(), 0600), 0);

    Repo repo = open_repo(dir);
    auto listing = tree::list_full(repo, "HEAD");
    ASSERT_TRUE(listing.ok()) << listing.error().message();
    std::vector<Oid> ids;
    for (const auto& e : listing->files) ids.push_back(e.oid);
    auto texts = tree::read_blobs(repo, ids, kBlobTextLimit);
    ASSERT_TRUE(texts.ok()) << texts.error().message();
    const std::set<std::string> held{"same.py", "bytes.c", "empty.txt"};
    for (const auto& e : listing->files) {
      // This file is there only to give crlf.txt its line ends, and it belongs to neither of the
      // sets below.
      if (e.path == ".gitattributes") continue;
      SCOPED_TRACE(e.path);
      const auto text = tree::work_tree_text(dir / e.path, e.oid, 64);
      if (held.contains(e.path)) {
        ASSERT_TRUE(text.has_value());
        // Compared with the batch read, not with `committed`: for bytes.c the raw bytes differ
        // from the text either reader returns.
        EXPECT_EQ(*text, texts->at(e.oid));
      } else {
        EXPECT_FALSE(text.has_value());
      }
      // The first look takes every regular file within the limit, changed
      // or not, and nothing else.
      const auto size = tree::work_tree_size(dir / e.path, 64);
      // Nothing is hashed for the size, so changed.go and crlf.txt count here although their text
      // is refused above. big.txt is too large, gone.rs is missing, and the folder and the FIFO
      // are not regular files.
      const std::set<std::string> regular{"same.py", "bytes.c", "empty.txt", "changed.go", "crlf.txt"};
      if (regular.contains(e.path)) {
        ASSERT_TRUE(size.has_value());
        // The size is that on disk, not the blob's: crlf.txt has 8 bytes in its blob and 10 once
        // checked out.
        EXPECT_EQ(*size, fs::file_size(dir / e.path));
      } else {
        EXPECT_FALSE(size.has_value());
      }
    }
  }
}

TEST(BatchReader, Grammar) {
  const std::string id(40, 'a');
  // The first record announces 3 bytes, "ab" and a newline; the second newline only ends the
  // record. The last record stops right after "xy", without that closing newline, and is still
  // accepted.
  auto ok = tree::batch_reader(id + " blob 3\nab\n\n" + id.substr(0, 39) + "b blob 2\nxy");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ(ok->at(*Oid::parse(id)), "ab\n");
  // The header promises 30 bytes and 6 follow, so the output was cut short: an error, never a
  // shortened text.
  auto over = tree::batch_reader(id + " blob 30\nshort\n");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "unexpected git output from cat-file --batch");
  // To this parser a "missing" answer is an error, while `read_blobs` above passes over an absent
  // id.
  EXPECT_FALSE(tree::batch_reader(id + " missing\n").ok());
}

// Texts streamed one by one are the blobs' texts, in the order
// asked (a text repeated in the list comes again), over many pipe reads;
// what is over the limit or no blob is not asked.
TEST_F(BatchObjectsTest, StreamedTextsAreTheBatchReadsInOrder) {
  fs::path repo_dir = init_repo(tmp.path() / "r");
  std::string big;
  // Every line carries the byte 0xFF, which is never valid in UTF-8, so replacements fall all over
  // the text, wherever a pipe read happens to end.
  for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + " \xff\n";
  write_file(repo_dir / "big.txt", big);
  write_file(repo_dir / "small.txt", "small\n");
  write_file(repo_dir / "empty.txt", "");
  write_file(repo_dir / "over.txt", std::string(400000, 'o'));
  git(repo_dir, {"add", "-A"});
  git(repo_dir, {"commit", "-q", "-m", "texts"});
  Repo repo = open_repo(repo_dir);
  auto listing = tree::list_full(repo, "HEAD");
  ASSERT_TRUE(listing.ok()) << listing.error().message();
  std::map<std::string, Oid> by_path;
  for (const auto& e : listing->files) by_path.emplace(e.path, e.oid);
  // Six ids, of which four are to be answered: over.txt is too large and the tree is no blob.
  // small.txt stands at both ends to show that a repeated id is answered again.
  const std::vector<Oid> ids{by_path.at("small.txt"), by_path.at("big.txt"), by_path.at("over.txt"),
                             *repo.tree_of("HEAD"), by_path.at("empty.txt"), by_path.at("small.txt")};
  auto sizes = tree::batch_check(repo, ids);
  ASSERT_TRUE(sizes.ok()) << sizes.error().message();
  // Lies between big.txt, just over 300000 bytes, and over.txt with 400000.
  constexpr uint64_t kLimit = 350000;
  std::string shown = big;
  // Each 0xFF becomes the three bytes of U+FFFD. None of these is 0xFF itself, so the search runs
  // out and the loop ends.
  for (std::size_t at; (at = shown.find('\xff')) != std::string::npos;) shown.replace(at, 1, "\xef\xbf\xbd");
  const BlobTexts whole{
      {by_path.at("small.txt"), "small\n"}, {by_path.at("big.txt"), shown}, {by_path.at("empty.txt"), ""}};
  // Asked without sizes, one run passes over what is too large or no blob
  // (here across many pipe reads).
  auto unsized = tree::read_blobs(repo, ids, kLimit);
  ASSERT_TRUE(unsized.ok()) << unsized.error().message();
  // The batch read gives a map, so small.txt, asked twice, is in it once; the stream below gives
  // it twice.
  EXPECT_EQ(*unsized, whole);
  auto stream = tree::BlobStream::start(repo, ids, *sizes, kLimit);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  std::vector<Oid> order;
  for (;;) {
    auto next = stream->next();
    ASSERT_TRUE(next.ok()) << next.error().message();
    // An empty result in a successful answer is the end of the list; a failure would have stopped
    // the test one line earlier.
    if (!*next) break;
    EXPECT_EQ((*next)->second, whole.at((*next)->first));
    order.push_back((*next)->first);
  }
  EXPECT_EQ(order, (std::vector<Oid>{by_path.at("small.txt"), by_path.at("big.txt"), by_path.at("empty.txt"),
                                     by_path.at("small.txt")}));
  EXPECT_TRUE(stream->finish().ok());
  EXPECT_FALSE(tree::BlobStream::asked(by_path.at("over.txt"), *sizes, kLimit));
  EXPECT_FALSE(tree::BlobStream::asked(*repo.tree_of("HEAD"), *sizes, kLimit));

  // Nothing to ask starts no git; a run that fails says so at its end.
  auto none = tree::BlobStream::start(repo, {by_path.at("over.txt")}, *sizes, kLimit);
  ASSERT_TRUE(none.ok());
  auto nothing = none->next();
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(*nothing);
  EXPECT_TRUE(none->finish().ok());
  Repo gone = repo;
  // A .git file that points to a folder which does not exist: git itself starts well and then
  // fails, so `start` succeeds and the error can only come later.
  gone.root = tmp.path() / "broken";
  write_file(gone.root / ".git", "gitdir: " + (tmp.path() / "nowhere").string() + "\n");
  EXPECT_FALSE(tree::read_blobs(gone, ids, kLimit).ok());
  auto failing = tree::BlobStream::start(gone, ids, *sizes, kLimit);
  ASSERT_TRUE(failing.ok()) << failing.error().message();
  // Drains the stream whichever way it ends, since the failure is looked for in `finish` and must
  // name the command that was run.
  for (auto next = failing->next(); next.ok() && *next; next = failing->next()) {
  }
  auto ended = failing->finish();
  ASSERT_FALSE(ended.ok());
  EXPECT_NE(ended.error().message().find("cat-file --batch"), std::string::npos) << ended.error().message();

  // A stream stopped part way leaves no git behind.
  auto stopped = tree::BlobStream::start(repo, ids, *sizes, kLimit);
  ASSERT_TRUE(stopped.ok());
  ASSERT_TRUE(stopped->next().ok());
  stopped->stop();

  // One process serves list after list, each answered in turn and ended
  // while git still waits for more; a list with nothing to ask gives none.
  auto session = tree::BlobStream::open_session(repo);
  ASSERT_TRUE(session.ok()) << session.error().message();
  // Reads one list to its end and returns the ids in the order answered. It uses EXPECT because
  // ASSERT needs a function that returns void, and leaves the loop by hand on a failure so that it
  // cannot spin.
  const auto answers = [&](tree::BlobStream& s) {
    std::vector<Oid> got;
    for (;;) {
      auto next = s.next();
      EXPECT_TRUE(next.ok()) << next.error().message();
      if (!next.ok() || !*next) break;
      EXPECT_EQ((*next)->second, whole.at((*next)->first));
      got.push_back((*next)->first);
    }
    return got;
  };
  session->ask(ids, *sizes, kLimit);
  EXPECT_EQ(answers(*session), order);
  session->ask({by_path.at("over.txt")}, *sizes, kLimit);
  EXPECT_TRUE(answers(*session).empty());
  session->ask({by_path.at("empty.txt"), by_path.at("big.txt")}, *sizes, kLimit);
  EXPECT_EQ(answers(*session), (std::vector<Oid>{by_path.at("empty.txt"), by_path.at("big.txt")}));
  // Sizes unknown: what is missing, no blob or over the limit is passed
  // over, and the list still ends; a sized list after it is answered too.
  const Oid absent = *Oid::parse(std::string(40, 'e'));
  // Five ids are asked and two answered, still in the order asked. The passed-over ones stand
  // before, between and after them, so none may shift a later answer to the wrong id.
  session->ask_unsized({by_path.at("over.txt"), absent, by_path.at("small.txt"), *repo.tree_of("HEAD"),
                        by_path.at("big.txt")},
                       kLimit);
  EXPECT_EQ(answers(*session), (std::vector<Oid>{by_path.at("small.txt"), by_path.at("big.txt")}));
  session->ask_unsized({absent}, kLimit);
  EXPECT_TRUE(answers(*session).empty());
  // Shows that the skipped answers were read completely: any left in the pipe would come out as
  // the reply to this list.
  session->ask({by_path.at("empty.txt")}, *sizes, kLimit);
  EXPECT_EQ(answers(*session), (std::vector<Oid>{by_path.at("empty.txt")}));
  EXPECT_TRUE(session->finish().ok());
  // Where git cannot read, the text asked is git's failure.
  auto broken = tree::BlobStream::open_session(gone);
  ASSERT_TRUE(broken.ok()) << broken.error().message();
  broken->ask(ids, *sizes, kLimit);
  // In a session the failure already shows at the first text asked, unlike the single run above,
  // where `finish` reports it.
  auto first = broken->next();
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().message().find("cat-file --batch"), std::string::npos) << first.error().message();
}

TEST_F(BatchObjectsTest, CopyObjectsBetweenRepositories) {
  fs::path a = init_repo(tmp / "a");
  fs::path b = init_repo(tmp / "b");
  auto id = Oid::parse(git(a, {"hash-object", "-w", "--stdin"}, "moved content\n"));
  ASSERT_TRUE(overlay::copy_objects(open_repo(b), open_repo(a), {*id}).ok());
  // The blob ends in a newline and the expected text does not, because the test's `git` helper
  // drops it from the output.
  EXPECT_EQ(git(b, {"cat-file", "blob", id->str()}), "moved content");
  // Nothing to copy is a success.
  EXPECT_TRUE(overlay::copy_objects(open_repo(b), open_repo(a), {}).ok());
  auto failed = run_with_index_input(open_repo(a), {"hash-object", "--no-such-option"},
                                     std::nullopt, "");
  ASSERT_FALSE(failed.ok());
  ASSERT_TRUE(failed.error().is<GitError::Failed>());
  EXPECT_EQ(failed.error().as<GitError::Failed>()->command, "hash-object --no-such-option");
  // 129 is the status git exits with on a usage error, here for an option it does not know.
  EXPECT_EQ(failed.error().as<GitError::Failed>()->code, 129);
}

TEST_F(BatchObjectsTest, BlobBytesAndTheCachePrune) {
  fs::path dir = init_repo(tmp / "r");
  Repo repo = open_repo(dir);
  auto small = *Oid::parse(git(dir, {"hash-object", "-w", "--stdin"}, "0123456789ab"));
  auto size = bytes::blob_size(repo, small);
  ASSERT_TRUE(size.ok() && *size);
  EXPECT_EQ(**size, 12u);
  auto tree_size = bytes::blob_size(repo, *repo.empty_tree());
  ASSERT_TRUE(tree_size.ok());
  // A tree exists but is no blob: the call succeeds and gives no size.
  EXPECT_FALSE(*tree_size);
  // Four bytes are asked from offset 10 of a 12-byte blob, so the range is cut at the end to the
  // last two. Starting at 12, exactly the end, gives an empty text and no error.
  auto range = bytes::read_blob_to(repo, small, 12, 10, 4, std::nullopt);
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(*range, "ab");
  EXPECT_EQ(*bytes::read_blob_to(repo, small, 12, 12, 4, std::nullopt), "");

  // 20 older files in the cache; one large blob fetched keeps 15 of them.
  fs::path cache = tmp / "blob-cache";
  fs::create_directories(cache);
  for (int i = 0; i < 20; ++i) {
    fs::path f = cache / ("old" + std::to_string(i));
    write_file(f, "x");
    // Sets only the modification time, one second apart, so old0 is the oldest and old19 the
    // newest. Without it, files written within the same instant would have no sure order for the
    // prune.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000 + i, 0}};
    ::utimensat(AT_FDCWD, f.c_str(), times, 0);
  }
  // One byte over the threshold, so that the blob goes through the cache. The text must stay
  // longer than 700000 bytes if the threshold changes, for the marked byte to lie inside it.
  std::string large(kBlobCacheThreshold + 1, 'L');
  large[700000] = 'M';
  fs::path large_file = tmp / "large";
  write_file(large_file, large);
  auto big = *Oid::parse(git(dir, {"hash-object", "-w", large_file.string()}));
  auto got = bytes::read_blob_to(repo, big, large.size(), 699999, 3, cache);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "LML");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(cache)) left.insert(e.path().filename().string());
  // Sixteen files remain: the new one, named by its blob id, and the 15 most recent old ones, old5
  // to old19.
  std::set<std::string> want{big.str()};
  for (int i = 5; i < 20; ++i) want.insert("old" + std::to_string(i));
  EXPECT_EQ(left, want);
  // Served from the cache: a second read needs no git object any more.
  fs::remove_all(dir / ".git" / "objects" / big.str().substr(0, 2));
  auto again = bytes::read_blob_to(repo, big, large.size(), 0, 2, cache);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "LL");
}

TEST_F(BatchObjectsTest, NextDifference) {
  fs::path dir = init_repo(tmp / "r");
  Repo repo = open_repo(dir);
  auto blob = [&](const std::string& s) {
    return *Oid::parse(git(dir, {"hash-object", "-w", "--stdin"}, s));
  };
  // Writes both texts as blobs and asks for the first difference at or after `from`. The result is
  // a start and an end, the end not included, or nothing when no difference is left.
  auto diff = [&](const std::string& a, const std::string& b, uint64_t from = 0) {
    auto r = bytes::next_difference(repo, blob(a), a.size(), blob(b), b.size(), from, std::nullopt);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  };
  using Region = std::optional<std::pair<uint64_t, uint64_t>>;
  std::string base(100, 'a');
  EXPECT_EQ(diff(base, base), Region());
  // Where one text is longer, its extra bytes are a difference of their own: 100 equal bytes, then
  // 100 up to 103.
  EXPECT_EQ(diff(base, base + "xyz"), Region(std::in_place, 100, 103));
  std::string gap31 = base, gap32 = base;
  // Bytes 11 to 41 are equal, 31 of them, and the two changes are joined into one region from 10
  // to 43. With the second change at 43 there are 32 equal bytes between, and the first region
  // ends at 11.
  gap31[10] = gap31[42] = 'b';
  gap32[10] = gap32[43] = 'b';
  EXPECT_EQ(diff(base, gap31), Region(std::in_place, 10, 43));
  EXPECT_EQ(diff(base, gap32), Region(std::in_place, 10, 11));
  // Continuing from the end of the region before finds the next one, which is how a caller walks
  // through all differences.
  EXPECT_EQ(diff(base, gap32, 11), Region(std::in_place, 43, 44));
  std::string tail = base;
  tail[99] = 'z';
  EXPECT_EQ(diff(base, tail), Region(std::in_place, 99, 100));
}

TEST_F(BatchObjectsTest, ReviewMarkersAndLegacyRefs) {
  fs::path dir = linear_repo(tmp / "r", 2);
  Repo repo = open_repo(dir);
  std::string ref = review::heads_ref("s1");
  EXPECT_EQ(ref, "refs/corvane/heads/s1");
  auto first = review::base_head_commit(repo, ref, "HEAD", "HEAD~1");
  ASSERT_TRUE(first.ok()) << first.error().message();
  // `rev-list --parents` prints the commit and then all its parents, so equality with the first
  // parent alone proves there is just one.
  EXPECT_EQ(git(dir, {"rev-list", "--parents", "-1", first->str()}),
            first->str() + " " + git(dir, {"rev-parse", first->str() + "^1"}));
  auto second = review::base_head_commit(repo, ref, "HEAD", "HEAD");
  ASSERT_TRUE(second.ok());
  // A new head is recorded on top of the marker before it, so the ref's first-parent line keeps
  // the earlier ones.
  EXPECT_EQ(git(dir, {"rev-parse", second->str() + "^1"}), first->str());
  EXPECT_EQ(git(dir, {"rev-parse", ref}), second->str());
  // The message holds the names exactly as passed in, "HEAD" and not the id it stood for.
  EXPECT_EQ(git(dir, {"log", "-1", "--format=%an|%B", second->str()}),
            "Corvane|head HEAD\nbase HEAD");

  auto none = review::migrate_legacy_refs(repo);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  git(dir, {"update-ref", "refs/morrowfell/streams/a", "HEAD"});
  // Stream b exists under both prefixes with different commits, while a has only the old ref.
  git(dir, {"update-ref", "refs/morrowfell/streams/b", "HEAD~1"});
  git(dir, {"update-ref", "refs/corvane/streams/b", "HEAD"});
  auto moved = review::migrate_legacy_refs(repo);
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  // b counts as moved although its old value is dropped: the ref already under the new prefix wins
  // and stays at HEAD, not HEAD~1.
  EXPECT_EQ(*moved, 2u);
  EXPECT_EQ(git(dir, {"rev-parse", "refs/corvane/streams/a"}), git(dir, {"rev-parse", "HEAD"}));
  EXPECT_EQ(git(dir, {"rev-parse", "refs/corvane/streams/b"}), git(dir, {"rev-parse", "HEAD"}));
  EXPECT_EQ(git(dir, {"for-each-ref", "refs/morrowfell/"}), "");

  auto snap = review::snapshot_commit(repo, git(dir, {"rev-parse", "HEAD"}), std::nullopt, "m");
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap->tree.str(), git(dir, {"rev-parse", "HEAD^{tree}"}));
  EXPECT_FALSE(review::snapshot_commit(repo, "not an id", std::nullopt, "m").ok());
}

// The watch pass and a command record a stream's head at the same moment:
// each answers the marker of that head, and the ref holds one of them.
TEST_F(BatchObjectsTest, PassesRecordingOneHeadAtOnceAgree) {
  fs::path dir = linear_repo(tmp / "r", 2);
  Repo repo = open_repo(dir);
  constexpr int kPasses = 4;
  for (int round = 0; round < 6; ++round) {
    const std::string ref = review::heads_ref("race" + std::to_string(round));
    // A ref that records an older head first, in half the rounds.
    if (round % 2) {
      ASSERT_TRUE(review::base_head_commit(repo, ref, "HEAD~1", "HEAD~1").ok());
    }
    // Holds every thread until all four have arrived, so that the calls overlap as much as
    // possible.
    std::latch start(kPasses);
    // Filled with errors beforehand, so a slot no thread wrote would fail below. Each thread
    // writes only its own element and the vector never grows, so no lock is needed; the results
    // are read after the joins.
    std::vector<GitResult<Oid>> got(kPasses, cv::err(GitError::other("not run")));
    std::vector<std::thread> passes;
    for (int i = 0; i < kPasses; ++i)
      passes.emplace_back([&, i] {
        start.arrive_and_wait();
        got[static_cast<size_t>(i)] = review::base_head_commit(repo, ref, "HEAD", "HEAD~1");
      });
    for (auto& t : passes) t.join();
    const std::string held = git(dir, {"rev-parse", ref});
    for (const auto& r : got) {
      ASSERT_TRUE(r.ok()) << "round " << round << ": " << r.error().message();
      // Messages are compared, not ids: the test does not ask that all passes return the same
      // commit, only that each one records this head and base.
      EXPECT_EQ(git(dir, {"log", "-1", "--format=%B", r->str()}), "head HEAD\nbase HEAD~1");
    }
    EXPECT_EQ(git(dir, {"log", "-1", "--format=%B", held}), "head HEAD\nbase HEAD~1");
  }
}

}  // namespace
}  // namespace cv::git
