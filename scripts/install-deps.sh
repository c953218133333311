#!/usr/bin/env bash
# Installs what FlameDesk needs to build, test and run on Debian 12.
# Does nothing (and needs no network) when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-serialport-dev qt6-qpa-plugins libgl-dev
  libmodbus-dev
  fonts-liberation
  # The Debian package and its checks (scripts/package.sh, test_package).
  dpkg-dev lintian desktop-file-utils appstream
  # setpriv, to run a probe as another user (test_port_access_as_user).
  util-linux
  # pdftotext and pdfinfo read the service report back (test_service_report).
  poppler-utils
  # The generic Modbus scanner the line scan benchmark is compared with.
  mbpoll
  # The gateway's MQTT client library, and the broker and clients its tests
  # and benchmark run against (flamedesk-gateway, tests/gateway).
  libmosquitto-dev mosquitto mosquitto-clients
  # The gateway's journal of status changes and alarm conditions (src/alarms).
  libsqlite3-dev
  # A Modbus TCP client nobody here wrote, for the gateway's register
  # server tests (tests/gateway/modbus_client.py); its client package
  # imports the serial one too.
  python3-pymodbus python3-serial-asyncio
  # A CA file for the gateway test whose TLS handshake must fail.
  ca-certificates
  # The web board (flamedesk-board) and its test in a real browser.
  qt6-httpserver-dev qt6-websockets-dev
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
