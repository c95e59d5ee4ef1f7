#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cv/arch/c/reader.h"
#include "cv/arch/regex.h"

namespace cv::arch::c {
namespace {

std::string masked(std::string_view t) {
  std::string storage;
  return std::string(mask(t, storage));
}

// Same length, and every line feed and carriage return where it was.
void expect_same_shape(std::string_view a, std::string_view b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] == '\n' || a[i] == '\r' || b[i] == '\n' || b[i] == '\r') {
      EXPECT_EQ(a[i], b[i]) << "at " << i;
    }
}

TEST(CPrepare, EveryPatternCompilesAfterTheRewrite) {
  ASSERT_EQ(pattern_table().size(), 29u);
  for (const auto p : pattern_table()) EXPECT_TRUE(Regex::compile(ascii_pattern(p)).has_value()) << p;
}

TEST(CPrepare, RewriteKeepsClassesFlatAndAsciiOnly) {
  EXPECT_EQ(ascii_pattern(R"([\s*&]+)"), R"([ \t\r\n*&]+)");
  EXPECT_EQ(ascii_pattern(R"("([^"\s\\]*/)"), R"("([^" \t\r\n\\]*/)");
  EXPECT_EQ(ascii_pattern(R"(\w\d)"), "[0-9A-Za-z_][0-9]");
  EXPECT_EQ(ascii_pattern("(?mR)^x$").rfind("(*ANYCRLF)(?m)", 0), 0u);
  // A Unicode letter is no word character: "éFOO_API x" still has a boundary before FOO.
  const Regex r(ascii_pattern(R"(\bFOO_API\b)"));
  EXPECT_TRUE(r.search("\xC3\xA9"
                       "FOO_API x"));
  EXPECT_FALSE(r.search("aFOO_API x"));
}

// A boundary before what can only start with a word character becomes a
// look-behind alone; every table pattern finds what the two-sided form
// finds.
TEST(CPrepare, BoundaryBeforeAWordIsALookBehind) {
  const std::string two_sided = "(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))";
  struct Case {
    std::string pattern;
    bool one_sided;
  };
  const std::vector<Case> cases = {
      {R"(\bFOO)", true},         {R"(\b(?:ab|[A-Z_]x))", true}, {R"(\b((?:Q_|[A-Z])y)z)", true},
      {R"(\b(?:a|\s))", false},   {R"(\b[A-Z]?x)", false},       {R"(\b(?:a|b)?c)", false},
      {R"(\b(?=x))", false},      {R"(\b[^a])", false},          {R"(x\b)", false},
      {R"(\b[A-Z-]x)", false},    {R"(\b(a|\(b\)))", false},    {R"(\b\w)", false}};
  for (const auto& c : cases) {
    const std::string out = ascii_pattern(c.pattern);
    EXPECT_EQ(out.find(two_sided) == std::string::npos, c.one_sided) << c.pattern << " -> " << out;
  }
  const std::string text =
      "class FOO_API Bar : public Base {\n  Q_INVOKABLE void run();\n};\nBOOST_ASIO_DECL void f();\n"
      "QT_TRY {\n} QT_CATCH(...) {\n}\nif FOO_BAR(x) y;\ng(a FOO_X, b);\n\xC3\xA9" "FOO_API x\naFOO_API x\n"
      "struct Q_DECL_HIDDEN P : Q {\n#if __has_include(<x.h>)\nemit changed(1);\n_X_API int v;\n";
  for (const auto p : pattern_table()) {
    std::string spelled(p);
    for (std::size_t at = spelled.find("\\b"); at != std::string::npos; at = spelled.find("\\b", at))
      spelled.replace(at, 2, two_sided);
    const Regex short_form(ascii_pattern(p));
    const Regex long_form(ascii_pattern(spelled));
    const auto a = short_form.find_all(text);
    const auto b = long_form.find_all(text);
    ASSERT_EQ(a.size(), b.size()) << p;
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].groups.size(), b[i].groups.size()) << p;
      for (std::size_t g = 0; g < a[i].groups.size(); ++g) {
        EXPECT_EQ(a[i][g].begin, b[i][g].begin) << p;
        EXPECT_EQ(a[i][g].end, b[i][g].end) << p;
      }
    }
  }
}

// The masking's "if MACRO(" / "x MACRO," pattern finds the same searched
// line by line over the lines with a macro-like name as over the whole text.
TEST(CPrepare, LineByLineSearchFindsWhatTheWholeSearchFinds) {
  const Regex r(ascii_pattern(pattern_table()[13]));
  const std::vector<std::string> texts = {
      "if FOO_BAR(x) y;\n",
      "  g(a FOO_X, b);\nint x;\nh(c A1_B)",
      "#if FOO_BAR(x)\nx if X_Y(1) z if Z_W(2)\n",
      "lower_case(a b_c, d);\nx2_y(a 2_B, c);\na x9A_B)\n",
      "é if É_X(1)\n\r\nif\tAB_C\t(\n",
      "if FOO_\nBAR(x)\n",
      "x A_B(1) y C_D(2)\nz (a E_F)\n",
      "",
      "no macros here\n\n",
  };
  for (const auto& t : texts) {
    const auto whole = r.find_all(t);
    const auto lines = find_all_in_named_lines(r, t);
    ASSERT_EQ(lines.size(), whole.size()) << t;
    for (std::size_t i = 0; i < whole.size(); ++i)
      for (std::size_t g = 0; g < whole[i].groups.size(); ++g) {
        EXPECT_EQ(lines[i][g].begin, whole[i][g].begin) << t;
        EXPECT_EQ(lines[i][g].end, whole[i][g].end) << t;
        EXPECT_EQ(lines[i].took_part(g), whole[i].took_part(g)) << t;
      }
  }
}

// Every pattern of the table finds, as the masking searches it (only where
// its matches can start), what a search of the whole text finds.
TEST(CPrepare, MaskingSearchFindsWhatTheWholeSearchFinds) {
  const std::vector<std::string> texts = {
      "class Q_CORE_EXPORT QObject : public Base {\n  FOO_API void f();\n};\n",
      "subclass X_API Foo {\nstruct_x A_B c {\nunion U_V W {} struct K_EXPORT S final {};\n",
      "class scheduler_op BOOST_ASIO_INHERIT_TRACKED_HANDLER {\nstruct a MY_X : b {\n",
      "int ZEXPORT deflate(z_stream* s);\nstatic void NORETURN PRINTF_STYLE(1,2)\ndie(const char* m);\n",
      "virtual DB* db() const;\nunsigned long FAR *f(int);\nint\tAB\tg (x);\naB c(x);\n",
      "GTEST_API_ void Init();\nFOO_BAR int f(\n  x);\n  LIB_X static inline y\n",
      "HEADER_FUNCTION FILE* open_it(const char* p);\nEXPORT_IT(x) int n;\n",
      "xFOO_BAR void f();\n9AB_C int x;\n_A_B void g();\n\u00e9FOO_BAR void h();\nA1_B2_C3 static int i;\n",
      "int f(a, b)\nint a;\nchar *b;\n{\n}\nstatic f2 (x)\n  long x; {\n}\nif (a) (b)\nc; {\n",
      "static BOOST_ASIO_AUTO_RETURN_TYPE_PREFIX(type) get(\nQ_DECL_CONSTEXPR inline int v();\nA__EXPORT\n  B_API(x y) C_INLINE_ d;\n",
      "BOOST_TRY {\n  f();\n} BOOST_CATCH(...) {\n}\nX_CATCH_ALL {\n",
      "if FOO_BAR(x) y;\n  g(a FOO_X, b);\n",
      "int x;\r\nint ZEXPORT f(void)\r\n{\r\n}\r\n",
      "\u00e9class A_B C {\n",
      "  BOOST_ASIO_CORO_REENTER(*this) {\nQ_FOREACH(auto x, f(l)) {\n  FMT_CONSTEXPR FMT_INLINE arg_data(long a) : x{a} {}\ntemplate <typename S> A_B(1) explicit ~b4() {}\nAB x::y(\n",
      "  template <typename T> LIB_DISABLEIF_RETURN((IsValue<T>), (bool)) operator!=(const T& r) const;\n"
      "x A_B((c), (int)) f(\nstatic A_B((OrExpr<P<T>, V<T> >), (Value&))\n  AddMember(T n);\n",
      "  FOO_BAR(a, (b))\t {\nFOO_X (y) {\n X_Y(z);\nx_Y(z) {\n",
      "template<class T> A_B(1) explicit f(\nfriend X_Y g(\nextern A_B(int) h(\nvirtual A_B(const T&)\n  k(\n"
      "templates A_B f(\n",
      "  A_B\tint f(\nA_B(1)\tvoid g();\nQ_DECL_X\r\nint h;\nA_API\nint k;\nA_Bc int m;\n",
      "  if\tFOO_X (y)\n  g(a,\tB_C ,c)\nh(x A_B\t)\nk(x AB)\n",
      "static int FOO_X \r\n  BAR_Y(1)\n  f(int);\nunsigned long AB\n*g(void);\n_t AB h(\n",
      "int abc FOO_X f(\nint abcd FOO_X f(\nint abcdefg FOO_X f(\nunsigned long abcdefghijklm AB f(\nstatic abcdefg AB_C(1) g(\n",
      "static long\n  g (x,\r\n y)\r\n    char *x; long y;\n{\n}\nint *h(a)\n\tint a;\n{\n}\nk(a) int a; {\n}\n"
      "m(f) int (*f)(int); {\n}\nif (a) b = c;\nif (a) b(c);\n  d(e);\n{\n}\n",
      "  FOO_BAR(a,\n  b)\nAB(x)\n x AB_C\n\tQ_OBJECT // note\nA1_B(x)\nFOO_X\n",
      "void f() const FOO_NOEXCEPT {\nint g(int a)\n    EXCLUSIVE_LOCKS_REQUIRED(mu_) {\n~F() override GTEST_X_(mu) {\n"
      "h() &&\r\n  A_B = 0;\nk() constX A_B {\nm()\n  const\n  B_C(x,\n (y)) -> int;\n",
      "f(BOOST_ASIO_MOVE_ARG(Handler) handler,\n  A_B (T)... args)\ng(x,\r\n  A_B(T) y = 1)\nh(A_Bx(T) y)\n",
      "#define A_EXPORT\n  #  define B 1\nx #define C\n\t#define\tD(x) x\n#if X\n# define E\r\n#define F\\\n G\n#",
      "/* #define H */\n/*\n#define I */ # define J\n##define K\n#define L # define M\n",
      "(a)\nint a;\n{\n}\nint f(a) (b)\nint a; {\n}\nx = f(y)\n int y; {\n}\n\tg (z)\r\n int z; {\n}\n",
      "A_API(x) int f;\nX__EXPORT int g;\nB_CONSTEXPR14_ int h;\nC_API2 int k;\nQ_DECL_X void m();\n"
      "D_NO_UNIQUE_ADDRESS int n;\n_API int p;\nAPI int q;\nE_APIX int r;\nF_INLINE\nint s;\n",
      "FOO_X /* c */\nFOO_Y // c\nFOO_Z(x) // c\nAB(x)\nAB\nFOO_W x\nFOO_V\t\n  FOO_U (a, (b))\t\nFOO_T",
      "FOO_X(a) static int f;\nFOO_Y (a)\tconst int g;\nFOO_Z(a)int h;\nFOO_W constant x;\nFOO_V std::string s;\n"
      "FOO_U(a(b)) int k;\nFOO_T  constexpr int m;\nFOO_S(a\n) int n;\nFOO_R\tunsigned\n",
      "class FOO_API X {};\nstruct\n_X_API Y : Z {};\nunion\tU_V W {};\nclass x_y Z_W {\nstruct a\tB_C:d {\n"
      "class  K L_M {\nclass\nA_B {\nclassA_B C {\nstruct",
      "#defineX 1\n#  define\n  #define Y_EXPORT\n#define",
      "char *PRE_X f(int);\nint &AB g(int);\nvoid x(A_B) y;\nstatic T<U*> *AB_C\nk(int);\nint f(AB) CD_E\n  g(x);\n",
      "f<a, B_C(x)>(1);\nT<int,\n  A_B(y) > z;\nU<x,A_B(1)>\nV<x ,  C_D((e))>\n,A_B(q)>\nW<x, a_B(1)>\n",
      "template <class T> struct S;\nclass A;\nclass B : C {\nstruct D\n{\nclass E FOO_API(x) F final {\n"
      "struct G*H;\nclass\tI_J K {\nclass L(M) {\nclass N=1;\nstruct",
      "a_b A_B(x) C1_D(y) {\n  x9_ 9A_B Z_\nQ_1_ _A_B\tE_F int g(int a);\nA_B C_D(x) int h;\nG_H",
      "",
      "no macros here\n",
  };
  const auto& table = pattern_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Regex r(ascii_pattern(table[i]));
    for (const auto& t : texts) {
      const auto whole = r.find_all(t);
      const auto masking = find_all_of(i, t);
      ASSERT_EQ(masking.size(), whole.size()) << "pattern " << i << ": " << t;
      for (std::size_t k = 0; k < whole.size(); ++k)
        for (std::size_t g = 0; g < whole[k].groups.size(); ++g) {
          EXPECT_EQ(masking[k].took_part(g), whole[k].took_part(g)) << "pattern " << i << ": " << t;
          EXPECT_EQ(masking[k][g].begin, whole[k][g].begin) << "pattern " << i << ": " << t;
          EXPECT_EQ(masking[k][g].end, whole[k][g].end) << "pattern " << i << ": " << t;
        }
    }
  }
}

