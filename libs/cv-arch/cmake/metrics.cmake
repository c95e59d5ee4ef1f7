# The judgement's metrics over hand-built module graphs.
cv_test(cv-arch-metrics-tests
  SOURCES
    tests/metrics/modules_test.cc
    tests/metrics/coverage_test.cc
    tests/metrics/crap_scores_test.cc
    tests/metrics/coverage_report_test.cc
  LIBS cv-arch)
