# The C# analyser.
cv_test(cv-arch-csharp-tests
  SOURCES
    tests/csharp/csharp_test.cc
  LIBS cv-arch)
