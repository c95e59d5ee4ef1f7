# The judgement's metrics over hand-built module graphs.
cv_test(cv-arch-metrics-tests
  SOURCES
    tests/metrics/modules_test.cc
    tests/metrics/coverage_test.cc
  LIBS cv-arch)
