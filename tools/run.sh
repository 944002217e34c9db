#!/bin/bash
# Installs what is missing, builds, installs into dist/ and starts Ravelk
# (under Xvfb when there is no display).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/tools/install-deps.sh"
"$top/tools/build.sh"
cmake --install "${RAVELK_BUILD_DIR:-$top/build}" --prefix "$top/dist" >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$top/dist/ravelk" "$@"
fi
exec "$top/dist/ravelk" "$@"
