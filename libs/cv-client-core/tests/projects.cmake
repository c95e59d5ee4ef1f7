# The project, checkout and branch start services call the git layer; a
# configuration without it leaves them out of the library.
file(GLOB CV_PROJECT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../src/projects/*.cc
     ${CMAKE_CURRENT_LIST_DIR}/../src/tracking/branch_start.cc ${CMAKE_CURRENT_LIST_DIR}/../src/features/removal.cc)
if(NOT TARGET cv-git)
  set_source_files_properties(${CV_PROJECT_SOURCES} PROPERTIES HEADER_FILE_ONLY ON)
endif()

# Tests of the stream facts over a real store file and real repositories.
file(GLOB CV_PROJECT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/projects/*_test.cc)
if(TARGET cv-git AND CV_PROJECT_TESTS)
  cv_test(cv-client-core-projects-tests SOURCES ${CV_PROJECT_TESTS} LIBS cv-client-core SQLite::SQLite3)
endif()

if(TARGET cv-git)
  cv_bench(cv-client-core-projects-bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/projects_bench.cc
    LIBS cv-client-core SQLite::SQLite3)
endif()
