# The timeline's renderers: the render table and its dispatch, the entries of
# a turn's events from recorded payloads, and the entries of a real turn of
# the scripted agent (a child process) over the real Engine and store.
file(GLOB CV_TIMELINE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/timeline/*_test.cc)
if(NOT TARGET cv-agent OR NOT TARGET cv-git)
  list(FILTER CV_TIMELINE_TESTS EXCLUDE REGEX "turn_timeline_test\\.cc$")
endif()
cv_test(cv-client-core-timeline-tests SOURCES ${CV_TIMELINE_TESTS} LIBS cv-client-core)
if(TARGET cv-fake-acp-agent)
  add_dependencies(cv-client-core-timeline-tests cv-fake-acp-agent)
  target_compile_definitions(cv-client-core-timeline-tests PRIVATE
    CV_FAKE_AGENT_PROGRAM="$<TARGET_FILE:cv-fake-acp-agent>")
endif()

cv_bench(cv-client-core-timeline-bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/timeline_bench.cc
  LIBS cv-client-core)
