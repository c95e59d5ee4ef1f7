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

# read_all and the judgement with the module view over a generated
# 1,000,000-line state, against the bare parse on as many threads.
cv_bench(cv-arch-judge-bench SOURCES bench/judge_bench.cc LIBS cv-arch)
