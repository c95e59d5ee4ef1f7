# The Linux layer under the readers and analysers: Unicode classes over ICU
# and SipHash-1-3.
cv_test(cv-arch-platform-tests
  SOURCES
    tests/platform/unicode_test.cc
    tests/platform/siphash_test.cc
  LIBS cv-arch)
