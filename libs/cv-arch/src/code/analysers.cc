/*
 * Gives the language readers one common shape: a path and a text go in, Facts come out, and each
 * wrapper passes both straight to its language's own read function. C and C++ share a namespace
 * but enter by separate functions. The "none" functions are the neutral answers for the other
 * questions asked of a language, and they ignore their arguments.
 */
#include "cv/arch/code/analysers.h"

#include "cv/arch/c/reader.h"
#include "cv/arch/csharp/csharp.h"
#include "cv/arch/golang/golang.h"
#include "cv/arch/java/java.h"
#include "cv/arch/javascript/read.h"
#include "cv/arch/kotlin/kotlin.h"
#include "cv/arch/python/read.h"
#include "cv/arch/rust/rust.h"

namespace cv::arch::code::analysers {

Facts read_rust(std::string_view path, std::string_view text) { return rust::read(path, text); }
Facts read_c(std::string_view path, std::string_view text) { return c::read_c(path, text); }
Facts read_cpp(std::string_view path, std::string_view text) { return c::read_cpp(path, text); }
Facts read_javascript(std::string_view path, std::string_view text) { return javascript::read(path, text); }
Facts read_python(std::string_view path, std::string_view text) { return python::read(path, text); }
Facts read_java(std::string_view path, std::string_view text) { return java::read(path, text); }
Facts read_kotlin(std::string_view path, std::string_view text) { return kotlin::read(path, text); }
Facts read_csharp(std::string_view path, std::string_view text) { return csharp::read(path, text); }
Facts read_go(std::string_view path, std::string_view text) { return golang::read(path, text); }

// An empty list stands for no result here, as false and nullopt do below; companion_none does not
// call the predicate it is given.
std::vector<std::string> resolve_none(std::string_view, std::string_view, const RepoView&) { return {}; }
bool is_test_none(std::string_view) { return false; }
std::optional<std::string> companion_none(std::string_view, const std::function<bool(std::string_view)>&) {
  return std::nullopt;
}
std::optional<std::size_t> source_root_none(std::string_view, const Facts&) { return std::nullopt; }

}  // namespace cv::arch::code::analysers
