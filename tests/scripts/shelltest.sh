# What the script tests share, sourced with the test's name: a temporary
# folder $work (gone at exit), fail <message> to count a failure, and
# finish to exit with the verdict.
work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# finish <what passed>
finish() {
  if [ "$failures" -ne 0 ]; then
    exit 1
  fi
  echo "$1: every case passes"
}
