# The code model: the repository view and module reach that import
# resolution asks, over hand-built graphs and facts.
cv_test(cv-arch-model-tests
  SOURCES
    tests/resolve/repo_view_test.cc
    tests/code/read_all_test.cc
    tests/code/link_test.cc
  LIBS cv-arch)
