# The merge queue's records and facts over a real store file, git
# repositories in temporary folders and the stand-in team server on loopback.
file(GLOB CV_QUEUE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/queue/*_test.cc)
cv_test(cv-client-core-queue-tests SOURCES ${CV_QUEUE_TESTS} LIBS cv-client-core cv-sync-standin SQLite::SQLite3)

cv_bench(cv-client-core-queue-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/queue_bench.cc
  LIBS cv-client-core cv-sync-standin)
