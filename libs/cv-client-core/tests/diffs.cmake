# Tests of the diffs, file views, line origins and the commit history over
# real repositories and a real store file.
file(GLOB CV_DIFFS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/diffs/*_test.cc)
if(CV_DIFFS_TESTS)
  cv_test(cv-client-core-diffs-tests SOURCES ${CV_DIFFS_TESTS} LIBS cv-client-core SQLite::SQLite3)
endif()

cv_bench(cv-client-core-diffs-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/diffs_bench.cc
  LIBS cv-client-core SQLite::SQLite3)
