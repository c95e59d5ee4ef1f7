# Tests of the review side: the policy reader and its prose, the review
# status over events sealed through the engine on a real store file, the
# verdicts, check jobs and their prompts, and the personal folder.
file(GLOB CV_REVIEW_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/review/*_test.cc)
cv_test(cv-client-core-review-tests SOURCES ${CV_REVIEW_TESTS} LIBS cv-client-core SQLite::SQLite3)

cv_bench(cv-client-core-review-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/review_status_bench.cc
  LIBS cv-client-core)
