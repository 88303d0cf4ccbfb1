#!/usr/bin/env bash
# Builds the libFuzzer target with clang in its own build directory and runs it.
# usage: fuzz/run.sh [seconds, default 180; 0 only builds]
# environment: BUILD_DIR (default build-fuzz), CORPUS (default: a fresh directory under the
# build directory, seeded with the sample container), JOBS for libFuzzer (default 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-180}
build=${BUILD_DIR:-$root/build-fuzz}
corpus=${CORPUS:-$build/corpus}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_FUZZ=ON -DVANTREL_WITH_QT=OFF -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
cmake --build "$build" --target vantrel-reader-fuzz -j2
[ "$seconds" -gt 0 ] || exit 0

mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  cp "$root/examples/sample.fwc" "$corpus/sample.fwc"
  tr -d '\r' <"$root/examples/sample.fwc" >"$corpus/sample-lf.fwc"
  printf ':00000001FF\n' >"$corpus/eof.hex"
  printf '#Start Firmware\r\n:020000040001F9\r\n:10FFF80000000000000000000000000000000000F9\r\n\x1A#Ende\r\n' >"$corpus/wrap.fwc"
  # The scan's markers and header keys, with a byte-order mark and a section met twice.
  printf '\xEF\xBB\xBF#Device=1\n#CPU-ID=0xC5\n#Start PreLoader\n:0100000011EE\n:00000001FF\n#Ende PreLoader\n#Start PreLoader\n#Ende PreLoader\n#Ende\n' >"$corpus/markers.fwc"
  # The same bytes are read as an INI file: sections twice, quotes, blanks, a comment.
  printf '[vantrel-cli]\r\nBaud = "9600"\r\n; note\r\nComDevice1=/dev/ttyS0\r\n[VANTREL-CLI]\nbaud=1\nLastHexFile= a b \n' >"$corpus/settings.ini"
fi

parallel=()
if [ "${JOBS:-1}" -gt 1 ]; then parallel=(-jobs="$JOBS" -workers="$JOBS"); fi
# Leaks are checked too: the reader and the decoder own buffers. Findings (crash-*, leak-*)
# land in the build directory.
cd "$build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/fuzz/vantrel-reader-fuzz" -max_total_time="$seconds" -max_len=4096 \
  "${parallel[@]}" -print_final_stats=1 "$corpus"
