/*
 * Feeds short and generated C and C++ texts to the reader and compares the facts it returns. Text
 * goes in through cpp, read_c or code::read_file and comes back as one Facts value; small helpers
 * flatten a part of it to strings, so that a single comparison covers content, order and line
 * numbers. Tests of size, time and memory build their text in loops and count its line feeds as
 * they go, so the expected lines follow the text. Two tests hold a reading bound for their whole
 * body, and the last ones check the grammar itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cv/arch/c/reader.h"
#include "cv/arch/code/read_file.h"
#include "cv/arch/syntax/grammars.h"
#include "../support/facts_text.h"
#include "../support/function_facts.h"

namespace cv::arch::c {
namespace {

using V = std::vector<std::string>;
using testing::by_of;

// A type reads "scope|name|kind|keyword|visibility", with "|abstract" added where it applies. Kind
// is what the reader decided and keyword is what the source says, so a union in ns comes out as
// "ns|U|struct|union|public", and a class of pure virtual methods as kind interface with keyword
// class. An empty scope leaves the text starting with a bar.
V types(const Facts& f) { return testing::types_text(f); }
// A member reads "name:kind:visibility", with ":abstract" added for a pure virtual one. The reader
// has its own words for visibility: a protected member comes out as internal.
V members(const TypeFact& t) { return testing::members_text(t.members); }
// A binding reads "variable:Type/how/owner". A variable of a function carries the function's name
// and its number of parameters, so "g(2).b:Bar/signature/K" is parameter b of the two-parameter g
// in class K, bound by g's signature. The owner is "-" where no class is around it.
V bindings(const Facts& f) { return testing::bindings_text(f); }
V calls(const Facts& f) { return testing::calls_text(f); }

// The default path is a header's, and that changes the result: classes at file level come out
// public and macros with a value count as loose names. A test that needs the rules for source
// files has to pass a path such as "a.cpp". The parameters are in the opposite order to read_cpp,
// which takes the path first.
Facts cpp(std::string_view text, std::string_view path = "src/x.h") { return read_cpp(path, text); }

// Bases as "name@line", in the order of the class's base list.
V supers(const TypeFact& t) {
  V out;
  for (const auto& s : t.supers) out.push_back(s.name + "@" + std::to_string(s.line));
  return out;
}
// A use reads "Type/how/owner@line", where how is signature, code or construct. The line is part
// of the text, so a test that gains a line in its source has to move these numbers too.
V uses(const Facts& f) {
  V out;
  for (const auto& u : f.uses)
    out.push_back(u.name + "/" + std::string(name_of(u.how)) + "/" + by_of(u.by) + "@" + std::to_string(u.line));
  return out;
}
// Reached members carry their name and the owner alone; neither the object they were reached
// through nor a line is shown, so these tests can't tell two objects apart by them.
V reaches(const Facts& f) {
  V out;
  for (const auto& r : f.reached) out.push_back(r.member + "/" + by_of(r.by));
  return out;
}
// Names that something goes through, as "name/owner@line". The tests below rely on their order,
// which is by name and not by place in the text.
V throughs(const Facts& f) {
  V out;
  for (const auto& t : f.through) out.push_back(t.name + "/" + by_of(t.by) + "@" + std::to_string(t.line));
  return out;
}
// The include's spec stands without its quotes or angle brackets, so "vector@3" and "lib/api.h@2"
// look alike whichever form the source used.
V imports(const Facts& f) {
  V out;
  for (const auto& i : f.imports) out.push_back(i.spec + "@" + std::to_string(i.line));
  return out;
}
// Parameter counts as "Class.method/count". Overloads aren't merged: two declarations of f with
// one parameter each give "K.f/1" twice.
V arities(const Facts& f) {
  V out;
  for (const auto& a : f.arities) out.push_back(a.of + "." + a.method + "/" + std::to_string(a.params));
  return out;
}

TEST(CReader, EmptyFileAndHeaders) {
  // An empty text has to equal a default Facts in every field that the comparison covers, so a
  // fact that is recorded without any source behind it fails right here.
  EXPECT_EQ(cpp(""), Facts());
  for (const char* h : {"x.h", "a/x.hpp", "x.tpp"}) EXPECT_TRUE(is_header(h)) << h;
  // The ending is compared with its case and needs its dot: "x.H" is no header, and "xh" doesn't
  // pass for one by its last letter.
  for (const char* h : {"x.H", "x.cpp", "xh"}) EXPECT_FALSE(is_header(h)) << h;
}

TEST(CReader, ExportedHeaderWithNamespaces) {
  const Facts f = cpp(
      "#pragma once\n"
      "#include \"lib/api.h\"\n"
      "#include <vector>\n"
      "#define LIB_API __attribute__((visibility(\"default\")))\n"
      "#define LIB_API\n"
      "#define _API\n"
      "namespace lib { namespace detail {\n"
      "class LIB_API Widget : public Base, private ns::Mixin {\n"
      "  Q_OBJECT\n"
      "public:\n"
      "  virtual void draw() const = 0;\n"
      "signals:\n"
      "  void changed();\n"
      "};\n"
      "class OTHER_API Widget;\n"
      "struct Shape { virtual double area() const = 0; virtual ~Shape() {} };\n"
      "class Plain {\n  PLAIN_EXPORT static int count;\n};\n"
      "}}\n");
  // Widget takes its macro from the class head and Plain from a member's line. The later "class
  // OTHER_API Widget;" is a declaration without a body and doesn't replace LIB_API.
  EXPECT_EQ(f.exporters, (std::map<std::string, std::string>{{"Plain", "PLAIN_EXPORT"}, {"Widget", "LIB_API"}}));
  // LIB_API is defined twice and listed once. "_API" has nothing before the ending and isn't taken
  // for an export macro, and OTHER_API and PLAIN_EXPORT are used in this text but not defined in
  // it.
  EXPECT_EQ(f.export_macros, V{"LIB_API"});
  EXPECT_EQ(f.looked_in, (V{"lib", "lib.detail"}));
  EXPECT_EQ(imports(f), (V{"lib/api.h@2", "vector@3"}));
  EXPECT_TRUE(f.paths.empty());  // directive lines hold no paths
  // All three types sit in a namespace called detail, which hides Shape. Widget and Plain are
  // public all the same, because an export macro outweighs the namespace. Shape counts as an
  // interface since its one method beside the destructor is pure virtual; Widget has the ordinary
  // method changed as well and stays an abstract class.
  EXPECT_EQ(types(f), (V{"lib.detail|Widget|class|class|public|abstract", "lib.detail|Shape|interface|struct|hidden|abstract",
                         "lib.detail|Plain|class|class|public"}));
  // ASSERT and not EXPECT, as the lines below index into the list and would read past its end if a
  // type were lost.
  ASSERT_EQ(f.types.size(), 3u);
  // Q_OBJECT leaves no member behind, and what follows "signals:" is public.
  EXPECT_EQ(members(f.types[0]), (V{"draw:method:public:abstract", "changed:method:public"}));
  // Private inheritance is recorded like public inheritance, and "::" becomes a dot. The line is
  // that of the class head in the source as given, so the masking and repairs before the parse
  // must not move any line.
  EXPECT_EQ(supers(f.types[0]), (V{"Base@8", "ns.Mixin@8"}));
  // A C++ base list doesn't say whether a base is an interface, so the answer is left unset and
  // not given as false.
  EXPECT_FALSE(f.types[0].supers[0].implements.has_value());
}

TEST(CReader, ExporterFromAMemberLineCountsOnlyAtDepthOne) {
  const Facts f = cpp("class A {\n  void f() {\n    MYLIB_EXPORT static int count;\n  }\n};\n");
  // The macro stands two braces deep, in the body of f. Taking it would make A an exported class
  // because of a local variable.
  EXPECT_TRUE(f.exporters.empty());
}

TEST(CReader, ExportersOfNestedClassesAreEachFromTheirOwnLines) {
  const Facts f = cpp("class A {\n  class B {\n    MYLIB_EXPORT int x;\n  };\n  MYLIB_API int y;\n};\n"
                      "class C {\n  struct D {\n  };\n};\n");
  // The scan has to know which class a line belongs to. MYLIB_API comes after the closing brace of
  // B, so it goes to A, and B keeps the macro of its own line. C and D have no macro, and neither
  // may borrow one from the classes above.
  EXPECT_EQ(f.exporters, (std::map<std::string, std::string>{{"A", "MYLIB_API"}, {"B", "MYLIB_EXPORT"}}));
  // The macro after an access word or a keyword at the line's start.
  const Facts g = cpp("class E {\n  public: LIB_EXPORT void f();\n};\nstruct F {\n\tstatic inline OUR_API int n;\n};\n"
                      "class G {\n  explicit G();\n  constexpr X_API int k = 1;\n};\nclass H {\n  int v; Y_API int w;\n};\n");
  // H is missing on purpose: its Y_API follows "int v;" on the same line, so it isn't at the start
  // of the line. In E, F and G just an access word or keywords such as static, inline and
  // constexpr come before the macro, and those are passed over.
  EXPECT_EQ(g.exporters,
            (std::map<std::string, std::string>{{"E", "LIB_EXPORT"}, {"F", "OUR_API"}, {"G", "X_API"}}));
}

TEST(CReader, PathsAreSoughtOutsideDirectives) {
  const Facts f = cpp("#include \"a/b.h\"\nvoid f() { load(\"res/icon.png\"); load(\"a b/c\"); }\n// see \"doc/x.md\"\n",
                      "a.cpp");
  // The include's own path isn't listed, "a b/c" drops out because of its blank, and a path inside
  // a comment counts as much as one inside a string.
  EXPECT_EQ(f.paths, (V{"res/icon.png", "doc/x.md"}));
  // A directive's line after blanks, a carriage return, a last line without
  // a line feed.
  const Facts g = cpp("int a;\n  # include \"x/y.h\"\ns = \"p/q\";\r\n\nt = \"r/s\"", "b.cpp");
  // The indented "# include" is still a directive, so x/y.h is left out. The carriage return after
  // "p/q" must not become part of a path, and "r/s" has to be found although no line feed ends the
  // text.
  EXPECT_EQ(g.paths, (V{"p/q", "r/s"}));
}

TEST(CReader, ClassesAndMembers) {
  const Facts f = cpp(
      "namespace ns {\n"
      "class A { int x; public: void f(); protected: int y; };\n"
      "struct S { int x; };\n"
      "union U { int i; float f; };\n"
      "enum class Color { Red, Green };\n"
      "class Outer { class Inner { Widget* w; }; };\n"
      "class Ctor { Ctor(); ~Ctor(); };\n"
      "}\n"
      "class ns::Impl { };\n"
      "typedef struct { int a; } Point;\n"
      "typedef struct tag { int a; } T;\n"
      "template <typename T> class Wrapper : public T, public Base<T> {};\n"
      "template <> class Foo<unsigned   int, 3> {};\n");
  // Several naming rules meet in this list. "class ns::Impl" at file level gets the scope ns. A
  // typedef names the struct it declares, so the anonymous one becomes Point and "struct tag"
  // becomes T. An explicit specialisation keeps its arguments with the blanks tidied, so "unsigned
  // int, 3" turns into "unsigned int,3" and can't be mixed up with the primary template. Inner is
  // private, as members of a class are by default.
  EXPECT_EQ(types(f), (V{"ns|A|class|class|public", "ns|S|struct|struct|public", "ns|U|struct|union|public",
                         "ns|Color|enum|enum|public", "ns|Outer|class|class|public", "ns.Outer|Inner|class|class|private",
                         "ns|Ctor|class|class|public", "ns|Impl|class|class|public", "|Point|struct|struct|public",
                         "|T|struct|struct|public", "|Wrapper|class|class|public",
                         "|Foo<unsigned int,3>|class|class|public"}));
  // The three members cover the three access levels in turn: x has the default of a class, f
  // follows "public:" and y follows "protected:". In the struct on the next line the same x is
  // public.
  EXPECT_EQ(members(f.types[0]), (V{"x:field:private", "f:method:public", "y:field:internal"}));
  EXPECT_EQ(members(f.types[1]), (V{"x:field:public"}));
  // The fourth type is the enum Color. Its enumerators aren't recorded as members.
  EXPECT_TRUE(f.types[3].members.empty());
  // Wrapper also derives from T, but T is its own template parameter and names no class, so just
  // Base is left, without its argument.
  EXPECT_EQ(supers(f.types[10]), (V{"Base@12"}));
  // Members of Inner are by Outer.Inner; a pointer field hands its object on.
  EXPECT_EQ(bindings(f), (V{"w:Widget/field/Outer.Inner"}));
  // The pointer field alone causes this call record; Outer.Inner has no method body at all.
  EXPECT_EQ(calls(f), (V{"w.*/Outer.Inner"}));
}

TEST(CReader, InterfacesAndAbstractClasses) {
  // Wraps a class body in "class Shape" and returns the text of the first type. With no type found
  // it returns an empty string, so the comparison fails with a readable message and nothing is
  // read from an empty list.
  auto kind_of = [](const char* body) {
    const Facts f = cpp(std::string("class Shape { public: ") + body + " };");
    return f.types.empty() ? std::string() : types(f)[0];
  };
  // Three rules for one decision: a destructor with a body doesn't stop a class from being an
  // interface; one ordinary method does, and leaves it an abstract class; constructors and
  // destructors alone make neither, since an interface needs a pure virtual method.
  EXPECT_EQ(kind_of("virtual double area() const = 0; virtual ~Shape() {}"), "|Shape|interface|class|public|abstract");
  EXPECT_EQ(kind_of("virtual double area() const = 0; void g();"), "|Shape|class|class|public|abstract");
  EXPECT_EQ(kind_of("Shape(); ~Shape();"), "|Shape|class|class|public");
}

TEST(CReader, OverloadsBindTheirParametersAsCode) {
  const Facts f = cpp("class K {\n void f(Foo a);\n void f(Bar b);\n void g(Foo a);\n void g(Foo a, Bar b);\n};\n");
  // A binding's key holds the function's name and parameter count but no types, so both versions
  // of f share "f(1)" and neither can stand for the signature: they are bound as code. The two
  // versions of g differ in count, giving "g(1)" and "g(2)", and keep the stronger signature
  // binding.
  EXPECT_EQ(bindings(f), (V{"f(1).a:Foo/code/K", "f(1).b:Bar/code/K", "g(1).a:Foo/signature/K",
                            "g(2).a:Foo/signature/K", "g(2).b:Bar/signature/K"}));
  // The counts are kept for each declaration, and this is how a repeated "K.f/1" shows that the
  // key is ambiguous.
  EXPECT_EQ(arities(f), (V{"K.f/1", "K.f/1", "K.g/1", "K.g/2"}));
}

TEST(CReader, FunctionsAndSignatures) {
  const Facts f = cpp(
      "int main(void) { return 0; }\n"
      "class Widget { void resize(int w, Size s); void paint(Ev e) override; void shown() {} };\n"
      "void Widget::resize(int w, Size s) { w = 1; }\n",
      "w.cpp");
  // main is a free function at file level, which makes the file loose and puts its name on the
  // list. The methods of Widget don't, including the one defined outside the class.
  EXPECT_TRUE(f.loose);
  EXPECT_EQ(f.loose_names, V{"main"});
  // How a parameter is bound depends on where it is declared. resize inside the class gives a
  // signature, its definition outside gives code, and paint is bound as code because of its
  // override. The int parameter w has no binding, as a built-in type names nothing in the
  // repository.
  EXPECT_EQ(bindings(f), (V{"resize(2).s:Size/signature/Widget", "paint(1).e:Ev/code/Widget",
                            "resize(2).s:Size/code/Widget"}));
  // resize appears twice, once for its declaration and once for its definition. main has no class
  // and isn't in the list.
  EXPECT_EQ(arities(f), (V{"Widget.resize/2", "Widget.paint/1", "Widget.shown/0", "Widget.resize/2"}));
  ASSERT_EQ(f.additions.size(), 1u);
  EXPECT_EQ(f.additions[0].to, "Widget");
  EXPECT_EQ(f.additions[0].members, (std::vector<Member>{{"resize", MemberKind::method, Visibility::public_, 3, false}}));
  ASSERT_EQ(f.types.size(), 1u);
  EXPECT_EQ(members(f.types[0]), (V{"resize:method:private", "paint:method:private", "shown:method:private"}));
  // Not a header: the class is private to its file.
  EXPECT_EQ(f.types[0].visibility, Visibility::private_);
  // Bodies count and declarations don't: main, shown and Widget::resize make three; resize inside
  // the class and paint have no body.
  EXPECT_EQ(f.functions.size(), 3u);
}

