// The masking's steps, each in a file of its own, and the scans they share.
// `mask` (mask.cc) runs the steps in their order; each step adds the ranges
// it blanks (and the words it writes over some of them) to one `Masking`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/arch/syntax/syntax.h"
#include "prepare.h"

namespace cv::arch::c {

using Range = std::pair<std::size_t, std::size_t>;

// A word written over a blanked range, from its start.
struct Edit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// What the steps read and what they add to.
struct Masking {
  const std::vector<Regex>& p;
  std::string_view t;        // the text
  std::string_view s;        // the text with its comments blanked
  Starts& on_text;           // where searches over `t` may start
  Starts& on_stripped;       // where searches over `s` may start
  std::vector<Range> ranges;  // what goes
  std::vector<Edit> edits;    // applied in order, after the blanking
  std::vector<Range> signal_ranges;  // Qt signal sections, which become "public"
};

// The steps, in the order `mask` runs them.
void class_macro_words(Masking& m, const std::vector<Regex::Match>& class_macros);
void macro_lines(Masking& m);
void macro_rows(std::string_view s, std::vector<Range>& out);
void qt_words(Masking& m);
void declaration_macros(Masking& m);
void old_forms(Masking& m);
void expression_shapes(std::string_view s, std::vector<Range>& out);
void conversion_specifiers(std::string_view s, std::vector<Range>& out);
void parenthesised_names(std::string_view s, std::vector<Range>& out);
void argument_prefix_macros(std::string_view s, std::vector<Range>& out);
void unnamed_pointer_defaults(std::string_view s, std::vector<Range>& out);
void template_argument_comparisons(std::string_view s, std::vector<Range>& out);
void export_macros(Masking& m);
// `dead`, when given, gets the code under "#if 0" that goes (also in `out`).
void branch_ranges(std::string_view t, std::vector<Range>& out, std::vector<Range>* dead = nullptr);
void directive_shapes(Masking& m);
void word_rewrites(Masking& m);
void if_macros(Masking& m);
// `name_lines`: the lines of `s` holding a macro's name (`macro_name_lines`).
void declaring_macro_statements(std::string_view s, const std::vector<std::size_t>& name_lines,
                                std::vector<Range>& ranges, std::vector<Edit>& edits);
void type_argument_statements(std::string_view s, const std::vector<std::size_t>& name_lines,
                              std::vector<Range>& ranges);
void statement_argument_statements(std::string_view s, const std::vector<std::size_t>& name_lines,
                                   std::vector<Range>& ranges);
void numeric_runs(std::string_view t, std::vector<Range>& out);

// The scans the steps share.
inline bool has(std::string_view t, std::string_view what) { return syntax::find_text(t, what) != std::string_view::npos; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The start of the line holding `offset` is a directive line when its first
// character other than blanks and tabs is "#".
bool on_directive_line(std::string_view t, std::size_t offset);
// The same, or on a line a directive goes on to ("\" ending the lines before).
bool in_directive(std::string_view t, std::size_t offset);
void blank(std::string& s, std::size_t from, std::size_t to, bool keep_cr);
// The bracket closing the one opened at `open` ("(", "[" and "{" counted
// alike), or the text's end; a ";" directly inside a parenthesis ends the
// search there. Literals are passed over.
std::size_t close_of(std::string_view t, std::size_t open);
// Whether only blanks and tabs stand before `at` on its line.
bool on_line_start(std::string_view t, std::size_t at);
// Whether blanks or tabs stand before `at` on its line.
inline bool indented(std::string_view t, std::size_t at) { return at > 0 && (t[at - 1] == ' ' || t[at - 1] == '\t'); }
// For each range (in text order), whether its start lies in a function's
// body: inside a brace that follows a parameter list ("f(int a) {", "g()
// const {") or that such a brace holds. `t` has its comments blanked. Unless
// `macro_heads`, a list after a macro's name ("BOOST_concept(Integer, (T))
// {", a class made by a macro) opens no body.
std::vector<bool> in_code(std::string_view t, const std::vector<Range>& at, bool macro_heads = true);
// The starts of the lines holding a name "[A-Z][A-Z0-9]*_" (an "_" after
// a run of capitals and digits with a capital in it), ascending.
std::vector<std::size_t> macro_name_lines(std::string_view t);

}  // namespace cv::arch::c
