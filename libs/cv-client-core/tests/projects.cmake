# The project, checkout and branch start services call the git layer; a
# configuration without it leaves them out of the library.
file(GLOB CV_PROJECT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../src/projects/*.cc
     ${CMAKE_CURRENT_LIST_DIR}/../src/tracking/branch_start.cc)
if(NOT TARGET cv-git)
  set_source_files_properties(${CV_PROJECT_SOURCES} PROPERTIES HEADER_FILE_ONLY ON)
endif()
