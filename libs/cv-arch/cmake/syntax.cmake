# The syntax layer: grammars, parse and node helpers, function facts.
cv_test(cv-arch-syntax-tests
  SOURCES
    tests/syntax/grammars_test.cc
    tests/syntax/syntax_test.cc
    tests/syntax/functions_test.cc
  LIBS cv-arch)
