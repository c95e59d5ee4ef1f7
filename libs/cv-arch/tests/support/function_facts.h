// The readers' tests' view of function facts: each as "name/complexity", and
// the functions the whole-tree walk reads from the same text, which a reader
// gathering them in its own walk must give.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cv/arch/facts/function_fact.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::testing {

inline std::vector<std::string> functions_text(const std::vector<FunctionFact>& functions) {
  std::vector<std::string> out;
  for (const FunctionFact& fn : functions) out.push_back(fn.name + "/" + std::to_string(fn.complexity));
  return out;
}

inline std::vector<FunctionFact> whole_walk_functions(syntax::Grammar grammar, std::string_view source,
                                                      const functions::FunctionSpec& spec) {
  syntax::Tree tree = syntax::parse(syntax::grammar(grammar), source);
  return functions::read(ts_tree_root_node(tree.get()), source, spec);
}

}  // namespace cv::arch::testing
