// Unicode helpers shared by the search functions: white space, alphanumeric
// characters, full lower-casing and counts in scalar values, all by ICU's
// tables. Internal to cv-sync; safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <unicode/edits.h>
#include <unicode/umachine.h>

namespace cv::search::unicode {

// Unicode White_Space.
bool is_white_space(UChar32 c);

// Unicode Alphabetic, or a number of any kind (Nd, Nl, No).
bool is_alphanumeric(UChar32 c);

// Reads the scalar value at byte `i` and moves `i` past it. An ill-formed
// sequence reads as U+FFFD and counts as one character.
UChar32 next_scalar(std::string_view text, std::size_t& i);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// The longest prefix of `text` that holds at most `max_scalars` characters.
std::string_view first_scalars(std::string_view text, std::size_t max_scalars);

// The number of characters (scalar values) of `text`.
std::size_t count_scalars(std::string_view text);

// Full Unicode lower-casing (root locale: "İ" becomes "i̇", final sigma
// becomes "ς"). When `edits` is given it records how the bytes of the result
// map back to the bytes of `text`.
std::string to_lower(std::string_view text, icu::Edits* edits = nullptr);

}  // namespace cv::search::unicode
