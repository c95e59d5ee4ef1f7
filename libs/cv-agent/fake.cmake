# The scripted test agent: an ACP agent that plays fixed scenarios, reached
# in-process through two pipes (CORVANE_AGENT=fake) or, for the tests, as a
# child process (cv-fake-acp-agent).
if(NOT TARGET cv-agent-acp)
  return()
endif()

file(GLOB CV_AGENT_FAKE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/fake/*.cc)
add_library(cv-agent-fake STATIC ${CV_AGENT_FAKE_SOURCES})
target_include_directories(cv-agent-fake PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(cv-agent-fake PUBLIC cv-agent-acp cv-platform nlohmann_json::nlohmann_json)
cv_warnings(cv-agent-fake)
target_link_libraries(cv-agent INTERFACE cv-agent-fake)

# Test code only, never shipped: the same agent on its standard streams.
add_executable(cv-fake-acp-agent ${CMAKE_CURRENT_LIST_DIR}/tests/fake/fake_agent_main.cc)
target_link_libraries(cv-fake-acp-agent PRIVATE cv-agent-fake)
cv_warnings(cv-fake-acp-agent)

file(GLOB CV_AGENT_FAKE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/fake/*_test.cc)
if(CV_AGENT_FAKE_TESTS)
  cv_test(cv-agent-fake-tests SOURCES ${CV_AGENT_FAKE_TESTS} LIBS cv-agent-fake)
  add_dependencies(cv-agent-fake-tests cv-fake-acp-agent)
  target_compile_definitions(cv-agent-fake-tests PRIVATE
    CV_FAKE_AGENT_PROGRAM="$<TARGET_FILE:cv-fake-acp-agent>")
endif()
