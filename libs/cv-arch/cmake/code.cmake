# The language table, the line digest, reading one file and the compile
# database.
cv_test(cv-arch-code-tests
  SOURCES
    tests/code/code_test.cc
    tests/code/sets_test.cc
    tests/code/item_helpers_test.cc
  LIBS cv-arch)
