#!/usr/bin/env bash
# scripts/skipped-tests names every skip of a run, GoogleTest's and CTest's,
# and with --fail fails on one; a folder without reports is no clean run.
#   skippedtests_test.sh <scripts/skipped-tests> <skipping_fixture program>
set -uo pipefail
report="$1"
fixture="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/skippedtests.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# A run with both kinds of skip: the fixture program under GoogleTest's XML
# report, and a CTest entry that leaves with its skip return code.
mkdir -p "$work/run" "$work/results" "$work/clean" "$work/empty"
GTEST_OUTPUT="xml:$work/results/" "$fixture" > /dev/null || fail "the fixture program failed"
cat > "$work/run/CTestTestfile.cmake" <<'CTEST'
add_test(gone "/bin/sh" "-c" "exit 77")
set_tests_properties(gone PROPERTIES SKIP_RETURN_CODE 77)
add_test(here "/bin/sh" "-c" "exit 0")
CTEST
(cd "$work/run" && ctest --output-junit "$work/results/ctest.xml" > /dev/null) || fail "ctest failed"

out="$("$report" "$work/results")" || fail "a report of skips without --fail exits 0"
expected='Fixture.SkipsItself (skipping_fixture): no "device" <here> & none there
gone (not run by CTest): SKIP_RETURN_CODE=77'
[ "$out" = "$expected" ] || fail "the report reads:
$out
expected:
$expected"
"$report" --fail "$work/results" > /dev/null && fail "--fail with skips exits 0"

# Only passes: nothing to name, and --fail passes.
GTEST_OUTPUT="xml:$work/clean/" "$fixture" --gtest_filter=Fixture.Passes > /dev/null || fail "the fixture program failed"
out="$("$report" --fail "$work/clean")" || fail "--fail without skips exits non-zero"
[ -z "$out" ] || fail "a run without skips names: $out"

# No report at all is an error, not a clean run.
"$report" "$work/empty" > /dev/null 2>&1
code=$?
[ "$code" -eq 2 ] || fail "a folder without reports exits $code, not 2"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "skipped-tests: every case passes"
