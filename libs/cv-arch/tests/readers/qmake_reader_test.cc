/*
 * Tests the qmake reader from its smallest parts up to whole repositories held in memory. The
 * first tests drive the evaluator through Bench: text expansion, conditions, assignments and the
 * lookup of included files. The later ones call qmake::read, which evaluates the project files and
 * links their targets by libraries, features, include paths and .depends. The last two bound the
 * time and memory that a project may cost. A qmake::Reading carries state between calls, such as
 * the include cache and the budget, so tests that inspect it make their own.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "cv/arch/readers/build_graph.h"
#include "cv/arch/readers/qmake/eval.h"
#include "cv/arch/readers/readers.h"
#include "reader_fixture.h"
#include "../support/cpu_time.h"

namespace cv::arch {
namespace {

using testing::edge_texts;
using testing::module_ids;
using testing::state;
using Strings = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using qmake::Cond;
using qmake::Tri;

constexpr Tri F = Tri::no, T = Tri::yes, U = Tri::unknown;

// An evaluator over a small state, its variables set directly.
struct Bench {
  // Members are initialised in the order they are declared, whatever the order written here: input
  // first, then reading made from it, then ev over that reading. Reordering the fields would use
  // an object before it exists.
  explicit Bench(ReaderInput in) : input(std::move(in)), reading(qmake::Reading::make(input)), ev(reading) {}
  ReaderInput input;
  qmake::Reading reading;
  qmake::Evaluator ev;
};

TEST(QmakeKnownFile, AResolvedPathTheReaderKnows) {
  // The input holds paths without texts, which is enough for this lookup. A leading slash means
  // the root of the repository, and a path that climbs above that root, as "../../outside.cpp"
  // does from app, finds nothing.
  const auto input = ReaderInput::make({}, {"src/main.cpp", "app/a.cpp", "b.cpp"});
  EXPECT_EQ(qmake::known_file("app", "../src/main.cpp", input), std::optional<std::string>("src/main.cpp"));
  EXPECT_EQ(qmake::known_file("app", "/src/main.cpp", input), std::optional<std::string>("src/main.cpp"));
  EXPECT_EQ(qmake::known_file("app", "a.cpp", input), std::optional<std::string>("app/a.cpp"));
  EXPECT_EQ(qmake::known_file("", "b.cpp", input), std::optional<std::string>("b.cpp"));
  EXPECT_FALSE(qmake::known_file("app", "missing.cpp", input));
  EXPECT_FALSE(qmake::known_file("app", "../../outside.cpp", input));
  // With no paths the same name is unknown, so the answer comes from the input.
  EXPECT_FALSE(qmake::known_file("app", "a.cpp", ReaderInput::make({}, {})));
}

TEST(QmakeEval, ExpansionAndReplaceFunctions) {
  Bench b(state({}, {"sub/file.pri"}));
  auto& vars = b.ev.vars();
  vars["X"] = {"1", "2"};
  // Defined but empty, unlike NOPE, which is never set: the first expands to nothing and leaves
  // two spaces in "a  b", the second stays as written.
  vars["E"] = {};
  vars["A B"] = {"spaced"};
  vars["L"] = {"a", "b", "a"};
  vars["F"] = {"src/a/x.cpp", "y.cpp"};
  vars["R"] = {"abc", "bab"};
  vars["V"] = {"libfoo"};
  // An expanded value is not expanded again, so this reference comes out of $$S as it is.
  vars["S"] = {"$$QT_INSTALL_LIBS"};
  // What can't be resolved is kept as text: properties, environment variables, the unknown
  // function frob and a call that is never closed. A function's argument may name a variable or be
  // plain words, so first(L) gives "a" from the list and first(A B C) gives "A". dirname(F) ends
  // in a space because y.cpp has an empty folder. In a replacement $0 is the match, $1a names a
  // group that doesn't exist and gives nothing, and $$ is one dollar sign, so each o becomes
  // "<o$>".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a $$X b", "a 1 2 b"},
      {"a $$E b", "a  b"},
      {"a $$NOPE b", "a $$NOPE b"},
      {"$${NOPE}", "$${NOPE}"},
      {"$${NOPE", "$${NOPE}"},
      {"$${A B}", "spaced"},
      {"x$$", "x$$"},
      {"$$[QT_INSTALL_PREFIX]/lib", "$$[QT_INSTALL_PREFIX]/lib"},
      {"$$(PATH)", "$$(PATH)"},
      {"$$$$X", "$$1 2"},
      {"\\$$X", "\\1 2"},
      {"\\$\\$X", "\\$\\$X"},
      {"$$X.depends", "1 2.depends"},
      {"$$S", "$$QT_INSTALL_LIBS"},
      {"$$first(A B C)", "A"},
      {"$$first(L)", "a"},
      {"$$last(L)", "a"},
      {"$$first(NOPE)", ""},
      {"$$first()", ""},
      {"$$unique(L)", "a b a"},
      {"$$join(L, -)", "a-b-a"},
      {"$$join(L, +, <, >)", "<a+b+a>"},
      {"$$join(E, +, <, >)", ""},
      {"$$lower(QtCore)", "qtcore"},
      {"$$upper($$X)", "1 2"},
      {"$$upper(straße)", "STRASSE"},
      {"$$dirname(F)", "src/a "},
      {"$$basename(F)", "x.cpp y.cpp"},
      {"$$replace(R, a, z)", "zbc bzb"},
      {"$$replace(V, ^lib(.*)$, \\1)", "foo"},
      {"$$replace(V, [, x)", "libfoo"},
      {"$$replace(V, o, <$0$1a$$>)", "libf<o$><o$>"},
      {"$$replace(V, x*, -)", "-l-i-b-f-o-o-"},
      {"$$qtLibraryTarget(core)", "core"},
      {"$$absolute_path(sub/file.pri)", "/sub/file.pri"},
      {"$$frob(a, b)", "$$frob(a, b)"},
      {"$$lower(A) (x", "a (x"},
      {"$$lower(A (x", "$$lower(A (x"},
      {"$$join(L, \",\")", "a\",\"b\",\"a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(b.ev.expand(in), out) << in;
  // values_of returns a list where expand returns joined text. Spaces around the name are dropped,
  // an unset dotted name gives an empty list, and text that names no variable is split into words,
  // with quotes holding "b c" together.
  EXPECT_EQ(b.ev.values_of("  X  "), (Strings{"1", "2"}));
  EXPECT_EQ(b.ev.values_of("target.path"), Strings{});
  EXPECT_EQ(b.ev.values_of("a \"b c\" d"), (Strings{"a", "b c", "d"}));
  // "[" is no valid pattern and is then replaced as plain text. The same pattern above left libfoo
  // alone because that value has no bracket.
  EXPECT_EQ(qmake::replace_values({"a[b"}, "[", "x"), "axb");
}

TEST(QmakeEval, ConditionsOfPlatformsConfigAndTests) {
  Bench b(state({}, {"p/sub/x.txt", "p/a.pri"}));
  auto& vars = b.ev.vars();
  vars["CONFIG"] = {"debug", "staticlib"};
  vars["QT"] = {"core", "gui"};
  // A value that still holds a reference can't be judged, so tests on X answer unknown, even
  // isEmpty.
  vars["X"] = {"$$FOO"};
  vars["PWD"] = {"/p"};
  // A backtracking match of (a+)+b against a long run of a's without a b takes exponential time.
  // The condition must still answer no.
  vars["LONG"] = {std::string(30'000, 'a')};
  // The first half of a pair is what holds on whatever platform, the second what is assumed for a
  // Unix build that is not macOS: unix is {U, T} and win32 is {U, F}. An alternative needs one
  // yes, so win32|unix is {U, T} and foo|staticlib is {T, T}. A CONFIG word that isn't set is no,
  // except release, which depends on the build. An undefined variable is surely empty, yet
  // contains on it stays unknown. Relative paths in exists start at PWD, so a.pri is found as
  // p/a.pri.
  const std::vector<std::pair<const char*, Cond>> cases = {
      {"win32", {U, F}},
      {"unix", {U, T}},
      {"!win32", {U, T}},
      {"debug", {T, T}},
      {"staticlib", {T, T}},
      {"release", {U, U}},
      {"shared", {F, F}},
      {"linux-g++", {U, U}},
      {"linux-*", {U, U}},
      {"win32-msvc", {U, F}},
      {"macx-clang", {U, F}},
      {"*-g++", {U, U}},
      {"foo-bar", {U, U}},
      {"foo", {F, F}},
      {"win32|unix", {U, T}},
      {"win32|macx", {U, F}},
      {"foo|staticlib", {T, T}},
      {"", {F, F}},
      {"!!unix", {U, T}},
      {"CONFIG(debug, debug|release)", {U, U}},
      {"qtConfig(gui)", {U, U}},
      {"contains(QT, gui)", {T, T}},
      {"contains(QT, widgets)", {F, F}},
      {"contains(QT, g.*)", {T, T}},
      {"contains(QT, ([)", {F, F}},
      {"equals(QT, core gui)", {T, T}},
      {"contains(UNDEFINED, x)", {U, U}},
      {"isEmpty(UNDEFINED)", {T, T}},
      {"isEmpty(X)", {U, U}},
      {"equals(X, a)", {U, U}},
      {"exists($$PWD/sub)", {T, T}},
      {"exists(a.pri)", {T, T}},
      {"exists(b.pri)", {F, F}},
      {"exists(*.pri)", {U, U}},
      {"contains(LONG, (a+)+b)", {F, F}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(b.ev.condition(text), want) << text;

  // Both halves are negated, {T, F} to {F, T}, and the text after the colon is handed back to be
  // run as the statement.
  const auto [pair, rest] = qmake::else_prefix("else : X = 1", {T, F});
  EXPECT_EQ(pair, (Cond{F, T}));
  EXPECT_EQ(rest, "X = 1");
  // Without a colon after the word it is no else prefix, even when a space follows.
  for (const char* not_else : {"elseif", "else X = 1", "else_x"}) {
    EXPECT_FALSE(qmake::else_prefix(not_else, {}).first) << not_else;
  }
  // Backslashes separate folders as slashes do, and a path with a leading slash ignores the base.
  // Two steps up from /src would leave the root, which gives no path rather than a clipped one.
  EXPECT_EQ(qmake::resolve_path("/src/app", "..\\lib\\x.pri"), "/src/lib/x.pri");
  EXPECT_EQ(qmake::resolve_path("/a", "/b/./c.pri"), "/b/c.pri");
  EXPECT_EQ(qmake::resolve_path("/", "x.pri"), "/x.pri");
  EXPECT_EQ(qmake::resolve_path("/src", "../../x.pri"), std::nullopt);
  // The name alone decides; no value is passed in.
  for (const char* yes : {"LIBS", "PRE_TARGETDEPS", "MY_DEPS", "DEPENDS"}) EXPECT_TRUE(qmake::variable_kind(yes)) << yes;
  for (const char* no : {"INCLUDEPATH", "LIB_DIR", "libpath", "BUILD_NAME", "target.path", "QMAKE_LFLAGS", "_internal",
                         "unittests"}) {
    EXPECT_FALSE(qmake::variable_kind(no)) << no;
  }
}

TEST(QmakeEval, AssignmentsBlocksIncludesAndOrigins) {
  Bench b(state({
      {"app/app.pro",
       "SOURCES = a.cpp b.cpp\nSOURCES -= a.cpp\nX = a\nX *= a b b\nY = a b a\nY -= a\nDEFINES ~= s/A/B/\n"
       "win32 {\n  TARGET = winapp\n} else {\n  W = 2\n}\n"
       "CONFIG += foo\nfoo { C = 1 }\nbar { NB = 1 }\n!bar { B = 1 }\n"
       "unix:!macx:LIBS += -lfoo\n"
       "for(f, SOURCES) { LOOP = $$f }\ndefineTest(t) { LOOP = 1 }\n"
       "a { } else: b { } else { E = 1 }\n"
       "LIBS += one \\\n  two\n"
       "include(../shared/shared.pri)\n"
       "MYLIBS = foo\nMYLIBS += foo\nBASE = $$PWD/..\nDER = $$BASE/x\n"
       "else\n"},
      {"shared/shared.pri", "SHARED_PWD = $$PWD\nLIBS += -lshared\n"},
  }));
  // run_file is called directly here, so the test sets the project's own path itself.
  b.ev.vars()["_PRO_FILE_"] = {"/app/app.pro"};
  b.ev.run_file("app/app.pro", 0);
  // finish is called on an rvalue and its result replaces the evaluator; b.ev is not used after
  // this.
  const auto ev = std::move(b.ev).finish();
  // The marker tells a variable that was never set from one that is set and empty.
  auto values = [&](const char* n) { return ev.vars.count(n) ? ev.vars.at(n) : Strings{"<none>"}; };
  EXPECT_EQ(values("SOURCES"), Strings{"b.cpp"});
  // *= compares with the values held before the statement: a is there and is skipped, while both
  // b's are new and are added. -= on Y, in contrast, removes each a.
  EXPECT_EQ(values("X"), (Strings{"a", "b", "b"}));
  EXPECT_EQ(values("Y"), Strings{"b"});
  EXPECT_EQ(values("DEFINES"), Strings{"s/A/B/"});
  // win32 is unknown, so its block and its else both leave their values: TARGET here and W below.
  EXPECT_EQ(values("TARGET"), Strings{"winapp"});
  EXPECT_TRUE(ev.targets.empty());  // only under win32
  EXPECT_EQ(values("W"), Strings{"2"});
  EXPECT_EQ(values("C"), Strings{"1"});
  EXPECT_EQ(values("NB"), Strings{"<none>"});
  EXPECT_EQ(values("B"), Strings{"1"});
  // The bodies of for and defineTest are not run.
  EXPECT_EQ(values("LOOP"), Strings{"<none>"});
  EXPECT_EQ(values("E"), Strings{"1"});  // negates the "else: b" block, which was false
  // The order is that of execution: the included file adds its library at the include, after the
  // two continued values.
  EXPECT_EQ(values("LIBS"), (Strings{"-lfoo", "one", "two", "-lshared"}));
  // PWD follows the file being run, so the included file sees its own folder. It is gone from the
  // finished result.
  EXPECT_EQ(values("SHARED_PWD"), Strings{"/shared"});
  EXPECT_EQ(values("PWD"), Strings{"<none>"});
  EXPECT_EQ(ev.certain_vars.at("CONFIG"), Strings{"foo"});
  // BASE is built from PWD directly and DER through BASE; both count as derived.
  EXPECT_TRUE(ev.derived.count("BASE"));
  EXPECT_TRUE(ev.derived.count("DER"));
  const auto* one = ev.origin("LIBS", "one");
  const auto* two = ev.origin("LIBS", "two");
  const auto* shared = ev.origin("LIBS", "-lshared");
  // An origin is a pointer that is null for an unknown value, so this has to stop the test before
  // the lines below read through it.
  ASSERT_TRUE(one && two && shared);
  EXPECT_EQ(one->back().line, 21u);
  EXPECT_EQ(two->back().line, 22u);
  // An origin is a chain from the project file down to the assignment: the front is the include
  // statement in app.pro, the back is the line in shared.pri.
  ASSERT_EQ(shared->size(), 2u);
  EXPECT_EQ(*shared->front().path, "app/app.pro");
  EXPECT_EQ(shared->front().line, 23u);
  EXPECT_EQ(*shared->back().path, "shared/shared.pri");
  EXPECT_EQ(shared->back().line, 2u);
  EXPECT_EQ(ev.origin("MYLIBS", "foo")->back().line, 24u);
}

TEST(QmakeEval, IncludeLookupGuessesBehindReferences) {
  // A plain path is resolved from PWD and must be a file, so the folder shared is no match. Behind
  // an unresolved $$TOP the rest is matched against the ends of known paths at a folder boundary:
  // mydefaults.pri doesn't match "defaults.pri", and of the two that do the shorter path wins.
  Bench b(state({}, {"app/common.pri", "build/defaults.pri", "tools/build/defaults.pri", "mydefaults.pri", "shared/x"}));
  b.ev.vars()["PWD"] = {"/app"};
  EXPECT_EQ(b.ev.find_include("common.pri"), "app/common.pri");
  EXPECT_EQ(b.ev.find_include("../shared"), std::nullopt);
  EXPECT_EQ(b.ev.find_include("$$TOP/build/defaults.pri"), "build/defaults.pri");
  EXPECT_EQ(b.ev.find_include("$$TOP/defaults.pri"), "build/defaults.pri");
  EXPECT_EQ(b.ev.find_include("$$PRI_FILE"), std::nullopt);
  // Nothing follows this reference, so there is no tail to match. The miss is cached as well, and
  // a repeated include needn't search again.
  EXPECT_TRUE(b.reading.include_cache.count("$$PRI_FILE"));
  Bench c(state({}, {"build/defaults.pri", "tools/build/defaults.pri", "tools/build/a.prf", "tools/build/b.prf"}));
  // With two references in the path the choice differs: the file below tools is taken, although
  // build/defaults.pri is shorter and would match too.
  EXPECT_EQ(c.ev.find_include("$$A/x/$$B/build/defaults.pri"), "tools/build/defaults.pri");
}

// One repository through the reader: a subdirs project with .depends, an
// included .pri declaring LIBS, a win32-only TARGET, a testcase, features
// and the -lcored fallback.
TEST(QmakeReader, ModulesOwnersAndDependencies) {
  const auto input = state(
      {
          {"src.pro", "TEMPLATE = subdirs\nSUBDIRS = core app gui\napp.depends = core\ngui.subdir = ui/gui\n"
                      "gui.depends = core app\n"},
          {"core/core.pro", "TEMPLATE = lib\nSOURCES += core.cpp missing.cpp\n"},
          {"core/core.pri", "LIBS += -L$$OUT_PWD/../core -lcore\n"},
          {"app/app.pro",
           "SOURCES += main.cpp ../shared/util.cpp\nwin32: TARGET = winapp\n\ninclude(../core/core.pri)\n"
           "PRE_TARGETDEPS += $$OUT_PWD/../core/libcore.a\nCONFIG += mylib c++17\n"},
          {"ui/gui/gui.pro", "TEMPLATE = lib\nTARGET = gui\nHEADERS += gui.h\nCONFIG += core_feature\n"},
          {"tests/auto/parser/parser.pro", "QT += testlib\nSOURCES += tst.cpp\nINCLUDEPATH += ../../../core\n"
                                           "LIBS += -lcored\n"},
          {"tools/runner/runner.pro", "CONFIG += testcase\nSOURCES += r.cpp\n"},
          {"docs/docs.pro", "QMAKE_EXTRA_TARGETS += docs\n"},
          {"wizard/wizard.pro", "TARGET = %{ProjectName}\nSOURCES += x.cpp\n"},
          {"empty/empty.pro", "# SOURCES += x.cpp\nmessage(hello)\n"},
          {"features/mylib.prf", "LIBNAME = mylib\n"},
          {"features/gui_feature.prf", "LIBNAME = gui\nCONFIG += core_feature\n"},
          {"features/core_feature.prf", "LIBS += -lcore\n"},
          {"mylib/mylib.pro", "TEMPLATE = lib\nSOURCES += m.cpp\n"},
      },
      {"core/core.cpp", "app/main.cpp", "shared/util.cpp", "ui/gui/gui.h", "tests/auto/parser/tst.cpp",
       "tools/runner/r.cpp", "mylib/m.cpp"});
  // Four kinds of project files give no module here: the subdirs project, docs without sources,
  // the wizard template with its placeholder and the one whose only SOURCES line is a comment.
  const auto r = qmake::read(input);
  EXPECT_EQ(module_ids(r.modules),
            (Strings{"qmake:app#app.pro", "qmake:core#core.pro", "qmake:mylib#mylib.pro",
                     "qmake:tests/auto/parser#parser.pro", "qmake:tools/runner#runner.pro", "qmake:ui/gui#gui.pro"}));
  std::map<std::string, Module> m;
  for (const auto& mod : r.modules) m[mod.id] = mod;
  // winapp is set under win32 alone, so the name falls back to that of the project file.
  EXPECT_EQ(m["qmake:app#app.pro"].name, "app");
  EXPECT_EQ(m["qmake:app#app.pro"].kind, ModuleKind::app);
  EXPECT_EQ(m["qmake:core#core.pro"].kind, ModuleKind::library);
  // Two separate signs make a test: QT with testlib here and CONFIG with testcase in runner.
  EXPECT_EQ(m["qmake:tests/auto/parser#parser.pro"].kind, ModuleKind::test);
  EXPECT_EQ(m["qmake:tools/runner#runner.pro"].kind, ModuleKind::test);
  EXPECT_EQ(m["qmake:app#app.pro"].ecosystem, Ecosystem::qmake);

  // Edges are not merged, so one pair may appear once for each reason it has. Those found in the
  // projects come first and those from .depends last. No target is called cored, so -lcored is
  // read as core with a trailing d.
  EXPECT_EQ(edge_texts(r.edges), (Strings{
                                     "qmake:app#app.pro>qmake:core#core.pro",    // PRE_TARGETDEPS
                                     "qmake:app#app.pro>qmake:core#core.pro",    // LIBS from core.pri
                                     "qmake:app#app.pro>qmake:mylib#mylib.pro",  // CONFIG feature
                                     "qmake:tests/auto/parser#parser.pro>qmake:core#core.pro",  // -lcored
                                     "qmake:tests/auto/parser#parser.pro>qmake:core#core.pro",  // INCLUDEPATH
                                     "qmake:ui/gui#gui.pro>qmake:core#core.pro",  // CONFIG core_feature
                                     "qmake:ui/gui#gui.pro>qmake:core#core.pro",  // feature rule
                                     "qmake:app#app.pro>qmake:core#core.pro",     // app.depends
                                     "qmake:ui/gui#gui.pro>qmake:core#core.pro",  // gui.depends
                                     "qmake:ui/gui#gui.pro>qmake:app#app.pro",
                                 }));
  EXPECT_EQ(r.places.at("qmake:app#app.pro>qmake:core#core.pro"),
            (Place{"app/app.pro", 5, "PRE_TARGETDEPS += $$OUT_PWD/../core/libcore.a"}));
  EXPECT_EQ(r.places.at("qmake:ui/gui#gui.pro>qmake:app#app.pro"), (Place{"src.pro", 5, "gui.depends = core app"}));
  // gui.depends in src.pro names core too, but the CONFIG line is the earlier edge and keeps the
  // place.
  EXPECT_EQ(r.places.at("qmake:ui/gui#gui.pro>qmake:core#core.pro"),
            (Place{"ui/gui/gui.pro", 4, "CONFIG += core_feature"}));
  const Pairs owners(r.owners.begin(), r.owners.end());
  // Owners are grouped by module, so shared/util.cpp, which app.pro lists through "../", stands
  // before core's file. missing.cpp is no known path and gets no owner.
  EXPECT_EQ(owners, (Pairs{{"app/main.cpp", "qmake:app#app.pro"},
                           {"shared/util.cpp", "qmake:app#app.pro"},
                           {"core/core.cpp", "qmake:core#core.pro"},
                           {"mylib/m.cpp", "qmake:mylib#mylib.pro"},
                           {"tests/auto/parser/tst.cpp", "qmake:tests/auto/parser#parser.pro"},
                           {"tools/runner/r.cpp", "qmake:tools/runner#runner.pro"},
                           {"ui/gui/gui.h", "qmake:ui/gui#gui.pro"}}));
}

TEST(QmakeReader, ProjectFilesNamesAndKinds) {
  // The sources named here are not in the input, so a project counts by its text alone. Five of
  // these files give no module: the template with an @if line, the one that only prints a message,
  // the subdirs project, the one with just an extra compiler and the copy below vendor.
  const auto input = state({
      {"w/w.pro", "  @if x\nSOURCES += a.cpp\n"},
      {"m/m.pro", "message(x)\n# SOURCES += a.cpp\n"},
      {"l/l.pro", "load(qt_parts)\n"},
      {"t/t.pro", "TEMPLATE = app\nTEMPLATE += lib\nSOURCES += a.cpp\n"},
      {"s/s.pro", "TEMPLATE = subdirs\nSUBDIRS = t\n"},
      {"v/v.pro", "TARGET = ../bin/viewer\nSOURCES += a.cpp\n"},
      {"u/u.pro", "TARGET = $$UNDEF/x\nSOURCES += a.cpp\n"},
      {"lib/latest/latest.pro", "TEMPLATE = lib\nSOURCES += a.cpp\n"},
      {"src/test_utils/test_utils.pro", "TEMPLATE = lib\nSOURCES += a.cpp\n"},
      {"Tools/TstRunner/runner.pro", "TARGET = tst_runner\nSOURCES += a.cpp\n"},
      {"docs/docs.pro", "QMAKE_EXTRA_TARGETS += docs\nHEADERS += d.h\n"},
      {"gen/gen.pro", "QMAKE_EXTRA_COMPILERS += gen\n"},
      {"maybe/maybe.pro", "unix: QT += testlib\nSOURCES += a.cpp\n"},
      {"vendor/v/v.pro", "SOURCES += a.cpp\n"},
      {".pro", "SOURCES += a.cpp\n"},
  });
  // The whole map is compared, so a module too many fails the test as well. A TARGET with a path
  // keeps its last part, viewer, while one with an unresolved reference falls back to the file's
  // name, u.
  std::map<std::string, std::pair<std::string, ModuleKind>> got;
  for (const auto& m : qmake::read(input).modules) got[m.id] = {m.name, m.kind};
  const std::map<std::string, std::pair<std::string, ModuleKind>> want = {
      {"qmake:.#.pro", {"", ModuleKind::app}},
      {"qmake:l#l.pro", {"l", ModuleKind::app}},
      {"qmake:t#t.pro", {"t", ModuleKind::library}},
      {"qmake:v#v.pro", {"viewer", ModuleKind::app}},
      {"qmake:u#u.pro", {"u", ModuleKind::app}},
      {"qmake:lib/latest#latest.pro", {"latest", ModuleKind::test}},
      {"qmake:src/test_utils#test_utils.pro", {"test_utils", ModuleKind::library}},
      {"qmake:Tools/TstRunner#runner.pro", {"tst_runner", ModuleKind::test}},
      {"qmake:docs#docs.pro", {"docs", ModuleKind::app}},
      {"qmake:maybe#maybe.pro", {"maybe", ModuleKind::app}},  // testlib only maybe
  };
  EXPECT_EQ(got, want);
}

TEST(QmakeReader, IncludedPlaceLiesOutsideTheTarget) {
  const auto input = state({{"core/core.pro", "TEMPLATE = lib\nSOURCES += c.cpp\n"},
                            {"core/core.pri", "LIBS += -lcore\n"},
                            {"app/app.pro", "SOURCES += m.cpp\n\ninclude(../core/core.pri)\n"}});
  const auto r = qmake::read(input);
  EXPECT_EQ(r.places.at("qmake:app#app.pro>qmake:core#core.pro"),
            (Place{"app/app.pro", 3, "include(../core/core.pri)"}));
  // The graph is built from the same input to check that the project is still a module there.
  const auto g = readers::build_graph(input);
  ASSERT_NE(g.module("qmake:app#app.pro"), nullptr);
}

TEST(QmakeReader, FeatureTemplatesAreSubstituted) {
  // The input has no mylib.prf, just a template that lib.pro lists in QMAKE_SUBSTITUTES. Filled in
  // with that project's variables, "-l$$LIBNAME_X" becomes "-lqux", and qux is the target of
  // lib.pro. The escaped dollars in the other line are not a reference to be filled in.
  const auto input = state({{"lib/lib.pro", "TEMPLATE = lib\nTARGET = qux\nSOURCES += q.cpp\nLIBNAME_X = qux\n"
                                            "QMAKE_SUBSTITUTES += $$PWD/mylib.prf.in\n"},
                            {"lib/mylib.prf.in", "LIBS += -l$$LIBNAME_X\nP = \\$\\$PWD\n"},
                            {"app/app.pro", "SOURCES += m.cpp\nCONFIG += mylib\n"}},
                           {"lib/q.cpp", "app/m.cpp"});
  qmake::Reading reading = qmake::Reading::make(input);
  const auto info = qmake::feature(reading, "mylib");
  ASSERT_TRUE(info);
  // The library is stored without its -l prefix.
  EXPECT_EQ(info->libraries, Strings{"qux"});
  EXPECT_FALSE(qmake::feature(reading, "nothing"));
  EXPECT_EQ(edge_texts(qmake::read(input).edges), Strings{"qmake:app#app.pro>qmake:lib#lib.pro"});
}

// Doubling values, self-including files and catastrophic patterns end with
// a result.
TEST(QmakeReader, HostileProjectsEndWithAResult) {
  std::string doubling = "X = a\n";
  // Each statement doubles the list, so 40 of them would make 2^40 values from a single one if
  // nothing stopped the growth.
  for (int i = 0; i < 40; ++i) doubling += "X = $$X $$X\n";
  std::string long_value = "L = " + std::string(100'000, 'a') + "\n";
  const auto input = state({
      {"a/a.pro", doubling + "SOURCES += a.cpp\nequals(X, a): BAD = 1\n"},
      {"b/b.pro", "SOURCES += b.cpp\ninclude(b.pri)\n"},
      {"b/b.pri", "COUNT += x\ninclude(b.pri)\n"},
      {"c/c.pro", long_value + "SOURCES += c.cpp\ncontains(L, (a+)+b): BAD = 1\n"
                               "Y = $$replace(L, (a+)+b, z)\n"},
  });
  // CPU time is measured, not wall time, so other work on a busy machine doesn't count against the
  // limit.
  const test_support::CpuTimer cpu;
  const auto r = qmake::read(input);
  EXPECT_LT(cpu.elapsed(), std::chrono::seconds(1));
  qmake::Reading reading = qmake::Reading::make(input);
  const auto a = qmake::evaluate(reading, "a/a.pro");
  const auto b = qmake::evaluate(reading, "b/b.pro");
  const auto c = qmake::evaluate(reading, "c/c.pro");
  // b.pro runs at depth 0 and adds nothing to COUNT itself; each nested run of b.pri adds one x
  // until the depth limit ends the recursion.
  EXPECT_EQ(b.vars.at("COUNT").size(), 12u);  // depths 1 to 12
  std::size_t x_bytes = 0;
  // X may be missing from the result altogether; the sum is then 0 and the bound still holds.
  if (a.vars.count("X")) {
    for (const auto& v : a.vars.at("X")) x_bytes += v.size();
  }
  EXPECT_LE(x_bytes, qmake::kMaxValueBytes);
  EXPECT_FALSE(c.vars.count("BAD"));
  // The replacement finds no match and must hand the long value back whole, not cut short or
  // emptied.
  EXPECT_EQ(c.vars.at("Y").front().size(), 100'000u);
  EXPECT_EQ(r.modules.size(), 3u);
}

// Files that include themselves over a list that grows: the list's bytes
// count against the budget, so the reading soon ends with what it has (it
// took hours when only statements counted). The first is the fuzzer's input.
TEST(QmakeReader, SelfIncludingFilesOverAGrowingListEndSoon) {
  // The second project includes itself three times, so a limit on depth alone would not help: 12
  // levels would mean 3^12, or 531441, runs at the deepest one, each adding eight names to the
  // list.
  for (const auto& [path, text] : Pairs{
           {"b*/*/b.pro", "SOURCES +=c p.bp\ninclude(b.pro)\n=prb.pro <==\nSOURCES +=c p.bp\ninclude(b.pro)\n=pri)\n"},
           {"app.pro", "SOURCES += a b c d e f g h\ninclude(app.pro)\ninclude(app.pro)\ninclude(app.pro)\n"}}) {
    const auto input = state({{path, text}});
    const test_support::CpuTimer cpu;
    qmake::Reading reading = qmake::Reading::make(input);
    const auto ev = qmake::evaluate(reading, path);
    (void)qmake::read(input);
    EXPECT_LT(cpu.elapsed(), std::chrono::seconds(5)) << path;
    // A budget of exactly zero shows that the budget ended the run, not some other limit. SOURCES
    // must still be there, as what was read before the end is kept.
    EXPECT_EQ(reading.budget, 0u) << path;
    EXPECT_TRUE(ev.vars.count("SOURCES")) << path;
  }
}

}  // namespace
}  // namespace cv::arch
