# The syntax layer: grammars, parse and node helpers, function facts.
cv_test(cv-arch-syntax-tests
  SOURCES
    tests/syntax/grammars_test.cc
    tests/syntax/syntax_test.cc
    tests/syntax/parse_window_test.cc
    tests/syntax/functions_test.cc
  LIBS cv-arch)

cv_bench(cv-arch-syntax-bench SOURCES bench/syntax_bench.cc LIBS cv-arch)
if(TARGET cv-arch-syntax-bench)
  target_compile_definitions(cv-arch-syntax-bench PRIVATE CV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
