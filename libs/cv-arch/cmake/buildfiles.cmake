# The CMake and qmake readers: their interpreters over parsed build files and
# what they record, each reader through its own entry and the graph builder.
cv_test(cv-arch-buildfile-tests
  SOURCES
    tests/readers/cmake_reader_test.cc
    tests/readers/qmake_reader_test.cc
  LIBS cv-arch)
