# Tests and benchmarks of the repository operations: branches, remotes,
# history reading, commits, history edits, stashes, objects and the index,
# history and branch-moving operations.
cv_test(cv-git-ops-test
  SOURCES
    tests/branches_test.cc
    tests/remotes_test.cc
    tests/history_test.cc
    tests/commits_test.cc
    tests/objects_test.cc
    tests/index_ops_test.cc
    tests/stashes_test.cc
    tests/history_edits_test.cc
  LIBS cv-git)

# Blame of a 5,000-line file against bare git in the same run (built only).
cv_bench(cv-git-blame-bench
  SOURCES bench/blame_bench.cc
  LIBS cv-git)
