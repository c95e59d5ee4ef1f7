# Checks across the JavaScript, TypeScript and Python analysers: the grammar
# names they rely on, their small shared helpers, and reading many files on
# several threads at once.
cv_test(cv-arch-analyser-checks-tests
  SOURCES
    tests/syntax/analyser_names_test.cc
    tests/code/analyser_helpers_test.cc
    tests/code/read_determinism_test.cc
  LIBS cv-arch)


# The shared analysers benchmark (declared with the C analyser) finds the page's sources and npm packages
# below the source tree.
if(TARGET cv-arch-analysers-bench)
  target_compile_definitions(cv-arch-analysers-bench PRIVATE CV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
