#!/usr/bin/env bash
# Installs what is missing, then builds an optimised tree (with the benchmarks) into build/release.
set -euo pipefail

SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${TWC_RELEASE_BUILD_DIR:-$SRC/build/release}

bash "$SRC/scripts/setup.sh"
export CCACHE_BASEDIR="$SRC"
cmake -S "$SRC" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}"
