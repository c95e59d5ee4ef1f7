# Tests of the engine core: errors, construction, sealing and recovery, the
# stream list, stream creation, turn queries, chat and the worker pacing.
cv_test(cv-client-core-engine-tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/engine/core_error_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/engine/engine_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/engine/seal_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/engine/stream_list_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/engine/turn_queries_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/engine/chat_test.cc
  LIBS cv-client-core SQLite::SQLite3)

cv_bench(cv-client-core-engine-bench
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../bench/engine_bench.cc
    ${CMAKE_CURRENT_LIST_DIR}/../../cv-store-sqlite/bench/bench_dataset.cc
  LIBS cv-client-core SQLite::SQLite3 PkgConfig::ZSTD blake3)
if(TARGET cv-client-core-engine-bench)
  # The store's generator of the 1,000,000-event benchmark store.
  target_include_directories(cv-client-core-engine-bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../cv-store-sqlite/bench)
endif()
