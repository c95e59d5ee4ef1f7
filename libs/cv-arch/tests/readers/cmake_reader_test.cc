/*
 * Runs CMake text through the reader on three levels: single rules on strings and a hand-built
 * scope, function bodies through invoke, and whole in-memory repositories through cmake::read. A
 * repository goes to state() as files with their text, followed by files known by path alone.
 * Readings are compared as module ids of the form cmake:folder#target, as edges written from>to,
 * and as (source, module) owner pairs. Some inputs go on into build_graph, which settles on one
 * module for a path where the reading may list several. Many lists are compared in order, so the
 * order of modules, owners and edges is part of what is tested unless a test sorts them first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "cv/arch/readers/build_graph.h"
#include "cv/arch/readers/cmake/reader.h"
#include "reader_fixture.h"
#include "../support/cpu_time.h"

namespace cv::arch {
namespace {

using testing::edge_texts;
using testing::module_ids;
using testing::state;
using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The (source, module) pairs of a reading, sorted.
template <typename Reading>
Pairs sorted_owners(const Reading& r) {
  // Pairs compare by source and then by module, so a file with two owners gives two neighbouring
  // entries in module order. A test that cares about the reading's own order has to compare
  // r.owners directly.
  Pairs owners(r.owners.begin(), r.owners.end());
  std::sort(owners.begin(), owners.end());
  return owners;
}

// The scope s grows as the test goes on: a value must be added before the loop that evaluates
// conditions on it, so the blocks cannot be reordered freely.
TEST(CmakeRules, TargetNamesLinkNamesAndTruth) {
  for (const char* ok : {"core", "core::core", "lib.core", "Qt6::Widgets"}) EXPECT_TRUE(cmake::is_target_name(ok)) << ok;
  // These names fail for different reasons: empty, a linker flag, a file extension, a path, an
  // unresolved reference, a blank, and characters left over from templates. lib.CPP shows that the
  // extension counts in upper case, while lib.core above shows that a dot alone does not rule a
  // name out.
  for (const char* bad : {"", "-lm", "tool.exe", "lib.CPP", "a/b", "${NAME}", "a b", "x@y", "50%"}) {
    EXPECT_FALSE(cmake::is_target_name(bad)) << bad;
  }
  // The first item inside LINK_LIBRARY is the feature, not a library, so WHOLE_ARCHIVE is dropped
  // and a and b remain.
  EXPECT_EQ(cmake::link_names("$<LINK_LIBRARY:WHOLE_ARCHIVE,a,b>"), (Strings{"a", "b"}));
  // After the feature RESCAN come x, an empty item between the two commas, and the keyword PUBLIC;
  // x alone is a name to link.
  EXPECT_EQ(cmake::link_names("$<LINK_GROUP:RESCAN,x,,PUBLIC>"), Strings{"x"});
  EXPECT_EQ(cmake::link_names("$<BUILD_INTERFACE:util>"), Strings{"util"});
  // This expression stands for the path of a built file, so no link name may be taken from it even
  // though x could be a target.
  EXPECT_EQ(cmake::link_names("$<TARGET_FILE:x>"), Strings{});
  EXPECT_EQ(cmake::link_names("-lm"), Strings{});
  // The word debug comes back as a name here, although target_link_libraries also takes it as a
  // configuration keyword.
  EXPECT_EQ(cmake::link_names("debug"), Strings{"debug"});
  // Truth is decided by the text and not by its number: 0 is false but 0.0 is true, and a word
  // such as abc that is none of the false constants is true. Letter case does not matter, and a
  // value ending in -NOTFOUND is false.
  for (const char* t : {"on", "Yes", "1", "2", "0.0", "abc"}) EXPECT_TRUE(cmake::is_true(t)) << t;
  for (const char* f : {"", "off", "n", "0", "IGNORE", "Foo-NOTFOUND", "notfound"}) EXPECT_FALSE(cmake::is_true(f)) << f;

  cmake::Scope s;
  s.values = {{"OPT", "ON"}, {"OFFV", "OFF"}, {"SRCS", "a;b"}};
  // A hidden name keeps its entry in values, yet conditions answer unknown for it instead of no.
  // The OFFV cases below, both as a bare name and as ${OFFV}, depend on this.
  s.hidden = {"OFFV"};
  using T = cmake::Truth;
  EXPECT_EQ(cmake::condition({"OPT"}, s), T::yes);
  EXPECT_EQ(cmake::condition({"NOT", "OPT"}, s), T::no);
  // CMake itself takes an undefined name as false. The reader answers unknown, because a value
  // could still come from the cache or the command line.
  EXPECT_EQ(cmake::condition({"MISSING"}, s), T::unknown);
  EXPECT_EQ(cmake::condition({"OFFV"}, s), T::unknown);  // hidden
  // OPT is yes and X has no value, so the answer hangs on X and stays unknown.
  EXPECT_EQ(cmake::condition({"OPT", "AND", "X"}, s), T::unknown);
  // Grouping as CMake groups it: parentheses, comparisons, NOT, AND, OR.
  s.values.emplace("STD", "14");
  // FORCE has a value that is false, so a bare FORCE is a known no, unlike X, which has no value
  // at all.
  s.values.emplace("FORCE", "FALSE");
  s.values.emplace("AT", "-1");
  // Unknown spreads only where it can change the answer: no AND unknown is no, yes OR unknown is
  // yes. In the second row 14 equals 14, NOT turns that into no, and OR OPT gives yes; in the
  // third row the parentheses put NOT over the whole yes, which gives no. Unbalanced parentheses
  // make the condition unknown, as do tests such as TARGET, but EXISTS x OR OPT is still yes
  // through OPT.
  const std::pair<std::vector<std::string>, T> grouped[] = {
      {{"NOT", "(", "${STD}", "STREQUAL", "11", "OR", "FORCE", ")"}, T::yes},
      {{"NOT", "${STD}", "STREQUAL", "14", "OR", "OPT"}, T::yes},
      {{"NOT", "(", "${STD}", "STREQUAL", "14", "OR", "OPT", ")"}, T::no},
      {{"OPT", "AND", "(", "FORCE", "OR", "X", ")"}, T::unknown},
      {{"FORCE", "AND", "X"}, T::no},
      {{"OPT", "OR", "X"}, T::yes},
      {{"${AT}", "EQUAL", "-1"}, T::yes},
      {{"${STD}", "GREATER", "11"}, T::yes},
      {{"${NAME}", "EQUAL", "1"}, T::no},  // no number: false, as in CMake
      {{"${MISSING}", "EQUAL", "-1"}, T::unknown},
      {{"(", "OPT"}, T::unknown},
      {{"OPT", ")"}, T::unknown},
      {{"EXISTS", "x", "OR", "OPT"}, T::yes},
      {{"TARGET", "x"}, T::unknown},
  };
  // The table above holds only unexpanded text, so NAME may be added after it, but it must be
  // there before the loop. Its value legacy is what makes ${NAME} EQUAL 1 a comparison with
  // something that is no number.
  s.values.emplace("NAME", "legacy");
  for (const auto& [args, want] : grouped) {
    std::string text;
    for (const auto& a : args) text += a + " ";
    EXPECT_EQ(cmake::condition(args, s), want) << text;
  }
  // A bare name with a known value is replaced by it, so OPT STREQUAL ${OPT} compares ON with ON.
  // A bare word without one, such as GNU or AUTO, might be a variable set elsewhere, so the answer
  // is unknown; 11 and the empty string are taken as they stand, which allows a definite yes or
  // no.
  const std::pair<std::vector<std::string>, T> compared[] = {
      {{"${NAME}", "STREQUAL", ""}, T::no},           {{"${NAME}", "STREQUAL", "${NAME}"}, T::yes},
      {{"OPT", "STREQUAL", "${OPT}"}, T::yes},        {{"11", "STREQUAL", "11"}, T::yes},
      {{"${NAME}", "STREQUAL", "11"}, T::no},         {{"OPT", "STREQUAL", "ON"}, T::unknown},  // ON may be a name
      {{"${MISSING}", "STREQUAL", ""}, T::unknown},   {{"CMAKE_CXX_COMPILER_ID", "STREQUAL", "GNU"}, T::unknown},
      {{"${NAME}", "STREQUAL", "AUTO"}, T::unknown},  {{"${OFFV}", "STREQUAL", "OFF"}, T::unknown},
  };
  for (const auto& [args, want] : compared) EXPECT_EQ(cmake::condition(args, s), want) << args[0] << " " << args[2];
  // SRCS holds a;b and is split at the semicolon; EXTRA has no value and adds nothing, not even an
  // empty item.
  EXPECT_EQ(cmake::foreach_items({"IN", "LISTS", "SRCS", "EXTRA"}, s), (Strings{"a", "b"}));
  // A numeric range gives no items, so the body of such a loop makes no targets. The never_
  // library in the repository test below relies on this.
  EXPECT_EQ(cmake::foreach_items({"RANGE", "3"}, s), Strings{});
  EXPECT_EQ(cmake::foreach_items({"x", "IN", "ZIP_LISTS", "a"}, s), Strings{});
  // The reference to the current source folder is kept as text, because its value depends on where
  // the path is used. An item that begins with an unset variable is dropped instead of being
  // shortened to /sub.
  EXPECT_EQ(cmake::foreach_items({"${CMAKE_CURRENT_SOURCE_DIR}/sub", "${UNSET}/sub", "c"}, s),
            (Strings{"${CMAKE_CURRENT_SOURCE_DIR}/sub", "c"}));

  EXPECT_EQ(cmake::expand_current_dir("lib", "${CMAKE_CURRENT_SOURCE_DIR}/cmake"), "lib/cmake");
  // The repository root is written as the empty string, so an empty result is a valid folder and
  // differs from nullopt in the two cases below, where the path does not start from a
  // current-folder variable.
  EXPECT_EQ(cmake::expand_current_dir("", "${CMAKE_CURRENT_LIST_DIR}"), "");
  EXPECT_EQ(cmake::expand_current_dir("", "../cmake"), std::nullopt);
  EXPECT_EQ(cmake::expand_current_dir("a", "/usr/share/cmake"), std::nullopt);
  // The first argument is the starting folder: src/app lies two levels down, so two steps up come
  // before cmake. From the root no step is needed.
  EXPECT_EQ(cmake::relative_to("src/app", "cmake"), "../../cmake");
  EXPECT_EQ(cmake::relative_to("", "cmake"), "cmake");
  // Counts the leading folders two paths have in common: a/app and a/util agree on a and then
  // part, which gives 1. The root shares none with anything below it.
  EXPECT_EQ(cmake::shared_depth("a/app", "a/util"), 1u);
  EXPECT_EQ(cmake::shared_depth("", "a"), 0u);
}

// CMake's own regular expressions, read as CMake reads them: "." and "$"
// over newlines, a backslash before a letter is the letter, braces and
// backslashes in brackets are literal; a quantifier after nothing is no
// pattern.
TEST(CmakeRules, RegularExpressionsInCmakesDialect) {
  struct Case {
    const char* pattern;
    const char* text;
    // Holds the text of the whole match; nullopt means that the pattern compiles but is found
    // nowhere in the text.
    std::optional<std::string> match;
  };
  // In CMake's reading \d is the letter d, so \d+ finds dd in dd5 and not the digit. A closing
  // bracket placed first in a set is a member of it, so []a]+ takes all of ]a]. [[:digit:]] is no
  // character class: the set ends at the first closing bracket and a literal ] must follow, so the
  // single character 1 cannot match. The $ stands at the very end of the text alone, so ab
  // followed by a newline fails ^ab$.
  const Case cases[] = {
      {"[0-9]+(\\.[0-9]+)+", "version 3.25.1 here", "3.25.1"},
      {"a.c", "a\nc", "a\nc"},
      {"^ab$", "ab\n", std::nullopt},
      {"^ab$", "ab", "ab"},
      {"b$", "ab\nab", "b"},
      {"\\d+", "dd5", "dd"},
      {"\\d", "5", std::nullopt},
      {"a{2}", "a{2}", "a{2}"},
      {"a{2}", "aa", std::nullopt},
      {"[\\]+", "x\\\\y", "\\\\"},
      {"[]a]+", "x]a]", "]a]"},
      {"[^a]", "a\n", "\n"},
      {"[[:digit:]]", "1", std::nullopt},
      {"HAS_CPP_(14|17)", "#if HAS_CPP_17", "HAS_CPP_17"},
  };
  for (const auto& c : cases) {
    const auto re = cmake::compile_regex(c.pattern);
    // The compiled pattern is dereferenced on the next line, so a pattern that is refused has to
    // end the test here.
    ASSERT_TRUE(re) << c.pattern;
    // The search may start anywhere in the text: the version number is found in the middle of a
    // sentence.
    const auto m = re->find(c.text);
    EXPECT_EQ(m ? std::optional<std::string>(std::string(m->text(0))) : std::nullopt, c.match) << c.pattern;
  }
  // Refusal shows as an empty result from compile_regex, not as a pattern that matches nothing.
  // The list holds quantifiers with nothing before them, stacked quantifiers, group syntax of
  // other dialects, an open bracket and a backslash with nothing after it.
  for (const char* refused : {"*a", "a**", "a+?", "(?:a)", "(*UTF)a", "[ab", "a\\"}) {
    EXPECT_FALSE(cmake::compile_regex(refused)) << refused;
  }
}

TEST(CmakeSources, PathsPrefixFoldersAndTailsBehindVariables) {
  // No file has text here; the lookups under test work on paths alone. dup.cpp is present in two
  // folders on purpose, and parser.cpp in one.
  const auto input = state({}, {"src/main.cpp", "lib/a.cpp", "m/include/x.h", "m/x.h", "n/include/y.h", "p/parser.cpp",
                                "q/sub/CMakeLists.txt", "q/sub/x.cmake", "two/a/dup.cpp", "two/b/dup.cpp"});
  // The index is derived from this input and handed to each lookup together with it, so the two
  // must belong to the same tree.
  const auto index = cmake::file_name_index(input);
  auto paths = [&](std::string_view folder, const Strings& args) {
    return cmake::source_paths(input, index, folder, args);
  };
  // The keyword STATIC and the pattern *.cpp add no path of their own, and main.cpp is listed
  // once.
  EXPECT_EQ(paths("src", {"STATIC", "main.cpp", "*.cpp"}), Strings{"src/main.cpp"});
  EXPECT_EQ(paths("lib", {"${CMAKE_CURRENT_SOURCE_DIR}/a.cpp"}), Strings{"lib/a.cpp"});
  // PREFIX makes the next argument a folder for the sources after it, so x.h is looked up as
  // m/include/x.h although m/x.h exists too.
  EXPECT_EQ(paths("m", {"PREFIX", "include", "x.h"}), Strings{"m/include/x.h"});
  // Without PREFIX the path as written comes first: m/x.h exists, so the argument include has no
  // effect.
  EXPECT_EQ(paths("m", {"include", "x.h"}), Strings{"m/x.h"});
  // There is no n/y.h, so the folder argument before it is tried and n/include/y.h is found.
  EXPECT_EQ(paths("n", {"include", "y.h"}), Strings{"n/include/y.h"});
  // Behind a variable without a value the rest of the path has to identify the file. parser.cpp
  // exists once and is found; dup.cpp fits both two/a and two/b, so it is left out rather than
  // guessed. The third argument leads to p/parser.cpp again, which is not listed twice.
  EXPECT_EQ(paths("", {"${SRC}/parser.cpp", "${SRC}/dup.cpp", "/abs/${X}/p/parser.cpp"}), Strings{"p/parser.cpp"});
  // Both files exist, but build files and CMake scripts named as sources are not counted as
  // sources.
  EXPECT_EQ(paths("q", {"sub/CMakeLists.txt", "sub/x.cmake"}), Strings{});
  EXPECT_TRUE(cmake::is_folder(input, "two"));
  // A folder name must match up to a slash; tw is only the beginning of the text two.
  EXPECT_FALSE(cmake::is_folder(input, "tw"));
}

// One repository through the whole reader: subdirectories, aliases and
// namespaces, include folders, a wrapper function from an unincluded .cmake,
// a find module through CMAKE_MODULE_PATH, foreign folders, test branches and
// loops.
TEST(CmakeReader, TargetsOwnersIncludesAndDependencies) {
  // BUILD_TESTING has no value, and app ends up with main.cpp from the else branch, so
  // test_only.cpp is left without an owner. 3rdparty/zlib is read because the root adds it;
  // 3rdparty/other, which nothing adds, and build yield no modules. The root sets
  // CMAKE_MODULE_PATH before find_package(Gen), which is how cmake/FindGen.cmake is reached.
  const auto input = state(
      {
          {"CMakeLists.txt",
           "cmake_minimum_required(VERSION 3.20)\nproject(demo)\n"
           "list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/cmake)\n"
           "add_subdirectory(src)\nadd_subdirectory(lib)\nadd_subdirectory(3rdparty/zlib)\n"
           "find_package(Gen)\n"
           "if(BUILD_TESTING)\n  set(APP_SRC test_only.cpp)\nelse()\n  set(APP_SRC main.cpp)\nendif()\n"
           "add_executable(app ${APP_SRC})\n"
           "target_link_libraries(app PRIVATE core)\ntarget_link_libraries(app PUBLIC Demo::core pthread Qt6::Widgets)\n"
           "target_link_libraries(app app)\n"
           "foreach(i RANGE 3)\n  add_library(never_${i} x.cpp)\nendforeach()\n"
           "foreach(p one two)\n  add_library(plug_${p} plugins/${p}.cpp)\nendforeach()\n"
           "add_test(NAME t COMMAND runner --x)\n"},
          {"cmake/extras.cmake",
           "function(demo_add_library name)\n"
           "  cmake_parse_arguments(ARG \"SHARED\" \"\" \"SOURCES;DEPENDS;TEST_DEPENDS\" ${ARGN})\n"
           "  if(ARG_SHARED)\n    add_library(${name} SHARED ${ARG_SOURCES})\n"
           "  else()\n    add_library(${name} STATIC ${ARG_SOURCES})\n  endif()\n"
           "  add_library(Demo::${name} ALIAS ${name})\n"
           "  target_include_directories(${name} PUBLIC include)\nendfunction()\n"},
          {"cmake/FindGen.cmake", "add_executable(runner ${CMAKE_CURRENT_LIST_DIR}/../tools/runner.cpp)\n"},
          {"lib/CMakeLists.txt",
           "demo_add_library(core SOURCES core.cpp DEPENDS util TEST_DEPENDS mock)\n"
           "add_library(util STATIC util.cpp)\n"
           "add_library(mock STATIC mock.cpp)\n"
           "target_include_directories(util PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/inc> "
           "$<INSTALL_INTERFACE:inc> PRIVATE src ${SOME_DIR}/x ${PROJECT_SOURCE_DIR}/third/include)\n"
           "add_library(hdr INTERFACE)\nadd_library(hdr2 INTERFACE)\ntarget_include_directories(hdr2 INTERFACE i)\n"
           "target_compile_definitions(util INTERFACE X=1)\n"},
          {"src/CMakeLists.txt", "add_executable(tool tool.cpp)\ntarget_link_libraries(tool PRIVATE ${APP_SRC} util)\n"},
          {"3rdparty/zlib/CMakeLists.txt", "add_library(zlib z.c)\n"},
          {"3rdparty/other/CMakeLists.txt", "add_library(other o.c)\n"},
          {"build/CMakeLists.txt", "add_library(generated g.c)\n"},
      },
      {"main.cpp", "test_only.cpp", "plugins/one.cpp", "plugins/two.cpp", "tools/runner.cpp", "lib/core.cpp",
       "lib/util.cpp", "lib/mock.cpp", "lib/inc/u.h", "lib/src/p.h", "src/tool.cpp", "3rdparty/zlib/z.c"});
  const auto r = cmake::read(input);
  // The expected order follows the paths of the build files: 3rdparty/zlib, the root, lib, src,
  // although the root adds src before lib. Within the root, runner comes before app because
  // find_package stands above add_executable. The indexes used below depend on this order.
  EXPECT_EQ(module_ids(r.modules),
            (Strings{"cmake:3rdparty/zlib#zlib", "cmake:tools#runner", "cmake:.#app", "cmake:.#plug_one",
                     "cmake:.#plug_two", "cmake:lib#core", "cmake:lib#util", "cmake:lib#mock", "cmake:lib#hdr", "cmake:lib#hdr2",
                     "cmake:src#tool"}));
  EXPECT_EQ(r.modules[1].kind, ModuleKind::test);  // add_test runs it
  // The id puts the target in tools, the folder of its source, while build_file names the script
  // that declares it. The two folders need not agree.
  EXPECT_EQ(r.modules[1].build_file, "cmake/FindGen.cmake");
  EXPECT_EQ(r.modules[2].kind, ModuleKind::app);
  EXPECT_EQ(r.modules[5].build_file, "lib/CMakeLists.txt");
  EXPECT_EQ(r.modules[5].ecosystem, Ecosystem::cmake);

  // Copied without sorting, so the comparison also checks that owners follow the order of the
  // modules.
  const Pairs owners(r.owners.begin(), r.owners.end());
  EXPECT_EQ(owners, (Pairs{{"3rdparty/zlib/z.c", "cmake:3rdparty/zlib#zlib"},
                           {"tools/runner.cpp", "cmake:tools#runner"},
                           {"main.cpp", "cmake:.#app"},
                           {"plugins/one.cpp", "cmake:.#plug_one"},
                           {"plugins/two.cpp", "cmake:.#plug_two"},
                           {"lib/core.cpp", "cmake:lib#core"},
                           {"lib/util.cpp", "cmake:lib#util"},
                           {"lib/mock.cpp", "cmake:lib#mock"},
                           {"src/tool.cpp", "cmake:src#tool"}}));

  // app names core twice, once directly and once through the alias Demo::core, and gets one edge.
  // Its link to itself gives none, and neither do pthread and Qt6::Widgets, which are no modules
  // of this repository, nor ${APP_SRC} in src.
  EXPECT_EQ(edge_texts(r.edges), (Strings{"cmake:.#app>cmake:lib#core", "cmake:src#tool>cmake:lib#util",
                                          "cmake:lib#core>cmake:lib#util"}));
  // The first link to core is PRIVATE, the second PUBLIC; one public mention is enough to make the
  // edge part of the interface.
  EXPECT_EQ(edge_texts(r.api_edges), Strings{"cmake:.#app>cmake:lib#core"});
  // What a wrapper call lists after TEST_DEPENDS goes here and stays out of the ordinary edges
  // above.
  EXPECT_EQ(edge_texts(r.test_edges), Strings{"cmake:lib#core>cmake:lib#mock"});
  EXPECT_EQ(r.places.at("cmake:.#app>cmake:lib#core"),
            (Place{"CMakeLists.txt", 14, "target_link_libraries(app PRIVATE core)"}));
  // For a target made by a wrapper the place is the call in lib, not a line in the body of the
  // function.
  EXPECT_EQ(r.places.at("cmake:lib#core>cmake:lib#util"),
            (Place{"lib/CMakeLists.txt", 1, "demo_add_library(core SOURCES core.cpp DEPENDS util TEST_DEPENDS mock)"}));

  // Folders are claimed whether or not the tree holds files in them. core's include comes from the
  // wrapper's body but is resolved against the caller, so it is lib/include and not cmake/include.
  // For util the install path and ${SOME_DIR}/x fall away, and ${PROJECT_SOURCE_DIR} is the root,
  // where project() was called.
  EXPECT_EQ(r.claimed_folders, (Pairs{{"cmake:lib#core", "lib/include"},
                                      {"cmake:lib#util", "lib/inc"},
                                      {"cmake:lib#util", "lib/src"},
                                      {"cmake:lib#util", "third/include"},
                                      {"cmake:lib#hdr2", "lib/i"}}));
  // lib/src and third/include follow PRIVATE in util's call, so they are claimed but not exported.
  EXPECT_EQ(r.exported_folders,
            (Pairs{{"cmake:lib#core", "lib/include"}, {"cmake:lib#util", "lib/inc"}, {"cmake:lib#hdr2", "lib/i"}}));
  // hdr has neither sources nor folders; hdr2 is an INTERFACE library as well, but its include
  // folder keeps it off this list.
  EXPECT_EQ(r.listed_only, Strings{"cmake:lib#hdr"});
  EXPECT_EQ(r.definition_exporters, Strings{"cmake:lib#util"});
}

// The branch table of a function body: which branches run, and whether a
// target made there under a fixed name counts.
TEST(CmakeFunctions, BodyBranchesArgumentsAndParentScope) {
  struct Case {
    const char* body;
    Strings made;
  };
  // An unknown condition lets its own branch and the ones after it run, while a known yes shuts
  // out the rest of the chain. The same holds for return(): under MISSING it does not end the
  // body, so a is made, but under OPT it does, so b is not. A function defined inside the body is
  // not run by being defined, and aliases, imported targets and names that look like files make no
  // target.
  const std::vector<Case> cases = {
      {"if(MISSING)\nadd_library(a x)\nelse()\nadd_library(b x)\nendif()", {"a", "b"}},
      {"if(OPT)\nadd_library(a x)\nelseif(MISSING)\nadd_library(b x)\nelse()\nadd_library(c x)\nendif()", {"a"}},
      {"if(OFFV)\nadd_library(a x)\nelseif(MISSING)\nadd_library(b x)\nelse()\nadd_library(c x)\nendif()",
       {"b", "c"}},
      {"if(NOT OPT)\nadd_library(a x)\nendif()\nadd_library(b x)", {"b"}},
      {"if(OFFV)\nif(MISSING)\nelse()\nadd_library(a x)\nendif()\nendif()\nadd_library(b x)", {"b"}},
      {"function(inner)\nadd_library(a x)\nendfunction()\nadd_library(b x)", {"b"}},
      {"foreach(n p q)\nadd_library(l_${n} x)\nendforeach()", {}},  // named with a reference: the call's target
      {"if(MISSING)\nreturn()\nendif()\nadd_library(a x)\nif(OPT)\nreturn()\nendif()\nadd_library(b x)", {"a"}},
      {"add_library(a x)\nadd_library(b ALIAS a)\nadd_library(c IMPORTED)\nadd_library(d.cpp x)", {"a"}},
  };
  cmake::Scope caller;
  // Unlike the scope in the rules test, nothing is hidden here, so OFFV is a known no and its
  // branch is skipped for certain.
  caller.values = {{"OPT", "ON"}, {"OFFV", "OFF"}};
  // With no functions and no files to draw on, the outcome depends on the body and the caller's
  // values alone.
  const cmake::FunctionTable none;
  const ReaderInput no_files;
  const cmake::CallPlace place{&no_files, ""};
  for (const auto& c : cases) {
    // Each case starts from the full budget, so the result of one does not depend on the commands
    // of another.
    std::uint64_t budget = cmake::kCommandBudget;
    const auto r = cmake::invoke(none, {{}, cmake::parse(c.body)}, {"t"}, 0, caller, budget, place);
    Strings made;
    for (const auto& [name, kind] : r.made_targets) made.push_back(name);
    EXPECT_EQ(made, c.made) << c.body;
  }

  std::uint64_t budget = cmake::kCommandBudget;
  // The first list names the parameters, the second value is the parsed body. GONE is set for the
  // parent under an unknown condition, and the exact map compared below shows that such a set is
  // not handed on.
  const cmake::FunctionDef f{{"a", "b"},
                             cmake::parse("set(OUT \"${a}|${b}|${ARGV0}|${ARGN}\" PARENT_SCOPE)\n"
                                          "if(MISSING)\nset(GONE 1 PARENT_SCOPE)\nendif()\n"
                                          "cmake_parse_arguments(ARG SHARED NAME SOURCES;TEST_SOURCES ${ARGN})\n"
                                          "set(P \"${ARG_SHARED}|${ARG_NAME}|${ARG_SOURCES}|${ARG_TEST_SOURCES}\" "
                                          "PARENT_SCOPE)\n")};
  // A later set of the same name overwrites an earlier one, as it would in the caller.
  auto sets = [&](std::vector<std::string> args) {
    std::map<std::string, std::string> out;
    for (auto& [k, v] : cmake::invoke(none, f, std::move(args), 0, caller, budget, place).parent_sets) out[k] = v;
    return out;
  };
  // With one argument a is 1, b is empty, ARGV0 repeats the 1 and ARGN is empty, which gives
  // 1||1|. An option that is not passed reads FALSE, while absent values are empty.
  EXPECT_EQ(sets({"1"}), (std::map<std::string, std::string>{{"OUT", "1||1|"}, {"P", "FALSE|||"}}));
  const auto more = sets({"1", "2", "SHARED", "NAME", "x", "SOURCES", "a", "b", "TEST_SOURCES", "t"});
  // 1 and 2 fill the named parameters, so ARGN starts at SHARED and is joined with semicolons.
  EXPECT_EQ(more.at("OUT"), "1|2|1|SHARED;NAME;x;SOURCES;a;b;TEST_SOURCES;t");
  // TEST_SOURCES ends the SOURCES list at a;b, but its own item t is not handed out, so the last
  // field is empty.
  EXPECT_EQ(more.at("P"), "TRUE|x|a;b|");
}

TEST(CmakeReader, FunctionsMacrosAndTheirBranches) {
  // found(X) sets X_FOUND in its caller and completes the name from_found_yes; found(Y) runs under
  // an unknown condition, so y_${Y_FOUND} stays unresolved and makes nothing. In early the first
  // return() is uncertain and the second certain, so e1 is made and never_e1 is not. deep calls
  // itself, yet only its outermost target counts. A function named like the built-in add_library
  // does not replace it, so no hijack appears.
  const auto input = state({
      {"CMakeLists.txt",
       "macro(add_my_test name)\n  add_executable(${name} t.cpp)\nendmacro()\n"
       "function(fixed)\n  add_executable(fixed main.cpp)\nendfunction()\n"
       "function(found n)\n  set(${n}_FOUND yes PARENT_SCOPE)\nendfunction()\n"
       "function(early n)\n  if(UNSET_VAR)\n    return()\n  endif()\n  add_library(${n} a.cpp)\n"
       "  set(OPT ON)\n  if(OPT)\n    return()\n  endif()\n  add_library(never_${n} b.cpp)\nendfunction()\n"
       "function(deep n)\n  add_library(${n} d.cpp)\n  deep(${n}_x ${ARGN})\nendfunction()\n"
       "function(Add_Library x)\n  add_executable(hijack x.cpp)\nendfunction()\n"
       "add_my_test(t1)\nfixed()\nfound(X)\nadd_library(from_found_${X_FOUND} f.cpp)\n"
       "if(BUILD_TESTING)\n  found(Y)\nendif()\nadd_library(y_${Y_FOUND} y.cpp)\n"
       "early(e1)\ndeep(d0)\n"},
  });
  const auto r = cmake::read(input);
  EXPECT_EQ(module_ids(r.modules), (Strings{"cmake:.#t1", "cmake:.#fixed", "cmake:.#from_found_yes", "cmake:.#e1",
                                            "cmake:.#d0"}));
  // The name t1 gives no hint of a test, unlike that of the macro that makes it; fixed comes from
  // a function without such a name and is an app.
  EXPECT_EQ(r.modules[0].kind, ModuleKind::test);
  EXPECT_EQ(r.modules[1].kind, ModuleKind::app);
}

TEST(CmakeReader, IncludesFindModulesAndMovedTargets) {
  // Each script includes the next before it adds its own target, so the deepest one read comes
  // first. CMAKE_CURRENT_LIST_DIR follows the script being read, hence in_cmake. CTest is no file
  // of the tree, vendor/v.cmake belongs to a foreign folder, and the last include leaves the
  // repository; none of them yields a module.
  const auto input = state(
      {
          {"CMakeLists.txt", "include(cmake/a.cmake)\nadd_library(after_${CMAKE_CURRENT_LIST_DIR} x.cpp)\n"
                             "include(CTest)\ninclude(vendor/v.cmake)\ninclude(../../outside.cmake)\n"},
          {"cmake/a.cmake", "add_library(in_${CMAKE_CURRENT_LIST_DIR} x.cpp)\ninclude(${CMAKE_CURRENT_LIST_DIR}/b.cmake)\n"},
          {"cmake/b.cmake", "include(${CMAKE_CURRENT_LIST_DIR}/c.cmake)\nadd_library(b x.cpp)\n"},
          {"cmake/c.cmake", "include(${CMAKE_CURRENT_LIST_DIR}/d.cmake)\nadd_library(c x.cpp)\n"},
          {"cmake/d.cmake", "include(${CMAKE_CURRENT_LIST_DIR}/e.cmake)\nadd_library(d x.cpp)\n"},
          {"cmake/e.cmake", "add_library(e x.cpp)\n"},
          {"vendor/v.cmake", "add_library(v x.cpp)\n"},
          {"a/CMakeLists.txt", "include(../cmake/gen.cmake)\n"},
          {"b/CMakeLists.txt", "include(../cmake/gen.cmake)\n"},
          {"cmake/gen.cmake", "add_library(gen ../gen/x.cpp ../gen/y.cpp)\n"},
          {"lib/CMakeLists.txt", "list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/cmake)\nfind_package(Foo)\n"
                                 "find_package(Bar CONFIG)\n"},
          {"lib/cmake/FindFoo.cmake", "add_library(foo foo.cpp)\n"},
          {"lib/cmake/FindBar.cmake", "add_library(bar bar.cpp)\n"},
      },
      {"x.cpp", "gen/x.cpp", "gen/y.cpp", "lib/foo.cpp"});
  const auto r = cmake::read(input);
  // Starting from the root, a, b, c and d are followed, and e, the fifth level, is not. gen is
  // included from two folders but has its sources in gen, so it becomes one module there. foo.cpp
  // is resolved against lib, which called find_package; Bar is asked for with CONFIG, which
  // bypasses find modules.
  EXPECT_EQ(module_ids(r.modules), (Strings{"cmake:.#in_cmake", "cmake:.#d", "cmake:.#c", "cmake:.#b",
                                            "cmake:gen#gen", "cmake:lib#foo"}));
  EXPECT_EQ(r.modules[4].build_file, "cmake/gen.cmake");
}

TEST(CmakeReader, DefinitionsAndModulePathsAcrossFiles) {
  // The root calls tool_fn and open_fn without including the files that define them, so
  // definitions have to be gathered from the whole tree before the root's commands are carried
  // out. b defines the function twice in different spellings, which are one name to CMake.
  const auto input = state(
      {
          {"CMakeLists.txt", "set(ROOTVAR v)\ntool_fn()\nopen_fn()\nset(CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})\n"
                             "find_package(Top)\nadd_library(root_${ROOTVAR} x.cpp)\n"},
          {"FindTop.cmake", "add_library(top x.cpp)\n"},
          {"a/CMakeLists.txt", "function(tool_fn)\n  add_library(from_a x.cpp)\nendfunction()\n"},
          {"b/CMakeLists.txt", "function(TOOL_FN)\n  add_library(from_b x.cpp)\nendfunction()\nfunction(tool_fn)\nendfunction()\n"},
          {"c/tail.cmake", "function(open_fn)\n  add_library(open_tail x.cpp)\n"},
          {"src/CMakeLists.txt", "add_library(src_${ROOTVAR} x.cpp)\nfind_package(Top)\n"},
          {"d/CMakeLists.txt", "set(CMAKE_MODULE_PATH /usr/share/cmake)\nfind_package(Top)\nfind_package(Top CONFIG)\n"},
      },
      {"x.cpp"});
  const auto r = cmake::read(input);
  // a's definition wins; the open definition runs to the end of its file;
  // root's variables are not seen in src; every find_package reaches the
  // root's module folder, and the shared find module keeps one target.
  EXPECT_EQ(module_ids(r.modules),
            (Strings{"cmake:.#from_a", "cmake:.#open_tail", "cmake:.#top", "cmake:.#root_v"}));
}

TEST(CmakeReader, NamesResolveToTheNearestTarget) {
  // For a/app the library in a/util is nearer than the one in b/util, as both paths begin with a.
  // Seen from the root the two are equally near, so top gets no edge rather than an arbitrary one.
  const auto input = state({
      {"a/util/CMakeLists.txt", "add_library(util u.cpp)\n"},
      {"b/util/CMakeLists.txt", "add_library(util u.cpp)\n"},
      {"a/app/CMakeLists.txt", "add_executable(app m.cpp)\ntarget_link_libraries(app util)\n"},
      {"CMakeLists.txt", "add_executable(top m.cpp)\ntarget_link_libraries(top util)\n"},
      {"lib/test/util/CMakeLists.txt", "add_library(tu u.cpp)\n"},
      {"lib/Tests/CMakeLists.txt", "add_library(tt u.cpp)\n"},
      {"tests/testdata_v2/app/CMakeLists.txt", "add_library(data u.cpp)\n"},
  });
  const auto r = cmake::read(input);
  EXPECT_EQ(edge_texts(r.edges), Strings{"cmake:a/app#app>cmake:a/util#util"});
  // Keyed by id, so the checks below do not depend on module order.
  std::map<std::string, ModuleKind> kinds;
  for (const auto& m : r.modules) kinds[m.id] = m.kind;
  // A test data folder is not part of the build, even with a suffix such as _v2, so its
  // CMakeLists.txt yields no module.
  EXPECT_EQ(kinds.count("cmake:tests/testdata_v2/app#data"), 0u);
  // A folder named test above the target makes even a library a test; the capitalised Tests in the
  // next case does not.
  EXPECT_EQ(kinds.at("cmake:lib/test/util#tu"), ModuleKind::test);
  EXPECT_EQ(kinds.at("cmake:lib/Tests#tt"), ModuleKind::library);
}

// A name that ends in "test" makes a program a test; a library only when
// the letters stand as a word (a test framework such as gtest is a library).
TEST(CmakeReader, TestKindsByName) {
  // For libraries the word may be set off by an underscore, a hyphen or a capital letter, and may
  // stand at either end. The letters at the end of contest are enough for a program but not for a
  // library, and tester does not end in them, so it stays an app.
  const std::pair<const char*, ModuleKind> cases[] = {
      {"add_library(gtest g.cc)", ModuleKind::library},      {"add_library(doctest d.cc)", ModuleKind::library},
      {"add_library(Contest c.cc)", ModuleKind::library},    {"add_library(unit_test u.cc)", ModuleKind::test},
      {"add_library(FooTest f.cc)", ModuleKind::test},       {"add_library(Test t.cc)", ModuleKind::test},
      {"add_library(my-test t.cc)", ModuleKind::test},       {"add_library(test_util t.cc)", ModuleKind::test},
      {"add_library(lib_tests t.cc)", ModuleKind::test},     {"add_executable(gtest_unittest t.cc)", ModuleKind::test},
      {"add_executable(contest c.cc)", ModuleKind::test},    {"add_executable(tester c.cc)", ModuleKind::app},
  };
  for (const auto& [command, kind] : cases) {
    // Each command is read in a repository of its own, so names cannot influence one another.
    const auto r = cmake::read(state({{"CMakeLists.txt", std::string(command) + "\n"}}));
    ASSERT_EQ(r.modules.size(), 1u) << command;
    EXPECT_EQ(r.modules[0].kind, kind) << command;
  }
}

TEST(CmakeReader, WrapperSectionsAndPlaces) {
  // Words in capitals divide the call into sections that decide what kind of edge a name gives.
  // CORE looks like such a word but is a target declared below, so it must be read as a second
  // item of PUBLIC_DEPENDS. The Core after SOURCES names no dependency.
  std::string long_line = "add_plugin(Foo DEPENDS Core PLUGIN_RECOMMENDS Help TEST_DEPENDS TestLib PUBLIC_DEPENDS Base "
                          "CORE SOURCES Core PUBLIC_DEFINES X=1 ";
  // The padding makes the call longer than the text a place keeps, so the cut can be checked
  // below.
  long_line += std::string(200, 'z') + ")\n";
  const auto input = state({
      {"CMakeLists.txt", "function(add_plugin name)\n  add_library(${name} x.cpp)\nendfunction()\n"
                         "add_library(Core c.cpp)\nadd_library(Help h.cpp)\nadd_library(TestLib t.cpp)\n"
                         "add_library(Base b.cpp)\nadd_library(CORE k.cpp)\n" +
                             long_line},
  });
  const auto r = cmake::read(input);
  // Help is in this list and in the optional one, so optional edges are a subset marked apart,
  // whereas TestLib is found among the test edges alone.
  EXPECT_EQ(edge_texts(r.edges), (Strings{"cmake:.#Foo>cmake:.#Core", "cmake:.#Foo>cmake:.#Help",
                                          "cmake:.#Foo>cmake:.#Base", "cmake:.#Foo>cmake:.#CORE"}));
  EXPECT_EQ(edge_texts(r.optional_edges), Strings{"cmake:.#Foo>cmake:.#Help"});
  EXPECT_EQ(edge_texts(r.test_edges), Strings{"cmake:.#Foo>cmake:.#TestLib"});
  EXPECT_EQ(edge_texts(r.api_edges), (Strings{"cmake:.#Foo>cmake:.#Base", "cmake:.#Foo>cmake:.#CORE"}));
  // PUBLIC_DEFINES in a wrapper call counts like a public definition set on the target itself.
  EXPECT_EQ(r.definition_exporters, Strings{"cmake:.#Foo"});
  const auto& place = r.places.at("cmake:.#Foo>cmake:.#Core");
  EXPECT_EQ(place.line, 9u);
  // The quoted command is cut at 160 characters, whatever the length of the line.
  EXPECT_EQ(place.text->size(), 160u);
}

TEST(CmakeReader, ModulesReachTheGraph) {
  const auto input = state({{"CMakeLists.txt", "add_subdirectory(core)\n"},
                            {"core/CMakeLists.txt", "add_library(core STATIC a.cpp)\n"}},
                           {"core/a.cpp"});
  // Here the reader is run through the graph, so the test fails if CMake modules are read but not
  // carried over.
  const auto g = readers::build_graph(input);
  const auto* m = g.module_of_path("core/a.cpp");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->id, "cmake:core#core");
}

TEST(CmakeReader, HeadersOfAnIncludeFolderBelongToTheLibraryThatDeclaresIt) {
  // A test target beside the library, first by name: the library's public
  // headers are its own, and a header a target lists stays that target's.
  const auto input = state({{"CMakeLists.txt",
                             "add_executable(a_tests tests/t.cpp include/z/testing.h)\n"
                             "add_library(zlib src/z.cpp)\n"
                             "target_include_directories(zlib PUBLIC include)\n"
                             "target_link_libraries(a_tests zlib)\n"}},
                           {"tests/t.cpp", "src/z.cpp", "include/z/z.h", "include/z/testing.h", "src/detail.h"});
  const auto g = readers::build_graph(input);
  // Turns a path without a module into the text none, so that a failure shows as a plain mismatch
  // and no null pointer is read.
  auto owner = [&](const char* p) {
    const auto* m = g.module_of_path(p);
    return m ? m->id : std::string("none");
  };
  EXPECT_EQ(owner("include/z/z.h"), "cmake:.#zlib");
  EXPECT_EQ(owner("include/z/testing.h"), "cmake:.#a_tests");
  EXPECT_EQ(owner("src/z.cpp"), "cmake:.#zlib");
  ASSERT_TRUE(g.module("cmake:.#zlib"));
  EXPECT_EQ(g.module("cmake:.#zlib")->kind, ModuleKind::library);
}

// GoogleTest's helpers name a test's source in their bodies (test/${name}.cc
// three calls down): the target owns it, and what the call hands on it owns
// once.
TEST(CmakeReader, SourcesAHelperNamesInItsBodyBelongToItsTarget) {
  // cxx_test builds test/gmock_link_test.cc from the name and passes it on ahead of the extra
  // source, and two calls further down both arrive in add_executable through ARGN. ${cxx_default}
  // has no value, but its quotes keep an empty argument in place; without it libs would take the
  // source's position.
  const auto input = state(
      {{"cmake/utils.cmake",
        "function(cxx_executable_with_flags name cxx_flags libs)\n  add_executable(${name} ${ARGN})\n"
        "  target_link_libraries(${name} ${libs})\nendfunction()\n"
        "function(cxx_test_with_flags name cxx_flags libs)\n  cxx_executable_with_flags(${name} \"${cxx_flags}\" \"${libs}\" ${ARGN})\n"
        "endfunction()\n"
        "function(cxx_test name libs)\n  cxx_test_with_flags(\"${name}\" \"${cxx_default}\" \"${libs}\" \"test/${name}.cc\" ${ARGN})\n"
        "endfunction()\n"},
       {"CMakeLists.txt", "include(cmake/utils.cmake)\nadd_library(gmock src/gmock.cc)\n"
                          "cxx_test(gmock-actions_test gmock)\ncxx_test(gmock_link_test gmock test/gmock_link2_test.cc)\n"}},
      {"src/gmock.cc", "test/gmock-actions_test.cc", "test/gmock_link_test.cc", "test/gmock_link2_test.cc"});
  const auto r = cmake::read(input);
  // The character 2 sorts before the underscore, so gmock_link2_test.cc stands ahead of
  // gmock_link_test.cc.
  EXPECT_EQ(sorted_owners(r), (Pairs{{"src/gmock.cc", "cmake:.#gmock"},
                                     {"test/gmock-actions_test.cc", "cmake:.#gmock-actions_test"},
                                     {"test/gmock_link2_test.cc", "cmake:.#gmock_link_test"},
                                     {"test/gmock_link_test.cc", "cmake:.#gmock_link_test"}}));
  EXPECT_EQ(edge_texts(r.edges), (Strings{"cmake:.#gmock-actions_test>cmake:.#gmock", "cmake:.#gmock_link_test>cmake:.#gmock"}));
}

// A helper that adds a test per language standard only where the test's
// source names that standard (file(READ), then string(FIND) or
// string(REGEX MATCH) and a continue()) makes the targets the source's text
// asks for; one whose source the reading does not hold, or whose path leaves
// the repository, has only the targets no text decides on. The list of
// standards comes from a file-level branch CMake takes by the default.
TEST(CmakeReader, TargetsASourcesTextDecidesOn) {
  // STANDARDS defaults to an empty string, so the loop runs over 11 and 17. For 11 the search in
  // the text is skipped; for 17 it must find HAS_CPP_17, which is so in unit-a and not in unit-b.
  // unit-c is known by path alone and gets just the 11 target. unit-z.cpp does exist at the root
  // with the right text, but the path ../../unit-z.cpp points above it and must not be matched to
  // that file.
  const auto input = state(
      {{"tests/CMakeLists.txt",
        "set(STANDARDS \"\" CACHE STRING \"standards\")\n"
        "set(supports_11 TRUE)\n"
        "function(add_std name file std)\n  add_executable(${name}_cpp${std} ${file})\nendfunction()\n"
        "function(add_for file)\n  cmake_parse_arguments(args \"FORCE\" \"\" \"STDS\" ${ARGN})\n"
        "  get_filename_component(base ${file} NAME_WE)\n  file(READ ${file} content)\n"
        "  foreach(std ${args_STDS})\n"
        "    if(NOT supports_${std})\n      continue()\n    endif()\n"
        "    if(NOT (\"${std}\" STREQUAL 11 OR args_FORCE))\n"
        "      string(FIND \"${content}\" HAS_CPP_${std} at)\n"
        "      if(${at} EQUAL -1)\n        continue()\n      endif()\n"
        "    endif()\n"
        "    add_std(${base} ${file} ${std})\n"
        "  endforeach()\nendfunction()\n"
        "function(add_matching file)\n  get_filename_component(base ${file} NAME_WE)\n  file(READ ${file} text)\n"
        "  string(REGEX MATCH \"HAS_CPP_2[03]\" found \"${text}\")\n"
        "  foreach(std 20 23)\n    if(NOT found)\n      break()\n    endif()\n"
        "    add_std(${base} ${file} m${std})\n  endforeach()\nendfunction()\n"
        "if(\"${STANDARDS}\" STREQUAL \"\")\n  set(stds 11 17)\n  unset(force)\n"
        "else()\n  set(stds ${STANDARDS})\n  set(force FORCE)\nendif()\n"
        "file(GLOB files src/unit-*.cpp)\n"
        "foreach(file ${files})\n  add_for(${file} STDS ${stds} ${force})\nendforeach()\n"
        "add_for(../outside/unit-y.cpp STDS 11 17)\nadd_for(../../unit-z.cpp STDS 11 17)\n"
        "add_matching(src/unit-a.cpp)\nadd_matching(src/unit-b.cpp)\n"
        "file(READ src/unit-c.cpp c_text)\nstring(FIND \"${c_text}\" HAS_CPP_17 c_at)\n"
        "if(NOT c_at EQUAL -1)\n  add_executable(c_extra src/unit-c.cpp)\nendif()\n"
        "file(READ src/unit-a.cpp a_text)\nstring(FIND \"${a_text}\" HAS_CPP_17 a_at)\n"
        "if(NOT a_at EQUAL -1)\n  add_executable(a_extra src/unit-a.cpp)\nendif()\n"
        "file(READ src/unit-b.cpp b_text)\nstring(FIND \"${b_text}\" HAS_CPP_17 b_at)\n"
        "if(b_at EQUAL -1)\nelse()\n  add_executable(b_extra src/unit-b.cpp)\nendif()\n"},
       {"tests/src/unit-a.cpp", "#if HAS_CPP_17 // and HAS_CPP_20\n"},
       {"tests/src/unit-b.cpp", "int b;\n"},
       {"outside/unit-y.cpp", "HAS_CPP_17\n"},
       {"unit-z.cpp", "HAS_CPP_17\n"}},
      {"tests/src/unit-c.cpp"});
  const auto r = cmake::read(input);
  auto ids = module_ids(r.modules);
  // Which targets exist is the point here, not the order in which the loops make them.
  std::sort(ids.begin(), ids.end());
  // unit-a contains HAS_CPP_20, so the pattern 2[03] matches and both m20 and m23 are made; in
  // unit-b nothing matches and break() ends the loop at once. c_extra is absent because its
  // condition rests on a text that is not held, b_extra because the search is known to give -1.
  EXPECT_EQ(ids, (Strings{"cmake:tests#a_extra", "cmake:tests#unit-a_cpp11", "cmake:tests#unit-a_cpp17",
                          "cmake:tests#unit-a_cppm20", "cmake:tests#unit-a_cppm23", "cmake:tests#unit-b_cpp11",
                          "cmake:tests#unit-c_cpp11", "cmake:tests#unit-y_cpp11", "cmake:tests#unit-y_cpp17",
                          "cmake:tests#unit-z_cpp11"}));
}

// A helper that loops over its arguments and calls another per item makes a
// target per item, each with its sources and links; a name a helper sets
// apart in branches whose condition is not known is the one the last branch
// sets, not both joined.
TEST(CmakeReader, TargetsAHelperMakesInALoopAndNamesSetInBranches) {
  // add_all_tests gets its names through ARGN alone, so each item has to be bound to t before
  // add_one_test builds the path tests/ta.c from it. WIN32 has no value, so both branches set n
  // and the later plat_posix stands.
  const auto input = state(
      {{"CMakeLists.txt",
        "add_library(core src/core.c)\n"
        "function(add_one_test name)\n  add_executable(${name} tests/${name}.c)\n"
        "  target_link_libraries(${name} core)\nendfunction()\n"
        "function(add_all_tests)\n  foreach(t ${ARGN})\n    add_one_test(${t})\n  endforeach()\nendfunction()\n"
        "add_all_tests(ta tb tc)\n"
        "function(make_platform)\n  if(WIN32)\n    set(n plat_win)\n  else()\n    set(n plat_posix)\n  endif()\n"
        "  add_library(${n} src/plat.c)\nendfunction()\nmake_platform()\n"}},
      {"src/core.c", "src/plat.c", "tests/ta.c", "tests/tb.c", "tests/tc.c"});
  const auto r = cmake::read(input);
  // Neither plat_win nor a name joined from both branches may turn up, and the loop variable
  // itself must not become a target.
  EXPECT_EQ(module_ids(r.modules),
            (Strings{"cmake:.#core", "cmake:.#ta", "cmake:.#tb", "cmake:.#tc", "cmake:.#plat_posix"}));
  EXPECT_EQ(sorted_owners(r), (Pairs{{"src/core.c", "cmake:.#core"}, {"src/plat.c", "cmake:.#plat_posix"},
                                     {"tests/ta.c", "cmake:.#ta"}, {"tests/tb.c", "cmake:.#tb"},
                                     {"tests/tc.c", "cmake:.#tc"}}));
  EXPECT_EQ(edge_texts(r.edges),
            (Strings{"cmake:.#ta>cmake:.#core", "cmake:.#tb>cmake:.#core", "cmake:.#tc>cmake:.#core"}));
}

// leveldb's helper makes each test empty, named after its source file, and
// gives it its sources afterwards; the library keeps only its own.
TEST(CmakeReader, SourcesAHelperAddsToItsTargetAfterMakingItBelongToIt) {
  // add_executable gets an empty string as its source, so the target must still exist when
  // target_sources fills it. The generated header lies behind variables without values and is left
  // out. NAME_WE removes folder and extension, which turns db/c_test.c into c_test.
  const auto input = state(
      {{"CMakeLists.txt",
        "add_library(leveldb db/db_impl.cc)\n"
        "if(LEVELDB_BUILD_TESTS)\n"
        "  function(leveldb_test test_file)\n"
        "    get_filename_component(test_target_name \"${test_file}\" NAME_WE)\n"
        "    add_executable(\"${test_target_name}\" \"\")\n"
        "    target_sources(\"${test_target_name}\"\n      PRIVATE\n"
        "        \"${PROJECT_BINARY_DIR}/${LEVELDB_PORT_CONFIG_DIR}/port_config.h\"\n"
        "        \"util/testutil.cc\"\n        \"util/testutil.h\"\n\n        \"${test_file}\"\n    )\n"
        "    target_link_libraries(\"${test_target_name}\" leveldb gmock gtest benchmark)\n"
        "  endfunction(leveldb_test)\n"
        "  leveldb_test(\"db/c_test.c\")\n  leveldb_test(\"util/arena_test.cc\")\n"
        "endif(LEVELDB_BUILD_TESTS)\n"}},
      {"db/db_impl.cc", "db/c_test.c", "util/arena_test.cc", "util/testutil.cc", "util/testutil.h"});
  const auto r = cmake::read(input);
  // testutil.cc and testutil.h are shared: each test keeps its own claim, and a source may have
  // several owners in a reading.
  EXPECT_EQ(sorted_owners(r), (Pairs{{"db/c_test.c", "cmake:.#c_test"},
                                     {"db/db_impl.cc", "cmake:.#leveldb"},
                                     {"util/arena_test.cc", "cmake:.#arena_test"},
                                     {"util/testutil.cc", "cmake:.#arena_test"},
                                     {"util/testutil.cc", "cmake:.#c_test"},
                                     {"util/testutil.h", "cmake:.#arena_test"},
                                     {"util/testutil.h", "cmake:.#c_test"}}));
  // The edges follow the order of the calls, so c_test comes first here, while the sorted owners
  // begin with arena_test where a file is shared. gmock, gtest and benchmark are no targets of
  // this tree and give no edge.
  EXPECT_EQ(edge_texts(r.edges), (Strings{"cmake:.#c_test>cmake:.#leveldb", "cmake:.#arena_test>cmake:.#leveldb"}));
}

// cJSON's tests: a test branch names its program through a variable and
// makes a program per item of a list it sets, whatever the option's
// default; a name the rest of the file sets keeps its value there.
TEST(CmakeReader, NamesATestBranchSetsMakeItsTargets) {
  // The option is OFF, yet lib_test and the programs of the loop are expected. TEST_LIB and
  // unit_tests are set in the branch alone, so their values serve the targets made there; APP_SRC
  // also has a value outside, and app must keep main.c.
  const auto input = state(
      {{"CMakeLists.txt",
        "option(ENABLE_LIB_TEST \"tests\" OFF)\n"
        "set(APP_SRC main.c)\n"
        "add_library(core src/core.c)\n"
        "if(ENABLE_LIB_TEST)\n  set(TEST_LIB lib_test)\n  set(APP_SRC test_main.c)\n"
        "  add_executable(\"${TEST_LIB}\" test.c)\n  target_link_libraries(\"${TEST_LIB}\" core)\nendif()\n"
        "add_executable(app ${APP_SRC})\nadd_subdirectory(tests)\n"},
       {"tests/CMakeLists.txt",
        "add_library(unity STATIC unity/unity.c)\n"
        "if(ENABLE_LIB_TEST)\n  set(unit_tests parse_a parse_b)\n  list(APPEND unit_tests print_a)\n"
        "  foreach(t ${unit_tests})\n    add_executable(\"${t}\" \"${t}.c\")\n  endforeach()\nendif()\n"}},
      {"main.c", "test_main.c", "test.c", "src/core.c", "tests/unity/unity.c", "tests/parse_a.c", "tests/parse_b.c",
       "tests/print_a.c"});
  const auto r = cmake::read(input);
  // test_main.c is in the tree but has no owner, which shows that the branch's APP_SRC did not
  // leak into app. print_a comes from the item appended to the list after it was set.
  EXPECT_EQ(sorted_owners(r), (Pairs{{"main.c", "cmake:.#app"},
                                     {"src/core.c", "cmake:.#core"},
                                     {"test.c", "cmake:.#lib_test"},
                                     {"tests/parse_a.c", "cmake:tests#parse_a"},
                                     {"tests/parse_b.c", "cmake:tests#parse_b"},
                                     {"tests/print_a.c", "cmake:tests#print_a"},
                                     {"tests/unity/unity.c", "cmake:tests#unity"}}));
  EXPECT_EQ(edge_texts(r.edges), Strings{"cmake:.#lib_test>cmake:.#core"});
}

// An option's default picks the branch whose variables stand (fmt's
// sources, set apart per option); a target a ruled-out branch makes is read
// all the same, after the built ones, so that a source both list (pugixml's
// shared and static libraries) and its header are the built one's.
TEST(CmakeReader, OptionDefaultsChooseTheBranchesThatSetVariables) {
  // LIB_OS is ON, so the sources are format.cc and os.cc. FROM_PARENT has a default that cannot be
  // resolved, so its append counts and parent.cc joins them. LIB_PLAIN was set to ON before its
  // option, and that value stands against the default OFF, which keeps fancy.cc out. An option
  // without a default, such as WITH_UTILS, is OFF.
  const auto input = state(
      {{"CMakeLists.txt",
        "option(LIB_MODULE \"module\" OFF)\noption(LIB_OS \"os\" ON)\noption(WITH_UTILS \"utils\")\n"
        "option(BUILD_SHARED_LIBS \"shared\" OFF)\nset(LIB_PLAIN ON)\noption(LIB_PLAIN \"plain\" OFF)\n"
        "option(FROM_PARENT \"parent\" ${PARENT_ON})\n"
        "if(LIB_MODULE)\n  set(LIB_SOURCES src/mod.cc)\nelseif(LIB_OS)\n  set(LIB_SOURCES src/format.cc src/os.cc)\n"
        "else()\n  set(LIB_SOURCES src/format.cc)\nendif()\n"
        "if(FROM_PARENT)\n  list(APPEND LIB_SOURCES src/parent.cc)\nendif()\n"
        "if(NOT LIB_PLAIN)\n  list(APPEND LIB_SOURCES src/fancy.cc)\nendif()\n"
        "add_library(fmt ${LIB_SOURCES})\n"
        "if(WITH_UTILS)\n  set(UTILS_LIB fmt_utils)\n  add_library(\"${UTILS_LIB}\" src/utils.cc)\nendif()\n"
        "if(BUILD_SHARED_LIBS)\n  add_library(lib-shared SHARED src/lib.cc)\n"
        "  target_include_directories(lib-shared PUBLIC src)\nendif()\n"
        "if(NOT BUILD_SHARED_LIBS)\n  add_library(lib-static STATIC src/lib.cc)\n"
        "  target_include_directories(lib-static PUBLIC src)\nendif()\n"}},
      {"src/mod.cc", "src/format.cc", "src/os.cc", "src/parent.cc", "src/fancy.cc", "src/utils.cc", "src/lib.cc",
       "src/lib.h", "src/config.h"});
  const auto r = cmake::read(input);
  // fmt_utils is declared before lib-static but comes after it, because its branch is ruled out.
  // This order lets the graph prefer the target that is built.
  EXPECT_EQ(module_ids(r.modules),
            (Strings{"cmake:.#fmt", "cmake:.#lib-static", "cmake:.#fmt_utils", "cmake:.#lib-shared"}));
  // The reading keeps both owners of src/lib.cc, and the choice between them shows only in the
  // graph below.
  EXPECT_EQ(sorted_owners(r), (Pairs{{"src/format.cc", "cmake:.#fmt"},
                                     {"src/lib.cc", "cmake:.#lib-shared"},
                                     {"src/lib.cc", "cmake:.#lib-static"},
                                     {"src/os.cc", "cmake:.#fmt"},
                                     {"src/parent.cc", "cmake:.#fmt"},
                                     {"src/utils.cc", "cmake:.#fmt_utils"}}));
  const auto g = readers::build_graph(input);
  // The two headers are listed by no target; both libraries claim the folder src, so the same
  // preference has to decide for them.
  for (const char* p : {"src/lib.cc", "src/lib.h", "src/config.h"}) {
    const auto* m = g.module_of_path(p);
    ASSERT_NE(m, nullptr) << p;
    EXPECT_EQ(m->id, "cmake:.#lib-static") << p;
  }
}

// nlohmann-json's tests: a test per file a folder's pattern matches, each
// named by a helper through a regular expression unless the call names it
// (a STREQUAL the helper knows the answer of); a variable a call sets
// outside every if block decides its branch (the list of files stands).
TEST(CmakeReader, TestsPerFileOfAPatternNamedByAHelper) {
  // check_wide sets wide_only to OFF in its caller, so the branch that would narrow files to one
  // entry is ruled out. The pattern stays within src: sub/unit-deep.cpp lies deeper, and
  // fuzz-unit.cpp does not begin with unit-. The replacement turns unit-alpha into test-alpha by
  // keeping the captured alpha.
  const auto input = state(
      {{"tests/CMakeLists.txt",
        "function(check_wide only_var)\n  set(${only_var} OFF PARENT_SCOPE)\nendfunction()\n"
        "function(add_unit file)\n  cmake_parse_arguments(args \"\" \"NAME\" \"\" ${ARGN})\n"
        "  if(\"${args_NAME}\" STREQUAL \"\")\n    get_filename_component(base ${file} NAME_WE)\n"
        "    string(REGEX REPLACE \"unit-([^$]+)\" \"test-\\\\1\" name ${base})\n"
        "  else()\n    set(name ${args_NAME})\n  endif()\n"
        "  add_executable(${name} ${file})\n  target_link_libraries(${name} test_main)\nendfunction()\n"
        "add_library(test_main OBJECT src/main.cpp)\n"
        "check_wide(wide_only)\n"
        "file(GLOB files src/unit-*.cpp)\n"
        "if(wide_only)\n  set(files src/unit-wide.cpp)\nendif()\n"
        "foreach(file ${files})\n  add_unit(${file})\nendforeach()\n"
        "add_unit(src/unit-alpha.cpp NAME test-alpha_legacy)\n"}},
      {"tests/src/main.cpp", "tests/src/unit-alpha.cpp", "tests/src/unit-beta.cpp", "tests/src/unit-wide.cpp",
       "tests/src/sub/unit-deep.cpp", "tests/src/fuzz-unit.cpp"});
  const auto r = cmake::read(input);
  // unit-alpha.cpp has two owners: one call names the target after the file, the other passes
  // NAME, and both targets stay.
  EXPECT_EQ(sorted_owners(r), (Pairs{{"tests/src/main.cpp", "cmake:tests#test_main"},
                                     {"tests/src/unit-alpha.cpp", "cmake:tests#test-alpha"},
                                     {"tests/src/unit-alpha.cpp", "cmake:tests#test-alpha_legacy"},
                                     {"tests/src/unit-beta.cpp", "cmake:tests#test-beta"},
                                     {"tests/src/unit-wide.cpp", "cmake:tests#test-wide"}}));
  EXPECT_EQ(edge_texts(r.edges), (Strings{"cmake:tests#test-alpha>cmake:tests#test_main",
                                          "cmake:tests#test-beta>cmake:tests#test_main",
                                          "cmake:tests#test-wide>cmake:tests#test_main",
                                          "cmake:tests#test-alpha_legacy>cmake:tests#test_main"}));
}

// Targets named in a loop, per language standard, in a file and in a
// helper's body: each links what its own target_link_libraries names.
TEST(CmakeReader, TargetsMadeInALoopLinkWhatTheyName) {
  // Whether the compiler supports a standard is unknown, so continue() must not cut the loop
  // short. main takes its value from the MAIN argument, and the _interface_cpp targets are not
  // declared here, so they give no edges. Two files with two standards each, plus two plain
  // programs, make six edges.
  const auto input = state(
      {{"tests/CMakeLists.txt",
        "add_library(test_main OBJECT src/main.cpp)\n"
        "function(add_unit file)\n  cmake_parse_arguments(args \"\" \"MAIN\" \"CXX_STANDARDS\" ${ARGN})\n"
        "  get_filename_component(name ${file} NAME_WE)\n"
        "  if(DEFINED args_MAIN)\n    set(main ${args_MAIN})\n  endif()\n"
        "  foreach(std ${args_CXX_STANDARDS})\n    if(NOT compiler_supports_cpp_${std})\n      continue()\n    endif()\n"
        "    set(target ${name}_cpp${std})\n"
        "    add_executable(${target} ${file})\n"
        "    target_link_libraries(${target} PRIVATE ${main})\n"
        "    set_target_properties(${target} PROPERTIES CXX_STANDARD ${std})\n"
        "    if(TARGET _interface_cpp${std})\n      target_link_libraries(${target} PRIVATE _interface_cpp${std})\n"
        "    endif()\n  endforeach()\nendfunction()\n"
        "foreach(file src/unit-a.cpp src/unit-b.cpp)\n  add_unit(${file} MAIN test_main CXX_STANDARDS 11 17)\n"
        "endforeach()\n"
        "foreach(std 14 20)\n  add_executable(plain_cpp${std} src/plain.cpp)\n"
        "  target_link_libraries(plain_cpp${std} test_main)\nendforeach()\n"}},
      {"tests/src/main.cpp", "tests/src/unit-a.cpp", "tests/src/unit-b.cpp", "tests/src/plain.cpp"});
  const auto r = cmake::read(input);
  Strings edges = edge_texts(r.edges);
  // The plain programs are made last but sort first, so the edges are put in order before
  // comparing.
  std::sort(edges.begin(), edges.end());
  EXPECT_EQ(edges, (Strings{"cmake:tests#plain_cpp14>cmake:tests#test_main", "cmake:tests#plain_cpp20>cmake:tests#test_main",
                            "cmake:tests#unit-a_cpp11>cmake:tests#test_main", "cmake:tests#unit-a_cpp17>cmake:tests#test_main",
                            "cmake:tests#unit-b_cpp11>cmake:tests#test_main",
                            "cmake:tests#unit-b_cpp17>cmake:tests#test_main"}));
}

// GoogleTest as Debian ships it: the include folders come from the
// project's own folder variable, joined with $<SEMICOLON> inside the build
// wrapper, and test programs that sort before the library share its folder.
TEST(CmakeReader, GoogleTestsHeadersBelongToItsLibrary) {
  const std::string utils =
      "function(cxx_library name)\n  add_library(${name} ${ARGN})\nendfunction()\n"
      "function(cxx_executable name dir libs)\n  add_executable(${name} ${dir}/${name}.cc)\n"
      "  target_link_libraries(${name} ${libs})\nendfunction()\n";
  // project(gtest) defines gtest_SOURCE_DIR as the folder googletest. string(REPLACE) then joins
  // the two folders with $<SEMICOLON>, and the reader has to split them again inside
  // BUILD_INTERFACE; otherwise they would pass for one odd path.
  const auto input = state(
      {{"CMakeLists.txt", "project(googletest-distribution)\nadd_subdirectory(googletest)\n"},
       {"googletest/cmake/internal_utils.cmake", utils},
       {"googletest/CMakeLists.txt",
        "project(gtest VERSION 1.12.1 LANGUAGES CXX C)\ninclude(cmake/internal_utils.cmake)\n"
        "set(gtest_build_include_dirs\n  \"${gtest_SOURCE_DIR}/include\"\n  \"${gtest_SOURCE_DIR}\")\n"
        "include_directories(${gtest_build_include_dirs})\n"
        "cxx_library(gtest src/gtest-all.cc)\ncxx_library(gtest_main src/gtest_main.cc)\n"
        "string(REPLACE \";\" \"$<SEMICOLON>\" dirs \"${gtest_build_include_dirs}\")\n"
        "target_include_directories(gtest SYSTEM INTERFACE\n  \"$<BUILD_INTERFACE:${dirs}>\"\n"
        "  \"$<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${CMAKE_INSTALL_INCLUDEDIR}>\")\n"
        "target_link_libraries(gtest_main PUBLIC gtest)\n"
        "cxx_executable(googletest-break-on-failure-unittest_ test gtest)\n"}},
      {"googletest/src/gtest-all.cc", "googletest/src/gtest_main.cc", "googletest/src/gtest-internal-inl.h",
       "googletest/include/gtest/gtest.h", "googletest/include/gtest/internal/gtest-internal.h",
       "googletest/test/googletest-break-on-failure-unittest_.cc"});
  const auto r = cmake::read(input);
  // include_directories names the same folders for the whole directory, yet gtest is the one
  // target that claims them, through its own call. The install path adds nothing.
  EXPECT_EQ(r.claimed_folders, (std::vector<std::pair<std::string, std::string>>{
                                   {"cmake:googletest#gtest", "googletest/include"},
                                   {"cmake:googletest#gtest", "googletest"}}));
  const auto g = readers::build_graph(input);
  ASSERT_TRUE(g.module("cmake:googletest#gtest"));
  // gtest ends in the letters test and must still be a library.
  EXPECT_EQ(g.module("cmake:googletest#gtest")->kind, ModuleKind::library);
  // The second header lies in a folder further down, so a claim on include has to cover the whole
  // tree below it.
  for (const char* header : {"googletest/include/gtest/gtest.h", "googletest/include/gtest/internal/gtest-internal.h"}) {
    const auto* m = g.module_of_path(header);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, "cmake:googletest#gtest") << header;
  }
}

// Loops and calls a hostile repository can write are bounded by the
// command budget, the value cap and the include and call depths.
TEST(CmakeReader, HostileRepositoriesEndWithAResult) {
  // A list of 120,000 items in a single command makes the two nested loops below 14.4 billion
  // rounds long.
  std::string big = "set(BIG";
  for (int i = 0; i < 120'000; ++i) big += " i" + std::to_string(i);
  big += ")\n";
  // Each step joins X with itself, so 40 steps would make 2 to the power of 40 characters from one
  // letter. dd, declared after them, shows that the reading goes on once the value is capped.
  std::string doubling = "set(X a)\n";
  for (int i = 0; i < 40; ++i) doubling += "string(CONCAT X ${X} ${X})\n";
  // rec calls itself with three copies of its arguments, 3, then 9, then 27, and adds its target
  // after the call, so r1 appears only if the recursion is cut off and the outer body carries on.
  // self.cmake includes itself under two spellings of its path, and s likewise stands after both
  // includes.
  const auto input = state({
      {"d/CMakeLists.txt", doubling + "add_library(d${X} x.cpp)\nadd_library(dd x.cpp)\n"},
      {"r/CMakeLists.txt", "function(rec n)\n  rec(${n} ${ARGN} ${ARGN} ${ARGN})\n  add_library(${n} x.cpp)\nendfunction()\n"
                           "rec(r1 a b c)\n"},
      {"s/CMakeLists.txt", "include(self.cmake)\n"},
      {"s/self.cmake", "include(${CMAKE_CURRENT_LIST_DIR}/../s/self.cmake)\ninclude(self.cmake)\nadd_library(s x.cpp)\n"},
      // Nested loops over 120,000 items: the budget ends the reading here.
      {"z/CMakeLists.txt", big + "add_library(before x.cpp)\nforeach(a ${BIG})\n  foreach(b ${BIG})\n"
                                 "    set(Y ${a}${b})\n  endforeach()\nendforeach()\nadd_library(after x.cpp)\n"},
  });
  // Started once the input is built, so the time for assembling the large strings is not counted.
  const test_support::CpuTimer cpu;
  const auto r = cmake::read(input);
  // An unbounded loop here would run for hours.
  EXPECT_LT(cpu.elapsed(), std::chrono::seconds(5));
  const auto listed = module_ids(r.modules);
  const std::set<std::string> ids(listed.begin(), listed.end());
  EXPECT_TRUE(ids.count("cmake:d#dd"));
  EXPECT_TRUE(ids.count("cmake:r#r1"));
  EXPECT_TRUE(ids.count("cmake:s#s"));
  // What was read before the budget ran out is kept; the target after the loops is not reached.
  EXPECT_TRUE(ids.count("cmake:z#before"));
  EXPECT_FALSE(ids.count("cmake:z#after"));
}

// A target defined over and over in a loop and named by as many calls: each
// name is resolved once per folder, not once per call over every definition
// (which took hours; the fuzzer's input that found it is one of the seeds).
TEST(CmakeReader, ManyDefinitionsOfOneNameEndSoon) {
  // With 40,000 definitions and as many link calls, checking each call against each definition
  // would take 1.6 billion steps.
  std::string items = "set(ITEMS";
  for (int i = 0; i < 40'000; ++i) items += " i" + std::to_string(i);
  items += ")\n";
  const auto input = state({
      {"m/CMakeLists.txt", items + "foreach(i ${ITEMS})\n  add_library(dup x.cpp)\n"
                                   "  target_sources(dup PRIVATE x.cpp)\n  target_link_libraries(dup dup)\nendforeach()\n"},
      {"m/x.cpp", ""},
  });
  const test_support::CpuTimer cpu;
  const auto r = cmake::read(input);
  EXPECT_LT(cpu.elapsed(), std::chrono::seconds(5));
  // The repeated definitions collapse into one module.
  EXPECT_EQ(module_ids(r.modules), (std::vector<std::string>{"cmake:m#dup"}));
}

}  // namespace
}  // namespace cv::arch
