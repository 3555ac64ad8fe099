#!/bin/sh
# Runs one test program (the arguments) with a home, XDG folders and a temporary folder of its
# own, made fresh here and removed afterwards. Test programs that run at the same time, also
# those of two whole suites of the same user, then share no settings, keyrings, caches, sockets
# or Qt's strict-transport-security store, and files a crashed child leaves behind go too.
# CTest runs every test through this script (see test/CMakeLists.txt).
set -u

base=$(mktemp -d "${TMPDIR:-/tmp}/twc-test.XXXXXX") || exit 125

cleanup() {
    # Tests make folders read-only on purpose.
    find "$base" -type d ! -perm -u+rwx -exec chmod u+rwx {} + 2>/dev/null
    rm -rf "$base"
}
trap 'cleanup; exit 129' HUP
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

for d in home config data cache runtime tmp; do
    mkdir -m 700 "$base/$d" || { cleanup; exit 125; }
done
export HOME="$base/home"
export XDG_CONFIG_HOME="$base/config"
export XDG_DATA_HOME="$base/data"
export XDG_CACHE_HOME="$base/cache"
export XDG_RUNTIME_DIR="$base/runtime"
export TMPDIR="$base/tmp"
# No test reaches the desktop session's keyring or notifications; tests that need a bus start
# a private one.
unset DBUS_SESSION_BUS_ADDRESS

"$@"
status=$?
cleanup
trap - HUP INT TERM
# A test killed by a signal is reported as such, not as an ordinary failure.
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
    kill -s "$(kill -l "$status")" $$
fi
exit "$status"
