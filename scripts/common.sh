# Shared by the set-up scripts: install what is missing, configure, build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config locales
  qtbase5-dev libboost-dev libfftw3-dev fonts-dejavu-core xvfb libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang sox sndfile-programs libsndfile1-dev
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
SANITIZED_FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# sanitizer_pass <sanitizers> <folder name> <kind>: builds the tests of one
# pass (tests/SanitizerChecks.cmake) with the sanitizers in their own folder
# beside the main build folder, and runs them; any report fails the run.
sanitizer_pass() {
  local sanitizers="$1" dir kind="$3" jobs
  dir="${ZEL_SANITIZER_ROOT:-$(dirname "$BUILD_DIR")}/$2"
  jobs="${ZEL_JOBS:-$(nproc)}"
  use_ccache
  echo "== sanitizer pass: $sanitizers ($kind tests) in $dir"
  cmake -S "$ROOT" -B "$dir" -G Ninja "${SANITIZED_FLAGS[@]}" \
    -DZEL_SANITIZE="$sanitizers" -DZEL_BUILD_TESTS=ON -DZEL_BUILD_BENCH=OFF
  cmake --build "$dir" -j "$jobs" --target "zel_checked_$kind"
  (
    cd "$dir"
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    export ASAN_OPTIONS="detect_leaks=1 abort_on_error=0"
    export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 900 -L "checked:.*$kind"
  )
}
