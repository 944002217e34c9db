#!/bin/bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/install-deps.sh"
"$top/tools/build.sh" "$@"
build="${RAVELK_BUILD_DIR:-$top/build}"
# A private PulseAudio server with two null sinks: the virtual audio cable.
export RAVELK_TEST_TMP="$(mktemp -d)"
trap 'pulseaudio --kill >/dev/null 2>&1 || true; rm -rf "$RAVELK_TEST_TMP"' EXIT
if "$top/tools/test-audio.sh"; then
  set -a; . "$RAVELK_TEST_TMP/audio.env"; set +a
else
  echo "warning: no virtual audio cable; audio tests will skip"
fi
cd "$build"
ctest --output-on-failure -j "${RAVELK_TEST_JOBS:-2}"
