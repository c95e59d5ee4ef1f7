/*
 * Runs short Go sources through read and compares the Facts that come back. The helpers flatten
 * one list of facts to strings, so a whole list is checked at once, order and repeats included; a
 * string holds only some of an entry's fields, so tests that need the others look at the entry
 * itself. Expected lines count from 1 and span starts are byte offsets, so editing a source text
 * shifts the numbers after it. Near the end, function facts are compared with a separate walk of
 * the whole tree, and deeply nested or truncated input must still return.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cv/arch/golang/golang.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "../support/function_facts.h"

namespace cv::arch::golang {
namespace {

std::vector<std::string> use_texts(const Facts& f) {
  std::vector<std::string> out;
  for (const auto& u : f.uses) out.push_back(u.name + "/" + std::string(name_of(u.how)));
  return out;
}
std::vector<std::string> binding_texts(const Facts& f) {
  std::vector<std::string> out;
  for (const auto& b : f.bindings)
    out.push_back(b.name + ":" + b.type_name + "/" + std::string(name_of(b.how)) + "@" + std::to_string(b.line));
  return out;
}
std::vector<std::string> call_texts(const Facts& f) {
  std::vector<std::string> out;
  for (const auto& c : f.calls) out.push_back(c.on + "." + c.member);
  return out;
}
std::vector<std::string> reach_texts(const Facts& f) {
  std::vector<std::string> out;
  for (const auto& r : f.reached) out.push_back(r.member);
  return out;
}
using V = std::vector<std::string>;

TEST(GoAnalyser, PackageOnlyIsEmpty) {
  const Facts f = read("main.go", "package main\n");
  EXPECT_TRUE(f.types.empty());
  EXPECT_TRUE(f.imports.empty());
  EXPECT_FALSE(f.loose);
  EXPECT_EQ(f.package, "main");
}

TEST(GoAnalyser, ImportsAndAliases) {
  const Facts f = read("a.go",
                       "package a\nimport (\n\t\"fmt\"\n\tm \"x/mathx\"\n\t_ \"embed\"\n\t. \"strings\"\n\t`raw/q`\n\t\"\"\n)\n"
                       "func f() { fmt.Println(1); m.Max(2); q.Z(); strings.Cut() }\n");
  ASSERT_EQ(f.imports.size(), 5u);
  const V specs = {f.imports[0].spec, f.imports[1].spec, f.imports[2].spec, f.imports[3].spec, f.imports[4].spec};
  EXPECT_EQ(specs, (V{"fmt", "x/mathx", "embed", "strings", "raw/q"}));
  EXPECT_EQ(f.imports[0].line, 3u);
  EXPECT_EQ(f.imports[3].line, 6u);
  // Through only for fmt, m and q; the dot import names nothing.
  ASSERT_EQ(f.through.size(), 3u);
  EXPECT_EQ(f.through[0].import, 0u);
  EXPECT_EQ(f.through[0].name, "Println");
  EXPECT_EQ(f.through[1].import, 1u);
  EXPECT_EQ(f.through[2].import, 4u);
  EXPECT_EQ(f.through[2].line, 10u);
  EXPECT_EQ(call_texts(f), (V{"strings.Cut"}));
}

TEST(GoAnalyser, MethodsAreNamedByTheirReceiversType) {
  // Two types' String methods must not look alike in the function list.
  const Facts f = read("p/p.go",
                       "package p\n\nfunc (b *Buffer) String() string { return \"\" }\nfunc (r Reader) String() string "
                       "{ return \"\" }\nfunc (l *List[T]) Len() int { return 0 }\nfunc String() string { return \"\" }\n"
                       "func run() { f := func() {}; f() }\n");
  std::vector<std::string> names;
  for (const auto& fn : f.functions) names.push_back(fn.name);
  // The pointer star and the type parameters are left off the receiver, so `*List[T]` gives List.
  // The literal follows the function that holds it.
  EXPECT_EQ(names, (std::vector<std::string>{"Buffer::String", "Reader::String", "List::Len", "String", "run",
                                             "(anonymous)"}));
}

TEST(GoAnalyser, PackageNames) {
  // A version at the end goes (/v2, .v3), and so do the `go-` prefix and the `-go` suffix. `v2`
  // with nothing before it stays, and `a/v` gives v because a version needs a digit. A path that
  // ends in a slash gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"x/foo/v2", "foo"}, {"x/yaml.v3", "yaml"}, {"x/client-go", "client"}, {"x/go-redis", "redis"},
      {"a/v", "v"},        {"fmt", "fmt"},        {"v2", "v2"},            {"a/", ""}};
  for (const auto& [path, want] : cases) EXPECT_EQ(package_name(path), want) << path;
}

TEST(GoAnalyser, MethodsBecomeAdditionsWithArities) {
  const Facts f = read("s.go",
                       "package s\n"
                       "func (s *Server) Start() error { return nil }\n"
                       "func (Server) stop() {}\n"
                       "func (l *List[T]) Push(v T) {}\n");
  ASSERT_EQ(f.additions.size(), 3u);
  EXPECT_EQ(f.additions[0].to, "Server");
  ASSERT_EQ(f.additions[0].members.size(), 1u);
  EXPECT_EQ(f.additions[0].members[0].name, "Start");
  EXPECT_EQ(f.additions[0].members[0].visibility, Visibility::public_);
  // `package s` and its newline take 10 bytes, so the first method starts at offset 10.
  EXPECT_EQ(f.additions[0].span.start, 10u);
  EXPECT_EQ(f.additions[1].members[0].visibility, Visibility::internal);
  EXPECT_EQ(f.additions[2].to, "List");
  ASSERT_EQ(f.arities.size(), 3u);
  EXPECT_EQ(f.arities[0].types, "()error");
  EXPECT_EQ(f.arities[2].types, "(T)");
  // Methods belong to their receiver's type, so a file with nothing else at its top level is not
  // loose.
  EXPECT_FALSE(f.loose);
  // T is the receiver's type parameter: no binding.
  EXPECT_TRUE(f.bindings.empty());
}

TEST(GoAnalyser, LooseNames) {
  const Facts f = read("m.go", "package main\nfunc main() {}\nvar (\n\ta, b = 1, 2\n\tc int\n)\nconst k = 1\n");
  EXPECT_TRUE(f.loose);
  EXPECT_EQ(f.loose_names, (V{"main", "a", "b", "c", "k"}));
  // Only the outermost specs count: none declared in a value's function.
  const Facts g = read("n.go",
                       "package main\nvar f = func() int {\n\tvar inner = 1\n\tconst deep = 2\n\treturn inner\n}\n"
                       "const (\n\tx = iota\n\ty\n)\nvar (\n\tp, _ = 1, 2\n)\n");
  // `y` has no value written beside it but is still a declared name, and the blank `_` is listed
  // as it stands.
  EXPECT_EQ(g.loose_names, (V{"f", "x", "y", "p", "_"}));
}

TEST(GoAnalyser, StructsWithEmbeddedFields) {
  const Facts f = read("p.go",
                       "package geo\n"
                       "type Point struct {\n\tX, y int\n\t*Base\n\tpkg.Mixin\n}\n");
  ASSERT_EQ(f.types.size(), 1u);
  const TypeFact& t = f.types[0];
  EXPECT_EQ(t.name, "Point");
  EXPECT_EQ(t.scope, "geo");
  EXPECT_EQ(t.kind, TypeKind::struct_);
  EXPECT_EQ(t.word.view(), "struct");
  ASSERT_EQ(t.members.size(), 4u);
  EXPECT_EQ(t.members[1].name, "y");
  EXPECT_EQ(t.members[1].visibility, Visibility::internal);
  // An embedded field is a member under the last part of its type's name, while the super keeps
  // the qualifier: Mixin against pkg.Mixin.
  EXPECT_EQ(t.members[3].name, "Mixin");
  ASSERT_EQ(t.supers.size(), 2u);
  EXPECT_EQ(t.supers[0].name, "Base");
  EXPECT_EQ(t.supers[1].name, "pkg.Mixin");
  // `implements` must really hold false here; an empty optional would not compare equal to false.
  EXPECT_EQ(t.supers[1].implements, false);
  EXPECT_EQ(binding_texts(f), (V{"Base:Base/field@4", "Mixin:pkg.Mixin/field@5"}));
  // The embedded pkg.Mixin is held by value, *Base through a pointer.
  EXPECT_EQ(use_texts(f), (V{"Base/field", "pkg.Mixin/field", "pkg.Mixin/construct"}));
}

// A type held by value (a field, a variable, an array of it) or asserted
// to counts as made where it is held: no abstraction above it can stand in.
// Through a pointer, a slice, a map or a function it is only named.
TEST(GoAnalyser, TypesHeldByValueOrAssertedToCountAsMade) {
  const Facts f = read("lock.go",
                       "package lock\n"
                       "import \"sync\"\n"
                       "var mu sync.Mutex\n"                                   // 3
                       "var p *sync.Mutex\n"                                   // 4
                       "type Cache struct {\n"
                       "\tonce sync.Once\n"                                   // 6
                       "\tmu   (sync.RWMutex)\n"                              // 7
                       "\tbox  Box[int]\n"                                    // 8
                       "\tptr  *sync.Mutex\n"                                 // 9
                       "\tall  []sync.Mutex\n"                                // 10
                       "\tby   map[string]Entry\n"                            // 11
                       "\tfn   func(Entry)\n"                                 // 12
                       "}\n"
                       "func F(v any) {\n"
                       "\tif c, ok := v.(*Cache); ok { _ = c }\n"             // 15
                       "\tswitch v.(type) {\n\tcase Entry, []Other:\n\t}\n"  // 16-18
                       "}\n");
  V held;
  for (const Use& u : f.uses)
    if (u.how == How::construct) held.push_back(u.name + "@" + std::to_string(u.line));
  EXPECT_EQ(held, (V{"sync.Mutex@3", "sync.Once@6", "sync.RWMutex@7", "Box@8", "Cache@15", "Entry@17"}));
}

// A file that every build leaves out (the generators of the standard
// library: package main under a library's folder) is read as any file, and
// its facts say that it stands apart: the code model measures only its
// functions, and it is no code of the package.
TEST(GoAnalyser, AFileEveryBuildLeavesOutKeepsItsOwnFactsApart) {
  const std::string gen =
      "// Copyright 2022 The Go Authors.\n\n//go:build ignore\n\n"
      "package main\n\nimport (\n\t\"bytes\"\n\t\"go/format\"\n)\n\n"
      "type curve struct{ P string }\n\n"
      "func (c curve) name() string { return c.P }\n\n"
      "func main() {\n\tvar b bytes.Buffer\n\tif len(b.Bytes()) > 0 {\n\t\tformat.Source(b.Bytes())\n\t}\n}\n";
  const Facts ignored = read("crypto/internal/nistec/generate.go", gen);
  EXPECT_TRUE(ignored.apart);
  EXPECT_EQ(ignored.imports.size(), 2u);
  ASSERT_EQ(ignored.types.size(), 1u);
  EXPECT_EQ(ignored.types[0].name, "curve");
  ASSERT_EQ(ignored.functions.size(), 2u);
  EXPECT_EQ(ignored.functions[0].name, "curve::name");
  EXPECT_EQ(ignored.functions[1].name, "main");
  EXPECT_EQ(ignored.functions[1].complexity, 2u);
  // A constraint that a build can meet leaves the file code of its package,
  // read the same but for that mark (constraints of the same length: the
  // facts keep places in the text).
  for (const char* constraint : {"darwin", "!linux"}) {
    std::string tagged = gen;
    // `ignore` first occurs in the constraint, and both replacements are six characters long, so
    // the byte offsets of everything after it stay equal.
    tagged.replace(tagged.find("ignore"), 6, constraint);
    Facts read_as_code = read("crypto/internal/nistec/generate.go", tagged);
    EXPECT_FALSE(read_as_code.apart) << constraint;
    // Setting the one field that should differ lets == compare the rest of the record.
    read_as_code.apart = true;
    EXPECT_EQ(read_as_code, ignored) << constraint;
  }
}

TEST(GoAnalyser, InterfacesAndTypeKinds) {
  const Facts f = read("r.go",
                       "package io\n"
                       "type Reader interface {\n\tpkg.Closer\n\tRead(p []byte) (n int, err error)\n}\n"
                       "type Number interface {\n\t~int | ~float64\n}\n"
                       "type (\n\tA int\n\tB = A\n)\n"
                       "type Handler func(w Writer) error\n"
                       "type List[T any] struct {\n\tnext *List[T]\n\tval T\n}\n"
                       "type _ struct{}\n");
  ASSERT_EQ(f.types.size(), 7u);
  EXPECT_EQ(f.types[0].kind, TypeKind::interface);
  EXPECT_TRUE(f.types[0].abstract_);
  ASSERT_EQ(f.types[0].supers.size(), 1u);
  EXPECT_EQ(f.types[0].supers[0].name, "pkg.Closer");
  ASSERT_EQ(f.types[0].members.size(), 1u);
  EXPECT_TRUE(f.types[0].members[0].abstract_);
  EXPECT_TRUE(f.types[1].supers.empty());
  EXPECT_EQ(f.types[2].word.view(), "type");
  EXPECT_EQ(f.types[3].word.view(), "alias");
  EXPECT_EQ(f.types[2].span.line, 10u);  // its own spec in a group
  EXPECT_EQ(f.types[4].word.view(), "type");
  // A type declared outside a group starts at its `type` keyword, so the expected offset is the
  // length of the text before `type Handler`.
  EXPECT_EQ(f.types[4].span.start, std::string_view(
      "package io\ntype Reader interface {\n\tpkg.Closer\n\tRead(p []byte) (n int, err error)\n}\n"
      "type Number interface {\n\t~int | ~float64\n}\ntype (\n\tA int\n\tB = A\n)\n").size());
  EXPECT_EQ(f.types[6].name, "_");
  EXPECT_EQ(f.types[6].visibility, Visibility::internal);
  ASSERT_EQ(f.arities.size(), 1u);
  EXPECT_EQ(f.arities[0].of, "Reader");
  EXPECT_EQ(f.arities[0].params, 1u);
  EXPECT_EQ(f.arities[0].types, "([]byte)(int,error)");
  // Built-in types and the type parameter T leave no use. What remains is the embedded interface,
  // the alias target, Handler's parameter and the field `next`.
  EXPECT_EQ(use_texts(f), (V{"pkg.Closer/code", "A/code", "Writer/signature", "List/field"}));
  EXPECT_EQ(binding_texts(f), (V{"next:List/field@15"}));
}

TEST(GoAnalyser, ArityTypeTexts) {
  const Facts f = read("s.go",
                       "package s\n"
                       "func (s S) Put(key string, vals ...int) (n int, err error) { return }\n"
                       "func (s S) Set(a, b int) {}\n"
                       "func (s S) Names() []string { return nil }\n"
                       "func (s S) Serve(w web.ResponseWriter, r *web.Request) {}\n"
                       "func (s S) Any(v interface {}) map[string]interface{} { return nil }\n"
                       "func (s S) Fn(f func(x int) error, /* c */ c Pkg.Type) {}\n"
                       "func (s S) Add(items ...Item) (int, error) { return 0, nil }\n");
  ASSERT_EQ(f.arities.size(), 7u);
  // The texts drop parameter names, blanks and comments. `a, b int` becomes two ints, `interface
  // {}` becomes any, and variadic dots stay. The lower-case qualifier of web.Request goes, while
  // Pkg.Type keeps its own. Inside a function type the parameter name is kept and runs into its
  // type: func(xint)error.
  const V want = {"(string,...int)(int,error)", "(int,int)", "()[]string", "(ResponseWriter,*Request)",
                  "(any)map[string]any", "(func(xint)error,Pkg.Type)", "(...Item)(int,error)"};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(f.arities[i].types, want[i]) << i;
  EXPECT_EQ(f.arities[0].params, 2u);
  EXPECT_EQ(f.arities[1].params, 2u);
  EXPECT_EQ(f.arities[5].params, 2u);
  // Bindings keep the qualifier that the arity texts lose, and drop the pointer star. Parameters
  // of a built-in or function type and the variadic `items` give none.
  EXPECT_EQ(binding_texts(f), (V{"w:web.ResponseWriter/signature@5", "r:web.Request/signature@5",
                                 "c:Pkg.Type/signature@7"}));
}

