# The Go analyser.
cv_test(cv-arch-golang-tests
  SOURCES
    tests/golang/golang_test.cc
    tests/golang/resolve_test.cc
  LIBS cv-arch)
