# The account service against the stand-in team server on loopback, over a
# real store file.
file(GLOB CV_ACCOUNT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/account/*_test.cc)
if(CV_ACCOUNT_TESTS)
  cv_test(cv-client-core-account-tests SOURCES ${CV_ACCOUNT_TESTS}
    LIBS cv-client-core cv-sync-standin SQLite::SQLite3)
endif()

cv_bench(cv-client-core-download-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/download_bench.cc
  LIBS cv-client-core cv-sync-standin CURL::libcurl PkgConfig::SODIUM)
