#!/usr/bin/env bash
# scripts/ctest-retry on a small project of its own: a test that fails once
# and then passes is named at the end of the run, one that passes at once or
# fails twice is not, and the exit status is ctest's.
set -euo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/ctest-retry
work=$(mktemp -d "${TMPDIR:-/tmp}/cv-ctest-retry-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
cat > "$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(retry NONE)
enable_testing()
add_test(NAME once.flaky COMMAND sh -c "if [ -e '$work/ran' ]; then exit 0; fi; touch '$work/ran'; exit 1")
add_test(NAME steady COMMAND true)
add_test(NAME broken COMMAND false)
CMAKE
cmake -S "$work/src" -B "$work/build" >/dev/null
fail() { printf 'FAILED: %s\n%s\n' "$1" "$2" >&2; exit 1; }

# Each case: ctest arguments, the exit status ctest gives, the names listed.
check() {
  local args=$1 want_status=$2 want_list=$3 out status=0 plain=0
  rm -f "$work/ran"
  out=$("$script" "$work/build" $args) || status=$?
  rm -f "$work/ran"
  (cd "$work/build" && ctest --repeat until-pass:2 $args >/dev/null) || plain=$?
  [[ $status == "$plain" && $status == "$want_status" ]] || fail "status $status, ctest's $plain, for '$args'" "$out"
  local listed
  listed=$(printf '%s\n' "$out" | sed -n '/^==> .*passed only when run again/,$p' | sed -n 's/^    //p' | tr '\n' ' ')
  [[ $listed == "$want_list" ]] || fail "listed '$listed' for '$args', not '$want_list'" "$out"
  if [[ -z $want_list ]]; then
    [[ $out == *"==> no test needed a second run"* ]] || fail "no word that nothing was retried" "$out"
  fi
}
check "-E broken --parallel 2" 0 "once.flaky "
check "--parallel 2" 8 "once.flaky "
check "-R steady" 0 ""
check "-R broken" 8 ""
echo "ctest-retry: all cases passed"