TEST(CReader, DeclarationsAtFileLevel) {
  const Facts f = cpp(
      "#include <vector>\n"
      "#include \"net/io.h\"\n"
      "#include HEADER\n"
      "#define LIMIT 10\n"
      "#define SQR(x) ((x)*(x))\n"
      "#define GUARD_H\n"
      "#define MYLIB_EXPORT\n"
      "#define CORE_API x\n"
      "namespace a::b::c { int x; }\n"
      "namespace lib { inline namespace abi { int f(); } }\n"
      "namespace app { using namespace std; }\n"
      "using namespace ::boost::asio;\n"
      "namespace detail { struct D {}; }\n"
      "namespace { struct P {}; }\n"
      "int Counter::total = 0;\n"
      "int a, *b, c[2];\n"
      "class Fr { friend class Other; };\n");
  // "#include HEADER" names a macro and not a file, so it gives no import.
  EXPECT_EQ(imports(f), (V{"vector@1", "net/io.h@2"}));
  // A macro is loose when it has a value and isn't an export macro: LIMIT and SQR stay, GUARD_H
  // and MYLIB_EXPORT are empty, and CORE_API is left out by its name in spite of its value. The
  // inline namespace abi leaves no trace in "lib.f". "int a, *b, c[2];" gives three names from one
  // declaration, and Counter::total none, as it belongs to Counter.
  EXPECT_EQ(f.loose_names, (V{"LIMIT", "SQR", "a.b.c.x", "lib.f", "a", "b", "c"}));
  // "using namespace std" inside app can mean app::std or ::std, so both are listed. The leading
  // "::" of "::boost::asio" is dropped. The list is in order of name and not of appearance.
  EXPECT_EQ(f.looked_in, (V{"a.b.c", "app", "app.std", "boost.asio", "detail", "lib", "std"}));
  // A static member defined outside its class is an addition to that class, like a method, but of
  // kind field.
  ASSERT_EQ(f.additions.size(), 1u);
  EXPECT_EQ(f.additions[0].to, "Counter");
  EXPECT_EQ(f.additions[0].members[0].kind, MemberKind::field);
  // D is hidden by the namespace detail, and P is private with an empty scope because its
  // namespace has no name. The friend declaration in Fr mentions class Other without making a type
  // of it.
  EXPECT_EQ(types(f), (V{"detail|D|struct|struct|hidden", "|P|struct|struct|private", "|Fr|class|class|public"}));
}

TEST(CReader, MacrosOfSourceFilesAndDetailNamespacesAreNotLoose) {
  // Two ways for a macro not to count: in a source file no other file can see it, and in a header
  // it is left out when it stands between the braces of a namespace called detail, although the
  // preprocessor itself knows no namespaces.
  EXPECT_TRUE(cpp("#define LIMIT 10\n", "a.cpp").loose_names.empty());
  EXPECT_TRUE(cpp("namespace detail {\n#define LIMIT 10\n}\n").loose_names.empty());
}

TEST(CReader, VariableBindings) {
  const Facts f = cpp(
      "void run() {\n"
      "  std::unique_ptr<Foo> p;\n"
      "  std::shared_ptr<const ns::Foo> q;\n"
      "  std::vector<Foo> v;\n"
      "  QPointer<QWidget> w;\n"
      "  std::unique_ptr<int> i;\n"
      "  std::optional<std::unique_ptr<Foo>> o;\n"
      "  Foo* f = new Bar;\n"
      "  auto g = new Bar;\n"
      "  auto m = std::make_unique<Widget>(1);\n"
      "  auto b = qobject_cast<QPushButton*>(sender());\n"
      "  auto s = std::static_pointer_cast<Derived>(base);\n"
      "  auto c = static_cast<char>(x);\n"
      "  auto x = Widget(3);\n"
      "  auto y = MAX(a, b);\n"
      "  Foo a1, *b1 = new Bar, c1;\n"
      "  for (const Foo& e : foos) {}\n"
      "  struct Point pt;\n"
      "  enum ns::Color col;\n"
      "}\n"
      "Foo top;\n",
      "a.cpp");
  // Smart pointers are looked through, even inside an optional, so p, q, w and o get the class
  // they point to; a vector stays a vector. A declared type wins over the initialiser, as "Foo* f
  // = new Bar" shows, and auto takes it from new, make_unique, a cast or a call such as Widget(3).
  // Three variables get nothing: i points to an int, c is cast to char, and MAX is in capitals
  // like a macro. The words struct and enum aren't part of the type, and top has no function
  // before its name.
  EXPECT_EQ(bindings(f), (V{"run(0).p:Foo/code/-", "run(0).q:ns.Foo/code/-", "run(0).v:std.vector/code/-",
                            "run(0).w:QWidget/code/-", "run(0).o:Foo/code/-", "run(0).f:Foo/code/-",
                            "run(0).g:Bar/code/-", "run(0).m:Widget/code/-", "run(0).b:QPushButton/code/-",
                            "run(0).s:Derived/code/-", "run(0).x:Widget/code/-", "run(0).a1:Foo/code/-",
                            "run(0).b1:Foo/code/-", "run(0).c1:Foo/code/-", "run(0).e:Foo/code/-",
                            "run(0).pt:Point/code/-", "run(0).col:ns.Color/code/-", "top:Foo/code/-"}));
}

TEST(CReader, BodyNamesCallsAndReaches) {
  const Facts f = cpp(
      "template <typename T> class W {\n"
      "  void m(Local obj) {\n"
      "    Foo(x);\n"
      "    FOO(x);\n"
      "    T(x);\n"
      "    make<Bar>(x);\n"
      "    obj.run();\n"
      "    this->stop();\n"
      "    d->m_x.go();\n"
      "    Widget::create();\n"
      "    int k = Widget::kLimit;\n"
      "    std::sort(a);\n"
      "    std::size_t n;\n"
      "    std::string s;\n"
      "    MY_HANDLE h;\n"
      "    \"Quoted\"; /* Comment */\n"
      "    try {} catch (const Error& e) {}\n"
      "  }\n"
      "};\n");
  // FOO and MY_HANDLE look like macros, T is the template's own parameter, and std::size_t and
  // std::sort are left out too, while std::string stays. Calling Widget::create counts as
  // construct, but reading Widget::kLimit is plain code. The words in the string and in the
  // comment give nothing.
  EXPECT_EQ(uses(f), (V{"Local/signature/W@2", "Foo/construct/W@3", "Bar/code/W@6", "Widget/construct/W@10",
                        "Widget/code/W@11", "std.string/code/W@14", "Error/signature/W@17"}));
  // The first four records come from x being passed to Foo, FOO, T and make, and the last from
  // std::sort(a). obj is a parameter, so its call has the full key "m(1).obj". The chain
  // d->m_x.go() gives one record for each link, m_x.go and d.m_x.
  EXPECT_EQ(calls(f), (V{"x.*/W", "x.*/W", "x.*/W", "x.*/W", "m(1).obj.run/W", "m_x.go/W", "d.m_x/W", "a.*/W"}));
  // "this->stop()" appears here and not among the calls: its receiver is the class itself, so the
  // member's name is what remains to be recorded.
  EXPECT_EQ(reaches(f), (V{"run/W", "stop/W", "go/W", "m_x/W", "create/W", "kLimit/W", "sort/W"}));
  // Bindings keep built-in and macro-like types; only uses leave them out.
  EXPECT_EQ(bindings(f), (V{"m(1).obj:Local/signature/W", "m(1).n:std.size_t/code/W", "m(1).s:std.string/code/W",
                            "m(1).h:MY_HANDLE/code/W", "m(1).e:Error/code/W"}));
  EXPECT_EQ(throughs(f), (V{"FOO/W@4", "T/W@5", "Widget.create/W@10", "Widget.kLimit/W@11", "a/W@12", "d/W@9",
                            "std.sort/W@12", "x/W@3"}));
}

TEST(CReader, PendingCallsThroughThePrivatePointer) {
  // The type of d can't be read from this line. The reader has to find it in the class that the
  // function belongs to, so each case below puts a different declaration before the same body.
  const std::string body = "void ns::Widget::f() { d->m_view.show(); }\n";
  // The field says that d is a WidgetPrivate pointer, so the call is recorded as going through
  // m_view of WidgetPrivate. That class isn't in the text, and whoever has all files has to look
  // up the type of m_view there.
  const Facts with_field = cpp("class ns::Widget { WidgetPrivate* d; };\n" + body);
  EXPECT_NE(std::find(with_field.calls.begin(), with_field.calls.end(), Call{SharedText("WidgetPrivate"), "m_view", "show"}),
            with_field.calls.end());
  // No field d is declared in this case, but Widget has a nested class called Private, and d is
  // taken to point to it. The scope is part of the recorded name: ns.Widget.Private.
  const Facts nested = cpp("namespace ns { class Widget { class Private {}; }; }\n" + body);
  EXPECT_NE(std::find(nested.calls.begin(), nested.calls.end(), Call{SharedText("ns.Widget.Private"), "m_view", "show"}),
            nested.calls.end());
  // With neither a field nor a nested class the reader doesn't invent a type, and the links stay
  // under the names the source uses.
  const Facts none = cpp(body);
  EXPECT_EQ(calls(none), (V{"m_view.show/ns.Widget", "d.m_view/ns.Widget"}));
}

TEST(CReader, ThroughRecordsAreSortedOncePerUser) {
  const Facts f = cpp("void f() {\n\n\n\n\n\n\n\n\n\n\n zz(); aa();\n}\nint g = zz();\nint h = zz();\n");
  EXPECT_EQ(throughs(f), (V{"aa/-@12", "zz/-@12"}));
}

TEST(CReader, RepairBlanksWhatConfusedTheParser) {
  // A macro between the name and the bases: the text up to the body goes.
  const Facts f = cpp("class Widget MACRO_X(1) : public Base {\n public:\n  void f();\n};\n");
  // If the macro weren't blanked, its parentheses could make the head read as a function called
  // MACRO_X. The checks therefore cover the name and the member, and not just the number of types.
  ASSERT_EQ(f.types.size(), 1u);
  EXPECT_EQ(f.types[0].name, "Widget");
  EXPECT_EQ(members(f.types[0]), (V{"f:method:public"}));
  // Unbalanced branches: the first is kept, and the closing brace balances it.
  const Facts g = cpp("#if A\nvoid f() {\n#else\nvoid f(int) {\n#endif\n  go();\n}\n", "a.cpp");
  // One f and not two, as the second head lies in the branch that is blanked.
  EXPECT_EQ(g.loose_names, V{"f"});
  ASSERT_EQ(g.functions.size(), 1u);
  EXPECT_EQ(g.functions[0].end, 7u);
}

// "name@first line" of every function of the file.
V function_lines(const Facts& f) {
  V out;
  for (const auto& fn : f.functions) out.push_back(fn.name + "@" + std::to_string(fn.start));
  return out;
}

// Statement macros before blocks in a function's body, which the grammars
// read as nested functions.
constexpr const char* kMacrosBeforeBlocks =
    "int f(int x)\n{\n\ttrace_begin(x)\n\t{\n\t\tstep(x);\n\t}\n\ttrace_begin(x)\n\ttrace_end(x)\n\t{\n"
    "\t\tstep(x);\n\t}\n\tint helper(int a) { return a; }\n\treturn 0;\n}\nint after(void) { return 1; }\n";

// The same with a note after the call, on its line or before a block on the
// next line.
constexpr const char* kMacrosBeforeNotedBlocks =
    "int walk(struct list *list)\n{\n\tstruct item *item;\n\ttrace_begin(list) /* why */ {\n\t\tstep(list);\n\t}\n"
    "\ttrace_begin(list) /* a */ /* b */\n\t{\n\t}\n\ttrace_begin(list) // c\n\t{\n\t}\n"
    "\tFOR_EACH(item, list) /* note */ {\n\t\tstep(item);\n\t}\n\tFOR_EACH(item, list) /* note */\n\t{\n\t}\n"
    "\treturn 0;\n}\nint after_walk(void) { return 1; }\n";

// A word a build tool looks for, defined empty, before declarations.
constexpr const char* kMarkedStruct =
    "MKINIT struct parsefile basepf;\nMKINIT int loopnest;\nMKINIT\nstruct redirtab {\n\tstruct redirtab *next;\n"
    "\tint renamed[10];\n};\nint after_mark(void) { return 0; }\n";

