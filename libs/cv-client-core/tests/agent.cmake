# The agent engine: its sources need the git layer and the agent client. A
# configuration without those leaves the agent engine out of the library.
# Tests run against the scripted test agent, in-process and as a child
# process.
file(GLOB CV_AGENT_ENGINE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../src/agent/*.cc)
if(NOT TARGET cv-agent OR NOT TARGET cv-git)
  set_source_files_properties(${CV_AGENT_ENGINE_SOURCES} PROPERTIES HEADER_FILE_ONLY ON)
  return()
endif()
target_link_libraries(cv-client-core PRIVATE ICU::uc)

file(GLOB CV_AGENT_ENGINE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/agent/*_test.cc)
cv_test(cv-client-core-agent-tests SOURCES ${CV_AGENT_ENGINE_TESTS} LIBS cv-client-core)
if(TARGET cv-fake-acp-agent)
  add_dependencies(cv-client-core-agent-tests cv-fake-acp-agent)
  target_compile_definitions(cv-client-core-agent-tests PRIVATE
    CV_FAKE_AGENT_PROGRAM="$<TARGET_FILE:cv-fake-acp-agent>")
endif()

cv_bench(cv-client-core-agent-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/agent_turns_bench.cc
  LIBS cv-client-core)