TEST(CPrepare, CommentStripping) {
  std::string storage;
  const std::string_view plain = "int a = 1;\n";
  EXPECT_EQ(strip_comments(plain, storage).data(), plain.data());
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"/*/ x */y", "        y"},
      {"a = \"//x\"; // y\n", "a = \"//x\";     \n"},
      {"s = \"open\n// c\n", "s = \"open\n    \n"},
      {"n = 1'000 // x\n", "n = 1'000 // x\n"},
      {"/* a\nb */c", "    \n    c"},
      {"int abcdefg = 1; /* x */ char c = 'q'; // y\nlong abcdefghi;//z", "int abcdefg = 1;         char c = 'q';     \nlong abcdefghi;   "},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(strip_comments(c.in, storage)), c.out) << c.in;
}

TEST(CPrepare, MaskingExamples) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"class FOO_API Widget : public Base {};", "class         Widget : public Base {};"},
      {"class BAR_EXPORT QUUX final : Base {};", "class            QUUX final : Base {};"},  // M5, not M1
      {"class X {\n  Q_OBJECT\npublic:\n};", "class X {\n          \npublic:\n};"},
      {"FOO_BEGIN(x)\n{\n}\n", "FOO_BEGIN(x)\n{\n}\n"},
      {"#define FOO_EXPORT __declspec(dllexport)\n", "#define FOO_EXPORT __declspec(dllexport)\n"},
      {"class W {\npublic slots:\n  void f();\nsignals:\n  void g();\n};",
       "class W {\npublic      :\n  void f();\npublic :\n  void g();\n};"},
      {"class W {\nQ_SIGNALS:\n};", "class W {\npublic   :\n};"},
      {"x = a(__has_include(<foo.h>));", "x = a(__has_include(       ));"},
      // Macro words after a parameter list, before the body or the end.
      {"V& operator=(const V& o) BOOST_NOEXCEPT\n{ return *this; }",
       "V& operator=(const V& o)               \n{ return *this; }"},
      {"int size() const MY_NOEXCEPT MY_PURE(1) {}", "int size() const                        {}"},
      {"if (ok) LOG_IT(x);", "if (ok) LOG_IT(x);"},
      // A try block by macro is one when a handler follows it.
      {"X_TRY {\n f();\n} X_CATCH(...) {\n}\n", "      {\n f();\n}              {\n}\n"},
      {"X_TRY {\n f();\n} catch (...) {\n}\n", "try   {\n f();\n} catch (...) {\n}\n"},
      {"struct S {\n  inline friend bool f(S) { return 1; }\n};", "struct S {\n  friend inline bool f(S) { return 1; }\n};"},
      // Access words by macro become the word their name holds.
      {"class J {\n JSON_PRIVATE_UNLESS_TESTED:\n  int x;\n};", "class J {\n private                   :\n  int x;\n};"},
      // Words in capitals before a struct, on its line or the one above; a
      // last line that no line feed ends has none below it.
      {"MKINIT\nstruct r {\n};\n  EXTERN struct {\n} s;\nint x;\nMKINIT",
       "      \nstruct r {\n};\n         struct {\n} s;\nint x;\nMKINIT"},
      // A comment in a directive continued over lines, a definition between
      // a function's head and its body, the lines after each directive.
      {"#define A(x) \\\n  do { /* c */ \\\n  } while (0)\n#define B /* d */ \\\n#define C(a) a\n"
       "int f(int a)\n  #define G 1\n{\n}\n",
       "#define A(x) \\\n  do {         \\\n  } while (0)\n#define B         \\\n#define C(a) a\n"
       "int f(int a)\n             \n{\n}\n"},
  };
  for (const auto& c : cases) {
    const std::string m = masked(c.in);
    EXPECT_EQ(m, c.out) << c.in;
    expect_same_shape(c.in, m);
  }
  // Nothing to mask: the very same text comes back.
  std::string storage;
  const std::string_view plain = "int main() { return 0; }\n";
  EXPECT_EQ(mask(plain, storage).data(), plain.data());
}

