#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/ or the folder given as $1)
# and runs every one of them, printing their figures. A benchmark is an
# executable target named bench_<what> declared in bench/<folder>/CMakeLists.txt;
# new ones are picked up by that name. The figures are read, never asserted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
jobs=${JOBS:-2}

"$root/scripts/install-deps.sh"

mapfile -t benches < <(grep -hoE 'add_executable\(\s*bench_[A-Za-z0-9_]+' "$root"/bench/*/CMakeLists.txt \
  | sed -E 's/add_executable\(\s*//' | sort -u)
if [ ${#benches[@]} -eq 0 ]; then
  echo "no benchmarks found under bench/" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFLAMEDESK_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target "${benches[@]}"

# Window benchmarks need no display.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
status=0
for b in "${benches[@]}"; do
  echo
  echo "=== $b"
  "$build/bin/$b" || { echo "=== $b exited with status $?"; status=1; }
done
# Benchmarks that drive several programs side by side are scripts,
# bench/<folder>/*.sh, given the build folder.
for script in "$root"/bench/*/*.sh; do
  [ -e "$script" ] || continue
  echo
  echo "=== $(basename "$script")"
  bash "$script" "$build" || { echo "=== $(basename "$script") exited with status $?"; status=1; }
done
exit $status
