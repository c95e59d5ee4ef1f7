# Tests of the agent tool server: the loopback endpoint over raw sockets, its
# tokens and routes, the catalog and the tools over a real store file.
file(GLOB CV_MCP_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mcp/*_test.cc)
cv_test(cv-client-core-mcp-tests SOURCES ${CV_MCP_TESTS} LIBS cv-client-core SQLite::SQLite3)

cv_bench(cv-client-core-mcp-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/mcp_bench.cc
  LIBS cv-client-core SQLite::SQLite3)
