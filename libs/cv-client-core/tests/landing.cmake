# Tests of landing over real repositories: a bare origin and its clone, a
# local target, submodules with their own origins, and a real store file.
file(GLOB CV_LANDING_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/landing/*_test.cc)
if(CV_LANDING_TESTS AND TARGET cv-git)
  cv_test(cv-client-core-landing-tests SOURCES ${CV_LANDING_TESTS} LIBS cv-client-core SQLite::SQLite3)
endif()

cv_bench(cv-client-core-landing-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/landing_bench.cc
  LIBS cv-client-core SQLite::SQLite3)
