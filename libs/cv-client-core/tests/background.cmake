# Tests of the processes a turn leaves running, the output tail, the
# workflow journals and texts, and the summarizer.
cv_test(cv-client-core-background-tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/background/process_table_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/background/task_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/background/leftovers_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/background/watch_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/background/tail_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/background/journals_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/background/workflow_text_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/background/summarizer_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/background/turn_summaries_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/background/agent_runs_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/background/tool_groups_test.cc
  LIBS cv-client-core)
