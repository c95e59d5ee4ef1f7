# The language table, the line digest, reading one file and the compile
# database.
cv_test(cv-arch-code-tests
  SOURCES
    tests/code/code_test.cc
    tests/code/sets_test.cc
    tests/code/item_helpers_test.cc
  LIBS cv-arch)

# The JavaScript, TypeScript and Python analysers and resolvers, on real
# parses of small sources.
cv_test(cv-arch-analysers-tests
  SOURCES
    tests/javascript/read_test.cc
    tests/javascript/resolve_test.cc
    tests/python/read_test.cc
  LIBS cv-arch)

# Reads a folder from the disk as the readings do, for comparing them with a
# language's own tools (scripts/arch-compare).
add_executable(cv-arch-read-tree tools/read_tree.cc)
target_link_libraries(cv-arch-read-tree PRIVATE cv-arch)
cv_warnings(cv-arch-read-tree)
