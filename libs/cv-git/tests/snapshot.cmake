# Tests and benchmarks of snapshots, overlays, change records, patches, the
# change fingerprint, the queue replay, blob bytes and the system's refs.
cv_test(cv-git-snapshot-test
  SOURCES
    tests/snapshot_test.cc
    tests/overlay_test.cc
    tests/changes_test.cc
    tests/replay_test.cc
    tests/patches_test.cc
    tests/batch_objects_test.cc
  LIBS cv-git blake3)

# Snapshots of a 100,000-file work tree against bare git plumbing, an
# incremental snapshot and a 500-file patch set (built only).
cv_bench(cv-git-snapshot-bench
  SOURCES bench/snapshot_bench.cc
  LIBS cv-git)
