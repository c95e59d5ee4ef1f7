/*
 * Checks how a coverage report is parsed from JSON: the object form, the positional array form,
 * and the messages given for bad input. Error cases look for a fragment of the message, so its
 * wording can grow around that part without breaking the tests.
 */
#include "cv/arch/facts/crap_report.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::arch {
namespace {

// A successful parse yields the text `ok`, so a case that is wrongly accepted fails the search for
// its fragment and prints `ok`.
std::string error_of(std::string_view text) {
  auto r = Report::from_json(text);
  return r.ok() ? std::string("ok") : r.error();
}

TEST(CrapReport, ReadsObjectAndArrayForms) {
  auto only = Report::from_json(R"({"functions": []})");
  ASSERT_TRUE(only.ok()) << only.error();
  EXPECT_EQ(*only, Report{});

  auto full = Report::from_json(R"({"tool": {"x": [1, {"y": 2}]}, "format": 1, "commit": "abc",
      "files": {"b": "1", "a": "2", "a": "3"},
      "functions": [{"file": "src/a.rs", "start": 10, "coverage": 1, "extra": {"k": 1}},
                    ["src/b.rs", 3, 0.25]]} )"
                                     "\n\t ");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->format, 1u);
  EXPECT_EQ(full->commit, "abc");
  // A repeated key inside `files` is allowed and the last value wins, so `a` is 3. A repeated
  // field of the report itself is refused, as the table below shows.
  EXPECT_EQ(full->files, (std::map<std::string, std::string>{{"a", "3"}, {"b", "1"}}));
  ASSERT_EQ(full->functions.size(), 2u);
  // A coverage written as the integer 1 is read as 1.0. Unknown keys such as `extra` are skipped
  // inside a function too.
  EXPECT_EQ(full->functions[0], (ReportedFunction{"src/a.rs", 10, 1.0}));
  EXPECT_EQ(full->functions[1], (ReportedFunction{"src/b.rs", 3, 0.25}));

  // The positions are format, commit, files and functions. A null commit equals one that was not
  // given.
  auto array = Report::from_json(R"([1, null, {}, []])");
  ASSERT_TRUE(array.ok()) << array.error();
  Report want;
  want.format = 1;
  EXPECT_EQ(*array, want);
}

TEST(CrapReport, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // 4294967296 is one more than 32 bits can hold, so it is a bad value, while 1.0 is already the
  // wrong type.
  const Case cases[] = {
      {R"({"format": 1.0, "functions": []})", "invalid type"},
      {R"({"format": -1, "functions": []})", "invalid value"},
      {R"({"format": 4294967296, "functions": []})", "invalid value"},
      {R"({"functions": [], "functions": []})", "duplicate field `functions`"},
      // Unknown fields are skipped, repeated or not; a known one repeated
      // after them is still refused.
      {R"({"tool": 1, "tool": 2, "functions": [], "functions": []})", "duplicate field `functions`"},
      {R"({"functions": [{"x": 1, "x": 2, "file": "a", "file": "b", "start": 1, "coverage": 0}]})",
       "duplicate field `file`"},
      {R"({"functions": [{"file": "a", "file": "b", "start": 1, "coverage": 0}]})", "duplicate field `file`"},
      {R"({"format": 1})", "missing field `functions`"},
      {R"({"functions": [{"file": "a", "coverage": 0}]})", "missing field `start`"},
      {R"({"functions": [{"file": "a", "start": -1, "coverage": 0}]})", "invalid value"},
      {R"({"functions": []} {})", "line 1"},
      {R"({"functions": []} x)", "line 1"},
      {R"([1, null, {}])", "invalid length 3, expected struct Report with 4 elements"},
      {R"([1, null, {}, [], 5])", "invalid length 5"},
      {R"("report")", "invalid type"},
      {R"({"files": {"a": 1}, "functions": []})", "invalid type"},
  };
  for (const auto& c : cases) {
    const std::string e = error_of(c.text);
    EXPECT_NE(e.find(c.error), std::string::npos) << c.text << " -> " << e;
  }
  std::string deep(129, '[');
  deep += std::string(129, ']');
  EXPECT_NE(error_of(deep), "ok");
  // The object and 127 arrays make 128 levels, which must still be accepted, even under an unknown
  // field whose value is skipped.
  std::string ok_depth = "{\"functions\": [], \"x\": " + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(error_of(ok_depth), "ok");
}

}  // namespace
}  // namespace cv::arch
