// Small per-item rules that the source analysers and the judgement apply to
// one name, text or node at a time while they walk their inputs. Pure
// functions; safe from any thread (a node belongs to its tree's thread).
#pragma once

#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "cv/arch/facts/type_facts.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch {
// The parts before and after the last ".", or none without a ".".
std::optional<std::pair<std::string_view, std::string_view>> split_last_dot(std::string_view text);
}  // namespace cv::arch

namespace cv::arch::resolve {
// A package or crate name as code writes it: lower-cased with the full
// Unicode mapping, every "-" as "_".
std::string crate_ident(std::string_view name);
}  // namespace cv::arch::resolve

namespace cv::arch::python {
// Every "."-separated part is an identifier (Unicode letters allowed).
bool is_dotted_identifier(std::string_view text);
// The first name whose last dotted part begins with an upper-case letter.
std::optional<std::string_view> first_capitalised(std::initializer_list<std::string_view> names);
// Whether the name's last dotted part begins with an upper-case letter.
bool capitalised_last(std::string_view name);
// The node when it is an identifier (Python's grammar), else nothing.
std::optional<TSNode> identifier_child(std::optional<TSNode> node);
// (name, line) of an identifier target that is not a __special__ name.
std::optional<std::pair<std::string, std::uint64_t>> assigned_name(TSNode node, std::string_view source);
// The tree of a text parsed on its own when its root has no syntax error;
// otherwise it is released.
syntax::Tree keep_clean_tree(syntax::Tree tree);
}  // namespace cv::arch::python

namespace cv::arch::javascript {
// With `prefix` "ns.": a supertype named "ns.X" becomes "X", and X joins
// `names`; any other supertype is returned unchanged.
Super strip_prefix_supers(std::string_view prefix, std::set<std::string>& names, Super super);
}  // namespace cv::arch::javascript

namespace cv::arch::java {
// The node's text before its first "<", trimmed.
std::string type_name_before_generics(TSNode node, std::string_view source);
// A "type_list" node's named children, else the node alone.
std::vector<TSNode> type_list_items(TSNode node);
}  // namespace cv::arch::java

namespace cv::arch::judge {
// The runs of ASCII letters and digits, "_", "-" and other Unicode letters
// or numbers, each as `resolve::crate_ident` writes it.
std::vector<std::string> name_tokens(std::string_view text);
// Whether `candidate` names the module whose identifier text is `ident`:
// written as it (in any case, "_" for "-"), or as it followed by ":", "."
// or "/", or with one of its tokens among `names`.
bool names_module(std::string_view ident, const std::set<std::string>& names, std::string_view candidate);
// Whether the name is in `second` and not in `first`.
bool in_second_only(const std::string& name, const std::set<std::string>& first, const std::set<std::string>& second);
}  // namespace cv::arch::judge

namespace cv::arch::qmake {
// A project a library name may refer to: its .pro path, its folder and its
// kind number.
struct Candidate {
  std::string_view path;
  std::string_view folder;
  std::uint8_t kind = 0;
};
// What candidates are compared by, greatest wins (a later one on ties): the
// kind is not the third kind (2); the file is named after its folder's last
// part plus ".pro"; how many leading folder parts it shares with
// `reference_folder`.
std::tuple<bool, bool, std::size_t> project_rank(std::string_view reference_folder, const Candidate& c);
// True when b has fewer "/"-separated parts than a (a stable sort's order).
bool deeper_first(std::string_view a, std::string_view b);
}  // namespace cv::arch::qmake
