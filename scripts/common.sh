# Shared by the set-up scripts: install what is missing, configure, build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config locales
  qtbase5-dev libboost-dev libfftw3-dev fonts-dejavu-core xvfb libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang lld libclang-rt-14-dev llvm-14 sox sndfile-programs libsndfile1-dev
  juce-modules-source libjack-jackd2-dev jackd2
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=() log
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  # One line per step here; apt's and dpkg's own output goes to the log.
  log="$(mktemp "${TMPDIR:-/tmp}/brevando-install.XXXXXX")"
  install_step() {
    local what="$1"
    shift
    echo "$what (log: $log)"
    if ! "$@" >> "$log" 2>&1; then
      echo "Failed: $what. The end of $log:" >&2
      tail -n 15 "$log" >&2
      return 1
    fi
  }
  install_step "Updating the package lists" as_root apt-get update || return 1
  install_step "Installing ${missing[*]}" \
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" || return 1
  echo "Installed ${#missing[@]} packages"
}

# A locale with a decimal comma, for the tests that prove number text
# ignores the process locale.
ensure_test_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: could not generate de_DE.UTF-8"
  fi
}

use_ccache() {
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  # Paths relative to the checkout, so a fresh clone elsewhere hits the cache.
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
}

configure_and_build() {
  local jobs
  jobs="${ZEL_JOBS:-$(nproc)}"
  use_ccache
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "$@"
  cmake --build "$BUILD_DIR" -j "$jobs"
}

# Sanitized builds keep line tables only: stack traces stay readable and the
# compile takes little more than half the time of full debug information.
# -O1, as the sanitizers recommend, compiles a quarter faster than -O2. The
# JUCE modules they compile (all in the thread build; in the memory build
# juce_core, or all when the main build's objects do not fit) compile at -O0
# there.
SANITIZED_FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

# A sanitized build takes the piano's content from the main build when that
# has made it (the same builder, but uninstrumented it runs in seconds).
content_from() {
  if [ -f "$BUILD_DIR/content/Brevando.big" ]; then
    echo "-DZEL_CONTENT_FROM=$BUILD_DIR/content"
  else
    echo "-DZEL_CONTENT_FROM="
  fi
}

# The memory build may link the JUCE modules the main build compiled, all but
# juce_core: the main build publishes the list of its zel_juce objects and
# what they were compiled with, and Platform/juce/CMakeLists.txt takes them
# only when that matches its own settings, else compiles every module and
# says why. The thread build takes none (sanitizer_build).
juce_from() {
  echo "-DZEL_JUCE_FROM=$BUILD_DIR"
}

# The memory build (build-asan): clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (float-cast checks included) and libFuzzer's
# coverage, so the memory pass's tests and the fuzz targets share one build
# of the libraries. Warnings are the gcc build's concern. The libraries keep
# -O1: at -O0 they compile 13 % faster but the memory pass runs twice as
# long (and the fuzz targets slower). The test code and juce_core compile at
# -O0, in half the time and with the same checks; the test code without the
# fuzzer's coverage, which only the fuzz targets use.
MEMORY_BUILD="${ZEL_MEMORY_BUILD:-${ZEL_SANITIZER_ROOT:-$(dirname "$BUILD_DIR")}/build-asan}"
configure_memory_build() {
  use_ccache
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$MEMORY_BUILD" -G Ninja "${SANITIZED_FLAGS[@]}" \
    -DZEL_SANITIZE=address,undefined,fuzzer-no-link -DZEL_CHECK_KIND=memory -DZEL_BUILD_TESTS=ON -DZEL_BUILD_FUZZ=ON \
    -DZEL_BUILD_BENCH=OFF -DZEL_WERROR=OFF "$(content_from)" "$(juce_from)" -DZEL_TEST_OPTIMIZE=-O0 -DZEL_JUCE_OPTIMIZE=-O0 \
    -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=all" -DCMAKE_C_FLAGS="-fno-sanitize-recover=all" >/dev/null
}

# The sanitizer runtimes' options, for the tests and the fuzz targets.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"

# clang's symbolizer (llvm-14, which clang does not pull in): without it the
# memory pass's stacks have no function names, and the leak suppressions,
# which match function names, match nothing.
clang_symbolizer() {
  local major s
  major="$(clang -dumpversion 2>/dev/null | cut -d. -f1)"
  for s in "$(command -v llvm-symbolizer || true)" "/usr/lib/llvm-$major/bin/llvm-symbolizer"; do
    if [ -n "$s" ] && [ -x "$s" ]; then
      echo "$s"
      return
    fi
  done
}

# sanitizer_dir <thread|memory>: the pass's build folder, beside the main one.
sanitizer_dir() {
  if [ "$1" = memory ]; then
    echo "$MEMORY_BUILD"
  else
    echo "${ZEL_SANITIZER_ROOT:-$(dirname "$BUILD_DIR")}/build-tsan"
  fi
}

