# The C and C++ analyser.
cv_test(cv-arch-c-tests
  SOURCES
    tests/c/files_test.cc
    tests/c/prepare_test.cc
    tests/c/reader_test.cc
  LIBS cv-arch)
