// The eleven tree-sitter grammars that the source analysers parse with, by
// name. The grammars are static data of the linked grammar libraries: safe to
// use from any thread.
#pragma once

#include <array>
#include <string_view>

#include <tree_sitter/api.h>

namespace cv::arch::syntax {

enum class Grammar {
  c,
  cpp,
  c_sharp,
  go,
  java,
  javascript,
  typescript,
  tsx,
  python,
  rust,
  kotlin,
};

inline constexpr std::array<Grammar, 11> kAllGrammars = {
    Grammar::c,          Grammar::cpp,        Grammar::c_sharp, Grammar::go,
    Grammar::java,       Grammar::javascript, Grammar::typescript, Grammar::tsx,
    Grammar::python,     Grammar::rust,       Grammar::kotlin};

// The grammar's language object; never null.
const TSLanguage* grammar(Grammar g);
// Its short name ("c_sharp", "tsx").
std::string_view grammar_name(Grammar g);

}  // namespace cv::arch::syntax
