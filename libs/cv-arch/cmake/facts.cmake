# The per-file facts record and its cache form.
cv_test(cv-arch-facts-tests
  SOURCES
    tests/facts/facts_test.cc
    tests/facts/coverage_test.cc
    tests/facts/crap_report_test.cc
  LIBS cv-arch PkgConfig::ZSTD)
target_include_directories(cv-arch-facts-tests PRIVATE ${PROJECT_SOURCE_DIR}/libs/cv-model/tests)