TEST(CPrepare, QtWordsOnlyWhereQtMayBe) {
  // Without "Q_", "signals", "slots" or "emit" the section pattern is not run.
  EXPECT_EQ(masked("class A {\npublic:\n};"), "class A {\npublic:\n};");
  EXPECT_EQ(masked("void f() { emit changed(); }"), "void f() {      changed(); }");
}

TEST(CPrepare, UnbalancedBranchesKeepTheirFirstBranch) {
  const std::string in = "#if A\nvoid f() {\n#else\nvoid f(int) {\n#endif\n}\n";
  const std::string out = masked(in);
  EXPECT_EQ(out, "     \nvoid f() {\n     \n             \n      \n}\n");
  expect_same_shape(in, out);
  // Balanced groups are the grammar's, whatever the condition, but for code
  // under "#if 0", which goes; of an unbalanced group with "#if 0" first,
  // the branch after it is kept.
  const std::string balanced = "#ifdef X\nint a;\n#endif\n#if 0\nint b;\n#else\nint c;\n#endif\n";
  EXPECT_EQ(masked(balanced), "#ifdef X\nint a;\n#endif\n#if 0\n      \n#else\nint c;\n#endif\n");
  const std::string dead_first = "#if 0\nvoid f() {\n#else\nvoid f(int) {\n#endif\n}\n";
  EXPECT_EQ(masked(dead_first), "     \n          \n     \nvoid f(int) {\n      \n}\n");
  expect_same_shape(dead_first, masked(dead_first));
  // A branch ending in a label needs the statement after the group: its
  // directives go. An access word, "default" or a case stands alone.
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> labels = {
      {"  cpy = op;\n#if FAST_LOOP\n  safe_copy:\n#endif\n  f();\n",
       "  cpy = op;\n             \n  safe_copy:\n      \n  f();\n"},
      {"#if FAST_LOOP\nsafe_copy:\n#endif\n  f();\n", "             \nsafe_copy:\n      \n  f();\n"},
      {"class A {\n#if X\npublic:\n#endif\n  int a;\n};\n", "class A {\n#if X\npublic:\n#endif\n  int a;\n};\n"},
      {"switch (c) {\n#if X\ndefault:\n#endif\n  f();\n}\n", "switch (c) {\n#if X\ndefault:\n#endif\n  f();\n}\n"},
      {"switch (c) {\n#if X\ncase 1:\n#endif\n  f();\n}\n", "switch (c) {\n#if X\ncase 1:\n#endif\n  f();\n}\n"},
  };
  for (const auto& c : labels) {
    EXPECT_EQ(masked(c.in), c.out) << c.in;
    expect_same_shape(c.in, masked(c.in));
  }
  // A lone branch that closes a block of the code around and opens another
  // goes whole, the code reading as it does without it; one whose blocks
  // are its own stays.
  const std::vector<Case> reopened = {
      {"  if (a) {\n    f();\n#if LABELS\n  }\n  if (b) {\n    g();\n  }\n  if (a) {\n#endif\n    h();\n  }\n",
       "  if (a) {\n    f();\n          \n   \n          \n        \n   \n          \n      \n    h();\n  }\n"},
      {"  if (a) {\n  }\n#if WIDE\n  if (b) {\n  }\n  } else if (c) {\n  if (d) {\n  }\n#endif\n  }\n",
       "  if (a) {\n  }\n        \n          \n   \n                 \n          \n   \n      \n  }\n"},
      {"  if (a) {\n#if LABELS\n    if (b) {\n      g();\n    }\n#endif\n  }\n",
       "  if (a) {\n#if LABELS\n    if (b) {\n      g();\n    }\n#endif\n  }\n"},
  };
  for (const auto& c : reopened) {
    EXPECT_EQ(masked(c.in), c.out) << c.in;
    expect_same_shape(c.in, masked(c.in));
  }
}

