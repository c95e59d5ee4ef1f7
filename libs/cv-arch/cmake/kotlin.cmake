# The Kotlin analyser and its rules on names: import resolution, builtin
# types, test files.
cv_test(cv-arch-kotlin-tests
  SOURCES
    tests/kotlin/files_test.cc
    tests/kotlin/reader_test.cc
  LIBS cv-arch)