# sanitizer_build <thread|memory> [target...]: configures the pass's build
# and builds the tests of its list (tests/SanitizerChecks.cmake) and the
# targets named.
sanitizer_build() {
  local kind="$1" dir
  shift
  dir="$(sanitizer_dir "$kind")"
  use_ccache
  if [ "$kind" = memory ]; then
    configure_memory_build
  else
    # The test code keeps -O1 here: with gcc's ThreadSanitizer, -O0 compiles
    # it no faster. No precompiled header: the -fPIC it needs makes gcc 12
    # report a false array-bounds error inside std::string at -O1.
    # Every object of a thread-checked program is instrumented: the JUCE
    # modules and GoogleTest compile here (the modules at -O0), none comes
    # from the main build or the system's static archives; the check after
    # the build proves it.
    cmake -S "$ROOT" -B "$dir" -G Ninja "${SANITIZED_FLAGS[@]}" \
      -DZEL_SANITIZE=thread -DZEL_CHECK_KIND=thread -DZEL_BUILD_TESTS=ON -DZEL_BUILD_BENCH=OFF "$(content_from)" -DZEL_JUCE_FROM= \
      -DZEL_TEST_OPTIMIZE=-O1 -DZEL_TEST_PCH=OFF -DZEL_JUCE_OPTIMIZE=-O0 >/dev/null
  fi
  cmake --build "$dir" -j "${ZEL_JOBS:-$(nproc)}" --target zel_tests "$@"
  if [ "$kind" = thread ]; then
    "$ROOT/scripts/check-thread-objects" "$dir"
  fi
}

# run_ctest <build dir> [ctest arguments...]: CTest in that build, with the
# programs' XML reports and CTest's own JUnit report in test-results/ there
# (emptied first), for report_skips.
run_ctest() {
  local dir="$1"
  shift
  rm -rf "$dir/test-results"
  mkdir -p "$dir/test-results"
  (
    cd "$dir"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure --output-junit "$dir/test-results/ctest.xml" \
      -j "${ZEL_JOBS:-$(nproc)}" "$@"
  )
}

# report_skips <build dir> <run's name> [--fail]: names each test the last
# run there skipped, and keeps them for skip_summary. With --fail a skip
# fails; a run that left no report always does.
SKIPPED=()
report_skips() {
  local dir="$1" run="$2" fail="${3:-}" list rc=0 line
  list="$("$ROOT/scripts/skipped-tests" "$dir/test-results")" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "Failed: the $run left no test report in $dir/test-results" >&2
    return 1
  fi
  [ -n "$list" ] || return 0
  echo "== $run: $(echo "$list" | wc -l) skipped:"
  while IFS= read -r line; do
    echo "   $line"
    SKIPPED+=("$run: $line")
  done <<< "$list"
  if [ "$fail" = --fail ]; then
    echo "Failed: a test of the $run skipped itself. The test command installs everything the tests need, so a set-up step is missing." >&2
    return 1
  fi
}

# skip_summary: every test the runs so far skipped, or that none did.
skip_summary() {
  if [ ${#SKIPPED[@]} -eq 0 ]; then
    echo "== skipped: none"
    return
  fi
  echo "== skipped: ${#SKIPPED[@]} tests"
  printf '   %s\n' "${SKIPPED[@]}"
}

# sanitizer_run <thread|memory>: runs the pass's tests; any report fails.
sanitizer_run() {
  local kind="$1" dir rc=0
  dir="$(sanitizer_dir "$kind")"
  echo "== sanitizer pass: $kind tests in $dir, $(elapsed)"
  ASAN_OPTIONS="detect_leaks=1 abort_on_error=0" \
    ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(clang_symbolizer)}" \
    run_ctest "$dir" --timeout 900 -L "checked:$kind" || rc=$?
  report_skips "$dir" "$kind pass" || rc=1
  [ "$rc" -ne 0 ] || echo "== $kind pass: done $(elapsed)"
  return "$rc"
}

# The time since the script started, for its progress lines.
elapsed() {
  printf 'at %dm%02ds' $((SECONDS / 60)) $((SECONDS % 60))
}

# in_background <name> <command...>: runs a build step beside the current
# one, its output in a log; finish_background <name> waits for it and shows
# the log's end when it failed.
declare -A BACKGROUND_PID BACKGROUND_LOG
in_background() {
  local name="$1"
  shift
  BACKGROUND_LOG[$name]="$(mktemp "${TMPDIR:-/tmp}/brevando-$name.XXXXXX")"
  echo "== $name: started beside (log: ${BACKGROUND_LOG[$name]})"
  # Its own process group, so that stopping it stops its compilers too.
  set -m
  "$@" > "${BACKGROUND_LOG[$name]}" 2>&1 &
  BACKGROUND_PID[$name]=$!
  set +m
}
finish_background() {
  local name="$1"
  if wait "${BACKGROUND_PID[$name]}"; then
    echo "== $name: done $(elapsed)"
  else
    echo "Failed: $name. The end of ${BACKGROUND_LOG[$name]}:" >&2
    tail -n 40 "${BACKGROUND_LOG[$name]}" >&2
    return 1
  fi
}
# Steps still running when the script ends are stopped with it.
stop_background() {
  local pid
  for pid in "${BACKGROUND_PID[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
}
