#!/usr/bin/env bash
# Builds FlameDesk's Debian package with CPack:
#   ./scripts/package.sh            # build/flamedesk_<version>_<arch>.deb
#   ./scripts/package.sh DIR        # built in DIR instead of build/
# Only what the package holds is built (the program, flamedesk-sim, the
# headless tools where they exist, icons, manual pages), not the tests.
# lintian's verdict is printed after; it fails the script on an error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target flamedesk_package_contents
(cd "$build" && cpack -G DEB)

deb=$(ls -t "$build"/flamedesk_*.deb | head -n 1)
echo
echo "Package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
echo
echo "lintian:"
if ! out=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null); then
  echo "$out"
  exit 1
fi
echo "${out:-  no errors or warnings}"