TEST(GoAnalyser, BodiesRecordUsesBindingsAndEscapes) {
  const Facts f = read("b.go",
                       "package b\n"
                       "import \"fmt\"\n"
                       "func F[T any](v T) (out []T) {\n"   // 3
                       "\tvar s Server\n"                    // 4
                       "\tvar n int\n"                       // 5
                       "\tsrv := &Server{Addr: a}\n"         // 6
                       "\tp := new(pkg.Point)\n"             // 7
                       "\tx, err := load()\n"                // 8
                       "\ty := x\n"                          // 9
                       "\tr, ok := v.(Reader)\n"             // 10
                       "\t_ = (*Buffer)(p)\n"                // 11
                       "\t_ = []Elem{}\n"                    // 12
                       "\t_ = List[int]{}\n"                 // 13
                       "\tif true {\n\t\ttype Local struct{}\n\t}\n"  // 14-16
                       "\treturn fmt.Sprint(a)\n"            // 17
                       "}\n");
  // A binding needs a type that the line itself shows: a declaration, a literal, `new` or an
  // assertion. x comes from a call and y from x, so neither gets one, and n is a plain int.
  EXPECT_EQ(binding_texts(f), (V{"s:Server/code@4", "srv:Server/code@6", "p:pkg.Point/code@7",
                                 "r:Reader/code@10"}));
  // var s Server holds a Server by value; v.(Reader) asserts to Reader.
  EXPECT_EQ(use_texts(f), (V{"Server/construct", "Server/code", "Server/construct", "pkg.Point/construct",
                             "Reader/construct", "Buffer/code", "Elem/code", "List/construct"}));
  EXPECT_EQ(call_texts(f), (V{"a.*", "x.*", "p.*", "a.*"}));
  EXPECT_EQ(reach_texts(f), (V{"Addr"}));
  ASSERT_EQ(f.through.size(), 1u);
  EXPECT_EQ(f.through[0].name, "Sprint");
  ASSERT_EQ(f.types.size(), 1u);
  // Local is declared inside a function body, so it is private although its name starts with a
  // capital.
  EXPECT_EQ(f.types[0].visibility, Visibility::private_);
}