TEST(CPrepare, NamespaceMacrosPairUp) {
  const std::string in =
      "#define FOO_BEGIN_NAMESPACE namespace foo {\n#define FOO_END_NAMESPACE }\n"
      "FOO_BEGIN_NAMESPACE\nint x;\nFOO_END_NAMESPACE\n";
  const std::string out = masked(in);
  EXPECT_NE(out.find("\nnamespace foo {    \nint x;\n}                \n"), std::string::npos) << out;
  expect_same_shape(in, out);
  // A begin without its end edits nothing (the line is then an ordinary macro line).
  const std::string alone = "#define FOO_BEGIN_NAMESPACE namespace foo {\nFOO_BEGIN_NAMESPACE\nint x;\n";
  EXPECT_EQ(masked(alone).find("namespace foo {  "), std::string::npos);
  // Qt's own pair is left to the macro line rule.
  EXPECT_EQ(masked("QT_BEGIN_NAMESPACE\nint x;\nQT_END_NAMESPACE\n").find("namespace"), std::string::npos);
}

TEST(CPrepare, LongNumberRunsAreBlanked) {
  auto table = [](int n) {
    std::string t = "int t[] = {";
    for (int i = 0; i < n; ++i) t += std::to_string(i) + (i % 8 == 7 ? ",\n" : ", ");
    return t + "};";
  };
  EXPECT_EQ(masked(table(63)), table(63));
  const std::string in = table(64);
  const std::string out = masked(in);
  expect_same_shape(in, out);
  EXPECT_EQ(out.substr(0, 11), "int t[] = {");
  EXPECT_EQ(out.substr(out.size() - 2), "};");
  EXPECT_TRUE(out.substr(11, out.size() - 13).find_first_not_of(" \n") == std::string::npos) << out;
}

