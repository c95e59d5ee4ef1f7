# The C and C++ analyser.
cv_test(cv-arch-c-tests
  SOURCES
    tests/c/files_test.cc
    tests/c/prepare_test.cc
    tests/c/reader_test.cc
  LIBS cv-arch)

# Every analyser's read_file against the bare parse of the same texts.
cv_bench(cv-arch-analysers-bench SOURCES bench/analysers_bench.cc LIBS cv-arch)

# The C reader on a file of ever more unclosed braces against the bare parse.
cv_bench(cv-arch-c-braces-bench SOURCES bench/c_braces_bench.cc LIBS cv-arch)