TEST(CReader, RealCShapesKeepEveryFunctionWithItsOwnName) {
  // Each shape alone, followed by a function that must survive it.
  struct Case {
    // Describes the shape in words; it is printed on failure, because the texts themselves are
    // hard to tell apart in a log.
    const char* shape;
    const char* text;
    // The expected functions in the order of the text. The comparison is exact, so an invented
    // function, such as a macro taken for a name, fails just as a lost one does.
    V functions;
  };
  const std::vector<Case> cases = {
      {"an if condition split across #ifdef branches",
       "int f(int a) {\n#ifdef X\n  if (a > 1 &&\n#else\n  if (a > 2 &&\n#endif\n      a < 10) {\n    return 1;\n  }\n"
       "  return 0;\n}\nint g(void) { return 2; }\n",
       {"f@1", "g@12"}},
      {"an else continued inside #ifdef",
       "int h(int a, int b) {\n  if (a) {\n    return 1;\n  }\n#ifdef X\n  else if (b) {\n    return 2;\n  }\n#endif\n"
       "  return 0;\n}\nint k(void) { return 3; }\n",
       {"h@1", "k@12"}},
      {"a function head in both branches, its body after them",
       "#ifdef DOCS\nbool\nequal(int a, int b)\n#else\nstatic inline int\nequal(long a, long b)\n#endif\n{\n  return a == b;\n}\n"
       "int after(void) { return 0; }\n",
       {"equal@2", "after@11"}},
      {"macro words between the return type and the name",
       "int ZEXPORT deflate(int strm, int flush) {\n  return strm;\n}\nconst char * ZEXPORT zError(int err) { return 0; }\n"
       "static void NORETURN PRINTF_STYLE(1,2)\ndie(const char *format, ...)\n{\n  abort();\n}\n"
       "HEADER_FUNCTION FILE* open_or_die(const char *name) { return 0; }\nint after(void) { return 1; }\n",
       {"deflate@1", "zError@4", "die@5", "open_or_die@10", "after@11"}},
      {"K&R definitions, one with a macro word",
       "void *myalloc(q, n, m)\n    void *q;\n    unsigned n, m;\n{\n    return calloc(n, m);\n}\n"
       "const char * ZEXPORT gzerror(file, errnum)\n    gzFile file;\n    int *errnum; /* out */\n{\n    return 0;\n}\n"
       "static char *strwinerror (error)\n     DWORD error;\n{\n    return 0;\n}\nint last(void) { return 0; }\n",
       {"myalloc@1", "gzerror@7", "strwinerror@13", "last@18"}},
      {"a conditional expression split by #ifdef, then a function after a macro word",
       "int ZEXPORT deflateResetKeep(strm)\n    z_streamp strm;\n{\n    s->status =\n#ifdef GZIP\n"
       "        s->wrap == 2 ? GZIP_STATE :\n#endif\n        INIT_STATE;\n    return Z_OK;\n}\n"
       "local void next_one(int x)\n{\n    x++;\n}\n",
       {"deflateResetKeep@1", "next_one@11"}},
      {"a do-while macro whose continued lines carry comments",
       "#define CHECK(s) \\\n    do { /* start */ \\\n        if ((s) == 0) /* empty */ \\\n            return; \\\n"
       "    } while (0)\n\nint first(int s)\n{\n    CHECK(s);\n    return s;\n}\n"
       "static void second(void)\n{\n}\n",
       {"first@7", "second@12"}},
      {"a note in words under #if before a loop",
       "local void fill_window(deflate_state *s)\n{\n    s->ins_h = 0;\n#if MIN_MATCH != 3\n"
       "            Call UPDATE_HASH() MIN_MATCH-3 more times\n#endif\n    while (s->insert) {\n"
       "        s->insert--;\n    }\n}\nlocal void later(void)\n{\n}\n",
       {"fill_window@1", "later@11"}},
      {"an #if/#else group whose statement goes on with an else after it",
       "int step(int op) {\n  if (op) {\n#ifndef OMIT\n    if (op > 1) {\n      op++;\n    }\n#else\n"
       "    if (op > 2) {\n      op--;\n    }\n#endif\n    else if (op < 0) {\n      op = 0;\n    }\n  }\n"
       "  return op;\n}\nint next(void) { return 1; }\n",
       {"step@1", "next@18"}},
      {"an #if 0 whose comment runs on to the next line, then an else",
       "int level(int v) {\n  if (v == 0)\n#if 0\t/* Avoid what a checker claims\n\t  \"Value stored is never read\". */\n"
       "    v = table[v];\n#else\n    ;\n#endif\n  else if (v > 9) {\n    return -1;\n  }\n  return v;\n}\n"
       "int after_level(void) { return 0; }\n",
       {"level@1", "after_level@14"}},
      {"statement macros without semicolons, three pairs in a loop",
       "int logs(int n) {\n  for (int i = 0; i < n; i++) {\n    log_do_begin(i)\n      count++;\n    log_do_end(i)\n"
       "    log_do_begin(i)\n      count++;\n    log_do_end(i)\n    log_do_begin(i) // again\n      count++;\n"
       "    log_do_end(i)\n  }\n  return count;\n}\nint after_logs(void) { return 0; }\n",
       {"logs@1", "after_logs@15"}},
      {"statement macros before blocks, one alone and a pair, beside a nested function with a type",
       kMacrosBeforeBlocks, {"f@1", "helper@12", "after@15"}},
      {"statement macros before blocks with notes between, in comments of both kinds",
       kMacrosBeforeNotedBlocks, {"walk@1", "after_walk@21"}},
      {"an empty macro in capitals alone on the line above a struct, beside such macros before declarations",
       kMarkedStruct, {"after_mark@8"}},
      {"a calling convention's word alone between the return type and the name, K&R and not",
       "char *\ninternal_function\nfind_msg (domain_file, msgid)\n     struct loaded *domain_file;\n"
       "     const char *msgid;\n{\n  return 0;\n}\nstatic const char *\ninternal_function\ncategory_to_name (int c)\n"
       "{\n  return 0;\n}\nNGHTTP_EXTERN\nsize_t\nmax_size(struct deflater *d);\nint after_convention(void) { return 0; }\n",
       {"find_msg@1", "category_to_name@9", "after_convention@18"}},
      {"a return type in capitals alone on its line above a K&R definition or a (void) list",
       "PTR_T\nsh_malloc (bytes, file)\n     size_t bytes;\n     const char *file;\n{\n  return 0;\n}\n"
       "ZLE_INT_T\nvigetkey(void)\n{\n  return 0;\n}\nint after_types(void) { return 0; }\n",
       {"sh_malloc@1", "vigetkey@8", "after_types@13"}},
      {"a name in capitals on its line below the return type, K&R",
       "static inline nls_uint32\nSWAP (i)\n     nls_uint32 i;\n{\n  return i;\n}\nchar *\nDCIGETTEXT (domainname, msgid1)\n"
       "     const char *domainname;\n     const char *msgid1;\n{\n  return 0;\n}\nint after_caps(void) { return 0; }\n",
       {"SWAP@1", "DCIGETTEXT@7", "after_caps@14"}},
      {"a return type given by a macro alone on the line above the name",
       "YAML_DECLARE(const char *)\nyaml_get_version_string(void)\n{\n    return \"0.2.5\";\n}\n"
       "YAML_DECLARE(void)\nyaml_get_version(int *major)\n{\n    *major = 0;\n}\n"
       "YAML_DECLARE(int)\nyaml_check(void)\n{\n    return 1;\n}\n",
       {"yaml_get_version_string@1", "yaml_get_version@6", "yaml_check@11"}},
      {"an inline assembly block",
       "int cpu(void) {\n  int r;\n  _asm {\n    mov eax, 1\n    cpuid\n  }\n  return r;\n}\nint after_asm(void) { return 1; }\n",
       {"cpu@1", "after_asm@9"}},
      {"code under #if 0, its braces unbalanced and words in it no code, beside the branch after it and #if (0)",
       "int live_first(void) { return 0; }\n#if 0 /* unused */\nstatic int dead_one(char *s)\n{\n  return s[0] == '\\'';\n"
       "#ifdef X\n}\n#endif\n  don't read this {\n#else\nint live_else(void)\n{\n  return 1;\n}\n#endif\n"
       "#if (0)\nint dead_two(void) { return 2; }\n#endif\nint live_last(void) { return 3; }\n",
       {"live_first@1", "live_else@11", "live_last@19"}},
      {"a storage class made by a macro on the line of an anonymous or named struct",
       "EXTERN struct {\n\tpid_t pid;\n} setup_state;\nEXTERN union slot {\n\tint n;\n} slots[4];\n"
       "int after_extern(void) { return 0; }\n",
       {"after_extern@7"}},
      {"a macro making a struct of compile-time checks, its body followed by a semicolon",
       "struct op ops[] = {\n\t{\"-a\", 1 },\n};\nchk_struct(ops_c) {\n\tchk_one(ops_size, NELEM(ops) == 1);\n};\n"
       "int after_checks(void) { return 0; }\n",
       {"after_checks@7"}},
      {"a definition without a return type of a (void) list, beside a test macro naming its function",
       "helper(void)\n{\n\treturn 1;\n}\nSTART_TEST(test_helper)\n{\n}\n",
       {"helper@1", "test_helper@5"}},
      {"conditions a macro in capitals wraps without parentheses of the if's own",
       "int read_tok(int c)\n{\n  if MBTEST(meta (c))\n    {\n      c++;\n    }\n  if MBTEST(c == 1 && quote (c))\n"
       "    return 1;\n  return 0;\n}\nint after_tok(void) { return 0; }\n",
       {"read_tok@1", "after_tok@11"}},
      {"K&R definitions without a return type after a block, a directive and a statement, one typed on the line above",
       "#ifdef TEST\nshow_item(it)\nITEM\t*it;\n{\n\tputs(it->name);\n}\n\nmain (argc, argv)\n     int argc;\n"
       "     char **argv;\n{\n\treturn 0;\n}\n#endif\nint\ntyped_old (a, b)\n     int a, b;\n{\n  return a;\n}\n",
       {"show_item@2", "main@8", "typed_old@15"}},
      {"a reserved macro alone on its line before a typedef or a struct names no function after a keyword",
       "_XFUNCPROTOBEGIN\n\n/* A mask per extension. */\ntypedef struct {\n\tunsigned char extension;\n"
       "\tunsigned int evmask;\n} event_mask;\n__BEGIN_DECLS\n\nstruct entry {\n\tchar *name;\n};\n"
       "int after_marks(void) { return 0; }\n",
       {"after_marks@13"}},
      {"macro words after a declaration's parameter list, one a list of one macro",
       "static void stop(STATE_ONLY) NORETURN;\nstatic void stop(STATE_ONLY)\n{\n\tabort();\n}\n"
       "char *dup_text(const char *s) RETURNS_MALLOC FAST_FUNC;\nint after_words(void) { return 0; }\n",
       {"stop@2", "after_words@7"}},
      {"a macro making the start of an argument list, an empty argument last, before the operand",
       "static void print_line(const char *l, const char *r)\n{\n\tprintf(FMT_LINE,\n\t\tIF_WIDE(G.width,) l,\n"
       "\t\tIF_WIDE(G.width,) r);\n\tif (G.flags)\n\t\tputs(\"\");\n}\nstatic int one(char *line)\n{\n\treturn 0;\n}\n"
       "static void header(void)\n{\n\tprintf(FMT_HEAD, IF_WIDE(G.width, ) \"Local\");\n}\n",
       {"print_line@1", "one@9", "header@13"}},
      {"a definition between a function's head and its body",
       "static int mul_k(struct num *a, struct num *b,\n                 struct num *c)\n"
       "#define mul_k(...) (mul_k(__VA_ARGS__) COMMA_OK)\n{\n\tif (a->len == 0)\n\t\treturn 0;\n\treturn 1;\n}\n"
       "int after_mul(void) { return mul_k(0, 0, 0); }\n",
       {"mul_k@1", "after_mul@9"}},
      {"K&R declarations in #ifndef/#else branches between the head and the body",
       "int\nset_env (str)\n#ifndef HAVE_STD_SETENV\n     const char *str;\n#else\n     char *str;\n#endif\n{\n"
       "  return str == 0;\n}\nint after_env(void) { return 0; }\n",
       {"set_env@1", "after_env@11"}},
      {"Microsoft's _try with its handler",
       "int scan(int c)\n{\n  _try {\n    c++;\n  } __except(EXCEPTION_EXECUTE_HANDLER) {\n  }\n  return 0;\n}\n"
       "int after_scan(void) { return 0; }\n",
       {"scan@1", "after_scan@9"}},
      {"a return type alone on its line right after a table of macro rows",
       "X(add)\nX(rm)\nuint32_t\nhash(const char *s)\n{\n\treturn 0;\n}\nint after_hash(void) { return 1; }\n",
       {"hash@3", "after_hash@8"}},
  };
  // These texts go through the C grammar. The ones in the header test further down go through the
  // C++ grammar, so a repair can work for one and fail for the other.
  for (const auto& c : cases) EXPECT_EQ(function_lines(read_c("src/x.c", c.text)), c.functions) << c.shape;
  // The two texts with macros before blocks are read once more as C++, with the same result
  // expected, because both grammars can take such a macro and its block for a nested function.
  EXPECT_EQ(function_lines(cpp(kMacrosBeforeBlocks, "src/x.cc")), (V{"f@1", "helper@12", "after@15"}));
  EXPECT_EQ(function_lines(cpp(kMacrosBeforeNotedBlocks, "src/x.cc")), (V{"walk@1", "after_walk@21"}));
  V marked;
  // The loop walks over a member of the value that read_c returns. Binding to the member keeps the
  // whole temporary alive until the loop ends, so no named variable is needed.
  for (const auto& t : read_c("src/redir.c", kMarkedStruct).types) marked.push_back(t.name + "@" + std::to_string(t.span.line));
  // "struct parsefile basepf;" uses a struct without defining it and adds no type. For redirtab
  // the line is 4, where the word struct stands, and not 3, where MKINIT does.
  EXPECT_EQ(marked, V{"redirtab@4"});
  // A comment that a #define opens and a later line closes is no note in
  // words under the header guard: the guard and its macros stay.
  const Facts guarded = read_c("include/limits.h",
                               "#ifndef LIMITS_H\n#define LIMITS_H\n#define NICE 13 /* max nice prio allowed to raise to\n"
                               "                   0-39 for nice level 19 .. -20 */\n#define RTPRIO 14\n#endif\n");
  // LIMITS_H is defined without a value and is no loose name. RTPRIO is the one at risk: it comes
  // after the comment that runs over two lines, and it would go if that comment or the guard's
  // group were blanked as a whole.
  EXPECT_EQ(guarded.loose_names, (V{"NICE", "RTPRIO"}));
  // A trailing macro call in a branch does not make the group split a
  // statement: both branches' classes stay.
  const Facts kept = cpp(
      "#if HAS_IT\n// imported\n#else\nWARNINGS_PUSH_(4251)\nclass Note {\n public:\n  void notify() {}\n};\n"
      "WARNINGS_POP_()\n#endif\n");
  // The first branch holds nothing but a comment. If the group were cut down to its first branch,
  // Note and its method would be gone and no function would be left.
  EXPECT_EQ(function_lines(kept), V{"Note::notify@7"});
}

TEST(CReader, RealCppShapesKeepEveryFunctionWithItsOwnName) {
  const Facts f = cpp(
      "namespace json {\n"
      "template<class Handler>\n"
      "const char*\n"
      "basic_parser<Handler>::\n"
      "parse_false(const char* p) {\n  return p;\n}\n"
      "void*\nstatic_resource::\ndo_allocate(int n) {\n  return nullptr;\n}\n"
      "struct less {\n"
      "  bool operator()(int a, int b) const { return a < b; }\n"
      "  bool operator<(const less& o) const { return false; }\n"
      "  explicit operator bool() const noexcept { return true; }\n"
      "  void each() { run([](int i) { return i; }); }\n"
      "};\n"
      "std::ostream& operator<<(std::ostream& os, const less&) { return os; }\n"
      "class access {\n"
      " JSON_PRIVATE_UNLESS_TESTED:\n"
      "  void check() const {}\n"
      "};\n"
      "}\n");
  EXPECT_EQ(function_lines(f),
            (V{"basic_parser::parse_false@3", "static_resource::do_allocate@8", "less::operator()@14",
               "less::operator<@15", "less::operator bool@16", "less::each@17", "less::(anonymous)@17",
               "operator<<@19", "access::check@22"}));
}

