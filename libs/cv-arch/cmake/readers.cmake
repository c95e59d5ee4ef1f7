# The build-file readers, the module graph and repository paths, with the
# regular expressions they run on.
target_link_libraries(cv-arch PRIVATE PkgConfig::TOMLPP pugixml::pugixml)

cv_test(cv-arch-readers-tests
  SOURCES
    tests/path/path_test.cc
    tests/platform/regex_test.cc
    tests/readers/table_test.cc
    tests/readers/graph_test.cc
    tests/readers/helpers_test.cc
    tests/readers/cargo_test.cc
    tests/readers/npm_test.cc
    tests/readers/python_test.cc
    tests/readers/maven_test.cc
    tests/readers/gradle_test.cc
    tests/readers/dotnet_test.cc
    tests/readers/golang_test.cc
    tests/readers/build_graph_test.cc
    tests/readers/hostile_test.cc
    tests/readers/cmake_language_test.cc
    tests/readers/qmake_syntax_test.cc
    tests/javascript/import_names_test.cc
  LIBS cv-arch PkgConfig::TOMLPP)

# build_graph on a generated state of 2,000 build files among 50,000 paths,
# each reader's share and the bare pass over the input (built only).
cv_bench(cv-arch-readers-bench SOURCES bench/build_graph_bench.cc LIBS cv-arch)
