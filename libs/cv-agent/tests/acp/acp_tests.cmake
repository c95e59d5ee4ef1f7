# Tests of the agent protocol client, with a small misbehaving ACP agent and
# a stand-in workbench as real child processes.
add_executable(acp-test-agent ${CMAKE_CURRENT_LIST_DIR}/test_agent.cc)
target_link_libraries(acp-test-agent PRIVATE nlohmann_json::nlohmann_json)
cv_warnings(acp-test-agent)

add_executable(acp-test-holder ${CMAKE_CURRENT_LIST_DIR}/holder.cc)
target_link_libraries(acp-test-holder PRIVATE cv-agent-acp)
cv_warnings(acp-test-holder)

file(GLOB CV_AGENT_ACP_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc)
cv_test(cv-agent-acp-tests
  SOURCES ${CV_AGENT_ACP_TESTS}
  LIBS cv-agent-acp)
add_dependencies(cv-agent-acp-tests acp-test-agent acp-test-holder)
target_compile_definitions(cv-agent-acp-tests PRIVATE
  ACP_TEST_AGENT="$<TARGET_FILE:acp-test-agent>"
  ACP_TEST_HOLDER="$<TARGET_FILE:acp-test-holder>")