TEST(CReader, HeaderShapesKeepTheirClassesAndFunctions) {
  struct Case {
    // Printed on failure, as in the C test above.
    const char* shape;
    const char* text;
    // Expected as "Class::name@line", in the order of the text. The prefix is checked along with
    // the rest, so a method whose class was lost fails even when its body was found.
    V functions;
    // Expected type names, in order. They are needed beside the functions because a damaged head
    // can lose a class that has no method with a body, such as conjunction or UDT, and the
    // function list wouldn't show it.
    V types;
  };
  // Two habits of the reader explain many of the expected lists. A definition without a body still
  // counts when it is defaulted or deleted, and a pure virtual one doesn't, so Builder has
  // operator= and operator== but no destructor. Of a branch that doesn't balance, the first is
  // kept: the case with three heads for the class header gives "header" from the DOXYGEN branch
  // and "header<false,Fields>" from the text after it, and nothing from the specialisation for
  // true.
  const std::vector<Case> cases = {
      {"macro words before constructors and a destructor",
       "struct arg_data {\n  FMT_CONSTEXPR FMT_INLINE arg_data(long a) : args_{a} {}\n  int args_[2];\n};\n"
       "template <typename Char> class basic_format_string {\n int str_;\n public:\n"
       "  template <typename S> FMT_CONSTEXPR FMT_INLINE basic_format_string(const S& s) : str_(s) {\n  }\n};\n"
       "struct b4 {\n  A_MACRO B_MACRO ~b4() {}\n};\n"
       "struct b1 {\n  UNKNOWN_WORD b1(int a) : x{a} {}\n  int get() const { return x; }\n  int x;\n};\n"
       "FMT_CONSTEXPR b1::b1(long a) : x(a) {}\n",
       {"arg_data::arg_data@2", "basic_format_string::basic_format_string@8", "b4::~b4@12",
        "b1::b1@15", "b1::get@16", "b1::b1@19"},
       {"arg_data", "basic_format_string", "b4", "b1"}},
      {"a macro defined empty before the return type, a macro word before the name, and a scoped name",
       "namespace pugi {\n\tFN_ATTR std::string LIB_FUNCTION as_utf8(const wchar_t* str)\n\t{\n\t\treturn str;\n\t}\n"
       "\tFN_ATTR std::basic_string<wchar_t> LIB_FUNCTION as_wide(const char* str)\n\t{\n\t\treturn str;\n\t}\n"
       "\tFN_ATTR xml_attr xml_node::first_attr() const\n\t{\n\t\treturn a;\n\t}\n"
       "\tFN_ATTR xml_node::iterator xml_node::begin() const\n\t{\n\t\treturn it;\n\t}\n}\n",
       {"as_utf8@2", "as_wide@6", "xml_node::first_attr@10", "xml_node::begin@14"}, {}},
      {"a macro's body going on over lines that hold macro calls, then a function",
       "#define EXPECT_X(a, b) \\\n  CHECK_IT_(a, b,         \\\n            FAIL_)\n\ninline int after_define(int a,\n"
       "                        int b) {\n  return a;\n}\n",
       {"after_define@5"}, {}},
      {"pure virtual, defaulted and deleted destructors and operators: only the pure ones are declarations only",
       "class Builder {\n public:\n  virtual ~Builder() = 0;\n  virtual void on_key(int k) = 0;\n"
       "  Builder& operator=(const Builder&) = delete;\n  bool operator==(const Builder&) const = default;\n};\n"
       "struct Node {\n  ~Node() = default;\n  virtual bool operator<(const Node& o) const = 0;\n  int id() const { return 1; }\n};\n",
       {"Builder::operator=@5", "Builder::operator==@6", "Node::~Node@9", "Node::id@11"}, {"Builder", "Node"}},
      {"macro statements given types as arguments, in a branch and across lines",
       "TEST(parse_test, errors) {\n  CHECK_FAILS(\"{0:s\", \"unknown specifier\", stamp);\n#if HAS_WIDE\n"
       "  CHECK_FAILS(\"{:{}}\", \"not an integer\", int, double);\n  CHECK_FAILS(\"{:d}\", \"bad type\",\n"
       "              const char*);\n  CHECK_FAILS(\"{:s}\", \"bad type\", void*);\n#endif\n  CHECK_FAILS(\"{1}\", \"no arg\", unsigned);\n}\n"
       "int after_checks(int a) { return a; }\n",
       {"TEST@1", "after_checks@11"}, {}},
      {"macro statements taking a statement as their argument, twice in a row",
       "TEST(copy_out_of_memory)\n{\n\tdocument copy;\n\tCHECK_FAILS(for (int i = 0; i < 9; ++i) copy.append(i));\n"
       "\tCHECK_FAILS(while (copy.grow()) { /* nop */ });\n}\nTEST(copy_attributes)\n{\n"
       "\tCHECK_FAILS(for (int i = 0; i < 9; ++i) copy.append(i));\n}\n"
       "template <typename T> bool near_equal(T a, T b)\n{\n\treturn a == b;\n}\n",
       {"TEST@1", "TEST@7", "near_equal@11"}, {}},
      {"a macro word before a function's name stays its return type",
       "struct s {\n  WIDE_STRING name() const { return n; }\n  EXPORT_IT s make(int a) { return s(); }\n};\n",
       {"s::name@2", "s::make@3"}, {"s"}},
      {"a macro type before const",
       "class string_ref {\n public:\n  WCHAR_ const* c_str() const noexcept {\n    return p;\n  }\n"
       "  int size() const { return n; }\n private:\n  int n;\n};\n",
       {"string_ref::c_str@3", "string_ref::size@6"}, {"string_ref"}},
      {"names in parentheses that no macro may expand, the specifiers on the line before",
       "struct num {\n  static constexpr\n  double (min)() noexcept { return 0.0; }\n"
       "  static constexpr double (max)() noexcept { return 1.0; }\n  T& (at)(int i) { return v[i]; }\n"
       "  int f() { return (std::min)(1, 2) + g(a)(b); }\n};\n",
       {"num::min@2", "num::max@4", "num::at@5", "num::f@6"}, {"num"}},
      {"conversions to a qualified type and to a plain one inside a class, and a class named operator_helper",
       "class str {\n public:\n  operator std::string() const { return s; }\n  operator string_t() const { return s; }\n};\n"
       "void operator_helper::run() {}\n",
       {"str::operator std::string@3", "str::operator string_t@4", "operator_helper::run@6"}, {"str"}},
      {"empty bodies followed by a semicolon",
       "struct s {\n  void a() {};\n  void flush_() override{};\n  s() {};\n  int* p() { };\n"
       "  void (*fp)() {};\n  int b() { return 1; }\n};\nvoid free_fn() {};\nint x{};\n",
       {"s::a@2", "s::flush_@3", "s::s@4", "s::p@5", "s::b@7", "free_fn@9"}, {"s"}},
      {"a lowercase macro word before a return type, the name on the next line",
       "namespace fast_float {\ntemplate <typename binary>\nfastfloat_really_inline FASTFLOAT_CONSTEXPR20 adjusted_mantissa\n"
       "compute_error(int q, uint64_t w) noexcept {\n  return compute_error_scaled<binary>(q, w, 0);\n}\n"
       "fastfloat_really_inline FASTFLOAT_CONSTEXPR14 void\nround(adjusted_mantissa &am) noexcept {\n}\n}\n"
       "adjusted_mantissa\nparser::compute(int q) {\n  return {};\n}\n",
       {"compute_error@3", "round@7", "parser::compute@11"}, {}},
      {"macro calls before blocks in a body",
       "struct coro_op {\n  void operator()(int n) {\n    BOOST_ASIO_CORO_REENTER(*this) {\n      n++;\n    }\n"
       "    BOOST_FOREACH(int x, v)\n    {\n      g(x);\n    }\n  }\n};\nTEST_F(Suite, Case) {\n  run();\n}\n",
       {"coro_op::operator()@2", "TEST_F@12"}, {"coro_op"}},
      {"the coroutine keyword in its lower-case spelling",
       "template <class H>\nvoid\nop<H>::\noperator()(int ec, bool cont)\n{\n    reenter(*this)\n    {\n"
       "        for(;;)\n        {\n            yield g(ec);\n        }\n    }\n}\n",
       {"op::operator()@2"}, {}},
      {"a macro call before a block in a class a macro makes stays a member",
       "BOOST_concept(Integer, (T))\n{\n  BOOST_CONCEPT_USAGE(Integer)\n  {\n    x.check();\n  }\n private:\n  T x;\n};\n",
       {"BOOST_CONCEPT_USAGE@3"}, {}},
      {"the one branch that goes on after the group",
       "class multiset {\npublic:\n#if DOXYGEN\n  using key_compare = implementation_defined;\n#else\n"
       "  struct key_compare : iless\n#endif\n  {\n    bool operator()(int a, int b) const { return a < b; }\n  };\n"
       "  int size() const { return 0; }\n};\n",
       {"key_compare::operator()@9", "multiset::size@11"}, {"multiset", "key_compare"}},
      {"a macro after const on the line below the parameters",
       "struct M {\n  T* FindLocked(const A& args)\n      const GTEST_EXCLUSIVE_LOCK_REQUIRED_(g_mutex) {\n    return 0;\n  }\n};\n",
       {"M::FindLocked@2"}, {"M"}},
      {"a macro defined as nothing between a name and its list",
       "#define FMT_NOMACRO\nnamespace detail {\ntemplate <typename T = void> struct null {};\n"
       "inline null<> localtime_r FMT_NOMACRO(...) { return null<>(); }\n}\n",
       {"localtime_r@4"}, {"null"}},
      {"macros defined as nothing in another file between a name and its list, beside macros with arguments and "
       "functions named in capitals",
       "namespace net {\nclass Socket {\n public:\n  void timeout SOME_PREVENT_MACRO_SUBSTITUTION(int value) { v_ = value; }\n"
       "  static BOOST_LLT min SOME_PREVENT_MACRO_SUBSTITUTION () { return 0; }\n"
       "  static BOOST_LLT max SOME_PREVENT_MACRO_SUBSTITUTION () { return 1; }\n"
       "  ~Socket SOME_PREVENT_MACRO_SUBSTITUTION () {}\n  int v_ GUARDED_BY(mu_);\n  char buf_[8] ALIGNED_TO(16);\n};\n"
       "inline tm localtime_r SOME_NOMACRO(const time_t* t, tm* out) { return *out; }\n"
       "void Socket::wait SOME_NOMACRO(int a) {}\nFORCE_INLINE uint32_t ROTL32(uint32_t x, int r) { return x; }\n"
       "static Status CHECK_OK(int code) { return Status(); }\nint f(int a) { return std::max SOME_NOMACRO(a, 1); }\n}\n",
       {"Socket::timeout@4", "Socket::min@5", "Socket::max@6", "Socket::~Socket@7", "localtime_r@11", "Socket::wait@12",
        "ROTL32@13", "CHECK_OK@14", "f@15"},
       {"Socket"}},
      {"an anonymous enum with a base",
       "enum : ullong { big = 1 };\nenum E : int { x };\nstruct S { enum : unsigned { k = 2 }; };\n", {},
       {"E", "S"}},
      {"a branch that ends one class and opens the next, beside one that stays in the first",
       "namespace http {\n#if BOOST_BEAST_DOXYGEN\ntemplate<bool isRequest, class Fields = fields>\n"
       "class header : public Fields\n#else\ntemplate<bool isRequest, class Fields = fields>\nclass header;\n"
       "template<class Fields>\nclass header<true, Fields> : public Fields\n#endif\n{\npublic:\n#if BOOST_BEAST_DOXYGEN\n"
       "    explicit header(Args&&... args);\n#else\n    explicit header(Arg1&& arg1, ArgN&&... argn);\n"
       "private:\n    verb method_ = verb::unknown;\n};\ntemplate<class Fields>\nclass header<false, Fields> : public Fields\n"
       "{\npublic:\n    int m0() const { return 0; }\n    int m1() const { return 1; }\n    void version(unsigned value) noexcept\n"
       "    {\n        version_ = value;\n    }\n#endif\n    unsigned version_ = 11;\n};\n#if defined(BOOST_MSVC)\n"
       "namespace detail {\ntemplate<class T>\nusing value_type_t = typename T::value_type;\n} // detail\n"
       "#endif\ntemplate<bool isRequest, class Body, class Fields = fields>\nclass message\n    : public header<isRequest, Fields>\n"
       "#if ! BOOST_BEAST_DOXYGEN\n    , boost::empty_value<typename Body::value_type>\n#endif\n{\n"
       "public:\n    bool chunked() const { return true; }\n};\n}\n",
       {"header::m0@24", "header::m1@25", "header::version@26", "message::chunked@47"},
       {"header", "header<false,Fields>", "message"}},
      {"a variable with a brace initialiser the grammar cannot read, in a header the grammar gives up on whole",
       "#ifndef PG_HPP\n#define PG_HPP\nnamespace asio {\ntemplate <typename Handler>\nstruct completion_handler\n"
       "{\n  template <std::size_t... I>\n  void invoke(index_sequence<I...>)\n  {\n    vectors_type vectors{\n"
       "        typename std::tuple_element<I, vectors_type>::type(\n          BOOST_ASIO_REBIND_ALLOC(Allocator, int)(allocator_))...};\n"
       "    for (std::size_t idx = 0; idx < size; ++idx)\n    {\n      push(idx);\n    }\n"
       "    std::move(handler_)(std::move(std::get<I>(vectors))...);\n  }\n\n  Handler handler_;\n};\n}\n#endif\n",
       {"completion_handler::invoke@8"}, {"completion_handler"}},
      {"macro calls standing as declarations, their errors mended before those they cause",
       "#ifndef GMOCK_ACTIONS_H_\n#define GMOCK_ACTIONS_H_\nnamespace testing {\nnamespace internal {\n"
       "template <typename T>\nclass BuiltInDefaultValue<const T> {\n public:\n  static bool Exists() { return true; }\n"
       "};\n#define GMOCK_DEFINE_DEFAULT_ACTION_FOR_RETURN_TYPE_(type, value) \\\n  template <>                                                     \\\n"
       "  class BuiltInDefaultValue<type> {                               \\\n   public:                                                        \\\n"
       "    static type Get() { return value; }                           \\\n  }\nGMOCK_DEFINE_DEFAULT_ACTION_FOR_RETURN_TYPE_(void, );  // NOLINT\n"
       "GMOCK_DEFINE_DEFAULT_ACTION_FOR_RETURN_TYPE_(signed long, 0L);        // NOLINT\nGMOCK_DEFINE_DEFAULT_ACTION_FOR_RETURN_TYPE_(unsigned long long, 0);  // NOLINT\n"
       "GMOCK_DEFINE_DEFAULT_ACTION_FOR_RETURN_TYPE_(float, 0);\n#undef GMOCK_DEFINE_DEFAULT_ACTION_FOR_RETURN_TYPE_\n"
       "template <typename P>\nstruct negation\n    : std::integral_constant<bool, bool(!P::value)> {};\n"
       "template <typename...>\nstruct conjunction : std::true_type {};\ntemplate <typename From, typename To>\n"
       "struct is_implicitly_convertible {\n  template <typename T>\n  static std::false_type TestImplicitConversion(...);\n"
       "  static constexpr bool value = type::value;\n};\ntemplate <typename F, typename... Args>\n"
       "using call_result_t = decltype(std::declval<F>()(std::declval<Args>()...));\ntemplate <typename T>\n"
       "typename std::add_const<T>::type& as_const(T& t) {\n  return t;\n}\n}  // namespace internal\n"
       "}  // namespace testing\n#endif\n",
       {"BuiltInDefaultValue::Exists@8", "as_const@35"},
       {"BuiltInDefaultValue<const T>", "negation", "conjunction", "is_implicitly_convertible"}},
      {"typename starting an expression, and a comma in a decltype",
       "template <typename Context, typename T>\nconstexpr auto has_const_formatter_impl(T*)\n"
       "    -> decltype(typename Context::template formatter_type<T>().format(\n"
       "                    std::declval<const T&>(), std::declval<Context&>()),\n                true) {\n"
       "  return true;\n}\ntemplate <typename BasicJsonType, typename T, std::size_t N>\n"
       "auto from_json(const BasicJsonType& j, T (&arr)[N])\n-> decltype(j.template get<std::pair<T, N>>(), void())\n"
       "{\n  arr[0] = j.at(0);\n}\nstruct message {\n  bool need_eof() const {\n"
       "    return need_eof(typename header_type::is_request{});\n  }\n};\n",
       {"has_const_formatter_impl@2", "from_json@9", "message::need_eof@15"}, {"message"}},
      {"macro calls standing as declarations in a file the grammar reads as one error from its first comment",
       "// limitations under the License.\n#include \"absl/strings/str_split.h\"\nABSL_FLAG(int, int_flag, 1, \"int_flag help\");\n"
       "namespace {\nclass ReflectionTest : public testing::Test {\n};\nTEST_F(ReflectionTest, TestFindCommandLineFlag) {\n"
       "  EXPECT_THAT(flag_names_first_attempt,\n              ::testing::UnorderedElementsAreArray(flag_names_second_attempt));\n"
       "}\nstruct CustomUDT {\n  CustomUDT() : a(1), b(1) {}\n  CustomUDT(int a_, int b_) : a(a_), b(b_) {}\n"
       "  friend bool operator==(const CustomUDT& f1, const CustomUDT& f2) {\n    return f1.a == f2.a;\n"
       "  }\n  int a;\n  int b;\n};\n}  // namespace\nABSL_FLAG(float, test_flag_10, 1.234e12f, \"\");\n"
       "ABSL_FLAG(std::string, test_flag_11, \"\", \"\");\nABSL_FLAG(absl::Duration, test_flag_12, absl::Minutes(10), \"\");\n"
       "ABSL_FLAG(CustomUDT, test_flag_14, {}, \"\");\n",
       {"TEST_F@7", "CustomUDT::CustomUDT@12", "CustomUDT::CustomUDT@13", "CustomUDT::operator==@14"},
       {"ReflectionTest", "CustomUDT"}},
      {"inline friend before a qualified return type, a try block by macro, a linkage before a macro word",
       "class Column {\n  inline friend std::ostream& operator << (std::ostream& os, Column const& col) {\n"
       "    return os;\n  }\n};\nint run() {\n  CATCH_TRY {\n    config();\n    return 0;\n  }\n"
       "#if !defined(CATCH_CONFIG_DISABLE_EXCEPTIONS)\n  catch( std::exception& ex ) {\n    return 1;\n  }\n#endif\n}\n"
       "#define CATCH_INTERNAL_CDECL\n"
       "extern \"C\" int CATCH_INTERNAL_CDECL wmain (int argc, wchar_t * argv[], wchar_t * []) {\n  return 0;\n}\n",
       {"Column::operator<<@2", "run@6", "wmain@18"}, {"Column"}},
      {"specifiers before an out-of-line conversion operator, a macro word before const and a type",
       "constexpr uint128::operator bool() const { return lo_ || hi_; }\n"
       "inline Nav::operator bool() const { return h >= 0; }\n"
       "inline ABSL_TARGET_CRYPTO const absl::uint128* FeistelRound(\n    absl::uint128* state) {\n  return state;\n}\n",
       {"uint128::operator bool@1", "Nav::operator bool@2", "FeistelRound@3"}, {}},
      {"a macro call before a declaration's type",
       "template <typename T, typename... Args>\nABSL_ATTRIBUTE_NONNULL(1) void PlacementNew(void* p, Args&&... args) {\n"
       "  new (p) T(std::forward<Args>(args)...);\n}\n",
       {"PlacementNew@2"}, {}},
      {"a run of macro calls standing as declarations inside one error, mended in one pass",
       "namespace {\nstruct UDT {\n};\nbool AbslParseFlag(absl::string_view in, UDT* udt, std::string* err) {\n"
       "  if (in == \"A\") {\n    if (res->empty()) {\n      if (auto* unique_name = ::mkdtemp(temp_dir_template)) {\n"
       "      }\n    }\n  }\n  return true;\n}\nconst char* GetFlagfileFlag(const std::vector<FlagfileData>& ffd,\n"
       "                            std::string& flagfile_flag) {\n  for (const auto& flagfile_data : ffd) {\n"
       "  }\n  return nullptr;\n}\n}  // namespace\nABSL_FLAG(int, int_flag, 1, \"\");\nABSL_FLAG(double, double_flag, 1.1, \"\");\n"
       "ABSL_FLAG(bool, bool_flag, false, \"\");\nABSL_RETIRED_FLAG(int, legacy_int, 1, \"\");\n"
       "ABSL_RETIRED_FLAG(bool, legacy_bool, false, \"\");\nABSL_RETIRED_FLAG(std::string, legacy_str, \"l\", \"\");\n"
       "namespace {\nTEST_F(ParseDeathTest, TestReadingUnsetRequiredFlagsFromEnv) {\n  const char* in_args1[] = {\n"
       "  };\n  EXPECT_THAT(\n      ElementsAreArray({absl::string_view(\"testbin\"), absl::string_view(\"arg1\"),\n"
       "                        absl::string_view(\"arg4\")}));\n  auto out_args2 = flags::ParseCommandLineImpl(\n"
       "      ElementsAreArray({absl::string_view(\"testbin\"),\n                        absl::string_view(\"arg3\"), absl::string_view(\"arg4\")}));\n"
       "}\nTEST_F(ParseTest, TestIgnoreUndefinedFlags) {\n  const char* in_args1[] = {\n  };\n"
       "  const char* in_args2[] = {\n  };\n  auto out_args2 = flags::ParseCommandLineImpl(\n      ElementsAreArray(\n"
       "          {absl::string_view(\"testbin\"), absl::string_view(\"--undef_flag=aa\"),\n           absl::string_view(\"--string_flag=AA\"), absl::string_view(\"arg1\")}));\n"
       "}\nTEST_F(ParseDeathTest, TestSimpleHelpFlagHandling) {\n  const char* in_args1[] = {\n"
       "  };\n}\nTEST_F(ParseDeathTest, TestSubstringHelpFlagHandling) {\n  const char* in_args1[] = {\n"
       "  };\n  auto out_args1 = flags::ParseCommandLineImpl(\n      flags::OnUndefinedFlag::kAbortIfUndefined);\n"
       "}\n// --------------------------------------------------------------------\nTEST_F(ParseTest, WasPresentOnCommandLine) {\n"
       "  const char* in_args1[] = {\n      \"testbin\",        \"arg1\", \"--bool_flag\",\n      \"--int_flag=211\", \"arg2\", \"--double_flag=1.1\",\n"
       "  };\n  InvokeParse(in_args1);\n  EXPECT_FALSE(flags::WasPresentOnCommandLine(\"another_flag\"));\n"
       "}\n}  // namespace\n",
       {"AbslParseFlag@4", "GetFlagfileFlag@13", "TEST_F@27", "TEST_F@37", "TEST_F@47", "TEST_F@51", "TEST_F@58"},
       {"UDT"}},
      {"a macro call standing as a declaration with a call on what it makes, conditionals open to the end",
       "namespace {\nvoid TestMakeDflt(void* dst) {\n};\nclass FlagTest : public testing::Test {\n"
       "  static void SetUpTestSuite() {\n  }\n};\nTEST_F(FlagTest, TestFlagDeclaration) {\n}\n"
       "#if !ABSL_FLAGS_STRIP_NAMES\nTEST_F(FlagTest, TestFlagDefinition) {\n  while (absl::Now() < end_time) {\n"
       "    absl::SetFlag(&FLAGS_test_flag_12,\n                  kValidDurations[i++ % ABSL_ARRAYSIZE(kValidDurations)]);\n"
       "  }\n}\nTEST_F(FlagTest, TestNonConstexprDefault) {\n}\n}  // namespace\nABSL_FLAG(int, test_flag_with_cb, 100, \"\").OnUpdate(TestFlagCB);\n"
       "namespace {\nvoid TestFlagCB() { cb_test_value = absl::GetFlag(FLAGS_test_flag_with_cb); }\n"
       "TEST_F(FlagTest, CallbackInvocation) {\n}\n}  // namespace\nnamespace {\nTEST_F(FlagTest, TestCustomUDT) {\n"
       "}\nTEST_F(FlagTest, TestOptionalInt) {\n}\n#if defined(ABSL_HAVE_STD_OPTIONAL) && !defined(ABSL_USES_STD_OPTIONAL)\n"
       "TEST_F(FlagTest, TestStdOptional) {\n}\n}  // namespace\n",
       {"FlagTest::SetUpTestSuite@5", "TEST_F@8", "TEST_F@11", "TEST_F@17", "TestFlagCB@22", "TEST_F@23", "TEST_F@27",
        "TEST_F@29"},
       {"FlagTest"}},
      {"macro statements whose first argument declares a variable, beside ones that take expressions",
       "Result<Place, std::string> read_place(const CommandContext& ctx, const Args& args) {\n"
       "  CV_TRY_ASSIGN(EngineHold * hold, engine_of(ctx, args));\n"
       "  CV_TRY_ASSIGN(auto workspace, args.get_optional<std::string>(\"workspace\"));\n"
       "  CV_TRY_ASSIGN(std::string url, args.get<std::string>(\"url\"));\n  ABSL_RAW_CHECK(hold && url, \"\");\n"
       "  EXPECT_EQ(bits & mask, 0);\n  return Place{read_checkout(*hold->locked(), workspace)};\n}\n"
       "void register_commands(Dispatcher& d) {\n"
       "  d.add_blocking(\"sign_up\", [](const CommandContext&, const Args& args) -> Result<Json, std::string> {\n"
       "    CV_TRY_ASSIGN(std::string url, args.get<std::string>(\"url\"));\n    return sync::to_json(url);\n  });\n}\n",
       {"read_place@1", "register_commands@9", "(anonymous)@10"}, {}},
      {"a macro standing for if before a condition with an else, defined in the file or named so",
       "#if __cplusplus >= 201703L\n#define LIB_IF_CONSTEXPR if constexpr\n#else\n#define LIB_IF_CONSTEXPR if\n#endif\n"
       "namespace lib {\ntemplate <typename Ch>\nclass Writer {\n public:\n  bool start() { return true; }\n"
       "  void put(Ch c) {\n    LIB_IF_CONSTEXPR (sizeof(Ch) == 1) {\n      narrow_.push_back(c);\n    } else {\n"
       "      wide_.push_back(c);\n    }\n  }\n  void end(Ch c) {\n    OTHER_IF_CONSTEXPR (sizeof(Ch) == 2)\n    {\n"
       "      flush();\n    }\n    else\n      wait();\n  }\n  bool done() const { return false; }\n private:\n"
       "  int narrow_;\n};\n}\n",
       {"Writer::start@10", "Writer::put@11", "Writer::end@18", "Writer::done@26"}, {"Writer"}},
      {"return types given as a macro's last argument, in parentheses, before operators, a member and a constructor",
       "namespace lib {\ntemplate <typename Encoding>\nclass Value {\n public:\n  template <typename T>\n"
       "  LIB_DISABLEIF_RETURN((IsValue<T>), (bool)) operator==(const T& rhs) const { return data_ == rhs; }\n"
       "  template <typename T>\n  LIB_DISABLEIF_RETURN((IsValue<T>), (bool)) operator!=(const T& rhs) const { return !(*this == rhs); }\n"
       "  template <typename T>\n  explicit Value(T b, LIB_ENABLEIF((IsSame<bool, T>))) : data_(b) {}\n"
       "  template <typename T> LIB_DISABLEIF_RETURN((IsPointer<T>), (Value&)) operator[](T* name) { return *this; }\n"
       "  template <typename T>\n  LIB_DISABLEIF_RETURN((OrExpr<IsPointer<T>, IsValue<T> >), (Value&))\n"
       "  AddMember(T name, int v) { return *this; }\n  int size() const { return 0; }\n private:\n  int data_;\n};\n}\n",
       {"Value::operator==@6", "Value::operator!=@8", "Value::Value@10", "Value::operator[]@11", "Value::AddMember@13",
        "Value::size@15"},
       {"Value"}},
      {"unnamed pointer parameters with defaults, of a template's type and a plain one, then explicit specialisations",
       "template <typename T, bool Flag>\nclass Holder {\n public:\n  template <typename U = T>\n"
       "  void finish(std::enable_if_t<Flag, U>* = nullptr) {\n    run();\n  }\n  template <typename U = T>\n"
       "  void finish(std::enable_if_t<!Flag, U>* const = nullptr) {\n  }\n  void b(int* = nullptr) { }\n"
       "  void c(int x, char** = 0) { x *= 2; }\n};\n"
       "template <>\nvoid check<int>(boost::type<int>* = 0) {}\ntemplate <>\nvoid check<bool>(boost::type<bool>* = 0) {}\n",
       {"Holder::finish@5", "Holder::finish@9", "Holder::b@11", "Holder::c@12", "check@15", "check@17"}, {"Holder"}},
      {"constructors near an anonymous union: a parameter list split by a conditional, and a variadic one whose "
       "template arguments compare with a number",
       "template <class T, class E> class result {\n  union {\n    T value_;\n    E error_;\n  };\n public:\n"
       "  constexpr result(T const& v,\n#ifndef NO_NOEXCEPT\n      int = 0\n#else\n      long = 0\n#endif\n"
       "  ) : value_(v) {\n  }\n  template <class... A, class En = typename std::enable_if<\n"
       "      std::is_constructible<E, A...>::value &&\n      sizeof...(A) >= 2\n      >::type>\n"
       "  constexpr result( A&&... a )\n      : error_( std::forward<A>(a)... )\n  {\n  }\n"
       "  constexpr result(in_place_t, T&& v) : value_(v) {}\n  ~result() {}\n};\n",
       {"result::result@7", "result::result@19", "result::result@23", "result::~result@24"}, {"result"}},
      {"a requirement macro alone on its line, its call three deep, before a constructor",
       "class outcome {\n public:\n  LIB_TEMPLATE(class T)\n  LIB_TREQUIRES(LIB_TEXPR(Convert<T>{}(std::declval<T>())))\n"
       "  constexpr explicit outcome(T&& o) : value_{o} {\n  }\n  int size() const { return 0; }\n};\n",
       {"outcome::outcome@5", "outcome::size@7"}, {"outcome"}},
      {"a damaged class head after a comment closed by two stars",
       "namespace views {\n/** A view of a bimap.\n                **/\nclass vector_set_view\n:\n{\n"
       "    vector_set_view & operator=(const vector_set_view & v)\n    {\n        return *this;\n    }\n"
       "    void relocate(BOOST_DEDUCED_TYPENAME base_::iterator position,\n"
       "                  BOOST_DEDUCED_TYPENAME base_::iterator i)\n    {\n    }\n};\n}\n",
       {"vector_set_view::operator=@7", "vector_set_view::relocate@11"}, {"vector_set_view"}},
  };
  for (const auto& c : cases) {
    // The path is left to its default, so the cases are read as headers. The text is parsed once,
    // and both lists come from the same Facts: a repair that saves the functions at the cost of
    // the types can't pass.
    const Facts f = cpp(c.text);
    EXPECT_EQ(function_lines(f), c.functions) << c.shape;
    V names;
    for (const auto& t : f.types) names.push_back(t.name);
    // The arguments of a specialisation are part of the name, so "BuiltInDefaultValue<const T>"
    // has to match to the last character.
    EXPECT_EQ(names, c.types) << c.shape;
  }
  // Macros with arguments after a field's name leave it a field, and a
  // function defined outside its class around an empty macro adds itself to
  // that class alone.
  const Facts around = cpp(
      "class Socket {\n  int v_ GUARDED_BY(mu_);\n  bool ok_ GUARDED_BY(obj.mu) = false;\n  Mutex mu_ ACQUIRED_AFTER(a, b);\n};\n"
      "void Socket::wait SOME_NOMACRO(int a) {}\n");
  // The count guards the index below it.
  ASSERT_EQ(around.types.size(), 1u);
  // "v_ GUARDED_BY(mu_);" has the shape of a method declaration with a parameter mu_. Kind field
  // is thus the point of the check, for a plain field, one with an initialiser and one whose macro
  // takes two arguments.
  EXPECT_EQ(members(around.types[0]), (V{"v_:field:private", "ok_:field:private", "mu_:field:private"}));
  ASSERT_EQ(around.additions.size(), 1u);
  EXPECT_EQ(around.additions[0].to, "Socket");
  EXPECT_EQ(around.additions[0].members, (std::vector<Member>{{"wait", MemberKind::method, Visibility::public_, 6, false}}));
  // "typename" in an expression names no type, and the decltype's last
  // operand is no declaration.
  const Facts dependent = cpp(
      "struct message {\n  bool need_eof() const {\n    return need_eof(typename header_type::is_request{});\n  }\n};\n"
      "template <typename C, typename T>\nauto has_impl(T*) -> decltype(typename C::template f<T>().g(), true) {\n"
      "  return true;\n}\n");
  // A dependent name followed by braces creates an object, so it counts as construct, and it keeps
  // its qualifier header_type. "typename C::template f<T>()" adds nothing, as C is a template
  // parameter.
  EXPECT_EQ(uses(dependent), (V{"header_type.is_request/construct/message@3"}));
  EXPECT_EQ(dependent.loose_names, (V{"has_impl"}));
  // A macro word before "const", then a macro word before the name: a
  // declaration of the name.
  EXPECT_EQ(cpp("GL_APICALL const GLubyte *GL_APIENTRY glGetString (GLenum name);\n").loose_names,
            (V{"glGetString"}));
  // The variables such macros declare are bound to their types; an
  // expression argument ("hold && url", "bits & mask") declares nothing.
  const Facts declaring = cpp(
      "int f(const Args& args) {\n  CV_TRY_ASSIGN(EngineHold * hold, engine_of(args));\n"
      "  CV_TRY_ASSIGN(std::string url, args.get<std::string>(\"url\"));\n  ABSL_RAW_CHECK(hold && url, \"\");\n"
      "  EXPECT_EQ(bits & mask, 0);\n  return 0;\n}\n");
  // args is a parameter and is bound by the signature; hold and url come from the body and are
  // bound as code. They carry the key "f(1)" like ordinary local variables, so later calls on them
  // can be looked up the same way.
  EXPECT_EQ(bindings(declaring),
            (V{"f(1).args:Args/signature/-", "f(1).hold:EngineHold/code/-", "f(1).url:std.string/code/-"}));
  // The struct keeps its members after a macro word before the constructor.
  const Facts b1 = cpp("struct b1 {\n  UNKNOWN_WORD b1(int a) : x{a} {}\n  int get() const { return x; }\n  int x;\n};\n");
  ASSERT_EQ(b1.types.size(), 1u);
  // The constructor has the name of its struct and is listed as a method. The field x comes last
  // in the struct, so it is the first to go if the repair swallows more than the constructor.
  EXPECT_EQ(members(b1.types[0]), (V{"b1:method:public", "get:method:public", "x:field:public"}));
}