TEST(GoAnalyser, MemberUsesOnReceiverAndVariables) {
  const Facts f = read("c.go",
                       "package c\n"
                       "func (s *Store) Get(k string) {\n"
                       "\ts.cache.Get(k)\n"
                       "\ts.Close()\n"
                       "\tother.cache.Get(k)\n"
                       "\ts.count = n\n"
                       "\tt.count = m\n"
                       "}\n"
                       "func g() { a.b.c() }\n");
  // Each chain gives its last member first, so `s.cache.Get` yields Get and then cache.
  EXPECT_EQ(reach_texts(f), (V{"Get", "cache", "Close", "Get", "cache", "count", "count", "c", "b"}));
  // A field of the receiver is treated as a variable of its own, so `s.cache.Get` gives cache.Get.
  // Behind another variable the field gets a tilde, ~cache.Get, and the step to it is listed as
  // well, other.cache. `s.Close()` and `s.count` show up only among the reached members. Storing m
  // in t's field gives `m.*`, but storing n in the receiver's field gives no `n.*`.
  EXPECT_EQ(call_texts(f), (V{"cache.Get", "k.*", "~cache.Get", "other.cache", "k.*", "m.*", "t.count",
                              "~b.c", "a.b"}));
  // The first seven calls come from the method and carry its receiver's type; the two from g have
  // no `by`.
  for (std::size_t i = 0; i < f.calls.size(); ++i) EXPECT_EQ(f.calls[i].by.has_value(), i < 7) << i;
  EXPECT_EQ(f.calls[0].by.view(), "Store");
}

