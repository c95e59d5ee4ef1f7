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