TEST(CPrepare, LineEndsOfEveryKindStayPut) {
  for (const std::string eol : {"\n", "\r\n", "\r"}) {
    const std::string in = "class X {" + eol + "  Q_OBJECT" + eol + "public:" + eol + "  FOO_API void f();" + eol +
                           "};" + eol;
    const std::string out = masked(in);
    expect_same_shape(in, out);
    EXPECT_EQ(out.find("Q_OBJECT"), std::string::npos) << eol.size();
    EXPECT_EQ(out.find("FOO_API"), std::string::npos);
    // Code under "#if 0" goes over several lines, their ends staying (a
    // lone carriage return ends no directive).
    const std::string dead = "#if 0" + eol + "int a;" + eol + "int b;" + eol + "#endif" + eol + "int c;" + eol;
    const std::string dead_out = masked(dead);
    expect_same_shape(dead, dead_out);
    if (eol != "\r") {
      EXPECT_EQ(dead_out.find("int a"), std::string::npos) << eol.size();
    }
  }
}

TEST(CPrepare, NamespaceRegions) {
  using R = NamespaceRegion;
  EXPECT_TRUE(namespace_regions("int x;").empty());
  const std::string two = "namespace a { namespace b { int x; } }";
  EXPECT_EQ(namespace_regions(two), (std::vector<R>{{"a", 13, 37, Visibility::public_}, {"a.b", 27, 35, Visibility::public_}}));
  EXPECT_EQ(namespace_regions("namespace a::b { }")[0].name, "a.b");
  const auto anon = namespace_regions("namespace { namespace n { } }");
  ASSERT_EQ(anon.size(), 2u);
  EXPECT_EQ(anon[0], (R{"", 11, 28, Visibility::private_}));
  EXPECT_EQ(anon[1].visibility, Visibility::private_);
  EXPECT_EQ(namespace_regions("namespace a::detail {")[0], (R{"a.detail", 21, 21, Visibility::hidden}));
  EXPECT_EQ(namespace_regions("namespace impl_private {}")[0].visibility, Visibility::hidden);
  const auto abi = namespace_regions("namespace lib { inline namespace abi { } }");
  ASSERT_EQ(abi.size(), 2u);
  EXPECT_EQ(abi[1].name, "lib");
  EXPECT_TRUE(namespace_regions("namespace fs = std::filesystem;\nint x;").empty());
  const std::string tricky =
      "namespace a {\nconst char* s = \"}\";\nauto r = R\"x( } )x\";\nchar c = '}';\n// }\n/* } */\n#define X }\n"
      "int n = 1'000;\n}\n";
  const auto t = namespace_regions(tricky);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].end, tricky.size() - 2);
}

