# Tests of the git runner, what it takes of a repository's config, repository and revisions, log, status, ignore
# rules, operations in progress, conflicts, worker pool and clone, and the
# benchmark of status and log against bare git.
add_executable(cv-git-version-probe-helper tests/version_probe_helper.cc)
target_link_libraries(cv-git-version-probe-helper PRIVATE cv-git)
cv_warnings(cv-git-version-probe-helper)

foreach(concept runner repo_config repo log status ignore in_progress conflicts parallel clone)
  string(REPLACE "_" "-" name ${concept})
  cv_test(cv-git-${name}-test
    SOURCES tests/${concept}_test.cc
    LIBS cv-git)
endforeach()

# The version gate probes once per process: its tests start this helper with
# a fake git first on the PATH.
target_compile_definitions(cv-git-runner-test PRIVATE
  CV_GIT_VERSION_HELPER="$<TARGET_FILE:cv-git-version-probe-helper>")
add_dependencies(cv-git-runner-test cv-git-version-probe-helper)

# Status and a log page against bare git in the same run (built only).
cv_bench(cv-git-runner-bench
  SOURCES bench/runner_bench.cc
  LIBS cv-git)
