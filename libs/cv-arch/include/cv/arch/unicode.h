// Unicode character classes, trims, lower-casing and scalar counts for the
// architecture readers and analysers, over ICU: White_Space, Alphabetic and
// the numeric general categories, never the C locale's isspace or tolower.
// Texts are UTF-8; an ill-formed byte counts as one scalar of no class.
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cv::arch::unicode {

// Unicode White_Space (tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);
// The Alphabetic property.
bool is_alphabetic(char32_t c);
// A numeric general category: Nd, Nl or No.
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);
// The Uppercase and Lowercase properties.
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);

// `s` without White_Space at its start, its end or both.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// True when `s` is empty or only White_Space.
bool is_blank(std::string_view s);

// The full Unicode lower-case mapping (one character may become several,
// a final sigma becomes ς), independent of any locale.
std::string to_lower(std::string_view s);

// The number of Unicode scalar values in `s`.
std::size_t scalar_count(std::string_view s);

// Decodes the scalar at `s[i]` and moves `i` past it; an ill-formed
// sequence gives U+FFFD and moves one byte. `i` must be below s.size().
char32_t next_scalar(std::string_view s, std::size_t& i);

}  // namespace cv::arch::unicode
