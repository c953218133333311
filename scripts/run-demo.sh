#!/usr/bin/env bash
# Installs what is missing, builds, and starts FlameDesk on the built-in
# simulated detector line (one detector answering at address 1). Extra
# arguments go to the program, e.g. --simulate sim/scenarios/network.json
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
data="$root/build/demo-data"
mkdir -p "$data"
if [ $# -eq 0 ]; then set -- --simulate; fi
exec "$root/build/bin/flamedesk" --data-dir "$data" "$@"
