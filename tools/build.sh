#!/bin/bash
# Configures and builds into build/ (or $RAVELK_BUILD_DIR).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${RAVELK_BUILD_DIR:-$top/build}"
jobs="${RAVELK_JOBS:-$(nproc)}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${RAVELK_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
