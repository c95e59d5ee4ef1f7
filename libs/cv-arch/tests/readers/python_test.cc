/*
 * Checks how Python packages become modules and imports become edges, using small in-memory source
 * trees. The reader is given paths and texts, takes folders with an __init__.py as packages, and
 * resolves the imports in their files to one another. The last test checks the file name rule for
 * tests on its own, without a reading.
 */
#include <gtest/gtest.h>

#include "cv/arch/python/test_name.h"
#include "cv/arch/readers/readers.h"
#include "reader_fixture.h"

namespace cv::arch {
namespace {

using testing::edge_texts;
using testing::module_ids;
using testing::state;
using Strings = std::vector<std::string>;

// An import between loose files makes no module, since neither folder holds an __init__.py.
TEST(PythonReader, NoInitFilesNoModules) {
  EXPECT_TRUE(readers::python::read(state({{"a.py", "import b\n"}, {"x/b.py", ""}})).empty());
}

TEST(PythonReader, DominantPackageSplitsIntoSubpackagesWithImportsAndPlaces) {
  // The docstring, the comment and the string literal all mention shop.api, and no edge may lead
  // there. In orders/models.py the two dots climb from shop.orders to shop, so "..db" is shop.db.
  // Importing os or ujson leaves the input and adds nothing.
  const auto input = state({
      {"src/shop/__init__.py", ""},
      {"src/shop/cli.py",
       "\"\"\"Docs: import shop.api\"\"\"\n# from shop.api import x\nimport os, shop.db as db\n"
       "from shop.orders.models import (Order,\n    Line)\n"},
      {"src/shop/orders/__init__.py", "from . import *\n"},
      {"src/shop/orders/models.py", "from ..db import engine\nx = 'import shop.api'\n"},
      {"src/shop/db/__init__.py", ""},
      {"src/shop/api/__init__.py", ""},
      {"src/shop/api/views.py",
       "def f(): import shop.db\nasync def g(): import shop.orders\ntry: import ujson as json\n"},
      {"src/shop/__main__.py", ""},
  });
  const auto r = readers::python::read(input);
  EXPECT_EQ(module_ids(r.modules),
            (Strings{"python:src/shop", "python:src/shop/api", "python:src/shop/db", "python:src/shop/orders"}));
  // Names start below the import root, so src is part of the id but not of the name. Files
  // directly in src/shop, such as cli.py, count for the outer module.
  EXPECT_EQ(r.modules[0].name, "shop");
  EXPECT_EQ(r.modules[1].name, "shop.api");
  EXPECT_EQ(r.modules[0].build_file, "src/shop/__init__.py");
  EXPECT_EQ(r.modules[0].kind, ModuleKind::app);  // __main__.py, and nothing imports it
  EXPECT_EQ(edge_texts(r.edges),
            (Strings{"python:src/shop>python:src/shop/db", "python:src/shop>python:src/shop/orders",
                     "python:src/shop/api>python:src/shop/orders", "python:src/shop/orders>python:src/shop/db"}));
  EXPECT_EQ(r.places.at("python:src/shop>python:src/shop/db"),
            (Place{"src/shop/cli.py", 3, "import os, shop.db as db"}));
  EXPECT_EQ(r.places.at("python:src/shop>python:src/shop/orders").line, 4u);
  EXPECT_EQ(r.places.at("python:src/shop/api>python:src/shop/orders").line, 2u);
}

TEST(PythonReader, SameNamedPackagesResolveByImportRoot) {
  // Two packages are called app. worker lies in services/a, so the app beside it is meant. common
  // has no app beside it and two elsewhere, so its import stays without an edge rather than being
  // guessed.
  const auto input = state({
      {"services/a/app/__init__.py", ""},
      {"services/b/app/__init__.py", ""},
      {"services/a/worker/__init__.py", ""},
      {"services/a/worker/run.py", "import app.models\n"},
      {"libs/common/__init__.py", ""},
      {"libs/common/util.py", "import app.models\n"},
  });
  const auto r = readers::python::read(input);
  EXPECT_EQ(edge_texts(r.edges), (Strings{"python:services/a/worker>python:services/a/app"}));
}

TEST(PythonReader, KindsInTestFolders) {
  auto input = state({
      {"main/__init__.py", "import helpers\n"},
      {"pkg/test/helpers/__init__.py", ""},
      {"other/__init__.py", ""},
      {"tests/unit/__init__.py", ""},
  });
  // Two outermost production packages of one file each: no split.
  auto r = readers::python::read(input);
  EXPECT_EQ(module_ids(r.modules),
            (Strings{"python:main", "python:other", "python:pkg/test/helpers", "python:tests/unit"}));
  auto kind_of = [](const Reading& rd, const std::string& id) {
    for (const auto& m : rd.modules) {
      if (m.id == id) return m.kind;
    }
    // No expectation below asks for example, so an id that is missing fails the check instead of
    // passing by chance.
    return ModuleKind::example;
  };
  EXPECT_EQ(kind_of(r, "python:pkg/test/helpers"), ModuleKind::library);
  // helpers lies below a test folder yet is read as a library, and fixed_kinds records that;
  // tests/unit is a test and is not listed.
  EXPECT_EQ(r.fixed_kinds, (Strings{"python:pkg/test/helpers"}));
  EXPECT_EQ(kind_of(r, "python:tests/unit"), ModuleKind::test);
  // A test file beside helpers, known by its path alone, turns the kind to test and empties
  // fixed_kinds. The input is made anew from the longer list of paths.
  input.paths.push_back("pkg/test/test_api.py");
  input = ReaderInput::make(input.texts, input.paths);
  r = readers::python::read(input);
  EXPECT_EQ(kind_of(r, "python:pkg/test/helpers"), ModuleKind::test);
  EXPECT_TRUE(r.fixed_kinds.empty());
}

TEST(PythonReader, TestNames) {
  struct Case {
    const char* path;
    bool want;
  };
  // The underscore matters: "_test.py" counts and "atest.py" does not. tests.py is taken as a
  // whole name while test.py is not, and folders before the name are ignored.
  const Case cases[] = {{"a/test_x.py", true}, {"x_test.py", true},   {"conftest.py", true}, {"tests.py", true},
                        {"test.py", false},    {"test_.py.py", true}, {"atest.py", false},   {"_test.py", true}};
  for (const auto& c : cases) EXPECT_EQ(python::is_test_name(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace cv::arch
