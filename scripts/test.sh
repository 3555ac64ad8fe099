#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
# As root, the tests run as an ordinary user so that permission checks are real.
# Extra arguments go to ctest (for example: -L core).
# TWC_SANITIZE=1 builds into build/asan with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the same tests there.
set -euo pipefail

SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TEST_USER=${TWC_TEST_USER:-twctest}
JOBS=${JOBS:-$(nproc)}

bash "$SRC/scripts/setup.sh"

SANITIZE=OFF
DEFAULT_DIR=$SRC/build/debug
if [ "${TWC_SANITIZE:-0}" = 1 ]; then
  SANITIZE=ON
  DEFAULT_DIR=$SRC/build/asan
fi
BUILD_DIR=${TWC_BUILD_DIR:-$DEFAULT_DIR}
if [ "$(id -u)" -eq 0 ]; then
  if ! id -u "$TEST_USER" >/dev/null 2>&1; then
    useradd --system --create-home --shell /usr/sbin/nologin "$TEST_USER"
  fi
  # The test user must reach the build tree; when the checkout lies in a folder it cannot
  # enter, build elsewhere.
  if [ -z "${TWC_BUILD_DIR:-}" ] && ! runuser -u "$TEST_USER" -- test -x "$SRC"; then
    BUILD_DIR=/var/tmp/ostriva-fenwyke-build/$(printf '%s' "$SRC" | sha1sum | cut -c1-12)/$(basename "$DEFAULT_DIR")
  fi
fi

export CCACHE_BASEDIR="$SRC"
cmake -S "$SRC" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DTWC_SANITIZE=$SANITIZE >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

CTEST_ARGS=(--test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600 "$@")
if [ "$(id -u)" -eq 0 ]; then
  chown -R "$TEST_USER" "$BUILD_DIR"
  runuser -u "$TEST_USER" -- env HOME="$(getent passwd "$TEST_USER" | cut -d: -f6)" ctest "${CTEST_ARGS[@]}"
else
  ctest "${CTEST_ARGS[@]}"
fi
