/*
 * Checks that a result holds either a value or an error, and that the try macros return a failed
 * inner call's error to the caller early.
 */
#include "cv/platform/result.h"

#include <string>

#include <gtest/gtest.h>

namespace cv {
namespace {

Result<int, std::string> parse(const std::string& s) {
  if (s.empty()) return err(std::string("empty"));
  return std::stoi(s);
}

Result<int, std::string> doubled(const std::string& s) {
  CV_TRY_ASSIGN(int v, parse(s));
  return v * 2;
}

Result<void, std::string> check(const std::string& s) {
  CV_TRY(parse(s));
  return Ok{};
}

TEST(Result, ValuesErrorsAndPropagation) {
  EXPECT_EQ(*doubled("21"), 42);
  EXPECT_EQ(doubled("").error(), "empty");
  EXPECT_TRUE(check("1").ok());
  EXPECT_EQ(check("").error(), "empty");
  // Value and error share one type here, so only the err wrapper tells them apart.
  Result<std::string, std::string> same = err(std::string("bad"));
  EXPECT_FALSE(same.ok());
  EXPECT_EQ(same.value_or("fallback"), "fallback");
}

}  // namespace
}  // namespace cv
