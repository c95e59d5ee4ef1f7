# The architecture readings cache over a real SQLite file in a temporary
# data folder. Left out of configurations without the architecture library.
file(GLOB CV_READINGS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../src/readings/*.cc)
if(NOT TARGET cv-arch)
  set_source_files_properties(${CV_READINGS_SOURCES} PROPERTIES HEADER_FILE_ONLY ON)
  return()
endif()
cv_test(cv-client-core-readings-tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readings/readings_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/readings/readers_version_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/readings/architecture_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/readings/crap_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/readings/architecture_check_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/readings/changed_paths_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/readings/arch_forms_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/readings/arch_lookup_test.cc
  LIBS cv-client-core SQLite::SQLite3)

cv_bench(cv-client-core-readings-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/readings_bench.cc
  LIBS cv-client-core SQLite::SQLite3)
if(TARGET cv-client-core-readings-bench)
  target_compile_definitions(cv-client-core-readings-bench PRIVATE CV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()

cv_bench(cv-client-core-architecture-tool-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/architecture_tool_bench.cc
  LIBS cv-client-core SQLite::SQLite3)