TEST(GoAnalyser, TestFiles) {
  // A test file has a name ending in _test.go or a path part that is exactly testdata, so
  // `mytestdata` does not count while the bare path `testdata` does.
  const std::pair<const char*, bool> cases[] = {
      {"pkg/x_test.go", true},       {"_test.go", true},     {"a_test.go.txt", false},
      {"pkg/testdata/fixture.go", true}, {"mytestdata/x.go", false}, {"testdata", true}, {"x.go", false}};
  for (const auto& [path, want] : cases) EXPECT_EQ(is_test(path), want) << path;
}

// The function facts come from the reader's own walks: every place they go
// gives its functions and decisions as a walk of the whole tree finds them.
TEST(GoAnalyser, FunctionsAsTheWholeWalkFindsThem) {
  struct Case {
    const char* what;
    std::string source;
    V want;  // name/complexity, in walk order
  };
  // Complexity starts at 1. Run adds one for `if` and one for `&&`, giving 3; the literal inside
  // it has its own count, 1 plus the `for`. `case 1` adds one and `default` nothing, so h's
  // literal has 2. The `&&` in the constant belongs to no function, and the field type `func()` is
  // not one.
  const Case cases[] = {
      {"functions, methods and literals",
       "package p\nfunc Run(a, b bool) { if a && b { go func() { for {} }() } }\n"
       "func (s *S[T]) M() (r int) { f := func() bool { return a || b }; _ = f; return }\n",
       {"Run/3", "(anonymous)/2", "S::M/1", "(anonymous)/2"}},
      {"values at file level and in types",
       "package p\nvar h = func(x int) int { switch x { case 1: return 1; default: return 0 } }\n"
       "const c = a && b\ntype T struct{ f func() }\n"
       "func g() { type local struct{ n int }; select { case <-ch: } }\n",
       {"(anonymous)/2", "g/2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Facts f = read("p.go", c.source);
    EXPECT_EQ(testing::functions_text(f.functions), c.want);
    // The strings above hold only name and complexity; this compares the whole records.
    EXPECT_EQ(f.functions, testing::whole_walk_functions(syntax::Grammar::go, c.source, functions::go_spec()));
  }
}

TEST(GoAnalyser, DeepNestingAndDamagedInput) {
  // At ten thousand levels a walk that recurses once per bracket could run out of stack. The loose
  // mark shows that f was still recorded.
  std::string deep = "package d\nfunc f() { x := ";
  for (int i = 0; i < 10000; ++i) deep += "(";
  deep += "1";
  for (int i = 0; i < 10000; ++i) deep += ")";
  deep += "\n}\n";
  const Facts f = read("d.go", deep);
  EXPECT_TRUE(f.loose);
  const std::string src = "package s\nfunc (s *S) M(a int) { s.x.y(\ntype T struct { A";
  // Each prefix is read, from the empty text to the whole source, which itself ends in an open
  // struct. Nothing is asserted about the facts; the check is that read returns.
  for (std::size_t cut = 0; cut <= src.size(); ++cut) (void)read("t.go", src.substr(0, cut));
}

}  // namespace
}  // namespace cv::arch::golang
