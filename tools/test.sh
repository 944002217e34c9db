#!/bin/bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/install-deps.sh"
# RAVELK_SANITIZE=1: the same suite on a build of its own with AddressSanitizer
# and UndefinedBehaviorSanitizer (build-asan/ unless RAVELK_BUILD_DIR is set).
if [ "${RAVELK_SANITIZE:-0}" = 1 ]; then
  export RAVELK_BUILD_DIR="${RAVELK_BUILD_DIR:-$top/build-asan}"
  set -- -DRAVELK_SANITIZE=ON "$@"
fi
"$top/tools/build.sh" "$@"
build="${RAVELK_BUILD_DIR:-$top/build}"
# A private PulseAudio server with two null sinks: the virtual audio cable.
export RAVELK_TEST_TMP="$(mktemp -d)"
# Clean-up never changes the outcome: the server is stopped and waited for
# (it removes its own files while it ends), then its folder goes.
cleanup() {
  local rc=$?
  pulseaudio --kill >/dev/null 2>&1 || true
  for _ in $(seq 50); do pulseaudio --check >/dev/null 2>&1 || break; sleep 0.1; done
  rm -rf "$RAVELK_TEST_TMP" 2>/dev/null || { sleep 1; rm -rf "$RAVELK_TEST_TMP" 2>/dev/null || true; }
  exit "$rc"
}
trap cleanup EXIT
if "$top/tools/test-audio.sh"; then
  set -a; . "$RAVELK_TEST_TMP/audio.env"; set +a
else
  echo "warning: no virtual audio cable; audio tests will skip"
fi
cd "$build"
ctest --output-on-failure -j "${RAVELK_TEST_JOBS:-2}"
