# Tests of the checks runner: poll commands run by the real sh, and the
# checks thread's passes over streams of a real store file.
file(GLOB CV_CHECKS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/checks/*_test.cc)
if(CV_CHECKS_TESTS)
  cv_test(cv-client-core-checks-tests SOURCES ${CV_CHECKS_TESTS} LIBS cv-client-core SQLite::SQLite3)
endif()
