/*
 * Checks hashing, blob reading and word counting through Repo against ids computed by git itself
 * or contents written by the test. Absent files, paths and revisions mostly come back as empty
 * values inside a successful result, so callers can tell them from a git failure.
 */
#include "cv/git/objects.h"

#include "cv/git/repo.h"
#include "ops_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using ::testing::Pair;
namespace fs = std::filesystem;

TEST_F(GitTest, HashFilesAnswersPerPathWithOneProcess) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  // With eol=crlf git turns CRLF into LF before hashing, so w.crlf must get the id of "a\nb\n", as
  // the --stdin comparison below confirms.
  testing::write_file(dir / ".gitattributes", "*.crlf text eol=crlf\n");
  testing::write_file(dir / "w.crlf", "a\r\nb\r\n");
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);

  auto one = repo.hash_file("w.crlf");
  ASSERT_TRUE(one && *one) << testing::error_text(one);
  EXPECT_EQ((*one)->str(), testing::git(dir, {"hash-object", "--path=w.crlf", "w.crlf"}));
  EXPECT_EQ((*one)->str(), testing::git(dir, {"hash-object", "--stdin"}, "a\nb\n"))
      << "the repository's filters apply";
  EXPECT_EQ(*repo.hash_file("absent.txt"), std::nullopt);

  // Answers are matched by position: an absent path keeps an empty slot, and a path asked for
  // twice is answered twice.
  auto many = repo.hash_files({"absent", "f.txt", "w.crlf", "f.txt"});
  ASSERT_TRUE(many) << many.error().message();
  std::string f = testing::git(dir, {"hash-object", "f.txt"});
  ASSERT_EQ(many->size(), 4u);
  EXPECT_EQ((*many)[0], std::nullopt);
  EXPECT_EQ((*many)[1]->str(), f);
  EXPECT_EQ((*many)[2], *one);
  EXPECT_EQ((*many)[3]->str(), f);
  EXPECT_EQ(*repo.hash_files({"x", "y"}), (std::vector<std::optional<Oid>>(2)));

  // Each of these names would be damaged or misread in a plain list with one path per line. The
  // expected ids come from the content on stdin, so they do not depend on how a name is passed.
  const std::vector<std::string> odd = {"line\nbreak", "\"quoted", "ends\r", "back\\slash"};
  for (const auto& name : odd) testing::write_file(dir / name, name + " content\n");
  auto odd_ids = repo.hash_files(odd);
  ASSERT_TRUE(odd_ids) << odd_ids.error().message();
  for (size_t i = 0; i < odd.size(); ++i) {
    ASSERT_TRUE((*odd_ids)[i]) << odd[i];
    EXPECT_EQ((*odd_ids)[i]->str(), testing::git(dir, {"hash-object", "--stdin"}, odd[i] + " content\n"))
        << odd[i];
  }
  for (const auto& name : odd) fs::remove(dir / name);
  EXPECT_EQ(*repo.hash_files({}), std::vector<std::optional<Oid>>{});
}

TEST_F(GitTest, BlobsAreReadUpToTheCap) {
  auto dir = testing::init_repo(tmp / "r");
  testing::commit_file(dir, "ten.bin", std::string("0123456789"), "ten");
  // \xE9 is "é" in Latin-1 but not valid UTF-8 here, which the read_file_at check below relies on.
  testing::write_file(dir / "bad.txt", "caf\xE9\n");
  testing::git(dir, {"add", "bad.txt"});
  testing::git(dir, {"commit", "-q", "-m", "latin-1"});
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  auto blob = *Oid::parse(testing::rev(dir, "HEAD:ten.bin"));

  // The cap is inclusive: ten bytes fit a cap of 10, while a cap of 9 gives TooLarge with the real
  // size, 10.
  auto exact = repo.read_blob_capped(blob, 10);
  ASSERT_TRUE(exact) << exact.error().message();
  auto* bytes = std::get_if<BlobRead::Bytes>(&exact->value);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->bytes, "0123456789");
  auto over = repo.read_blob_capped(blob, 9);
  ASSERT_TRUE(std::holds_alternative<BlobRead::TooLarge>(over->value));
  EXPECT_EQ(std::get<BlobRead::TooLarge>(over->value).size, 10u);
  // The id exists but names a tree, and that is answered as Missing.
  auto tree = repo.read_blob_capped(*Oid::parse(testing::rev(dir, "HEAD^{tree}")), 100);
  EXPECT_TRUE(std::holds_alternative<BlobRead::Missing>(tree->value));

  EXPECT_EQ(*repo.read_file_at("HEAD", "ten.bin"), std::optional<std::string>("0123456789"));
  // read_file_at returns text, with the invalid byte replaced by U+FFFD, so its result may differ
  // from the stored bytes.
  EXPECT_EQ(*repo.read_file_at("HEAD", "bad.txt"), std::optional<std::string>("caf\uFFFD\n"));
  EXPECT_EQ(*repo.read_file_at("HEAD~1", "bad.txt"), std::nullopt);
  // An unknown revision gives the same answer as a path absent from a known one.
  EXPECT_EQ(*repo.read_file_at("no-such-rev", "ten.bin"), std::nullopt);

  auto e1 = repo.empty_tree(), e2 = repo.empty_tree();
  // This is git's well-known SHA-1 id for a tree without entries.
  EXPECT_EQ(e1->str(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  EXPECT_EQ(*e1, *e2);
}

TEST_F(GitTest, GrepCountCountsWholeWordsLiterallyIntoSubmodules) {
  auto super = testing::submodule_repo(tmp.path());
  // If the dot matched any character, "axb" would raise the count for this file from 2 to 3.
  testing::commit_file(super, "a.txt", "a.b here\na.b again\naxb no\n", "a");
  testing::commit_file(super / "sub", "s.txt", "a.b\n", "in sub");
  testing::UntouchedIndex guard(super);
  auto repo = testing::open_repo(super);
  auto counts = repo.grep_count("a.b");
  ASSERT_TRUE(counts) << counts.error().message();
  // Paths inside the submodule are given relative to the outer repository.
  EXPECT_THAT(*counts, ElementsAre(Pair("a.txt", 2u), Pair("sub/s.txt", 1u)));
  // git grep exits with 1 when nothing matches; here that has to be an empty success.
  EXPECT_THAT(*repo.grep_count("nowhere"), ElementsAre());
}

}  // namespace
}  // namespace cv::git
