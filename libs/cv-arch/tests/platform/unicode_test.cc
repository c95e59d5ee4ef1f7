#include "cv/arch/unicode.h"

#include <gtest/gtest.h>

namespace cv::arch::unicode {
namespace {

TEST(Unicode, WhiteSpaceIsTheUnicodePropertyNotTheCLocale) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\0'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(Unicode, TrimsRemoveUnicodeSpaceOnly) {
  EXPECT_EQ(trim("\u3000\t a b \u00A0\r"), "a b");
  EXPECT_EQ(trim_start("\u2003x "), "x ");
  EXPECT_EQ(trim_start(" \t\u3000\u00A0x "), "x ");
  EXPECT_EQ(trim_end(" x\u2029"), " x");
  EXPECT_EQ(trim_end("x\u00A0 \t\r"), "x");
  EXPECT_EQ(trim_end("\u00E9 \u2003 "), "\u00E9");
  EXPECT_EQ(trim_end("a\xC3 "), "a\xC3");
  EXPECT_EQ(trim("\u200Bx"), "\u200Bx");
  EXPECT_EQ(trim(" \u00A0 "), "");
  EXPECT_TRUE(is_blank("\u3000 \t"));
  EXPECT_FALSE(is_blank(" .\u3000"));
  // An ill-formed byte is not space and is kept.
  EXPECT_EQ(trim(" \xff "), "\xff");
}

TEST(Unicode, ClassesOfLettersAndNumbers) {
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_TRUE(is_alphabetic(U'ж'));
  EXPECT_TRUE(is_alphabetic(U'漢'));
  EXPECT_FALSE(is_alphabetic(U'_'));
  EXPECT_FALSE(is_alphabetic(U'3'));
  EXPECT_TRUE(is_numeric(U'٣'));  // Arabic-Indic digit, Nd
  EXPECT_TRUE(is_numeric(U'Ⅻ'));  // Roman numeral, Nl
  EXPECT_TRUE(is_numeric(U'½'));  // vulgar fraction, No
  EXPECT_FALSE(is_numeric(U'x'));
  EXPECT_TRUE(is_alphanumeric(U'7'));
  EXPECT_FALSE(is_alphanumeric(U'$'));
}

TEST(Unicode, FullLowerCasing) {
  EXPECT_EQ(to_lower("FooBAR"), "foobar");
  EXPECT_EQ(to_lower("ÉCOLE"), "école");
  // İ lower-cases to i and a combining dot: the full mapping, two scalars.
  EXPECT_EQ(to_lower("İ"), "i\u0307");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(to_lower(""), "");
}

TEST(Unicode, ScalarCount) {
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(scalar_count("abc"), 3u);
  EXPECT_EQ(scalar_count("é漢😀"), 3u);
  EXPECT_EQ(scalar_count("a\xff" "b"), 3u);
}

}  // namespace
}  // namespace cv::arch::unicode
