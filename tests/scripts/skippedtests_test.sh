#!/usr/bin/env bash
# scripts/skipped-tests names every skip of a run, GoogleTest's and CTest's,
# and with --fail fails on one; a folder without reports, or a GoogleTest
# program that ran and left none, is no clean run.
#   skippedtests_test.sh <scripts/skipped-tests> <skipping_fixture program>
set -uo pipefail
report="$1"
fixture="$2"
source "$(dirname "${BASH_SOURCE[0]}")/shelltest.sh" skippedtests

# run <folder> <CTest file lines...>: a build folder whose tests are those
# lines, run as run_ctest runs them, the reports in <folder>/test-results.
run() {
  local dir="$work/$1"
  shift
  mkdir -p "$dir/test-results"
  printf '%s\n' "$@" > "$dir/CTestTestfile.cmake"
  (cd "$dir" && ctest --output-junit "$dir/test-results/ctest.xml" > /dev/null)
}
# A GoogleTest program writing its report as the build's test programs do.
gtest() { # <folder> <name> <program> [arguments...]
  local dir="$work/$1" name="$2" program="$3"
  shift 3
  echo "add_test($name \"$program\" $*)"
  echo "set_tests_properties($name PROPERTIES ENVIRONMENT \"GTEST_OUTPUT=xml:$dir/test-results/\")"
}

# A run with both kinds of skip: the fixture program under GoogleTest's XML
# report, and a CTest entry that leaves with its skip return code.
run skips "$(gtest skips fixture "$fixture")" \
  'add_test(gone "/bin/sh" "-c" "exit 77")' 'set_tests_properties(gone PROPERTIES SKIP_RETURN_CODE 77)' \
  'add_test(here "/bin/sh" "-c" "exit 0")'
out="$("$report" "$work/skips/test-results")" || fail "a report of skips without --fail exits 0"
expected='Fixture.SkipsItself (skipping_fixture): no "device" <here> & none there
gone (not run by CTest): SKIP_RETURN_CODE=77'
[ "$out" = "$expected" ] || fail "the report reads:
$out
expected:
$expected"
"$report" --fail "$work/skips/test-results" > /dev/null && fail "--fail with skips exits 0"

# Only passes: nothing to name, and --fail passes.
run clean "$(gtest clean fixture "$fixture" --gtest_filter=Fixture.Passes)" 'add_test(here "/bin/sh" "-c" "exit 0")'
out="$("$report" --fail "$work/clean/test-results")" || fail "--fail without skips exits non-zero"
[ -z "$out" ] || fail "a run without skips names: $out"

# A second GoogleTest program that ran without writing its report (no
# GTEST_OUTPUT; a crash does the same): the other program's report and
# ctest.xml do not vouch for it.
mkdir -p "$work/bin"
cp "$fixture" "$work/bin/quiet_fixture"
run silent "$(gtest silent fixture "$fixture" --gtest_filter=Fixture.Passes)" \
  "add_test(quiet \"$work/bin/quiet_fixture\" --gtest_filter=Fixture.Passes)" 'add_test(here "/bin/sh" "-c" "exit 0")'
out="$("$report" "$work/silent/test-results" 2>&1)"
code=$?
[ "$code" -eq 2 ] || fail "a GoogleTest program without its report exits $code, not 2"
[ "$out" = "skipped-tests: the GoogleTest program quiet_fixture ran (as quiet) but left no XML report in $work/silent/test-results" ] ||
  fail "the missing report is not named: $out"

# No report at all, or the programs' reports without CTest's, which says
# what ran, is an error, not a clean run.
mkdir -p "$work/empty/test-results"
cp "$work/clean/test-results/skipping_fixture.xml" "$work/empty/test-results/"
"$report" "$work/empty/test-results" > /dev/null 2>&1
code=$?
[ "$code" -eq 2 ] || fail "a folder without ctest.xml exits $code, not 2"
rm "$work/empty/test-results/skipping_fixture.xml"
"$report" "$work/empty/test-results" > /dev/null 2>&1
code=$?
[ "$code" -eq 2 ] || fail "a folder without reports exits $code, not 2"

finish skipped-tests
