#include "cv/arch/python/read.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"
#include "../support/cpu_time.h"
#include "../support/function_facts.h"

namespace cv::arch::python {
namespace {

using Texts = std::vector<std::string>;

std::string by_of(const SharedText& by) { return by ? "@" + std::string(by.view()) : ""; }

// Compact forms of the records, so a table row reads like the source.
Texts uses_of(const Facts& f) {
  Texts out;
  for (const Use& u : f.uses) out.push_back(u.name + ":" + std::string(name_of(u.how)) + by_of(u.by));
  return out;
}
Texts calls_of(const Facts& f) {
  Texts out;
  for (const Call& c : f.calls) out.push_back(c.on + "." + c.member + by_of(c.by));
  return out;
}
Texts reached_of(const Facts& f) {
  Texts out;
  for (const Reach& r : f.reached) out.push_back(r.member + by_of(r.by));
  return out;
}
Texts bindings_of(const Facts& f) {
  Texts out;
  for (const Binding& b : f.bindings)
    out.push_back(b.name + "=" + b.type_name + ":" + std::string(name_of(b.how)) + by_of(b.by));
  return out;
}
Texts members_of(const TypeFact& t) {
  Texts out;
  for (const Member& m : t.members)
    out.push_back(std::string(name_of(m.kind)) + " " + m.name + (m.abstract_ ? " abstract" : "") +
                  (m.visibility == Visibility::public_ ? "" : " " + std::string(name_of(m.visibility))));
  return out;
}
Texts arities_of(const Facts& f) {
  Texts out;
  for (const Arity& a : f.arities) out.push_back(a.of + "::" + a.method + "/" + std::to_string(a.params));
  return out;
}

// Runs `body` on a thread with the analysers' 64 MiB stack.
void on_worker_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64u << 20);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

TEST(PythonRead, ModuleWithImportsClassesAndAMainGuard) {
  const Facts f = read("pkg/service.py",
                       "from __future__ import annotations\n"
                       "import typing as t\n"
                       "from abc import ABC, abstractmethod\n"
                       "from enum import Enum\n"
                       "from .repo import Repo as R\n"
                       "T = t.TypeVar(\"T\")\n"
                       "class Color(Enum):\n"
                       "    RED = 1\n"
                       "class Shade(Color):\n"
                       "    pass\n"
                       "class Base(ABC):\n"
                       "    @abstractmethod\n"
                       "    def run(self): ...\n"
                       "class P(t.Protocol): pass\n"
                       "class Service(Base, t.Generic[T]):\n"
                       "    def go(self):\n"
                       "        return R().load()\n"
                       "def main():\n"
                       "    t.cast(int, 1)\n"
                       "if __name__ == \"__main__\":\n"
                       "    main()\n");
  ASSERT_EQ(f.imports.size(), 5u);
  EXPECT_EQ(f.imports[0], (Import{"typing", 2, {}, true}));
  EXPECT_EQ(f.imports[1], (Import{"abc.ABC", 3, {{"ABC", "ABC"}}, true}));
  EXPECT_EQ(f.imports[4], (Import{".repo.Repo", 5, {{"Repo", "R"}}, true}));
  EXPECT_EQ(f.loose_names, (std::vector<std::string>{"T", "main"}));
  EXPECT_TRUE(f.loose);
  ASSERT_EQ(f.types.size(), 5u);
  EXPECT_EQ(f.types[0].kind, TypeKind::enum_);
  EXPECT_EQ(f.types[1].kind, TypeKind::enum_);  // a subclass of this file's enum
  EXPECT_TRUE(f.types[2].abstract_);
  EXPECT_EQ(f.types[3].kind, TypeKind::interface);
  EXPECT_EQ(f.types[3].word.view(), "protocol");
  EXPECT_EQ(f.types[3].supers[0].name, "typing.Protocol");  // expanded through the alias
  ASSERT_EQ(f.types[4].supers.size(), 1u);                   // Generic is no super
  EXPECT_EQ(f.types[4].supers[0], (Super{"Base", 15, std::nullopt}));
  // R() inside Service reaches .repo's Repo; t.cast reaches typing's cast.
  bool repo = false, cast = false;
  for (const Through& th : f.through) {
    if (th.import == 4u && th.name == "Repo" && th.by.view() == "Service") repo = true;
    if (th.import == 0u && th.name == "cast") cast = true;
  }
  EXPECT_TRUE(repo);
  EXPECT_TRUE(cast);
  ASSERT_FALSE(f.functions.empty());
}

TEST(PythonRead, LooseRules) {
  struct Case {
    const char* text;
    bool loose;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", false, {}},
      {"import x\n\"\"\"doc\"\"\"\nclass A: pass\nx = 1\npass\n", false, {"x"}},
      {"main()\n", true, {}},
      {"x = y = 1\nx += 1\na.b = 1\nz: int = 1\n", false, {"x", "z"}},
      {"def f(): pass\nf = 2\n", true, {"f", "f"}},
      {"with open('a') as f:\n    pass\n", true, {}},
      {"try:\n    import x\nexcept ImportError:\n    x = None\n", false, {"x"}},
      {"@dec\nclass A: pass\n", false, {}},
  };
  for (const Case& c : cases) {
    const Facts f = read("m.py", c.text);
    EXPECT_EQ(f.loose, c.loose) << c.text;
    EXPECT_EQ(f.loose_names, c.names) << c.text;
  }
  const Facts guard = read("m.py", "if __name__ == '__main__':\n    import x\n    main()\n");
  EXPECT_TRUE(guard.imports.empty());
  EXPECT_TRUE(guard.loose);
}

TEST(PythonRead, ImportFormsAndPrivateModules) {
  const Facts f = read("m.py", "import a.b as c, d\nfrom m import x as y, z\nfrom m.n import *\nfrom .. import q\n");
  std::vector<std::string> specs;
  for (const Import& i : f.imports) specs.push_back(i.spec);
  EXPECT_EQ(specs, (std::vector<std::string>{"a.b", "d", "m.x", "m.z", "m.n.*", "..q"}));
  EXPECT_EQ(f.imports[2].names, (std::vector<Named>{{"x", "y"}}));
  EXPECT_EQ(read("pkg/_impl.py", "class A: pass\nclass _B: pass").types[0].visibility, Visibility::hidden);
  EXPECT_EQ(read("pkg/__init__.py", "class A: pass").types[0].visibility, Visibility::public_);
}

// The names of __all__ in the shapes the standard library writes it; a
// name held in a variable or another module's list is no name of its own.
TEST(PythonRead, NamesListedInAll) {
  const struct {
    const char* source;
    Texts listed;
  } cases[] = {
      {"__all__ = ['a', \"b\"]\n", {"a", "b"}},
      {"__all__ = (\n    'a',\n    'b',\n)\n__all__ += ['c']\n", {"a", "b", "c"}},
      {"__all__ = ('a')\n", {"a"}},
      {"from . import _base\n__all__ = _base.__all__ + ['x'] + NAMES\n", {"x"}},
      {"try:\n    __all__ = ['t']\nexcept ImportError:\n    pass\n", {"t"}},
      {"names = ['a']\n__all__ = names\n", {}},
      {"def f():\n    __all__ = ['local']\n", {}},
      {"class C:\n    __all__ = ['member']\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read("m.py", c.source).listed, c.listed) << c.source;
}

TEST(PythonRead, ServiceModuleMembersArityBindingsAndThrough) {
  const Facts f = read("pkg/service.py",
                       "from __future__ import annotations\n"
                       "import typing as t\n"
                       "from enum import Enum\n"
                       "from abc import ABC, abstractmethod\n"
                       "from .repo import Repo\n"
                       "T = t.TypeVar(\"T\")\n"
                       "class Color(Enum):\n"
                       "    RED = 1\n"
                       "class Base(ABC):\n"
                       "    @abstractmethod\n"
                       "    def run(self, job: t.Any) -> None: ...\n"
                       "class Service(Base):\n"
                       "    def __init__(self, repo: Repo, *args):\n"
                       "        self.repo = repo\n"
                       "        self._cache = {}\n"
                       "    def run(self, job):\n"
                       "        return self.repo.load(job)\n"
                       "def main():\n"
                       "    Service(Repo()).run(1)\n"
                       "if __name__ == \"__main__\":\n"
                       "    main()\n");
  ASSERT_EQ(f.imports.size(), 5u);  // no record for the future import
  EXPECT_EQ(f.loose_names, (Texts{"T", "main"}));
  ASSERT_EQ(f.types.size(), 3u);
  EXPECT_EQ(members_of(f.types[0]), Texts{"field RED"});
  EXPECT_TRUE(f.types[1].abstract_);
  EXPECT_EQ(members_of(f.types[1]), Texts{"method run abstract"});
  EXPECT_EQ(members_of(f.types[2]), (Texts{"method __init__", "field repo", "field _cache internal", "method run"}));
  EXPECT_EQ(arities_of(f), (Texts{"Base::run/1", "Service::__init__/2", "Service::run/1"}));
  // t.Any is typing's Any: no binding; self.repo takes the parameter's type.
  EXPECT_EQ(bindings_of(f), (Texts{"repo=Repo:signature@Service", "repo=Repo:field@Service"}));
  EXPECT_EQ(f.bindings[1].line, 14u);
  EXPECT_EQ(uses_of(f), (Texts{"Enum:code@Color", "Base:code@Service", "Repo:signature@Service",
                               "Service:construct", "Repo:construct"}));
  EXPECT_EQ(calls_of(f), (Texts{"t.TypeVar", "repo.load@Service", "job.*@Service"}));
  EXPECT_EQ(reached_of(f), (Texts{"TypeVar", "repo@Service", "_cache@Service", "load@Service", "repo@Service", "run"}));
  Texts through;
  for (const Through& th : f.through)
    through.push_back(by_of(th.by) + " " + std::to_string(th.import.value_or(99)) + " " + th.name);
  EXPECT_EQ(through, (Texts{" 0 TypeVar", "@Base 3 abstractmethod", " 4 Repo"}));
}

TEST(PythonRead, Annotations) {
  struct Case {
    const char* annotation;
    Texts uses;
    const char* bound;  // the parameter's binding type, "" for none
  };
  const Case cases[] = {
      {"\"models.User\"", {"models.User"}, "models.User"},
      {"\"Optional[User]\"", {"User"}, "User"},
      {"\"List[User\"", {}, ""},
      {"Dict[str, \"User\"]", {"User"}, ""},
      {"Annotated[User, Field(gt=0)]", {"User"}, "User"},
      {"Literal[\"a\", \"b\"]", {}, ""},
      {"Callable[[User], Result]", {"User", "Result"}, ""},
      {"builtins.int", {"builtins.int"}, "builtins.int"},
      {"typing.Any", {}, ""},
      {"Optional[Foo]", {"Foo"}, "Foo"},
      {"Foo | None", {"Foo"}, "Foo"},
      {"Union[Foo, None]", {"Foo"}, "Foo"},
      {"Final[Foo]", {"Foo"}, "Foo"},
      {"Union[A, B]", {"A", "B"}, ""},
      {"A | B", {"A", "B"}, ""},
      {"Optional[None]", {}, ""},
      {"Repo[Foo]", {"Repo", "Foo"}, "Repo"},
      {"np.ndarray", {"numpy.ndarray"}, "numpy.ndarray"},
      {"U", {"User"}, "User"},
      {"T", {}, ""},
      {"P", {}, ""},
      {"self.repo", {}, ""},
  };
  for (const Case& c : cases) {
    const std::string src = std::string("import numpy as np\nfrom m import User as U\nT = TypeVar('T')\n") +
                            "def f[P](x: " + c.annotation + "): pass\n";
    const Facts f = read("a.py", src);
    Texts uses;
    for (const Use& u : f.uses) {
      EXPECT_EQ(u.how, How::signature) << c.annotation;
      EXPECT_EQ(u.line, 4u) << c.annotation;
      uses.push_back(u.name);
    }
    EXPECT_EQ(uses, c.uses) << c.annotation;
    const Texts bound = *c.bound ? Texts{std::string("x=") + c.bound + ":signature"} : Texts{};
    EXPECT_EQ(bindings_of(f), bound) << c.annotation;
  }
}

TEST(PythonRead, ClassBodiesMethodsAndFields) {
  const Facts f = read("a.py",
                       "import abc\n"
                       "from typing import Protocol, override\n"
                       "class A:\n"
                       "    if X:\n"
                       "        def a(self): pass\n"
                       "    elif Y:\n"
                       "        def b(self): pass\n"
                       "    else:\n"
                       "        def c(self): pass\n"
                       "    try:\n"
                       "        def d(self): pass\n"
                       "    except E:\n"
                       "        def e(self): pass\n"
                       "    finally:\n"
                       "        def f(self): pass\n"
                       "    with m:\n"
                       "        def g(self): pass\n"
                       "    for i in r:\n"
                       "        def h(self): pass\n"
                       "class B:\n"
                       "    @abc.abstractmethod\n"
                       "    def p(self): pass\n"
                       "    @abstractproperty\n"
                       "    def q(self): pass\n"
                       "    def r(self):\n"
                       "        \"\"\"doc\"\"\"\n"
                       "        raise NotImplementedError()\n"
                       "    def s(self):\n"
                       "        pass\n"
                       "        raise NotImplementedError\n"
                       "    @staticmethod\n"
                       "    def t(self, a):\n"
                       "        self.no = 1\n"
                       "    def u(self, a, *, b, **kwargs):\n"
                       "        self.a = self.b = 0\n"
                       "        self.c, (self.d, self.e) = 1, 2\n"
                       "        self.f: int = 1\n"
                       "        self.__dunder__ = 1\n"
                       "        self.x[0] = 1\n"
                       "        self.y += 1\n"
                       "        self.a.z = 1\n"
                       "        other.w = 1\n"
                       "        def inner(): self.v = 1\n"
                       "        g = lambda: setattr(self, 'k', 1)\n"
                       "    def v(self, *args): pass\n"
                       "    def w(*args): pass\n"
                       "    @property\n"
                       "    def x(self): return self._x\n"
                       "    @x.setter\n"
                       "    def x(self, value: Foo): self._x = value\n"
                       "    @x.deleter\n"
                       "    def x(self): pass\n"
                       "    @override\n"
                       "    def y(self, repo: Repo) -> Repo: pass\n"
                       "class P(Protocol):\n"
                       "    def __init__(self): ...\n"
                       "    def m(self):\n"
                       "        \"\"\"doc\"\"\"\n"
                       "        ...\n"
                       "    def n(self): pass\n");
  ASSERT_EQ(f.types.size(), 3u);
  EXPECT_EQ(members_of(f.types[0]),
            (Texts{"method a", "method b", "method c", "method d", "method e", "method f"}));
  EXPECT_FALSE(f.types[0].abstract_);
  EXPECT_EQ(members_of(f.types[1]),
            (Texts{"method p abstract", "method q abstract", "method r abstract", "method s", "method t", "method u",
                   "field a", "field b", "field c", "field d", "field e", "field f", "method v", "method w",
                   "method x", "field _x internal", "method y"}));
  EXPECT_TRUE(f.types[1].abstract_);
  // Stubs of a protocol are abstract members; the class is abstract as a
  // protocol, not through them.
  EXPECT_EQ(members_of(f.types[2]), (Texts{"method __init__", "method m abstract", "method n"}));
  Texts b_arities;
  for (const Arity& a : f.arities)
    if (a.of == "B") b_arities.push_back(a.method + "/" + std::to_string(a.params));
  EXPECT_EQ(b_arities, (Texts{"p/0", "q/0", "r/0", "s/0", "t/2", "u/3", "v/1", "w/1", "x/0", "x/1", "x/0", "y/1"}));
  // The setter's and deleter's decorator calls are taken back, their
  // reaches stay; without a receiver self is a plain name.
  EXPECT_EQ(calls_of(f), (Texts{"abc.abstractmethod@B", "self.no@B", "a.z@B", "other.w@B", "_x.*@B"}));
  const Texts reached = reached_of(f);
  EXPECT_EQ(std::count(reached.begin(), reached.end(), "setter@B"), 1);
  EXPECT_EQ(bindings_of(f), (Texts{"value=Foo:signature@B", "_x=Foo:field@B", "repo=Repo:code@B"}));
  // An override's bindings are code; its annotations stay signature.
  Texts y_uses;
  for (const Use& u : f.uses)
    if (u.name == "Repo") y_uses.push_back(u.name + ":" + std::string(name_of(u.how)));
  EXPECT_EQ(y_uses, (Texts{"Repo:signature", "Repo:signature"}));
}

// Code inside a method of Store (receiver self) or a module function.
// The fields a method's assignments give: a body with a syntax error is
// read as well as the parse allows; targets chained inside an augmented
// assignment count, those of an assignment inside another's value and of
// nested functions and classes do not.
TEST(PythonRead, FieldsOfMethodsWithErrorsAndAugmentedChains) {
  const Facts f = read("e.py",
                       "class E:\n"
                       "    def f(self):\n"
                       "        self.a = 1\n"
                       "        self.b = = 2\n"
                       "        x += self.c = 3\n"
                       "        def g(): self.d = 1\n"
                       "    def h(self):\n"
                       "        x += self.e = self.f = 3\n"
                       "        y = self.g += 1\n"
                       "        class I:\n"
                       "            def j(s): self.k = 1\n");
  ASSERT_EQ(f.types.size(), 1u);
  EXPECT_EQ(members_of(f.types[0]),
            (Texts{"method f", "field a", "field b", "field c", "method h", "field e", "field f"}));
}

TEST(PythonRead, Expressions) {
  struct Case {
    const char* code;
    bool method;
    Texts uses, calls, reached, bindings;
  };
  const Case cases[] = {
      {"x = Foo()\ny = x\nx.run()", false, {"Foo:construct"}, {"x.*", "x.run"}, {"run"},
       {"x=Foo:code", "y=Foo:code"}},
      {"self.repo = Repo(path)", true, {"Repo:construct@Store"}, {"path.*@Store"}, {"repo@Store"},
       {"repo=Repo:field@Store"}},
      {"other.repo = Repo()\nself.a.b = Repo()", true, {"Repo:construct@Store", "Repo:construct@Store"},
       {"other.repo@Store", "a.b@Store"},
       {"repo@Store", "b@Store", "a@Store"}, {}},
      {"Foo.create()", false, {"Foo:construct"}, {"Foo.create"}, {"create"}, {}},
      {"os.path.join(a)", false, {}, {"os.path", "a.*"}, {"join", "path"}, {}},
      {"isinstance(x, (A, mod.B))", false, {"A:test", "mod.B:test"}, {}, {}, {}},
      {"isinstance(x, mod.B)", false, {"mod.B:test"}, {}, {}, {}},
      {"print(handler)\ngetattr(obj, name)", false, {}, {}, {}, {}},
      {"register(handler)", false, {}, {"handler.*"}, {}, {}},
      {"register(callback=self.on_done)", true, {}, {"on_done.*@Store"}, {"on_done@Store"}, {}},
      {"builtins.print(handler)", false, {}, {"builtins.print", "handler.*"}, {"print"}, {}},
      {"try:\n    pass\nexcept (KeyError, errors.Timeout) as e:\n    pass", false, {"errors.Timeout:test"},
       {"errors.Timeout"}, {"Timeout"}, {}},
      {"try:\n    pass\nexcept e.Error:\n    pass\nexcept some_error:\n    pass", false, {"e.Error:test"},
       {"e.Error"}, {"Error"}, {}},
      {"super().save()", false, {}, {}, {"save"}, {}},
      {"return a, b", false, {}, {"a.*", "b.*"}, {}, {}},
      {"return self", true, {}, {}, {}, {}},
      {"v = Config\nw = MAX_CODES + X + config", false, {"Config:code"}, {"Config.*"}, {}, {}},
      {"s = f\"{Foo}\"  # Bar\ng = lambda y=Baz: Qux", false, {"Qux:code"}, {}, {}, {}},
      {"class Local(Base):\n    z = Foo", false, {"Base:code", "Foo:code"}, {"Foo.*"}, {}, {}},
      {"x += Foo()", false, {"Foo:construct"}, {}, {}, {}},
      {"item = Item(self.cache)\nitem.save()", true, {"Item:construct@Store"}, {"cache.*@Store", "item.save@Store"},
       {"cache@Store", "save@Store"}, {"item=Item:code@Store"}},
      {"x: Repo = make()\nx.go()", false, {"Repo:code"}, {"x.go"}, {"go"}, {"x=Repo:code"}},
      {"def inner(r: Repo):\n    r.go()", false, {"Repo:code"}, {"r.go"}, {"go"}, {"r=Repo:code"}},
      {"def inner(Loader=None, Extra=None):\n    x = Loader()\n    Extra.make()\n    y = Repo()", false,
       {"Repo:construct"}, {"Extra.make"}, {"make"}, {"y=Repo:code"}},
  };
  for (const Case& c : cases) {
    std::string body;
    const std::string indent = c.method ? "        " : "    ";
    std::string_view code = c.code;
    while (!code.empty()) {
      const std::size_t nl = code.find('\n');
      body += indent + std::string(code.substr(0, nl)) + "\n";
      code = nl == std::string_view::npos ? std::string_view() : code.substr(nl + 1);
    }
    const std::string src = c.method ? "class Store:\n    def m(self):\n" + body : "def f():\n" + body;
    const Facts f = read("a.py", src);
    EXPECT_EQ(uses_of(f), c.uses) << c.code;
    EXPECT_EQ(calls_of(f), c.calls) << c.code;
    EXPECT_EQ(reached_of(f), c.reached) << c.code;
    EXPECT_EQ(bindings_of(f), c.bindings) << c.code;
  }
}

TEST(PythonRead, ClassAttributes) {
  const Facts f = read("a.py",
                       "class S:\n"
                       "    a = b = Foo()\n"
                       "    __slots__ = ()\n"
                       "    x: int = 0\n"
                       "    y: Repo\n"
                       "    c, d = 1, 2\n");
  ASSERT_EQ(f.types.size(), 1u);
  EXPECT_EQ(members_of(f.types[0]), (Texts{"field a", "field b", "field x", "field y", "field c", "field d"}));
  EXPECT_EQ(bindings_of(f), (Texts{"a=Foo:field@S", "b=Foo:field@S", "y=Repo:field@S"}));
  EXPECT_EQ(uses_of(f), (Texts{"Foo:construct@S", "Repo:field@S"}));
}

// The shapes of the Python grammar the reader relies on.
TEST(PythonRead, GrammarShapes) {
  auto tree_of = [](const char* src) {
    const syntax::Tree t = syntax::parse(syntax::grammar(syntax::Grammar::python), src);
    char* s = ts_node_string(ts_tree_root_node(t.get()));
    std::string out(s);
    std::free(s);
    return out;
  };
  EXPECT_EQ(tree_of("x: List[int]\n"),
            "(module (expression_statement (assignment left: (identifier) type: (type (generic_type (identifier) "
            "(type_parameter (type (identifier))))))))");
  EXPECT_EQ(tree_of("def f(a: Foo | None): pass\n"),
            "(module (function_definition name: (identifier) parameters: (parameters (typed_parameter (identifier) "
            "type: (type (binary_operator left: (identifier) right: (none))))) body: (block (pass_statement))))");
  // except* reads as a plain except clause: both go to the exception types.
  for (const char* star : {"", "*"})
    EXPECT_EQ(tree_of((std::string("try:\n  pass\nexcept") + star + " X as E:\n  pass\n").c_str()),
              "(module (try_statement body: (block (pass_statement)) (except_clause value: (as_pattern (identifier) "
              "alias: (as_pattern_target (identifier))) (block (pass_statement)))))");
  EXPECT_EQ(tree_of("x = 'a'\n"),
            "(module (expression_statement (assignment left: (identifier) right: (string (string_start) "
            "(string_content) (string_end)))))");
}

// The function facts come from the reader's own walk: each place that walk
// passes by without going in still gives its functions and decisions, as a
// walk of the whole tree finds them.
TEST(PythonRead, FunctionsWhereTheWalkDoesNotGo) {
  struct Case {
    const char* what;
    std::string source;
    Texts want;  // name/complexity, in walk order
  };
  const Case cases[] = {
      {"main guard", "def a():\n  pass\nif __name__ == '__main__':\n  def b(x):\n    return x if x else 0\n"
       "  run(lambda: 1)\n",
       {"a/1", "b/2", "(anonymous)/1"}},
      {"lambda defaults", "f = lambda g=lambda: 0, h=(1 if x else 2): g\n", {"(anonymous)/2", "(anonymous)/1"}},
      {"exception types and type tests",
       "def f(x):\n  try:\n    pass\n  except (A if x else B):\n    pass\n  except (lambda: C)().D:\n    pass\n"
       "  return isinstance(x, (lambda: int)())\n",
       {"f/4", "(anonymous)/1", "(anonymous)/1"}},
      {"class bases and attribute targets",
       "class K(Base[lambda: 0], (a if b else c).M):\n  d[lambda: 1] = 2\n  e = f = lambda: 3\n"
       "  def m(self): pass\n",
       {"K::(anonymous)/1", "K::(anonymous)/1", "K::(anonymous)/1", "K::m/1"}},
      {"decorators and classes inside a function",
       "def outer():\n  @deco(lambda: 0)\n  class Inner(Base):\n    x = 1 if a else 2\n    @prop(lambda: 1)\n"
       "    def m(self):\n      return [y for y in z if y or w]\n  return Inner\n",
       {"outer/2", "(anonymous)/1", "Inner::(anonymous)/1", "Inner::m/4"}},
      {"compound statements at module and class level",
       "if a:\n  def f(): pass\nelif b and c:\n  g = lambda: 0\nelse:\n  pass\nwith open(x) as h:\n  def k(): pass\n"
       "try:\n  def t(): pass\nexcept (E, F):\n  pass\nfinally:\n  pass\nfor i in y:\n  def u(): pass\n"
       "class C:\n  if a:\n    def f(self): pass\n  try:\n    g = lambda: 0 if a else 1\n  except X:\n    pass\n",
       {"f/1", "(anonymous)/1", "k/1", "t/1", "u/1", "C::f/1", "C::(anonymous)/2"}},
      {"strings and types hold none",
       "def f(x: Callable[[int], int] = lambda v: v) -> 'lambda: 0':\n  '''lambda: 1'''\n"
       "  return f'{(lambda: 2)()}'\n",
       {"f/1", "(anonymous)/1"}},
      {"match, async and nesting",
       "@d(lambda: 0)\nasync def f(p):\n  async for x in y:\n    pass\n  match p:\n    case Point(x=0) if ok:\n"
       "      return 1\n    case [a, *rest]:\n      return lambda: a and rest\n  def g():\n    return lambda: c or d\n",
       {"(anonymous)/1", "f/5", "(anonymous)/2", "g/1", "(anonymous)/2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Facts f = read("m.py", c.source);
    EXPECT_EQ(testing::functions_text(f.functions), c.want);
    EXPECT_EQ(f.functions, testing::whole_walk_functions(syntax::Grammar::python, c.source, functions::python_spec()));
  }
  // Past the depth limit the walk stops; the functions below it still count.
  on_worker_stack([] {
    const std::string deep =
        "def f():\n  return " + std::string(6000, '(') + "lambda: 1 if a else 2" + std::string(6000, ')') + "\n";
    EXPECT_EQ(testing::functions_text(read("d.py", deep).functions), (Texts{"f/1", "(anonymous)/2"}));
  });
}

// The import statements that name what the file's types mean are found
// wherever a statement may stand, and nowhere else.
TEST(PythonRead, ImportsAnywhereAStatementStands) {
  const std::string use = "class K(P):\n  def m(self): ...\n";
  const std::string imp = "from typing import Protocol as P\n";
  auto indented = [&](int n) { return std::string(static_cast<std::size_t>(n), ' ') + imp; };
  const std::pair<const char*, std::string> places[] = {
      {"module", imp},
      {"function", "def f():\n" + indented(2)},
      {"method of a class", "class A:\n  def f(self):\n" + indented(4)},
      {"elif and else", "if a:\n  pass\nelif b:\n  pass\nelse:\n" + indented(2)},
      {"loop's else", "while a:\n  pass\nelse:\n" + indented(2)},
      {"except and finally", "try:\n  pass\nexcept E:\n  pass\nfinally:\n" + indented(2)},
      {"with", "with a:\n" + indented(2)},
      {"match case", "match a:\n  case 1:\n" + indented(4)},
      {"decorated function", "@d\ndef f():\n  for x in y:\n" + indented(4)},
  };
  for (const auto& [what, source] : places) {
    SCOPED_TRACE(what);
    const Facts f = read("m.py", source + use);
    ASSERT_FALSE(f.types.empty());
    EXPECT_EQ(f.types.back().kind, TypeKind::interface);
  }
  const Facts none = read("m.py", "s = '" + imp.substr(0, imp.size() - 1) + "'\n# " + imp + use);
  ASSERT_EQ(none.types.size(), 1u);
  EXPECT_EQ(none.types[0].kind, TypeKind::class_);
}

// The process's largest resident size so far.
long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(PythonRead, DeepNestingAndTruncatedText) {
  on_worker_stack([] {
    std::string deep = "import os\nx = ";
    deep += std::string(10000, '(') + "Foo" + std::string(10000, ')') + "\nclass Top:\n    def f(self): pass\n";
    const Facts f = read("d.py", deep);
    EXPECT_EQ(f.imports.size(), 1u);
    ASSERT_EQ(f.types.size(), 1u);
    EXPECT_EQ(members_of(f.types[0]), Texts{"method f"});
    EXPECT_EQ(f.loose_names, Texts{"x"});
    std::string chain = "y = a";
    for (int i = 0; i < 10000; ++i) chain += ".b";
    chain += "\nclass Z: pass\n";
    // Each level of a chain is read once, and its levels share one copy of
    // the chain's name: reading the rest of the chain again at every level
    // took about ten seconds here, and a copy for each level took gigabytes.
    const test_support::CpuTimer cpu;
    EXPECT_EQ(read("c.py", chain).types.size(), 1u);
    std::string longer = "y = a";
    for (int i = 0; i < 100000; ++i) longer += ".b";
    const long peak_before = peak_kib();
    EXPECT_EQ(read("c.py", longer + "\nclass Z: pass\n").types.size(), 1u);
    EXPECT_LT(cpu.elapsed().count(), 3.0);
    EXPECT_LT(peak_kib() - peak_before, 512 * 1024);
  });
  const Facts cut = read("d.py", "import os\nclass A(B:\n  def f(");
  EXPECT_EQ(cut.imports.size(), 1u);
}

}  // namespace
}  // namespace cv::arch::python