// Many of one shape in a file: the masking takes time with the file's size,
// and the last of them is masked as a lone one is. Return types given as a
// macro's last argument, and uses of a macro standing for if.
TEST(CPrepare, ManyOfOneShapeAreMaskedInTimeWithTheFilesSize) {
  struct Case {
    std::string head, row;
    const char* kept;
    const char* gone;
  };
  const std::vector<Case> cases = {
      {"class Value {\n public:\n",
       "  template <typename T> LIB_DISABLEIF_RETURN((IsValue<T>), (bool)) op(const T& r) const;\n"
       "  LIB_EXPORT int f();\n",
       " bool ", "LIB_DISABLEIF_RETURN"},
      {"#define LIB_IF_CONSTEXPR if constexpr\nvoid f() {\n", "  LIB_IF_CONSTEXPR (sizeof(int) == 4) { g(); }\n",
       "if", "LIB_IF_CONSTEXPR"},
  };
  for (const Case& c : cases) {
    const std::string& row = c.row;
    std::string t = c.head;
    for (int i = 0; i < 80'000; ++i) t += row;
    t += "};\n";
    const auto start = std::chrono::steady_clock::now();
    const std::string m = masked(t);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.row;
    expect_same_shape(t, m);
    const std::string last = m.substr(m.size() - 3 - row.size(), row.size());
    EXPECT_NE(last.find(c.kept), std::string::npos) << last;
    EXPECT_EQ(last.find(c.gone), std::string::npos) << last;
  }
}

}  // namespace
}  // namespace cv::arch::c
