# Tests of the relay module: the records and the spool's lines, relay.json
# and the spool intake in a temporary data folder, the bridge's link over
# loopback, the observer over a real git work tree, and the desktop side's
# ingestion into a real store file.
file(GLOB CV_RELAY_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/relay/*_test.cc)
cv_test(cv-client-core-relay-tests SOURCES ${CV_RELAY_TESTS} LIBS cv-client-core SQLite::SQLite3)
target_include_directories(cv-client-core-relay-tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/agent)