// A macro call over many lines at a file's level (a generated table of
// 30,000 rows) before a class whose constructor follows a macro line: the
// macro lines after the table are still found.
TEST(CReader, MacroLinesAfterALongMacroCallAreStillFound) {
  std::string text = "LIB_TABLE(\n";
  // Each row ends in nested parentheses of its own, so the call's end can't be found by looking
  // for the first closing one: it is 30,000 lines below its start.
  for (int k = 0; k < 30000; ++k) text += "  ROW(a" + std::to_string(k) + ", (f(x" + std::to_string(k) + ")))\n";
  text += ")\n\n";
  const auto line = std::count(text.begin(), text.end(), '\n') + 1;
  text += "class outcome {\n public:\n  LIB_TEMPLATE(class T)\n  LIB_TREQUIRES(LIB_TEXPR(Convert<T>{}(std::declval<T>())))\n"
          "  constexpr explicit outcome(T&& o) : value_{o} {\n  }\n  int size() const { return 0; }\n};\n";
  // The constructor is the fifth line of the class and size the seventh, so they are expected at
  // line + 4 and line + 6, which is 30,008 and 30,010. The two macro lines before the constructor
  // must not become its start.
  EXPECT_EQ(function_lines(cpp(text, "src/table.cc")),
            (V{"outcome::outcome@" + std::to_string(line + 4), "outcome::size@" + std::to_string(line + 6)}));
}

