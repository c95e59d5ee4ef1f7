# Tests and benchmarks of snapshots, overlays, change records, patches, the
# change fingerprint, the queue replay, blob bytes and the system's refs.
cv_test(cv-git-snapshot-test
  SOURCES
    tests/snapshot_test.cc
  LIBS cv-git blake3)
