# Language packs against a loopback HTTP server with keys made by Debian's
# minisign; the languages listing reads real repositories through the
# architecture readings, so it is left out of configurations without them.
set(CV_LANGUAGES_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../src/packs/languages.cc)
set(cv_packs_tests ${CMAKE_CURRENT_LIST_DIR}/packs/packs_test.cc)
if(TARGET cv-arch AND TARGET cv-agent-catalog)
  list(APPEND cv_packs_tests ${CMAKE_CURRENT_LIST_DIR}/packs/languages_test.cc)
else()
  set_source_files_properties(${CV_LANGUAGES_SOURCE} PROPERTIES HEADER_FILE_ONLY ON)
endif()
find_program(CV_MINISIGN_PROGRAM minisign)
cv_test(cv-client-core-packs-tests SOURCES ${cv_packs_tests}
  LIBS cv-client-core cv-sync-standin LibArchive::LibArchive)
target_compile_definitions(cv-client-core-packs-tests PRIVATE CV_MINISIGN_PROGRAM="${CV_MINISIGN_PROGRAM}")

cv_bench(cv-client-core-packs-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/packs_bench.cc
  LIBS cv-client-core cv-sync-standin LibArchive::LibArchive)
if(TARGET cv-client-core-packs-bench)
  target_compile_definitions(cv-client-core-packs-bench PRIVATE CV_MINISIGN_PROGRAM="${CV_MINISIGN_PROGRAM}")
endif()
