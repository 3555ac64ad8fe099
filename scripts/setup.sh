#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# apt-get only acts when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-5compat-dev qt6-svg-dev qt6-websockets-dev qtkeychain-qt6-dev libqt6sql6-sqlite
  qt6-webengine-dev libquazip1-qt6-dev
  qt6-declarative-dev qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-layouts qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qt5compat-graphicaleffects qml6-module-qt-labs-platform
  qml6-module-qtmultimedia libgl1-mesa-dri
  fonts-open-sans fonts-noto-color-emoji
  libp11-dev libp11-kit-dev libssl-dev zlib1g-dev libsqlite3-dev
  libgtest-dev libbenchmark-dev
  python3 python3-cryptography
  xvfb xauth dbus gnome-keyring libsecret-tools openbox xdotool libxcb1-dev
  opensc softhsm2 p11-kit-modules
  shared-mime-info locales
  rclone curl
  unicode-data
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  log=$(mktemp)
  if ! { $SUDO apt-get update -qq && \
         DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "setup: installing packages failed" >&2
    exit 1
  fi
  rm -f "$log"
fi

# Tests format dates and numbers; an English UTF-8 locale keeps them predictable.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf8$'; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  if ! grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'en_US.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null 2>&1 || true
fi
