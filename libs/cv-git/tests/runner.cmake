# Tests and benchmarks of the git runner, repository, revisions, log, status,
# ignore rules, operations in progress, conflicts, worker pool and clone.
add_executable(cv-git-version-probe-helper tests/version_probe_helper.cc)
target_link_libraries(cv-git-version-probe-helper PRIVATE cv-git)
cv_warnings(cv-git-version-probe-helper)

cv_test(cv-git-runner-test
  SOURCES tests/runner_test.cc
  LIBS cv-git)
target_compile_definitions(cv-git-runner-test PRIVATE
  CV_GIT_VERSION_HELPER="$<TARGET_FILE:cv-git-version-probe-helper>")
add_dependencies(cv-git-runner-test cv-git-version-probe-helper)

cv_test(cv-git-repo-test
  SOURCES tests/repo_test.cc
  LIBS cv-git)

cv_test(cv-git-log-test
  SOURCES tests/log_test.cc
  LIBS cv-git)

cv_test(cv-git-status-test
  SOURCES tests/status_test.cc
  LIBS cv-git)
