# The agent protocol client: JSON-RPC over an agent's standard streams or
# in-memory pipes, the ACP records and requests, the agent process's
# lifetime, launches, built-in agents and workspace file access.
file(GLOB CV_AGENT_ACP_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/acp/*.cc)
add_library(cv-agent-acp STATIC ${CV_AGENT_ACP_SOURCES})
target_include_directories(cv-agent-acp PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(cv-agent-acp PUBLIC cv-platform nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
cv_warnings(cv-agent-acp)
target_link_libraries(cv-agent INTERFACE cv-agent-acp)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/acp/acp_tests.cmake)
  include(${CMAKE_CURRENT_SOURCE_DIR}/tests/acp/acp_tests.cmake)
endif()
