#include "cv/sync/search.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cv::search {
namespace {

using Terms = std::vector<std::string>;

TEST(SearchTerms, SplitAtEveryNonAlphanumericAndLowerCase) {
  struct Case {
    const char* query;
    Terms expected;
  };
  const Case cases[] = {
      {"Fix the CI-build, now!", {"fix", "the", "ci", "build", "now"}},
      {"Ärger", {"ärger"}},
      {"  ...!?  ", {}},
      {"", {}},
      {"v2 build build", {"v2", "build", "build"}},
      {"日本語テキスト／検索", {"日本語テキスト", "検索"}},
      {"İstanbul", {"i\u0307stanbul"}},   // full lower-casing lengthens the word
      {"ΟΔΟΣ", {"οδος"}},                 // final sigma, as in running text
      {"x\xff" "y", {"x", "y"}},          // ill-formed UTF-8 splits like punctuation
      {"a\u00A0b\u3000c", {"a", "b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(terms(c.query), c.expected) << c.query;
}

TEST(SearchMatchesAll, EveryTermAsSubstringOfLowerCasedText) {
  struct Case {
    const char* text;
    Terms terms;
    bool expected;
  };
  const Case cases[] = {
      {"Fixed the build", {"fix", "build"}, true},
      {"Fixed the test", {"fix", "build"}, false},
      {"A catalogue", {"log"}, true},
      {"anything", {}, true},
      {"anything", {""}, true},
      {"", {"x"}, false},
      {"ÄRGER im Büro", {"ärger", "büro"}, true},
      {"Grüße aus İzmir", {"i\u0307zmir"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_all(c.text, c.terms), c.expected) << c.text;
}

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(SearchSnippet, WindowAroundFirstMatch) {
  const std::string far = repeat("a", 200) + " needle " + repeat("b", 200);
  struct Case {
    std::string text;
    Terms terms;
    std::size_t width;
    std::string expected;
  };
  const Case cases[] = {
      // Shorter than the width: whole collapsed text, no marks, whatever the terms.
      {"  short\ttext\n\nhere  ", {"here"}, 160, "short text here"},
      {"abcdefghij match", {"match"}, 12, "…hij match"},
      {"abcdefghij", {"j"}, 30, "abcdefghij"},
      // Match far inside: starts width/3 characters before it, marks on both ends.
      {far, {"needle"}, 30, "…" + repeat("a", 9) + " needle " + repeat("b", 13) + "…"},
      // No term occurs: from the start, a mark only at the end.
      {far, {"zzz"}, 30, repeat("a", 30) + "…"},
      {far, {}, 30, repeat("a", 30) + "…"},
      // The earliest of several terms wins.
      {far, {"bbb", "needle"}, 30, "…" + repeat("a", 9) + " needle " + repeat("b", 13) + "…"},
      // Counted in characters, not bytes.
      {repeat("é", 40) + " ü", {"ü"}, 9, "…éé ü"},
      {"", {"x"}, 10, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(snippet(c.text, c.terms, c.width), c.expected) << c.text;
}

TEST(SearchSnippet, LengthChangingLowerCaseMapsBackToOriginalCharacters) {
  // Each "İ" lower-cases to two characters; the window is still placed by
  // the original's characters.
  const std::string text = repeat("İ", 100) + " target " + repeat("z", 100);
  EXPECT_EQ(snippet(text, Terms{"target"}, 30), "…" + repeat("İ", 9) + " target " + repeat("z", 13) + "…");
  // A match inside the expansion maps to the character that made it.
  EXPECT_EQ(snippet("abcdefİxyz", Terms{"\u0307"}, 6), "…efİxyz");
}

TEST(SearchSnippet, IllFormedUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(snippet("ab\xff" "cd", Terms{"cd"}, 10), "ab\uFFFDcd");
}

}  // namespace
}  // namespace cv::search
