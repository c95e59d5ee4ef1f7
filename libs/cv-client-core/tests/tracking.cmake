# Tests of git tracking over real repositories and a real store file: a
# checkout's state and its git status.
file(GLOB CV_TRACKING_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tracking/*_test.cc)
if(CV_TRACKING_TESTS)
  cv_test(cv-client-core-tracking-tests SOURCES ${CV_TRACKING_TESTS} LIBS cv-client-core SQLite::SQLite3)
endif()

cv_bench(cv-client-core-tracking-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/tracking_bench.cc
  LIBS cv-client-core SQLite::SQLite3)
