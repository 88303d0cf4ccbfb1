#!/usr/bin/env bash
# Installs, builds and runs the whole test suite: once plain, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded tests once under ThreadSanitizer; the fuzz target
# for a short while. The Debian packages are built first, while the machine holds only what
# debian/control names, so that a build dependency missing there fails the run; they are tried
# as installed at the end (scripts/package-test.sh).
#
# The suites spend most of their time waiting on serial timing, so the next build runs beside
# each suite, at a lower priority. The tests are made to hold on a machine loaded like that,
# all but those that keep an answer window at its real 50 or 100 ms (label "realtime"): they
# are left out there and run on their own at the end, after every build, at real-time priority.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=$(mktemp -d /tmp/vantrel-test-logs.XXXXXX)

# The tests of unreadable and unwritable files run that part as an ordinary user when the
# suite runs as root, where permissions would not apply; this is the user they take.
if [ "$(id -u)" -eq 0 ]; then
  id vantrel-test >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin vantrel-test
  export VANTREL_TEST_USER=vantrel-test
fi

build_tree() {  # <build dir> <sanitizers> <extra cmake options> [cmake --build args...]
  local dir=$1 san=$2 extra=$3; shift 3
  local flags=()
  # Sanitizer trees at -O1 with line tables only: reports still name file and line, and the
  # long test files compile in half the time.
  [ -z "$san" ] || flags=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
  # shellcheck disable=SC2086
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE="$san" -DVANTREL_BENCH=OFF "${flags[@]}" $extra >/dev/null
  cmake --build "$dir" -j "$jobs" "$@"
}

run_suite() {  # <build dir> [ctest args...]
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 "$@")
}

step() {  # a heading with the minutes and seconds since the start, to see where the time goes
  printf '== %d:%02d %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"
}

background_pid=""
background_name=""
in_background() {  # <name> <command or function...>: one at a time; its output goes to a log
  background_name=$1; shift
  step "beside it: $background_name"
  (renice -n 10 -p "$BASHPID" >/dev/null; "$@") >"$logs/$background_name.log" 2>&1 &
  background_pid=$!
}
tsan_and_fuzz_build() {
  build_tree build-tsan thread -DVANTREL_WITH_QT=OFF --target vantrel_threaded_tests
  BUILD_DIR="$PWD/build-fuzz" bash fuzz/run.sh 0
}
join_background() {
  if ! wait "$background_pid"; then
    cat "$logs/$background_name.log"
    step "$background_name failed" >&2
    exit 1
  fi
  step "$background_name done"
}

packages=$(mktemp -d /tmp/vantrel-packages.XXXXXX)
step "Debian packages, from what debian/control names alone"
bash scripts/package.sh "$packages"
step "what the tests need besides"
bash scripts/install-deps.sh

step "plain build"
build_tree build-test "" ""

# The Windows build and its tests under wine run beside all of the Linux suites: after its
# build, most of its time is spent waiting on wine and the simulated targets' serial timing.
step "beside it all: the Windows build and its tests under wine (scripts/test-windows.sh)"
(renice -n 10 -p "$BASHPID" >/dev/null; bash scripts/test-windows.sh) >"$logs/windows.log" 2>&1 &
windows_pid=$!

in_background asan-build build_tree build-asan "address,undefined" ""
step "plain suite (without the realtime tests)"
run_suite build-test -LE realtime
join_background

in_background tsan-and-fuzz-build tsan_and_fuzz_build
step "AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -LE realtime
join_background

step "ThreadSanitizer (threaded tests)"
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan -L threaded -LE realtime
step "fuzz target, a short run: a harness out of step with the code stops at once"
BUILD_DIR="$PWD/build-fuzz" bash fuzz/run.sh 45

step "the Windows build and its tests under wine"
if ! wait "$windows_pid"; then
  cat "$logs/windows.log"
  step "Windows tests failed" >&2
  exit 1
fi
sed -n '/^=== times/,$p' "$logs/windows.log"

# Nothing builds any more: the tests of the real answer windows, one at a time, at real-time
# priority (where the right is missing, as they are).
step "the real answer windows (label realtime), alone"
rt=()
chrt -f 1 true 2>/dev/null && rt=(chrt -f 1)
(cd build-test && "${rt[@]}" ctest --output-on-failure -j 1 --timeout 300 -L realtime)

# Figures, not tests: printed for the record and never a reason to fail the run. Taken here,
# with nothing else running, so that they say what the code costs and not what the machine
# was busy with.
step "benchmarks: a station of 1, 8 and 32 targets; the download at 9600 and 115200 Bd"
cmake -S . -B build-test -DVANTREL_BENCH=ON >/dev/null
cmake --build build-test -j "$jobs" --target station_bench download_bench >/dev/null
build-test/bench/station_bench --targets 1,8,32 --runs 3 || true
build-test/bench/download_bench wire 1 || true

step "Debian packages: install, use, remove"
bash scripts/package-test.sh --built "$packages"
rm -rf "$logs" "$packages"
step "all passed"
