#!/usr/bin/env bash
# Installs, builds and runs the whole test suite: once plain, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded tests once under ThreadSanitizer; the fuzz target
# for a short while; then builds the Debian packages and tries them as installed
# (scripts/package-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

# The tests of unreadable and unwritable files run that part as an ordinary user when the
# suite runs as root, where permissions would not apply; this is the user they take.
if [ "$(id -u)" -eq 0 ]; then
  id vantrel-test >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin vantrel-test
  export VANTREL_TEST_USER=vantrel-test
fi

run_suite() {  # <build dir> <sanitizers> <extra cmake options> [ctest args...]
  local dir=$1 san=$2 extra=$3; shift 3
  # shellcheck disable=SC2086
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE="$san" -DVANTREL_BENCH=OFF $extra >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 "$@")
}

echo "== plain build"
run_suite build-test "" ""
echo "== fuzz target, a short run: a harness out of step with the code stops at once"
BUILD_DIR="$PWD/build-fuzz" bash fuzz/run.sh 45
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan "address,undefined" ""
echo "== ThreadSanitizer (threaded tests)"
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan "thread" "-DVANTREL_WITH_QT=OFF" -L threaded
echo "== Debian packages: build, install, use, remove"
bash scripts/package-test.sh
