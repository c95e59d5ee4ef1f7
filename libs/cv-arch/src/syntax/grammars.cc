/*
 * Maps a Grammar value to its tree-sitter language object and to a short lower-case name. The two
 * switches run in parallel and share no state, so a grammar added to one needs the same case in
 * the other. A value that matches no case ends as C in both, which keeps the parser and the name
 * in agreement.
 */
#include "cv/arch/syntax/grammars.h"

extern "C" {
// Declared by hand with C linkage, so each name must match the symbol of the linked grammar
// exactly; a misspelt one shows up at link time.
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_c_sharp();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_kotlin();
}

namespace cv::arch::syntax {

const TSLanguage* grammar(Grammar g) {
  switch (g) {
    case Grammar::c: return tree_sitter_c();
    case Grammar::cpp: return tree_sitter_cpp();
    case Grammar::c_sharp: return tree_sitter_c_sharp();
    case Grammar::go: return tree_sitter_go();
    case Grammar::java: return tree_sitter_java();
    case Grammar::javascript: return tree_sitter_javascript();
    case Grammar::typescript: return tree_sitter_typescript();
    case Grammar::tsx: return tree_sitter_tsx();
    case Grammar::python: return tree_sitter_python();
    case Grammar::rust: return tree_sitter_rust();
    case Grammar::kotlin: return tree_sitter_kotlin();
  }
  // With no default label in the switch, a compiler can warn when an enumerator has no case.
  return tree_sitter_c();
}

std::string_view grammar_name(Grammar g) {
  switch (g) {
    case Grammar::c: return "c";
    case Grammar::cpp: return "cpp";
    case Grammar::c_sharp: return "c_sharp";
    case Grammar::go: return "go";
    case Grammar::java: return "java";
    case Grammar::javascript: return "javascript";
    case Grammar::typescript: return "typescript";
    case Grammar::tsx: return "tsx";
    case Grammar::python: return "python";
    case Grammar::rust: return "rust";
    case Grammar::kotlin: return "kotlin";
  }
  return "c";
}

}  // namespace cv::arch::syntax
