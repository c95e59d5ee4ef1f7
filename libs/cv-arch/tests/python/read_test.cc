#include "cv/arch/python/read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::arch::python {
namespace {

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

TEST(PythonRead, DeepNestingAndTruncatedText) {
  std::string deep = "import os\nx = ";
  deep += std::string(10000, '(') + "1" + std::string(10000, ')') + "\nclass Top: pass\n";
  const Facts f = read("d.py", deep);
  EXPECT_EQ(f.imports.size(), 1u);
  const Facts cut = read("d.py", "import os\nclass A(B:\n  def f(");
  EXPECT_EQ(cut.imports.size(), 1u);
}

}  // namespace
}  // namespace cv::arch::python
