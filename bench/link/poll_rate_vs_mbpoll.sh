#!/usr/bin/env bash
# Status polls per second of FlameDesk (fast reply end, automatic converter:
# no RTS lead or hold) beside mbpoll's reads of 4 holding registers, one
# after the other on the same flamedesk-sim pseudo-terminal, whose detector
# answers 20 ms after each request. Goal: FlameDesk >= mbpoll.
#
#   bench/link/poll_rate_vs_mbpoll.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR holds bin/flamedesk-sim and bin/bench_line_modes (default
# build-bench, built here when missing); each side polls for SECONDS (10).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
seconds=${2:-10}

if ! command -v mbpoll >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y mbpoll >/dev/null
  else
    sudo apt-get install -y mbpoll >/dev/null
  fi
fi
if [ ! -x "$build/bin/flamedesk-sim" ] || [ ! -x "$build/bin/bench_line_modes" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target flamedesk-sim bench_line_modes
fi

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/delay20.json" <<'JSON'
{
  "description": "One QF VA-1 at address 1 answering 20 ms after each request.",
  "detectors": [
    { "address": 1, "family": "QF VA", "variant": 0, "serial": 20417, "layout": "short",
      "answerDelayMs": 20, "setup": [69, 32, 0, 0, 0, 1, 0, 10] }
  ]
}
JSON

mkfifo "$work/sim-in"
"$build/bin/flamedesk-sim" --scenario "$work/delay20.json" --link "$work/ttySIM" <"$work/sim-in" >"$work/sim-out" &
sim_pid=$!
exec 3>"$work/sim-in"  # keeps the simulator's input open
for _ in $(seq 50); do [ -e "$work/ttySIM" ] && break; sleep 0.1; done
[ -e "$work/ttySIM" ] || { echo "flamedesk-sim did not start" >&2; exit 1; }

echo "flamedesk-sim on $(readlink "$work/ttySIM"), detector 1 answering after 20 ms; $seconds s each"
fd_line=$("$build/bin/bench_line_modes" --port "$work/ttySIM" --seconds "$seconds")
echo "$fd_line"

# mbpoll waits its poll rate (at least 11 ms) between reads; its time-out is
# what ends a reply it never got.
start=$(date +%s.%N)
timeout --signal=INT "$seconds" mbpoll -m rtu -b 9600 -P none -a 1 -t 4 -r 2 -c 4 -l 11 -o 0.5 "$work/ttySIM" \
  >"$work/mbpoll.out" 2>&1 || true
end=$(date +%s.%N)
mb_good=$(grep -c '^\[5\]:' "$work/mbpoll.out" || true)
mb_polls=$(grep -c -- '-- Polling slave' "$work/mbpoll.out" || true)
mb_rate=$(echo "$mb_good $start $end" | awk '{ printf "%.2f", $1 / ($3 - $2) }')
echo "mbpoll register reads (4 holding registers, -l 11): $mb_rate per second ($mb_good good of $mb_polls)"

fd_rate=$(echo "$fd_line" | sed -E 's/.*: ([0-9.]+) per second.*/\1/')
echo "$fd_rate $mb_rate" | awk '{ printf "FlameDesk / mbpoll: %.2f (goal: at least 1)\n", $1 / $2 }'
echo quit >&3