// A single-header test framework's shape at its real size: stubs under
// "#ifdef TF_CONFIG_DISABLE", the whole implementation (about 3,000 lines,
// 21 types and some 200 functions) under "#else", where a condition that a
// nested group splits goes on after the group ("if(a > 0" / "#else" /
// "if(b" / "#endif" / "&& c) {"). Both branches stay, as in a small group.
TEST(CReader, StatementMacrosInPairsKeepEveryFunctionOfALargeTestFile) {
  // Nested pairs of statement macros without semicolons read as a
  // function's head that takes the next function's body; in a file of many
  // such functions the grammar reads the whole file as one error. The
  // repair mends every function in a bounded number of parses, so that all
  // of them stay at any size.
  for (const int count : {3, 9, 200}) {
    std::string text = "#include \"trace.h\"\n\nstatic int total;\n\n";
    V functions;
    for (int k = 0; k < count; ++k) {
      const std::string name = "test_" + std::to_string(k);
      functions.push_back(name + "@" + std::to_string(std::count(text.begin(), text.end(), '\n') + 1));
      // Three bodies in turn: two nested pairs inside a loop, two nested pairs on their own, and
      // two around a conditional group. With 3 functions each body occurs once, and with 200 the
      // file alternates between them, so one repair has to hold beside the next.
      const char* body[] = {
          "\tint i;\n\n\tfor (i = 0; i < n; i++) {\n\t\ttrace_begin(i)\n\t\ttrace_begin(n)\n\t\ttotal += i;\n"
          "\t\ttrace_end(n)\n\t\ttrace_end(i)\n\t}\n",
          "\ttrace_begin(n)\n\ttrace_begin(n)\n\ttotal -= n;\n\ttrace_end(n)\n\ttrace_end(n)\n",
          "\ttrace_begin(n)\n\ttrace_begin(n)\n#ifdef DEBUG\n\ttotal *= n;\n#endif\n\ttrace_end(n)\n\ttrace_end(n)\n"};
      text += "static void " + name + "(int n)\n{\n" + body[k % 3] + "}\n\n";
    }
    text += "int main(void)\n{\n\treturn total;\n}\n";
    // main is appended before its line is worked out, so the sum differs from the one in the loop.
    // Its text has four lines; the line feeds after it less 3 are the line that its head is on.
    functions.push_back("main@" + std::to_string(std::count(text.begin(), text.end(), '\n') - 3));
    // The comparison covers the whole list, so with 200 functions one that swallows its neighbour
    // is reported by the missing name.
    EXPECT_EQ(function_lines(read_c("tests/trace_test.c", text)), functions) << count << " functions";
  }
}

// A test file's statement macros without semicolons in loops at its real
// size (9 functions, some 180 lines): pairs around a condition's statement
// ("trace_begin(i)" above "switch (i) {"), a macro making a block ("CASE_BEGIN(i)
// {" ... "}" "CASE_END", the brace on its line or below), a call whose literal
// holds a parenthesis; and the same file defining the macros with unbalanced
// braces.
TEST(CReader, StatementMacrosInLoopsKeepEveryFunctionAtARealSize) {
  // Each body is a way in which a statement macro can confuse the grammar: before a bare block,
  // before a switch, an if or a for, around a continue, around a conditional group, nested in two
  // loops, or with a parenthesis in a string. In check(i, "a(b") the bracket in the string has no
  // partner, so a search for the call's end has to skip literals.
  const std::vector<std::string> bodies = {
      "\twhile (i-- > 0) {\n\t\tCASE_BEGIN(i) {\n\t\t\ttotal += i;\n\t\t}\n\t\tCASE_END\n\t\ttrace_begin(i)\n\t\t{\n"
      "\t\t\ttotal++;\n\t\t}\n\t\ttrace_end(i)\n\t\ttrace_begin(i)\n\t\tswitch (i) {\n\t\tcase 1:\n\t\t\ttotal++;\n\t\t\tbreak;\n"
      "\t\tdefault:\n\t\t\tbreak;\n\t\t}\n\t\ttrace_end(i)\n\t}\n",
      "\twhile (i-- > 0) {\n\t\tCASE_BEGIN(i) {\n\t\t\ttotal += i;\n\t\t}\n\t\tCASE_END\n\t\tCASE_BEGIN(n) {\n"
      "\t\t\ttotal--;\n\t\t}\n\t\tCASE_END\n\t}\n",
      "\tfor (i = 0; i < n; i++)\n\t{\n\t\ttrace_begin(i)\n\t\ttotal += i;\n\t\ttrace_end(i)\n\t\tCASE_BEGIN(i)\n"
      "\t\t{\n\t\t\ttotal++;\n\t\t}\n\t\tCASE_END\n\t}\n",
      "\tdo {\n\t\ttrace_begin(i)\n\t\tif (i)\n\t\t\tcontinue;\n\t\ttrace_end(i)\n\t\ttrace_begin(i)\n#ifdef DEBUG\n"
      "\t\tprintf(\"%d\\n\", i);\n#endif\n\t\ttrace_end(i)\n\t} while (++i < n);\n",
      "\tfor (i = 0; i < n; i++) {\n\t\tfor (j = 0; j < i; j++) {\n\t\t\ttrace_begin(j)\n\t\t\ttrace_begin(i)\n"
      "\t\t\ttotal += i * j;\n\t\t\ttrace_end(i)\n\t\t\ttrace_end(j)\n\t\t}\n\t}\n",
      "\twhile (i-- > 0) {\n\t\ttrace_begin(check(i, \"a(b\"))\n\t\ttotal++;\n\t\ttrace_end(check(i, \")\"))\n"
      "\t\ttrace_begin(i)\n\t\ttrace_begin(n)\n\t\ttotal -= i;\n\t\ttrace_end(n)\n\t\ttrace_end(i)\n\t\ttrace_begin(i)\n"
      "\t\tif (i)\n\t\t\tcontinue;\n\t\ttrace_end(i)\n\t}\n\ttrace_begin(n)\n\tif (n)\n\t\tcontinue;\n\ttrace_end(n)\n",
      "\tfor (i = 0; i < n; i++) {\n\t\ttrace_begin(i)\n\t\tif (i > 2)\n\t\t{\n\t\t\terrors++;\n\t\t} else {\n"
      "\t\t\ttotal++;\n\t\t}\n\t\ttrace_end(i)\n\t}\n",
      "\twhile (i-- > 0) {\n\t\ttrace_begin(i)\n\t\t{\n\t\t\tint w = i;\n\t\t\ttotal += w;\n\t\t}\n\t\ttrace_end(i)\n\t}\n"
      "\ttrace_begin(n)\n\tfor (j = 0; j < n; j++)\n\t\ttotal += j;\n\ttrace_end(n)\n"};
  // Run first with the macros unknown to the file and then with them defined in it. The expected
  // functions are the same, though their lines differ.
  for (const bool defines : {false, true}) {
    std::string text = "#include <stdio.h>\n#include \"trace.h\"\n\n";
    if (defines)
      text += "#define trace_begin(x) do { if ((x) > 0) {\n#define trace_end(x) } } while (0);\n"
              "#define CASE_BEGIN(x) do { switch (x) { case 0:\n#define CASE_END } } while (0);\n\n";
    text += "static int total;\nstatic int errors;\n\n";
    // Captures the text by reference and counts when called, so its result depends on where the
    // call stands: it gives the line on which the next appended text begins.
    const auto line = [&] { return std::to_string(std::count(text.begin(), text.end(), '\n') + 1); };
    V functions;
    for (std::size_t k = 0; k < bodies.size(); ++k) {
      const std::string name = "test_" + std::to_string(k);
      text += "/* " + name + ": one traced step */\n";
      // Called after the comment has been appended and before the function is, so the line is that
      // of "static int" and not that of the comment above it.
      functions.push_back(name + "@" + line());
      text += "static int\n" + name + "(int n)\n{\n\tint i = n, j;\n\n" + bodies[k] + "\treturn total;\n}\n\n";
    }
    // main has its return type on a line of its own as well, and that line is the one recorded.
    functions.push_back("main@" + line());
    text += "int\nmain(void)\n{\n";
    for (std::size_t k = 0; k < bodies.size(); ++k) text += "\terrors += test_" + std::to_string(k) + "(3);\n";
    text += "\treturn errors;\n}\n";
    // Keeps the input from shrinking unnoticed. If bodies were removed, the test could go on
    // passing without being one of a file at real size.
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 170);
    // The message tells the two runs apart; it is empty for the one without definitions.
    EXPECT_EQ(function_lines(read_c("tests/trace_test.c", text)), functions) << (defines ? "defined here" : "");
  }
}

// A shell's table of built-in commands at its real size: a few hundred rows
// made by macros defined elsewhere, in many forms (nested brackets, joined
// strings, casts, designated initialisers, rows with no comma, two rows on
// a line) and conditional rows, then the functions and a struct after it.
TEST(CReader, ABuiltinTableOfMacroRowsKeepsWhatFollowsIt) {
  // The percent sign stands for the row's number, so that names differ from row to row. Row 3 made
  // from the fourth form reads "LIBM_DD(cmd3)". Some forms span several lines and some have no
  // comma, so the number of lines can't be worked out from the number of rows.
  const std::vector<std::string> rows = {
      "\tBUILTIN(cmd%, \"cmd%\", 1),\n",
      "\tROW(f_cmd%, (\"cmd%\"), { {1}, (2) }, (cast_t)&h_cmd%),\n",
      "\t{ .name = \"cmd%\", .fn = (builtin_fn)b_cmd%, .flags = F(1, (2)) },\n",
      "\tLIBM_DD(cmd%)\n",
      "\tBUILTIN(cmd%, \"cmd%\" \"\\0\", -1), /* cmd% */\n",
      "\tX(cmd%) X(cmd%_2)\n",
      "\tbuiltin(cmd%, '{', 1)\n",
      "#ifdef HAVE_CMD%\n\tLIBM_DD(cmd%)\n#endif\n",
      "#if ENABLE_CMD%\n\tBUILTIN(cmd%, \"cmd%\", 1),\n#else\n\tBUILTIN(no_cmd%, \"cmd%\", 0),\n#endif\n"};
  // Orders of the row forms: one that lost the struct at 10 rows, one that
  // lost everything after 30 rows, and all forms.
  const std::vector<std::vector<int>> orders = {{6, 0, 3, 7, 1}, {2, 3, 6, 5, 1, 0}, {5, 0, 3, 6, 2, 8, 1, 4, 7}};
  // Nine texts in all: each order at 10, 30 and 300 rows. The order matters because a row's form
  // decides how the grammar recovers in the row after it.
  for (const auto& order : orders) {
    for (const int count : {10, 30, 300}) {
      std::string text = "#include \"builtins.h\"\n\nstatic struct builtin builtins[NBUILTINS + 1] = {\n";
      for (int k = 0; k < count; ++k) {
        // Takes the forms in a circle, so the first order, which has five entries, starts again at
        // row 5.
        std::string row = rows[order[k % order.size()]];
        // The search goes on from the place just filled in. The digits hold no percent sign, so
        // the loop ends once the last one in the row is replaced.
        for (std::size_t at = row.find('%'); at != std::string::npos; at = row.find('%', at))
          row.replace(at, 1, std::to_string(k));
        text += row;
      }
      text += "\tBUILTIN_END\n};\n\n";
      // Counts at the time of the call, so it has to be called before the text it describes is
      // appended, as the two functions and the struct below do.
      const auto line = [&] { return std::to_string(std::count(text.begin(), text.end(), '\n') + 1); };
      V functions{"find_builtin@" + line()};
      text += "int find_builtin(const char *name)\n{\n\treturn lookup(builtins, name);\n}\n\n";
      functions.push_back("list_builtins@" + line());
      text += "static void list_builtins(void)\n{\n\tfor (int i = 0; i < NBUILTINS; i++)\n\t\tputs(builtins[i].name);\n}\n\n";
      // The struct comes last, after both functions, so that it is lost if either of them is read
      // too far.
      const V structs{"after_table@" + line()};
      text += "struct after_table {\n\tint x;\n};\n";
      const Facts f = read_c("src/builtin.c", text);
      // The first entries of the three orders are 6, 2 and 5, which is enough to name the order in
      // a failure.
      EXPECT_EQ(function_lines(f), functions) << count << " rows, order " << order.front();
      V type_lines;
      for (const auto& t : f.types) type_lines.push_back(t.name + "@" + std::to_string(t.span.line));
      // One type is expected and no more. Neither "struct builtin" in the table's declaration,
      // which has no body, nor a row in braces may be recorded as a type.
      EXPECT_EQ(type_lines, structs) << count << " rows, order " << order.front();
    }
  }
  // Enums whose enumerators a list file gives, with the macro that selects
  // them defined inside the body.
  V enums;
  for (const auto& t : read_c("src/expr.c",
                              "typedef enum {\n#define OP(name, imm) name,\n#include \"opcode_list.h\"\n#undef OP\n} opcode;\n"
                              "enum token {\n#define EXPRTOK_ENUM\n#include \"exprtok.h\"\n\tEND\n};\n")
                          .types)
    enums.push_back(t.name + "@" + std::to_string(t.span.line));
  EXPECT_EQ(enums, (V{"opcode@1", "token@6"}));
}

