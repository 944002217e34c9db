#!/bin/bash
# Prints a character-error-rate table against SNR (noise limited to
# 300-2800 Hz) for our RTTY decoder and for minimodem on the same audio.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${RAVELK_BUILD_DIR:-$top/build}"
cmake --build "$build" --target bench_cer_snr >/dev/null
exec "$build/bench/bench_cer_snr"
