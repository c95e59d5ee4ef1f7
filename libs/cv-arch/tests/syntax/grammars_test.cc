#include "cv/arch/syntax/grammars.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace cv::arch::syntax {
namespace {

TEST(Grammars, EveryGrammarLoadsWithASupportedAbi) {
  for (Grammar g : kAllGrammars) {
    SCOPED_TRACE(std::string(grammar_name(g)));
    const TSLanguage* lang = grammar(g);
    ASSERT_NE(lang, nullptr);
    const auto abi = ts_language_abi_version(lang);
    EXPECT_GE(abi, 13u);
    EXPECT_LE(abi, 15u);
    std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), &ts_parser_delete);
    EXPECT_TRUE(ts_parser_set_language(parser.get(), lang));
    // A parse of an empty text gives a tree whose root has a name.
    TSTree* tree = ts_parser_parse_string(parser.get(), nullptr, "", 0);
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(ts_node_is_named(ts_tree_root_node(tree)));
    ts_tree_delete(tree);
  }
}

}  // namespace
}  // namespace cv::arch::syntax