TEST(CReader, AFrameworksWholeImplementationBranchStaysAtItsRealSize) {
  // One reporter gives a small file and 21 give the real size. The shape is the same for both, so
  // a failure at 21 alone points to a limit of size and not to the shape.
  for (const int reporters : {1, 21}) {
    std::string text =
        "#ifndef TF_LIBRARY_IMPLEMENTATION\n#define TF_LIBRARY_IMPLEMENTATION\n#include <ostream>\n\n"
        "#ifdef TF_CONFIG_DISABLE\nnamespace tf {\nContext::Context(int, const char* const*) {}\n"
        "void Context::clearFilters() {}\nint Context::run() { return 0; }\n} // namespace tf\n"
        "#else // TF_CONFIG_DISABLE\n\nnamespace tf {\nnamespace detail {\n";
    // The stubs under "#ifdef" are expected along with the implementation under "#else". A group
    // that balances keeps its branches, so names of both appear in one list.
    V functions = {"Context::Context", "Context::clearFilters", "Context::run"};
    V types;
    // Appends a free function with a fixed parameter list; the caller adds the name to the
    // expected list.
    auto function = [&](const std::string& name, const std::string& body) {
      text += "    void " + name + "(const Query& in, std::ostream& s) {\n" + body + "    }\n\n";
    };
    // An if without braces, with its own else, inside a loop. It is repeated in the methods and
    // gives the parse real statements to go through.
    const std::string loop =
        "        for(unsigned k = 0; k < in.size; ++k) {\n            if(in.data[k] && in.data[k]->m_name)\n"
        "                s << in.data[k]->m_name << \"\\n\";\n            else\n                s << k << ' ';\n"
        "        }\n";
    for (int r = 0; r < reporters; ++r) {
      const std::string type = "Reporter" + std::to_string(r);
      types.push_back(type);
      text += "    struct " + type + " : public IReporter\n    {\n        std::ostream& s;\n        int m_count = 0;\n\n"
              "        explicit " + type + "(const Options& in)\n                : s(*in.cout) {}\n\n";
      // The constructor's name is the type's name twice. Its initialiser list stands on the
      // following line, as is common in such headers.
      functions.push_back(type + "::" + type);
      for (const char* method : {"report_query", "test_run_start", "test_run_end", "test_case_start",
                                 "test_case_end", "subcase_start", "subcase_end", "log_assert", "log_message",
                                 "test_case_skipped"}) {
        // The ten methods of a reporter share their names with those of the others, so the prefix
        // is what makes the expected entries differ.
        text += "        void " + std::string(method) + "(const Query& in) override {\n" + loop +
                "            ++m_count;\n        }\n\n";
        functions.push_back(type + "::" + method);
      }
      text += "    };\n\n";
      // Free functions between the types, some with balanced platform
      // branches of their own.
      for (int k = 0; k < 3; ++k) {
        const std::string name = "print_" + std::to_string(r) + "_" + std::to_string(k);
        // The group inside the body balances in both branches and has to stay as it is, unlike the
        // one in end_subcase below.
        function(name, "#ifdef TF_PLATFORM_WINDOWS\n        SetConsoleTextAttribute(h, 7);\n#else\n" + loop + "#endif\n");
        functions.push_back(name);
      }
      // True for one value of r in each run: 0 with one reporter and, by integer division, 10 with
      // 21. The split condition is thus in the middle of the large file, with plenty of code after
      // it that could be lost.
      if (r == reporters / 2) {
        // Each branch opens a parenthesis that is closed after "#endif", so neither is a whole
        // statement. Were the repair to cut at the outer group, the whole implementation would go
        // and not just one line of this condition.
        text += "    void end_subcase(State* cs) {\n        if(cs->leaf)\n            cs->done.insert(cs->hash);\n\n"
                "#if defined(__cpp_lib_uncaught_exceptions) && __cpp_lib_uncaught_exceptions >= 201411L\n"
                "        if(std::uncaught_exceptions() > 0\n#else\n        if(std::uncaught_exception()\n#endif\n"
                "           && cs->log_on_exception) {\n            cs->report(cs->current);\n        }\n    }\n\n";
        functions.push_back("end_subcase");
      }
    }
    text += "} // namespace detail\n} // namespace tf\n#endif // TF_CONFIG_DISABLE\n#endif // TF_LIBRARY_IMPLEMENTATION\n";
    if (reporters == 21) {
      // Guards the size. Each reporter adds a constructor, ten methods and three free functions,
      // so 21 of them make 294, and the three stubs and end_subcase bring the list to 298.
      EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 3000);
      EXPECT_GT(functions.size(), 200u);
    }
    const Facts f = cpp(text, "include/tf/tf.h");
    V names;
    for (const auto& fn : f.functions) names.push_back(fn.name);
    // Names without lines are compared here, in the order of the text.
    EXPECT_EQ(names, functions) << reporters << " types";
    V type_names;
    for (const auto& t : f.types) type_names.push_back(t.name);
    EXPECT_EQ(type_names, types) << reporters << " types";
  }
}

TEST(CReader, MacroWordsAroundSignaturesNameNoFunction) {
  const Facts f = cpp(
      "class DBImpl {\n"
      " public:\n"
      "  void RemoveFileInternal(const std::string& fname)\n"
      "      EXCLUSIVE_LOCKS_REQUIRED(mutex_) {\n    fname.size();\n  }\n"
      "  ~DBImpl() override GTEST_LOCK_EXCLUDED_(mu_) {}\n"
      "  bool operator!() const BOOST_NOEXCEPT // true when empty\n  {\n    return false;\n  }\n"
      "  virtual DB* db() const { return db_; }\n"
      "  template <typename T>\n  operator Action<T(int)>() const { return {}; }\n"
      "  operator ::testing::Matcher<int>() const { return {}; }\n"
      " private:\n  DB* db_;\n"
      "};\n"
      "struct coro_op {\n"
      "  template <typename Handler>\n"
      "  void operator()(\n      BOOST_ASIO_MOVE_ARG(Handler) handler, int n) const\n  {\n"
      "    BOOST_ASIO_CORO_YIELD\n    {\n      n++;\n    }\n    handler(n);\n  }\n"
      "};\n"
      "template <class T>\n"
      "BOOST_FORCEINLINE BOOST_CXX14_CONSTEXPR T\nadd_one(T x)\n{\n  return x + 1;\n}\n");
  EXPECT_EQ(function_lines(f),
            (V{"DBImpl::RemoveFileInternal@3", "DBImpl::~DBImpl@7", "DBImpl::operator!@8", "DBImpl::db@12",
               "DBImpl::operator Action<T(int)>@14", "DBImpl::operator::testing::Matcher<int>@15",
               "coro_op::operator()@21", "add_one@32"}));
  // Stops the test before the first element is read, should the class be lost.
  ASSERT_FALSE(f.types.empty());
  // Members have their names without the class, and the same conversion keeps its blank here,
  // unlike in the function's name above. db_ is private by the label before it; the macros after
  // the signatures have added no member.
  EXPECT_EQ(members(f.types[0]),
            (V{"RemoveFileInternal:method:public", "~DBImpl:method:public", "operator!:method:public",
               "db:method:public", "operator Action<T(int)>:method:public",
               "operator ::testing::Matcher<int>:method:public", "db_:field:private"}));
  // A macro word before a block outside any body may still head a function.
  EXPECT_EQ(function_lines(read_c("src/t.c", "DEFINE_TEST(test_0)\n{\n  run();\n}\n")), V{"test_0@1"});
}

TEST(CReader, MacrosOfBoostAsioSignaturesNameNoFunction) {
  const Facts f = cpp(
      "class scheduler_operation BOOST_ASIO_INHERIT_TRACKED_HANDLER\n{\npublic:\n"
      "  scheduler_operation(func_type func)\n    : func_(func)\n  {\n  }\n};\n"
      "struct impl\n{\n"
      "  static BOOST_ASIO_AUTO_RETURN_TYPE_PREFIX(type) get(\n      const T& t) BOOST_ASIO_NOEXCEPT\n"
      "    BOOST_ASIO_AUTO_RETURN_TYPE_SUFFIX((\n      t.get_allocator(t.get())))\n  {\n    return t.get_allocator();\n  }\n"
      "  template <typename S>\n  BOOST_ASIO_CONSTEXPR typename enable_if<\n    call_traits<S>::overload == identity\n  >::type\n"
      "  operator()(S&& s) const\n    BOOST_ASIO_NOEXCEPT_IF((\n      call_traits<S>::is_noexcept))\n  {\n"
      "    return s;\n  }\n"
      "  void set_value() BOOST_ASIO_RVALUE_REF_QUAL\n    BOOST_ASIO_NOEXCEPT_IF((is_nothrow<R>::value))\n  {\n  }\n"
      "  void invoke(index_sequence<I...>, BOOST_ASIO_MOVE_ARG(Args)... args)\n  {\n  }\n"
      "  static return_type initiate(BOOST_ASIO_MOVE_ARG(Initiation),\n      probe, BOOST_ASIO_MOVE_ARG(InitArgs)...)\n"
      "  {\n    return return_type();\n  }\n"
      "#if defined(BOOST_ASIO_MSVC)\n  __declspec(deprecated(\"This function always fails with \"\n"
      "        \"operation_not_supported.\"))\n#endif\n  native_handle_type release()\n  {\n    return s_;\n  }\n"
      "  void close()\n  {\n  }\n"
      "};\n");
  EXPECT_EQ(function_lines(f),
            (V{"scheduler_operation::scheduler_operation@4", "impl::get@11", "impl::operator()@19",
               "impl::set_value@28", "impl::invoke@32", "impl::initiate@35", "impl::release@44",
               "impl::close@48"}));
  // Two types, each once. The first name is checked because the macro after it could be taken for
  // the class's name.
  ASSERT_EQ(f.types.size(), 2u);
  EXPECT_EQ(f.types[0].name, "scheduler_operation");
  // A return type given by a macro keeps its argument as the type.
  const Facts c = read_c("src/conf.c", "STACK_OF(CONF_VALUE) *get_section(const CONF *conf) { return 0; }\n");
  // STACK_OF has its parentheses before the name, and the first pair in a declaration is easily
  // taken for the parameter list. The function is the one before the second pair.
  EXPECT_EQ(function_lines(c), V{"get_section@1"});
}

TEST(CReader, DamagedFilesKeepTheirNamespacesThroughRegions) {
  const Facts f = cpp("namespace app {\nstruct Good { int x; };\n@@@ !!! ###\nstruct Later { int y; };\n}\n");
  // How many types survive the damaged line is left open; those that do have to know their
  // namespace, even when the tree around them is broken and the scope comes from the text's
  // regions.
  for (const auto& t : f.types) EXPECT_EQ(t.scope, "app") << t.name;
  // Without this the loop above would pass on an empty list.
  EXPECT_FALSE(f.types.empty());
}

// A file in Latin-1 (a name in a comment), with an error the repair takes
// on: its functions stay, and its facts are UTF-8 text.
TEST(CReader, ALatin1FileKeepsItsFunctions) {
  const Facts f = read_c("src/old.c",
                         "/* Bj\xf6rn wrote it, \xa9 1999 */\nint first(void) { return 0; }\n"
                         "int second(int x) { x = ; return x; }\nconst char *who = \"Bj\xf6rn\";\n");
  // The error is "x = ;" in second, which sends the file through the repair. The bytes above 127
  // aren't valid UTF-8 by themselves, and if converting them moved the text, the lines of both
  // functions would be off.
  EXPECT_EQ(function_lines(f), (V{"first@2", "second@3"}));
  // The variable who comes after the error and its value holds such a byte, so this also shows
  // that the rest of the file was read.
  EXPECT_EQ(f.loose_names, (V{"first", "second", "who"}));
}

TEST(CReader, DeepNestingAndTruncatedTextsStaySafe) {
  // The result isn't looked at. The point is that the call returns: a walk that recurses once for
  // each level could run out of stack at 10,000 levels, and that would end the whole test program.
  for (const char* open_close : {"{}", "()", "[]"}) {
    std::string t = "void f() { int x = ";
    t += std::string(10000, open_close[0]);
    t += "1";
    t += std::string(10000, open_close[1]);
    t += "; }\n";
    (void)cpp(t, "a.cpp");
  }
  std::string ns;
  // The namespaces have different names, so the scope's text grows with the depth as well, unlike
  // in the test of the depth cap below.
  for (int i = 0; i < 10000; ++i) ns += "namespace n" + std::to_string(i) + " {";
  ns += "int x;";
  ns += std::string(10000, '}');
  (void)cpp(ns);
  std::string templates;
  // Template heads nest without any bracket that a brace counter would see, so they try the depth
  // of the tree by another way.
  for (int i = 0; i < 3000; ++i) templates += "template <class T" + std::to_string(i) + "> ";
  templates += "void f();";
  (void)cpp(templates);
  const std::string damaged =
      "#if A\nclass LIB_API W : public B {\n#else\nclass W {\n#endif\n public:\n  void f(Foo a) { d->x.y(); }\n"
      "  Q_OBJECT\n};\nnamespace n { int g(); }\n";
  // Reads each prefix of the text, from the empty one to the whole, so it breaks off inside a
  // directive, a name, a class head and a body in turn. The text combines an unbalanced group, an
  // export macro, a Q_OBJECT line and a d pointer, to bring in the repairs and the lookups with
  // half of their input missing.
  for (std::size_t i = 0; i <= damaged.size(); ++i) (void)cpp(damaged.substr(0, i));
}

