# The Java analyser.
cv_test(cv-arch-java-tests
  SOURCES
    tests/java/java_test.cc
  LIBS cv-arch)
