# Tests of the turn features over a real store file: questions and their
# answers, and the session fork after undone or folded turns.
file(GLOB CV_FEATURE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/features/*_test.cc)
cv_test(cv-client-core-features-tests SOURCES ${CV_FEATURE_TESTS} LIBS cv-client-core SQLite::SQLite3)

cv_bench(cv-client-core-context-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/context_bench.cc
  LIBS cv-client-core)

cv_bench(cv-client-core-comments-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/comments_bench.cc
  LIBS cv-client-core)
