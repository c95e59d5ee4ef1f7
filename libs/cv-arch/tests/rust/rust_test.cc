/*
 * Gives short sources to the Rust reader and compares the facts it gathers. Small helpers flatten
 * types, members, bindings, uses, imports and throughs into strings, so one list comparison fixes
 * content and order together. Function facts are also held against functions::read run on a
 * separately parsed tree. module_path, is_test and resolve_use are tested on paths alone, the last
 * with a code::RepoView to ask. The final test reads very deep and cut-off sources.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cv/arch/code/read_file.h"
#include "cv/arch/code/repo_view.h"
#include "cv/arch/rust/rust.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "../support/facts_text.h"

namespace cv::arch::rust {
namespace {

using V = std::vector<std::string>;
using testing::by_of;

V types(const Facts& f) { return testing::types_text(f); }
// Takes the list itself, since members hang on types and on additions alike.
V members(const std::vector<Member>& ms) { return testing::members_text(ms); }
V bindings(const Facts& f) { return testing::bindings_text(f); }

// Each text is name/place/type: "Key/signature/Store" is Key in a signature of Store, and "-"
// stands where there is no type.
V uses(const Facts& f) { return testing::uses_text(f); }
// Writes the spec, "!" if exported, then "|name>alias" for each name, so pub use store::Entry
// becomes "store.Entry!|Entry>Entry".
V imports(const Facts& f) {
  V out;
  for (const auto& i : f.imports) {
    std::string s = i.spec + (i.exported ? "!" : "");
    for (const auto& n : i.names) s += "|" + n.name + ">" + n.alias;
    out.push_back(s);
  }
  return out;
}
// Writes name/user/import, where the last is a position in f.imports or "-" for none. The numbers
// therefore depend on the order of the imports.
V throughs(const Facts& f) {
  V out;
  for (const auto& t : f.through)
    out.push_back(t.name + "/" + by_of(t.by) + "/" + (t.import ? std::to_string(*t.import) : "-"));
  return out;
}

TEST(RustReader, ModulesTestsAndDerives) {
  const Facts f = read("src/lib.rs",
                       "pub mod db;\n"
                       "mod store;\n"
                       "pub use store::Entry;\n"
                       "use wire::Encode;\n"
                       "#[cfg(test)]\n"
                       "mod tests;\n"
                       "#[cfg(test)]\n"
                       "/// doc\n"
                       "fn setup() {}\n"
                       "#[derive(Clone, Copy)]\n"
                       "pub struct Id(u64);\n"
                       "#[derive(Encode, wire::Decode, Debug)]\n"
                       "struct S;\n"
                       "mod inner { pub struct Hidden; #[cfg(test)] mod t; }\n"
                       "#[cfg(any(test, feature = \"bench-utils\"))]\nfn a() {}\n"
                       "#[cfg(any(test, feature = \"mock\"))]\nfn b() {}\n");
  // A module without a body may live in either of two files, so both are listed. The one inside
  // mod inner is looked for below src/inner, not src.
  EXPECT_EQ(f.test_files, (V{"src/tests.rs", "src/tests/mod.rs", "src/inner/t.rs", "src/inner/t/mod.rs"}));
  EXPECT_EQ(f.values, (std::set<std::string>{"Id"}));
  // Hidden is written pub, but the module around it is private, so it counts as internal.
  EXPECT_EQ(types(f), (V{"|Id|struct|struct|public", "|S|struct|struct|private", "inner|Hidden|struct|struct|internal"}));
  // Fields of a tuple struct are named by position, here 0.
  EXPECT_EQ(members(f.types[0].members), (V{"0:field:private"}));
  // The path in derive(wire::Decode) adds the import of wire after those of the use declarations.
  // Debug, Clone and Copy add none.
  EXPECT_EQ(imports(f), (V{"store.Entry!|Entry>Entry", "wire.Encode|Encode>Encode", "wire|wire>wire"}));
  // Encode points at import 1, its own use declaration, and Decode at import 2, the crate named in
  // its path.
  EXPECT_EQ(throughs(f), (V{"Encode/S/1", "Decode/S/2"}));
  // setup is test code even with a doc comment between the attribute and the item. Of the two
  // any(...) conditions, the one with bench-utils also keeps its function out, while the one with
  // mock does not.
  EXPECT_EQ(f.loose_names, (V{"b"}));
}

TEST(RustReader, ItemsAndImpls) {
  const Facts f = read("src/shapes.rs",
                       "use std::fmt;\n"
                       "pub struct Point { pub x: f64, y: Meters }\n"
                       "pub(crate) enum Mode { Fast, Slow }\n"
                       "union Bits { a: u32, b: f32 }\n"
                       "pub trait Shape: Debug + Area<'static> { fn area(&self) -> f64; fn name(&self) -> String { String::new() } }\n"
                       "impl<T> Stack<T> { pub fn push(&mut self, v: T) {} fn grow(&mut self) {} const CAP: usize = 8; }\n"
                       "impl fmt::Display for Point { fn fmt(&self) {} }\n"
                       "impl Area for Point {}\n"
                       "flags! { pub struct Flags: u32 { const A = 1; } }\n"
                       "pub fn run() {}\nconst LIMIT: u32 = 3;\n"
                       "mod m { pub fn hid() {} }\n");
  // A union is reported as a struct with the word union kept, and a trait as an abstract
  // interface. Flags is found although it stands inside a macro call.
  EXPECT_EQ(types(f), (V{"|Point|struct|struct|public", "|Mode|enum|enum|internal", "|Bits|struct|union|private",
                         "|Shape|interface|trait|public|abstract", "|Flags|struct|struct|public"}));
  EXPECT_EQ(members(f.types[0].members), (V{"x:field:public", "y:field:private"}));
  // Variants take the visibility of their enum, pub(crate) here, hence internal.
  EXPECT_EQ(members(f.types[1].members), (V{"Fast:field:internal", "Slow:field:internal"}));
  // Trait methods are public without saying so, and only the one without a body is abstract.
  EXPECT_EQ(members(f.types[3].members), (V{"area:method:public:abstract", "name:method:public"}));
  ASSERT_EQ(f.types[3].supers.size(), 2u);
  EXPECT_EQ(f.types[3].supers[0].name, "Debug");
  // The argument list of Area<'static> is dropped, leaving the bare name.
  EXPECT_EQ(f.types[3].supers[1].name, "Area");
  EXPECT_EQ(f.types[4].span.line, 9u);
  ASSERT_EQ(f.additions.size(), 3u);
  // No Stack is declared in this source. An addition only names its target, so it is kept all the
  // same, without the type parameter.
  EXPECT_EQ(f.additions[0].to, "Stack");
  EXPECT_EQ(members(f.additions[0].members), (V{"push:method:public", "grow:method:private", "CAP:field:private"}));
  EXPECT_EQ(f.additions[1].to, "Point");
  EXPECT_TRUE(f.additions[1].supers.empty());  // fmt is bound by a std use
  EXPECT_EQ(members(f.additions[1].members), (V{"fmt:method:public"}));
  // Nothing in the source binds Area to std, so unlike fmt::Display it stays as a super, with the
  // line of its impl.
  EXPECT_EQ(f.additions[2].supers, (std::vector<Super>{{"Area", 8, true}}));
  EXPECT_TRUE(f.loose);
  // hid is missing because it sits in a module; run and LIMIT stand directly in the file.
  EXPECT_EQ(f.loose_names, (V{"run", "LIMIT"}));
  // Only Meters gives a binding. The primitive types of the other fields and the type parameter of
  // push give none.
  EXPECT_EQ(bindings(f), (V{"y:Meters/field/Point"}));
}

// An impl's functions are named by the type its addition goes to, also for a
// unit type, a reference with its lifetime, and arrays, slices and tuples as
// written.
TEST(RustReader, ImplFunctionsAreNamedByTheTypeTheirAdditionGoesTo) {
  const Facts f = read("src/lib.rs",
                       "impl Args for () { fn augment_args(cmd: Command) -> Command { cmd } }\n"
                       "impl<'a> PartialEq<Id> for &'_ str { fn eq(&self, other: &Id) -> bool { true } }\n"
                       "impl Id { fn new() -> Id { Id } }\n"
                       "impl<K, V, const N: usize> IntoX for [(K, V); N] { fn into_x(self) -> u8 { 0 } }\n"
                       "impl<T> IntoX for [T] { fn into_x(self) -> u8 { 1 } }\n"
                       "impl IntoX for [std::string::String; 3] { fn into_x(self) -> u8 { 2 } }\n"
                       "impl<T: Copy> IntoX for &[Option<T>; 2] { fn into_x(self) -> u8 { 3 } }\n"
                       "impl IntoX for (a::b::Parts, u8) { fn into_x(self) -> u8 { 4 } }\n");
  V to, owners;
  for (const Addition& a : f.additions) to.push_back(a.to);
  // Cuts at the last "::", because the owner can hold some itself: "[std::string::String;
  // 3]::into_x" must not be cut after "[std".
  for (const FunctionFact& fn : f.functions) owners.push_back(fn.name.substr(0, fn.name.rfind("::")));
  EXPECT_EQ(to, (V{"()", "str", "Id", "[(K, V); N]", "[T]", "[std::string::String; 3]", "[Option<T>; 2]",
                 "(a::b::Parts, u8)"}));
  // Each impl holds exactly one function, so the two lists line up entry by entry.
  EXPECT_EQ(owners, to);
}

// What each child of an impl body declares: its kind, its visibility (public
// by default in a trait impl) and the line of the item itself.
TEST(RustReader, ImplBodyMembers) {
  const struct {
    const char* source;
    V members;
  } cases[] = {
      {"impl Foo { fn new() {} }", {"new:method:private@1"}},
      {"impl Foo { pub fn new() {} }", {"new:method:public@1"}},
      {"impl Foo { pub(crate) fn new() {} }", {"new:method:internal@1"}},
      {"impl Display for Foo { fn fmt(&self) {} }", {"fmt:method:public@1"}},
      {"impl Foo { const MAX: u32 = 8; }", {"MAX:field:private@1"}},
      {"impl Foo { const fn f() {} async fn g() {} unsafe fn h() {} }",
       {"f:method:private@1", "g:method:private@1", "h:method:private@1"}},
      {"impl Add for Foo { type Output = Foo; }", {}},
      {"impl Foo { m!(); }", {}},
      {"impl Foo {\n  pub\n  fn split() {}\n}", {"split:method:public@2"}},
  };
  for (const auto& c : cases) {
    const Facts f = read("src/lib.rs", c.source);
    // An impl with only a type item or a macro call still makes an addition, just one without
    // members, so one addition is right for every case.
    ASSERT_EQ(f.additions.size(), 1u) << c.source;
    V got;
    for (const auto& m : f.additions[0].members) got.push_back(members({m})[0] + "@" + std::to_string(m.line));
    EXPECT_EQ(got, c.members) << c.source;
  }
  // A type item declares no member but is still walked for its uses.
  const Facts f = read("src/lib.rs", "impl Add for Foo { type Output = Sum<Part>; }");
  // The trait comes first, then the type and its argument. Output is only being defined, so it is
  // no use.
  EXPECT_EQ(uses(f), (V{"Add/code/Foo", "Sum/code/Foo", "Part/code/Foo"}));
}

TEST(RustReader, FunctionsAndBodies) {
  const Facts f = read("src/main.rs",
                       "impl Store {\n"
                       "  pub fn put(&mut self, key: Key, n: usize) -> Result<Entry, Error> {\n"
                       "    self.index.insert(key);\n"
                       "    workq::spawn(f);\n"
                       "    crate::db::open();\n"
                       "    Vec::<u8>::with_capacity(8);\n"
                       "  }\n"
                       "}\n"
                       "impl Backend for Store { fn put(&mut self, key: Key) {} }\n"
                       "fn main() {\n"
                       "  let cfg = Config::default();\n"
                       "  cfg.validate();\n"
                       "  let c2 = Config::load(path);\n"
                       "  let x: Rc<Node> = make();\n"
                       "  let v: Vec<Node> = make();\n"
                       "  println!(\"{}\", hidden);\n"
                       "  fn inner(a: A) {}\n"
                       "}\n"
                       "fn run<T: Source>(src: T) {}\n");
  // Names carry the path of their function, which keeps the parameter of inner apart from main's
  // own names. Config::default() binds cfg to Config, but Config::load(path) binds nothing, as its
  // result type is not written. Rc<Node> is seen through to Node, while Vec<Node> leaves v
  // unbound.
  EXPECT_EQ(bindings(f), (V{"put::key:Key/signature/Store", "put::key:Key/code/Store", "main::cfg:Config/code/-",
                            "main::x:Node/code/-", "main::inner::a:A/code/-"}));
  ASSERT_GE(f.arities.size(), 2u);
  // The receiver is not counted: &mut self, key and n give 2.
  EXPECT_EQ(f.arities[0], (Arity{"Store", "put", 2, std::nullopt}));
  // Result and Vec are prelude names and are left out; Rc is not one and is reported. Both calls
  // on Config count as construct, whatever the function is called.
  EXPECT_EQ(uses(f), (V{"Key/signature/Store", "Entry/signature/Store", "Error/signature/Store", "Backend/code/Store",
                        "Key/signature/Store", "Config/construct/-", "Config/construct/-", "Rc/code/-", "Node/code/-", "Node/code/-",
                        "A/signature/-", "Source/signature/-"}));
  std::vector<std::string> calls;
  for (const auto& c : f.calls) calls.push_back(c.on + "." + c.member);
  // Only calls with a receiver are listed, with self taken off: self.index.insert(key) becomes
  // index.insert. Calls through a path are not here.
  EXPECT_EQ(calls, (V{"index.insert", "main::cfg.validate"}));
  // A path in a body acts as an import of what stands before the function: crate::db::open() gives
  // crate.db.
  EXPECT_EQ(imports(f), (V{"workq|workq>workq", "crate.db|db>db"}));
}

// The reader gathers its function facts on its own walk where the tree has
// no error: they are what the whole walk reads, in parts it does and does
// not go into (test items, where clauses, macro and type positions).
TEST(RustReader, FunctionFactsAsTheWholeWalkReadsThem) {
  const std::string clean =
      "struct S<T> where T: Fn([u8; { let f = |x: u8| x; 1 }]) { a: [u8; if A { 1 } else { 2 }] }\n"
      "trait Tr { fn d(&self) { if a {} } const C: u8 = { let g = || 0; 1 }; }\n"
      "impl<T> Tr for S<T> { fn m(&self, p: [u8; { fn q() {} 1 }]) -> u8 { match 1 { 0 => 1, _ => 2 } } }\n"
      "#[cfg(all(test, unix))]\nfn left_out() { if a && b {} }\n"
      "#[test]\nfn a_test() { while x {} }\n"
      "mod m { #[cfg(test)] mod tests { fn t() {} } fn k() { m!(fn z() {}); let c = |y| y || z; } }\n"
      "type A = [u8; { fn in_type() {} 2 }];\n"
      "fn body() { #[test] fn skipped() {} struct In; impl In { fn f() { for _ in x {} } } }\n";
  // The second source adds a function that does not parse, so the tree has an error. Both sources
  // must agree with the whole walk, and the expected count is the same.
  for (const std::string& src : {clean, clean + "fn broken( {\n"}) {
    // The two sources differ in length, so the size in a failure message tells which one it was.
    SCOPED_TRACE(src.size());
    syntax::Tree tree = syntax::parse(syntax::grammar(syntax::Grammar::rust), src);
    // The root node refers to the tree and holds byte offsets into src, so the tree has to stay
    // alive and this very text has to be passed along.
    const auto want = functions::read(ts_tree_root_node(tree.get()), src, functions::rust_spec());
    // Fixes the number as well, since two empty lists would also be equal.
    ASSERT_EQ(want.size(), 11u);
    EXPECT_EQ(read("src/lib.rs", src).functions, want);
  }
}

// The names a file declares or takes from std anywhere, in bodies too, are
// found by their items' keywords: not in strings, macro bodies or attributes.
TEST(RustReader, ItemsDeclaredAnywhereShadowThePrelude) {
  const Facts f = read("src/lib.rs",
                       "fn f() { struct Vec; { use std::fmt::Display; } }\n"
                       "#[doc = \"struct Option;\"]\nfn h() { m!(struct Box;); let s = \"enum Result {}\"; }\n"
                       "fn k(a: Vec, b: Option, c: Box, d: Result, e: Display) {}\n");
  // Vec is reported because the file declares its own, even though inside a body. Option, Box and
  // Result occur only in an attribute, a macro and a string, so they still mean the prelude's
  // types. Display comes from std and is left out too.
  EXPECT_EQ(uses(f), (V{"Vec/signature/-"}));
}

TEST(RustReader, UseTrees) {
  const Facts f = read("src/a.rs",
                       "use a::{b, c::{d, e as f}};\nuse a::b::{self, C as D, e::*};\npub(crate) use store::Entry as E;\n"
                       "use super::*;\nuse a::b as _;\n");
  // In a group, self stands for the module before the braces: the spec keeps a.b.self, but the
  // name bound is b. A glob has "*" as name and alias, "as _" keeps the underscore, and pub(crate)
  // is enough for the export mark.
  EXPECT_EQ(imports(f), (V{"a.b|b>b", "a.c.d|d>d", "a.c.e|e>f", "a.b.self|b>b", "a.b.C|C>D", "a.b.e.*|*>*",
                           "store.Entry!|Entry>E", "super.*|*>*", "a.b|b>_"}));
}

// Crates named by extern crate declarations and by use declarations in the
// body of an item-level macro, in the shapes of libc's and crossbeam's roots.
TEST(RustReader, ExternCratesAndUsesInsideMacroBodies) {
  // Four uses below must leave no import: the paths starting with #krate and $crate, the one in
  // quote! inside a function body, and the one in the test module.
  const Facts f = read("src/lib.rs",
                       "#[macro_use]\nextern crate cfg_if;\n"              // 1-2
                       "pub extern crate libc as c;\n"                       // 3
                       "extern crate std;\n"                                 // 4
                       "cfg_if! {\n"                                          // 5
                       "    if #[cfg(unix)] {\n"
                       "        use libc::{c_int,\n            c_void};\n"   // 7-8
                       "        pub use self::unix::*;\n"                    // 9
                       "    } else if #[cfg(feature = \"std\")] {\n"
                       "        use crossbeam_utils::sync::Parker as P;\n"   // 11
                       "    } else {\n        use #krate::x;\n    }\n"       // 12-14
                       "}\n"
                       "fn f() { quote! { use serde::Serialize; } }\n"      // 16
                       "macro_rules! m { () => { use $crate::inner; } }\n"
                       "#[cfg(test)]\nmod tests { cfg_if! { if #[cfg(unix)] { use tempfile::x; } } }\n"
                       "use crate::a::B;\n");
  // After the file's own use declarations, which keep their places.
  EXPECT_EQ(imports(f), (V{"crate.a.B|B>B", "libc.c_int|c_int>c_int", "libc.c_void|c_void>c_void", "self.unix.*!|*>*",
                           "crossbeam_utils.sync.Parker|Parker>P", "cfg_if|cfg_if>cfg_if", "libc!|libc>c", "std|std>std"}));
  std::vector<std::uint64_t> lines;
  for (const auto& i : f.imports) lines.push_back(i.line);
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{20, 7, 7, 9, 11, 2, 3, 4}));
  // A use of the crate's function of the crate's name binds that name
  // first; a path through the crate already imports it.
  const Facts g = read("benches/bench.rs",
                       "extern crate constant_time_eq;\nextern crate test;\nuse constant_time_eq::constant_time_eq;\n"
                       "fn b() { constant_time_eq(x); test::black_box(1); }\n");
  EXPECT_EQ(imports(g), (V{"constant_time_eq.constant_time_eq|constant_time_eq>constant_time_eq", "test|test>test",
                           "constant_time_eq|constant_time_eq>constant_time_eq"}));
  // blake3's platform.rs: the macro's own path names its crate at item level.
  EXPECT_EQ(imports(read("src/platform.rs", "cfg_if::cfg_if! {\n    if #[cfg(unix)] {\n    }\n}\n")),
            (V{"cfg_if|cfg_if>cfg_if"}));
  // The call constant_time_eq(x) leads to import 0, the function, and not to import 2, the crate
  // of the same name. black_box leads to import 1, test.
  EXPECT_EQ(throughs(g), (V{"constant_time_eq/-/0", "black_box/-/1"}));
}

TEST(RustFiles, ModulePathsTestsAndResolution) {
  EXPECT_EQ(module_path("src/main.rs"), "src");
  EXPECT_EQ(module_path("src/store/mod.rs"), "src/store");
  EXPECT_EQ(module_path("src/store.rs"), "src/store");
  // A file named like its crate folder, with "-" written as "_", counts as the crate's root and so
  // stands for src itself.
  EXPECT_EQ(module_path("crates/my-tool/src/my_tool.rs"), "crates/my-tool/src");
  EXPECT_TRUE(is_test("tests/api.rs"));
  EXPECT_TRUE(is_test("crates/db/benches/load.rs"));
  EXPECT_TRUE(is_test("examples/demo.rs"));
  // The folder decides: a file that is merely called tests.rs or examples.rs is not test code.
  EXPECT_FALSE(is_test("src/tests.rs"));
  EXPECT_FALSE(is_test("examples.rs"));
  using P = std::vector<std::string>;
  const auto v = code::RepoView::of_paths({"crates/store/src/store.rs", "crates/store/src/db/mod.rs", "src/net/util/mod.rs",
                                           "src/net/conn.rs", "src/lib.rs", "src/frame.rs"});
  // crate leads to crates/store/src, the root of the asking file's own crate, not to the top src.
  // Entry has no file, so the longest part that does, store.rs, is the answer.
  EXPECT_EQ(resolve_use("crates/store/src/db/mod.rs", "crate.store.Entry", v), P{"crates/store/src/store.rs"});
  // super from src/net/conn.rs is src/net, where util is a folder with a mod.rs.
  EXPECT_EQ(resolve_use("src/net/conn.rs", "super.util", v), P{"src/net/util/mod.rs"});
  EXPECT_EQ(resolve_use("src/lib.rs", "self.frame.Header", v), P{"src/frame.rs"});
  // A path without crate, self or super may still start at a module beside the root file. If no
  // file fits, as with textcodec below, the answer is empty.
  EXPECT_EQ(resolve_use("src/lib.rs", "frame.Header", v), P{"src/frame.rs"});
  EXPECT_EQ(resolve_use("src/lib.rs", "textcodec.Decode", v), P{});
}

TEST(RustReader, DeepNestingAndTruncation) {
  std::string deep = "fn f() { let x = ";
  // Ten thousand open parentheses give a tree so deep that a walk using a stack frame per level
  // could exhaust the stack. The result is dropped; only coming back counts.
  for (int i = 0; i < 10000; ++i) deep += "(";
  deep += "1" + std::string(10000, ')') + "; }";
  (void)read("src/a.rs", deep);
  const std::string damaged = "use a::b;\n#[derive(X)]\npub struct S { a: B }\nimpl T for S { fn f(&self, x: Y) { self.a.g(); } }\n";
  // The bound is inclusive, so the reader gets every prefix, from the empty text to the full one,
  // with cuts in the middle of attributes, names and bodies.
  for (std::size_t i = 0; i <= damaged.size(); ++i) (void)read("src/a.rs", damaged.substr(0, i));
  // Reads the complete text, this time through code::read_file instead of the Rust reader
  // directly. It parses whole, and S is its only type.
  const Facts f = code::read_file("src/a.rs", damaged);
  EXPECT_EQ(f.types.size(), 1u);
}

}  // namespace
}  // namespace cv::arch::rust
