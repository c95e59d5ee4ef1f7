# The shared streams' exchange on a real engine and store file.
file(GLOB CV_SYNC_EXCHANGE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sync/*_test.cc)
if(CV_SYNC_EXCHANGE_TESTS)
  cv_test(cv-client-core-sync-tests SOURCES ${CV_SYNC_EXCHANGE_TESTS} LIBS cv-client-core cv-sync-standin SQLite::SQLite3)
endif()

cv_bench(cv-client-core-sync-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/sync_bench.cc
  LIBS cv-client-core cv-sync-standin)
