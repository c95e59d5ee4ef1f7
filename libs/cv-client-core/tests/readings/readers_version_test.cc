// The readers version goes with the facts it stands for: this digest of the
// encoded facts of a fixture corpus changes whenever an analyser, the facts
// form or their normalisation does, and then the version must change too.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/arch/code/read_file.h"
#include "cv/arch/siphash.h"
#include "cv/core/readings/readings.h"

namespace cv::core::readings {
namespace {

// The version and the corpus digest recorded with it.
constexpr const char* kRecordedVersion = "5f8378285a00198b";
// The same sixteen hex digits as kRecordedVersion, held as a number because the hasher gives its
// result as an integer. The test compares each constant with its own counterpart and not with the
// other, so recording a new version means editing both by hand.
constexpr std::uint64_t kRecordedDigest = 0x5f8378285a00198bULL;

using namespace std::string_view_literals;

// Texts as views, so that one may hold a NUL byte.
const std::vector<std::pair<const char*, std::string_view>> kCorpus = {
    {"src/lib.rs", "pub struct Foo;\nimpl Foo {\n  pub fn m(&self, x: u8) -> u8 { match x { 1 => 1, _ => 2 } }\n}\n"},
    {"src/a.c", "#include <stdio.h>\nint main(void) { for (int i = 0; i < 3; i++) if (i) puts(\"x\"); }\n"},
    {"src/b.cpp", "namespace n { class A { public: int f() const { return a ? 1 : 2; } }; }\nvoid A::g() {}\n"},
    {"web/app.js", "import x from './x.js';\nexport function f(a, b) { return a && b || x; }\n"},
    {"web/app.ts", "export class K { run(x: number): number { return x ?? 0; } }\n"},
    {"web/view.tsx", "export const V = () => <div>{a ? 1 : 2}</div>;\n"},
    {"py/m.py", "import os\nclass C:\n    def m(self):\n        return [x for x in os.sep if x]\n"},
    {"j/Main.java", "package p;\npublic class Main { void f(int x) { switch (x) { case 1: break; default: } } }\n"},
    {"k/Main.kt", "package p\nclass K { fun f(x: Int) = when (x) { 1 -> 1\n else -> 2 } }\n"},
    {"c/Main.cs", "namespace N { class C { int F(int x) => x > 0 ? 1 : 2; } }\n"},
    {"go/main.go", "package main\nimport \"fmt\"\nfunc main() { if true && false { fmt.Println(1) } }\n"},
    {"go/gen.go", "//go:build ignore\n\npackage main\nimport \"os\"\nfunc main() { os.Exit(0) }\n"},
    {"go/lock.go", "package lock\nimport \"sync\"\nvar mu sync.Mutex\nfunc F(v any) { _ = v.(*sync.Mutex) }\n"},
    {"src/sys.rs", "extern crate libc as c;\ncfg_if::cfg_if! { if #[cfg(unix)] { use libc::c_int; } }\n"},
    {"c/Sw.cs", "class S { void F(T t) { switch (t) {\n#if A\n case T.X:\n break;\n#endif\n } } }\n"},
    {"src/op.hpp", "struct Op {\n  void run() const\n    BOOST_ASIO_NOEXCEPT_IF((\n      t<Op>::v))\n  {\n  }\n};\n"},
    {"py/run.py", "def run(Loader=None):\n    return Loader()\n"},
    {"web/names.ts", "export class K { \"a + b\"(x: number) { return x; } }\n"},
    {"src/unit.rs", "impl Args for () { fn augment_args() {} }\nimpl<'a> Eq for &'a str { fn eq(&self) -> bool { true } }\n"},
    {"py/pkg/__init__.py", "from ._impl import Impl as _Impl\n\n__all__ = ('Impl',)\nImpl = _Impl\n"},
    {"src/Fz.java", "class Fz {\n  String s = \"\0!-\";\n  void g() {}\n}\n"sv},
    {"web/mapped.ts", "export type M<T> = { [K in keyof T]: T[K] };\n"},
    {"web/map.ts", "export = class SourceMap {\n  m() {}\n};\n"},
    {"go/recv.go", "package p\ntype T struct{}\nfunc (T /* note */) m() {}\n"},
    {"src/dep.hpp", "template <typename C, typename T>\nauto has_impl(T*) -> decltype(typename C::template f<T>().g(), true) {\n  return true;\n}\n"},
    {"src/try.cc", "int f(const Args& a) {\n  CV_TRY_ASSIGN(std::string u, a.get<std::string>(\"u\"));\n  return 0;\n}\n"},
    {"src/OddTest.kt", "class `Odd name` {\n  fun `a - b, c + d`() {}\n}\n"},
    {"k/Lazy.kt", "class L(i: I) : I by i {\n  companion object {\n    fun make() = 1\n  }\n}\n"},
    {"k/Unused.kt", "class U : C(check = fun(e): Boolean = e.ok, names = []) {\n  fun <R> suspend(b: suspend () -> R) = b\n}\n"},
    {"src/arrays.rs", "impl<K, V, const N: usize> IntoX for [(K, V); N] {\n    fn into_x(self) -> u8 { 0 }\n}\n"},
    {"src/tf.h", "#ifdef TF_DISABLE\nvoid run() {}\n#else\nvoid end(S* s) {\n#if U\n  if(a > 0\n#else\n  if(b\n#endif\n     && s->ok) {}\n}\n#endif\n"},
    {"src/api.c", "YAML_DECLARE(const char *)\nyaml_get_version_string(void)\n{\n    return \"0\";\n}\n"},
    {"src/num.hpp", "struct num {\n  static constexpr\n  double (min)() noexcept { return 0; }\n  operator std::string() const { return s; }\n};\n"},
    {"src/sock.hpp", "class Socket {\n  void timeout SOME_PREVENT_MACRO_SUBSTITUTION(int v) {}\n  int v_ GUARDED_BY(mu_);\n};\n"},
    {"src/trace.c", "void a(int n)\n{\n\ttrace_begin(n)\n\ttrace_begin(n)\n\tstep(n);\n\ttrace_end(n)\n\ttrace_end(n)\n}\n"
                    "void b(void)\n{\n}\n"},
    {"src/block.c", "int f(int x)\n{\n\ttrace_begin(x)\n\t{\n\t\tstep(x);\n\t}\n\treturn 0;\n}\n"},
    {"src/Nul.java", "class Nul {\n  void g() { String s = \"\0\"; }\n}\n"sv},
    {"src/note.c", "int f(int x)\n{\n\ttrace_begin(x) /* why */ {\n\t\tstep(x);\n\t}\n\treturn 0;\n}\n"},
    {"src/mark.c", "MKINIT\nstruct redirtab {\n\tint renamed[10];\n};\n"},
    {"src/intl.c", "char *\ninternal_function\nfind_msg (file, id)\n     struct loaded *file;\n     const char *id;\n{\n  return 0;\n}\n"},
    {"src/xmalloc.c", "PTR_T\nxmalloc (bytes)\n     size_t bytes;\n{\n  return 0;\n}\n"},
    {"src/table.c", "static struct builtin builtins[N] = {\n#ifdef A\n\tLIBM_DD(a)\n#endif\n\tX(b) X(c)\n};\n\nint f(void)\n{\n\treturn 0;\n}\n"},
    {"src/tok.c", "enum token {\n#define TOK_ENUM\n#include \"tok.h\"\n};\n"},
    {"src/swap.h", "static inline nls_uint32\nSWAP (i)\n     nls_uint32 i;\n{\n  return i;\n}\n"},
    {"c/Friends.cs", "using System.Runtime.CompilerServices;\n[assembly: InternalsVisibleTo(\"Cli, PublicKey=00\")]\n"},
};

// Reads every corpus entry with the real analysers and folds paths and encoded facts into one
// digest. The two checks at the end tell the cases apart: if only the facts moved, the digest
// check fails; if only kReadersVersion was edited, the version check fails; if both moved, both
// fail until the two recorded constants are updated.
TEST(ReadersVersion, FactsOfTheFixtureCorpusMatchTheRecordedVersion) {
  // One hasher runs across the whole corpus, so the digest also depends on which entries there are
  // and on their order. Adding, dropping or moving a fixture changes it even when no analyser did,
  // and the constants have to be recorded again.
  arch::SipHasher13 h;
  // The text stays a view with its own length, so the entries holding a NUL byte, such as
  // src/Nul.java, reach read_file whole instead of ending at that byte.
  for (const auto& [path, text] : kCorpus) {
    // The path is hashed as well as read, so renaming a fixture moves the digest even if its facts
    // stay equal.
    h.write(path);
    // Marks where the path ends. The byte 0xFF occurs in no UTF-8 text, so no path can contain it;
    // without it, path "ab" followed by bytes "c" would feed the hasher the same as path "a"
    // followed by "bc".
    h.write_u8(0xFF);
    // Hashing the encoded bytes makes a change of the encoding count too, even where the facts in
    // memory are the same. The named local keeps the buffer alive for the pointer and size handed
    // to the hasher next.
    const model::Bytes cbor = arch::Facts::to_cbor(arch::code::read_file(path, text));
    h.write(cbor.data(), cbor.size());
  }
  // Taken once, after the last entry, because both checks and both messages use the same value.
  const std::uint64_t now = h.finish();
  // Compares the characters, not the pointers. Being an EXPECT, it lets the digest check below run
  // as well, so one run reports both. The digest is printed in hex without a prefix or leading
  // zeros: 0x0f would appear as f.
  EXPECT_STREQ(kReadersVersion, kRecordedVersion)
      << "a new readers version: record the corpus digest " << std::hex << now << " with it";
  // Fails when the facts moved, whether or not the version was changed, and prints the digest to
  // record.
  EXPECT_EQ(now, kRecordedDigest) << std::hex << "the facts changed (corpus digest " << now
                                  << "): change kReadersVersion and record both here";
}

}  // namespace
}  // namespace cv::core::readings
