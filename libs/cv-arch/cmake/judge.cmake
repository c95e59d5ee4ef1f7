# The judgement of two states: the code view with its findings, the module
# view, layers and the commit history, over hand-built graphs and models and
# through the real readers and analysers.
cv_test(cv-arch-judge-tests
  SOURCES
    tests/judge/finding_test.cc
    tests/judge/judge_test.cc
    tests/judge/type_findings_test.cc
    tests/judge/view_test.cc
    tests/judge/history_test.cc
    tests/judge/end_to_end_test.cc
    tests/judge/inside_test.cc
  LIBS cv-arch)
