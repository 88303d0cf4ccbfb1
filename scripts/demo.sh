#!/usr/bin/env bash
# The README's first command: installs what the build needs, builds the command-line tool and
# the simulated target, and downloads examples/sample.fwc to the simulator on a
# pseudo-terminal, with the real protocol timings.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VANTREL_DEMO_BUILD:-build-demo}
echo "== building vantrel-cli and vantrel-sim in $build"
build_log=$(mktemp)
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_WITH_QT=OFF -DVANTREL_TESTS=OFF \
         -DVANTREL_BENCH=OFF &&
       cmake --build "$build" --target vantrel-cli vantrel-sim vantrel-fwcgen -j "$(nproc)"; } \
     >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

container=examples/sample.fwc
if [ ! -f "$container" ]; then
  container="$work/sample.fwc"
  "$build/examples/vantrel-fwcgen" -o "$container"
fi

# The simulated target waits on a pseudo-terminal; $work/port links to it.
"$build/sim/vantrel-sim" --link "$work/port" --container "$container" --once \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 100); do
  [ -e "$work/port" ] && break
  sleep 0.1
done
if [ ! -e "$work/port" ]; then
  echo "vantrel-sim did not start:" >&2
  cat "$work/sim.err" >&2
  exit 1
fi

# Settings of a fresh installation, written out so that they can be read here: the reset
# holds RTS high for 2 s, low for 100 ms and high for 100 ms again while DTR toggles.
cat >"$work/vantrel-cli.ini" <<'EOF'
[vantrel-cli]
Baud=38400
dwTimeRtsH0=2000
dwTimeRtsL=100
dwTimeRtsH1=100
dwDtrFrequenz=1000
EOF

echo "== vantrel-cli download $container --port $work/port"
status=0
"$build/cli/vantrel-cli" download "$container" --port "$work/port" --ini "$work/vantrel-cli.ini" \
  || status=$?

sim_status=0
wait "$sim_pid" || sim_status=$?
sim_pid=
echo
echo "== what the simulated target received"
cat "$work/sim.err"

if [ "$status" -ne 0 ]; then exit "$status"; fi
exit "$sim_status"