// Openers never closed, one after the other on one line: the masking, the
// repairs and the walk take time with the file's size, and the file is read
// whole within the reading bound.
TEST(CReader, UnclosedBracesAreReadInTimeWithTheFilesSize) {
  // Each opener nests another kind of node. The one with a comment before its brace is there for
  // the steps that look back over comments, which could go through the same ones again for each
  // brace.
  for (const char* opener : {"{", "struct s { ", "if (x) { ", "namespace a { ", "enum e { ", "/* */ { "}) {
    std::string t = "int f(void)";
    for (int i = 0; i < 100'000; ++i) t += opener;
    const auto start = std::chrono::steady_clock::now();
    // Goes through read_file and not read_cpp, so that the time and the reading bound are those of
    // a file in use.
    const Facts f = code::read_file("deep.cpp", t);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << opener;
    // A file that ran into the bound could also finish within five seconds, with facts missing.
    // This check tells a quick reading from one that was stopped.
    EXPECT_FALSE(f.cut_short) << opener;
  }
}

// Past the bound the file is read as far as the parse got: what stands
// before stays; a small file under the same bound is read whole.
TEST(CReader, AFileOverTheTimeBoundIsReadAsFarAsItGot) {
  // The object sets the bound for as long as it lives, so it has to be a named variable: a
  // temporary would end with this line and the texts below would be read without it.
  const ReadingBound bound(std::chrono::milliseconds(50));
  const std::string head = "struct Head { int n; };\nint g(void) { return 0; }\n";
  // Three million open braces keep the parse busy for longer than 50 milliseconds, and head comes
  // first so that there is something complete to keep.
  const Facts deep = read_c("deep.c", head + "int f(void)" + std::string(3'000'000, '{'));
  const auto names = [](const Facts& f) {
    V out;
    for (const auto& t : f.types) out.push_back(t.name);
    return out;
  };
  EXPECT_TRUE(deep.cut_short);
  EXPECT_EQ(names(deep), V{"Head"});
  // front() on an empty list is undefined, so the test stops here if g was lost.
  ASSERT_FALSE(deep.functions.empty());
  EXPECT_EQ(deep.functions.front().name, "g");
  const Facts small = read_c("small.c", head);
  // The small text is read after the large one and under the same object. It is read whole, so the
  // time counts for each file anew and isn't used up by the file before.
  EXPECT_FALSE(small.cut_short);
  EXPECT_EQ(names(small), V{"Head"});
}

// A file whose trees would take more memory than one file may have is read
// as far as the parse got within it, as one over the time bound is; the
// others under the same bound are read whole.
TEST(CReader, AFileOverTheMemoryBoundIsReadAsFarAsItGot) {
  // Shifting 32 by 20 bits gives 33,554,432 bytes, or 32 MiB, for the trees of one file. As with
  // the time bound, it holds until the end of the test.
  const ReadingMemoryBound bound(std::size_t{32} << 20);
  const std::string head = "struct Head { int n; };\nint g(void) { return 0; }\n";
  std::string deep = head;
  // The opener has 22 characters, so the text is about 4.4 million bytes. It is the tree that
  // passes the bound: each opener adds a struct and a function, nested in the one before.
  for (int i = 0; i < 200'000; ++i) deep += "struct A { void f() { ";
  const Facts cut = code::read_file("deep.cpp", deep);
  EXPECT_TRUE(cut.cut_short);
  ASSERT_FALSE(cut.types.empty());
  // The first type alone is checked, since how many of the unfinished structs were reached depends
  // on where the parse stopped.
  EXPECT_EQ(cut.types.front().name, "Head");
  ASSERT_FALSE(cut.functions.empty());
  EXPECT_EQ(cut.functions.front().name, "g");
  const Facts small = code::read_file("small.cpp", head);
  EXPECT_FALSE(small.cut_short);
  // Exactly one type, the Head of the short text: nothing of the file that was cut short is left
  // over in the next one.
  EXPECT_EQ(small.types.size(), 1u);
}

TEST(CReader, NestedNamespacesStopAtTheDepthCap) {
  // Builds n namespaces around one variable, with as many closing braces, so the text itself is
  // whole and depth is the only thing that differs.
  auto nested = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "namespace n {";
    t += "int x;";
    return t + std::string(static_cast<std::size_t>(n), '}');
  };
  // The two calls mark the cap from both sides: at 200 levels x is still found, and at 201 it is
  // dropped without an error. A change to the cap has to change both numbers.
  EXPECT_FALSE(cpp(nested(200)).loose_names.empty());
  EXPECT_TRUE(cpp(nested(201)).loose_names.empty());
}

// The function facts come from the reader's own walk: every part it passes
// over (init captures, a typedef's declarators, a directive's condition, a
// decltype scope, attributes, a class's name, a damaged tree's errors)
// gives its functions and decisions as a walk of the whole tree finds them,
// and past the walk's depth bounds the whole walk reads them.
TEST(CReader, FunctionsAsTheWholeWalkFindsThem) {
  struct Case {
    const char* what;
    std::string source;
    V want;  // name/complexity, in walk order
  };
  // 201 levels are one more than the cap in the test above. There a variable at that depth is
  // lost; a function has to be found all the same, as it is read by the second walk.
  std::string deep;
  for (int i = 0; i < 201; ++i) deep += "namespace n {";
  deep += "int f(int a) { return a ? 1 : 2; }";
  deep += std::string(201, '}');
  // A function starts at 1 and gains 1 for each decision. For main these are the conditional in
  // the typedef's array size, the one in the decltype, the && in the template argument, the && in
  // the directive, the if and the one case, which makes 7; default adds nothing. The lambda counts
  // its init captures as its own: 1, a conditional, an && and the || in its body make 4. The
  // method of the local struct has its own count and adds nothing to main.
  const Case cases[] = {
      {"parts of a body the walk passes over",
       "int main(int argc, char** argv) {\n"
       "  auto l = [x = argc ? 1 : 2, y = argc && 1](int q) { return q || x; };\n"
       "  typedef int A[sizeof(int) ? 1 : 2];\n"
       "  decltype(argc ? 1 : 2)::type z;\n"
       "  a.template b<(1 && 2)>().c;\n"
       "#if defined(A) && defined(B)\n  if (argc) return 1;\n#endif\n"
       "  switch (argc) { case 1: break; default: break; }\n"
       "  struct L { int m() { return 1 ? 2 : 3; } } ll;\n"
       "  return l(1);\n}\n",
       {"main/7", "(anonymous)/4", "L::m/2"}},
      {"classes, declarations and values at file level",
       "namespace n {\nstruct [[nodiscard]] S : B<(1 && 2)> {\n"
       "  int f(int a = [](){ return 1 && 2; }()) { return a ? 1 : 2; }\n"
       "  template <class T> void h() { this->template k<(1 || 2)>(); }\n};\n}\n"
       "typedef struct { int (*fp)(int); } T1, AT1[1 ? 2 : 3];\n"
       "class C2 final { public: C2() : m([]{ return 0; }()) {} int m; };\n"
       "int v = [](){ return 1 ? 2 : 3; }();\n"
       "extern \"C\" { int cf(void) { return 1 ? 2 : 3; } }\n"
       "auto C3::operator()(int x) -> int { return x ? 1 : 2; }\n",
       {"S::f/2", "S::(anonymous)/2", "S::h/2", "C2::C2/1", "C2::(anonymous)/1", "(anonymous)/2", "cf/2",
        "C3::operator()/2"}},
      {"a damaged tree", "int f(int a) { return a ? 1 : 2; }\n}}\nint g() { if (1) { h(a && b); } }\n",
       {"f/2", "g/3"}},
      {"past the depth bound", deep, {"f/2"}},
  };
  for (const auto& c : cases) {
    // Puts the case's description into a failure of either comparison below.
    SCOPED_TRACE(c.what);
    const Facts f = cpp(c.source, "a.cpp");
    // Checks names and counts against figures worked out by hand, so the two walks can't agree on
    // the same wrong answer.
    EXPECT_EQ(testing::functions_text(f.functions), c.want);
    // Compares all the fields of the functions, and not just the two in the text form, with those
    // from a walk of the whole tree.
    EXPECT_EQ(f.functions, testing::whole_walk_functions(syntax::Grammar::cpp, c.source, functions::c_spec()));
  }
}

TEST(CReader, ReadFileGivesTheSameFactsOnEveryThread) {
  std::vector<std::string> texts;
  // Names, include and namespace follow the number, so facts that end up with the wrong text would
  // show in the comparison.
  for (int i = 0; i < 200; ++i)
    texts.push_back("#include \"w" + std::to_string(i) + ".h\"\nnamespace n" + std::to_string(i % 7) +
                    " {\nclass FOO_API W" + std::to_string(i) + " : public Base {\n public:\n  void f(Foo a) { a.go(); d->m.x(); }\n"
                    "};\n}\n");
  // Reads the texts on eight threads. The results are sized before the first thread starts, and
  // thread t takes the texts t, t + 8, t + 16 and so on, so no element is written by two threads
  // and the vector doesn't grow while they write. That is why no lock is needed.
  auto read_all = [&] {
    std::vector<Facts> out(texts.size());
    std::vector<std::thread> threads;
    // t is captured by value, because the loop changes it while the threads are starting; the rest
    // is captured by reference and has to outlive them.
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t i = static_cast<std::size_t>(t); i < texts.size(); i += 8)
          out[i] = code::read_file(i % 2 ? "src/w.cpp" : "src/w.h", texts[i]);
      });
    // The threads write into out, so all of them have to end before it is returned.
    for (auto& th : threads) th.join();
    return out;
  };
  // Two full runs, as a fault between threads need not show in one. Parsers or caches that a
  // thread keeps for itself get used again within a run, since each thread reads 25 texts.
  const auto first = read_all();
  const auto second = read_all();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Compares the encoded bytes, so a list whose order depends on timing fails, as does a
    // differing value.
    EXPECT_EQ(Facts::to_cbor(first[i]), Facts::to_cbor(second[i])) << i;
    EXPECT_EQ(first[i].types.size(), 1u) << i;
  }
  // Odd numbers are read as src/w.cpp and even ones as src/w.h. The classes are written alike,
  // with an export macro, and the path alone makes the third private and the fourth public.
  EXPECT_EQ(first[3].types[0].visibility, Visibility::private_);
  EXPECT_EQ(first[4].types[0].visibility, Visibility::public_);
}

// A struct right after a table of functions made by macro rows, with no
// function between them: a row is no definition's name below a return type
// given by a macro.
TEST(CReader, AStructRightAfterAMacroTableOfFunctionsIsKept) {
  // The tables differ in what could be taken for a return type above "struct state": a closing
  // brace, a directive, an end macro without arguments, one with arguments, or a plain row. Rows
  // in lower case can't be told from macros by their spelling, so the reader has to go by their
  // layout.
  const std::vector<std::string> tables = {
      "static const struct cmd cmds[] = {\n\tCMD(add, cmd_add),\n\tCMD(rm, cmd_rm),\n\tCMD_END\n};\n",
      "static cmd_fn *const table[] = {\n#define X(n) cmd_##n,\n#include \"cmds.def\"\n#undef X\n};\n",
      "FUNCS_BEGIN(cmds)\n\tFUNC(add)\n\tFUNC(rm)\nFUNCS_END\n",
      "FUNCS_BEGIN(cmds)\n\tFUNC(add)\n\tFUNC(rm)\nFUNCS_END(cmds)\n",
      "FUNCS_BEGIN(cmds)\nFUNC(add)\nFUNCS_END\n",
      // Two rows to a line, and rows in lower case.
      "FUNCS_BEGIN(cmds)\n\tFUNC(add) FUNC(rm)\n\tFUNC(ls) FUNC(mv)\nFUNCS_END\n",
      "X(add) X(rm)\nX(ls) X(mv)\n",
      "funcs_begin(cmds)\n\tfunc(add)\n\tfunc(rm)\nfuncs_end\n",
      "cmd_table_begin\n\tdecl_fn(add, cmd_add) decl_fn(rm, cmd_rm)\n\tdecl_fn(ls, cmd_ls)\ncmd_table_end\n",
  };
  for (const auto& table : tables) {
    // The struct follows the table without a blank line or a function between, which is the shape
    // under test. run comes after it to show that the struct ends where it should.
    const std::string text = table + "struct state {\n\tint n;\n};\n\nstatic int run(struct state *s)\n{\n\treturn s->n;\n}\n";
    const Facts f = read_c("src/cmd.c", text);
    const auto line = std::to_string(std::count(table.begin(), table.end(), '\n') + 1);
    V type_lines;
    for (const auto& t : f.types) type_lines.push_back(t.name + "@" + std::to_string(t.span.line));
    EXPECT_EQ(type_lines, (V{"state@" + line})) << table;
    EXPECT_EQ(function_lines(f), (V{"run@" + std::to_string(std::stoi(line) + 4)})) << table;
  }
}

}  // namespace
}  // namespace cv::arch::c

namespace cv::arch::c {
namespace {

// Every kind and field the walkers compare against exists in the C++
// grammar: a renamed one would silently read nothing.
TEST(CGrammar, KindsAndFieldsTheWalkersUseExist) {
  // The C++ grammar alone is asked, although C files are read by another one.
  const TSLanguage* g = syntax::grammar(syntax::Grammar::cpp);
  // The list is kept by hand. A kind that a walker starts to compare against is guarded once it is
  // added here, and until then a misspelt one would go unnoticed.
  for (const std::string_view k :
       {"ERROR", "preproc_if", "preproc_ifdef", "preproc_elif", "preproc_elifdef", "preproc_else", "declaration_list",
        "linkage_specification", "namespace_definition", "preproc_include", "preproc_def", "preproc_function_def",
        "class_specifier", "struct_specifier", "union_specifier", "enum_specifier", "type_definition",
        "template_declaration", "alias_declaration", "using_declaration", "friend_declaration",
        "static_assert_declaration", "access_specifier", "declaration", "field_declaration", "function_definition",
        "expression_statement", "nested_namespace_specifier", "system_lib_string", "string_literal",
        "type_parameter_declaration", "variadic_type_parameter_declaration", "optional_type_parameter_declaration",
        "template_template_parameter_declaration", "operator_cast", "init_declarator", "array_declarator",
        "pointer_declarator", "function_declarator", "reference_declarator", "attributed_declarator",
        "parenthesized_declarator", "identifier", "operator_name", "type_identifier", "destructor_name",
        "field_identifier", "template_function", "qualified_identifier", "base_class_clause", "template_type",
        "virtual_specifier", "parameter_declaration", "optional_parameter_declaration",
        "variadic_parameter_declaration", "compound_statement", "try_statement", "field_initializer_list",
        "namespace_identifier", "template_method", "type_descriptor", "new_expression",
        "compound_literal_expression", "call_expression", "field_expression", "for_range_loop", "parameter_list",
        "argument_list", "return_statement", "assignment_expression", "field_initializer", "parenthesized_expression",
        "pointer_expression", "catch_clause", "lambda_expression", "enumerator", "this", "comment", "preproc_arg",
        "preproc_defined", "char_literal", "number_literal", "raw_string_literal", "concatenated_string",
        "primitive_type", "sized_type_specifier", "placeholder_type_specifier", "statement_identifier",
        "ms_declspec_modifier", "attribute_declaration", "lambda_capture_specifier", "namespace_alias_definition"}) {
    const std::string s(k);
    // The lookup gives 0 for a name that the grammar doesn't have. The last argument asks for
    // named nodes, so a keyword or sign of the same spelling isn't accepted in its place.
    EXPECT_NE(ts_language_symbol_for_name(g, s.data(), static_cast<std::uint32_t>(s.size()), true), 0) << k;
  }
  // Fields have their own table of names and their own lookup, which also answers 0 for an unknown
  // one; a name found among the kinds above says nothing about them.
  for (const char* f : {"name", "body", "declarator", "type", "value", "path", "parameters", "scope", "arguments",
                        "default_value", "function", "field", "argument", "left", "right", "condition"})
    EXPECT_NE(ts_language_field_id_for_name(g, f, static_cast<std::uint32_t>(std::string_view(f).size())), 0) << f;
}

// The shapes the class reader relies on.
TEST(CGrammar, PureVirtualIsAFieldDeclarationWithDefaultValueZero) {
  // The grammar gives "= 0" as the default value of a field declaration, and the reader takes a
  // method for pure virtual by that. Should the grammar change the shape, this short text fails on
  // its own, before the larger tests have to be searched for the reason.
  const Facts f = read_cpp("a.h", "class I {\n  virtual void f() = 0;\n};\n");
  ASSERT_EQ(f.types.size(), 1u);
  EXPECT_EQ(f.types[0].kind, TypeKind::interface);
  // at() throws if the method was lost, so the test fails with a message where an index would read
  // past the end.
  EXPECT_TRUE(f.types[0].members.at(0).abstract_);
}

}  // namespace
}  // namespace cv::arch::c

