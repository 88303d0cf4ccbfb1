#!/usr/bin/env bash
# How fast the container scan reads: TDateiRead + TIntelHexQuelt over a generated container of
# 64 MiB of firmware data in 16-byte records (about 189 MB of text, CR LF line ends), against
# srec_cat and objcopy converting the same records from a plain .hex file.
#
# usage: bench/reader_bench.sh [firmware size, default 64M]
# environment: BUILD_DIR (default build-bench-reader), RUNS (best of, default 3), KEEP=1 keeps
# the generated files.
set -euo pipefail
for tool in srec_cat objcopy /usr/bin/time; do
  command -v "$tool" >/dev/null ||
    { echo "needs srec_cat, objcopy and GNU time (Debian: srecord binutils time)" >&2; exit 1; }
done
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-64M}
build=${BUILD_DIR:-$root/build-bench-reader}
runs=${RUNS:-3}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_WITH_QT=OFF -DVANTREL_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target vantrel-reader-bench vantrel-fwcgen -j2 >/dev/null

tmp=$(mktemp -d)
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$tmp"' EXIT
"$build/examples/vantrel-fwcgen" --firmware "$size" --record-length 16 --base 0 \
  -o "$tmp/big.fwc" --hex "$tmp/in.hex"
cat "$tmp/big.fwc" "$tmp/in.hex" >/dev/null  # every tool starts from the page cache

# best_of <label> <input file> <command...>: over $runs runs of the whole process, the best wall
# time, the processor time (user + system) of that run and the highest peak resident memory
# (GNU time, a small launcher: a large one would lend its own memory to the child's peak);
# prints "label wall-seconds MB/s peak-KiB cpu-seconds". Processor time shows what other load
# on the machine did to the wall time.
best_of() {
  local label=$1 input=$2; shift 2
  local best="" cpu="" rss=0 t0 t1 s m u y
  for _ in $(seq "$runs"); do
    t0=$EPOCHREALTIME
    /usr/bin/time -f '%M %U %S' -o "$tmp/usage" "$@" >"$tmp/$label.out"
    t1=$EPOCHREALTIME
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    read -r m u y <"$tmp/usage"
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$s
      cpu=$(awk -v u="$u" -v y="$y" 'BEGIN { printf "%.2f", u + y }')
    fi
    [ "$m" -gt "$rss" ] && rss=$m
  done
  awk -v l="$label" -v s="$best" -v b="$(stat -c %s "$input")" -v r="$rss" -v c="$cpu" \
    'BEGIN { printf "%s %.4f %.1f %d %s\n", l, s, b / s / 1e6, r, c }'
}

ours=$(best_of vantrel "$tmp/big.fwc" "$build/bench/vantrel-reader-bench" "$tmp/big.fwc")
srec=$(best_of srec_cat "$tmp/in.hex" srec_cat "$tmp/in.hex" -intel -o "$tmp/srec.bin" -binary)
objc=$(best_of objcopy "$tmp/in.hex" objcopy -I ihex -O binary "$tmp/in.hex" "$tmp/objcopy.bin")
cmp -s "$tmp/srec.bin" "$tmp/objcopy.bin" || echo "warning: srec_cat and objcopy disagree" >&2

echo "container $(stat -c %s "$tmp/big.fwc") bytes, plain .hex $(stat -c %s "$tmp/in.hex") bytes, best of $runs"
sed 's/^/  scan: /' "$tmp/vantrel.out"
printf '%-9s %9s %9s %12s %9s\n' tool seconds MB/s "peak RSS" "cpu s"
for r in "$ours" "$srec" "$objc"; do
  # shellcheck disable=SC2086
  set -- $r
  printf '%-9s %9s %9s %8.2f MiB %9s\n' "$1" "$2" "$3" "$(awk -v k="$4" 'BEGIN { print k / 1024 }')" "$5"
done
o=$(echo "$ours" | cut -d' ' -f3)
awk -v o="$o" -v s="$(echo "$srec" | cut -d' ' -f3)" -v c="$(echo "$objc" | cut -d' ' -f3)" \
  'BEGIN { printf "vantrel %.0f MB/s: %.1f x srec_cat, %.1f x objcopy (target: 600 MB/s, peak RSS below 8 MiB)\n", o, o / s, o / c }'
