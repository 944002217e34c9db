#!/bin/bash
# The receive loop's cost as an operator meets it: the installed program
# under Xvfb, listening on the virtual audio cable. Prints the program's CPU
# (user + system from /proc/<pid>/stat, in % of one core) and resident memory
# (VmRSS) over a fixed interval, first idle (the cable silent), then while it
# decodes a fixed RTTY recording played into the receive sink. It reports the
# figures and never fails on them (the machine is shared).
#
#   bench/receive_cpu.sh                 build, install into a temporary prefix, measure
#   RAVELK_BENCH_SECONDS=30              length of each measured interval
#   RAVELK_BENCH_PREFIX=DIR              measure an installation that already exists
#   RAVELK_BENCH_PERF=FILE               also record a perf profile of the decoding interval
#   RAVELK_BENCH_LANGUAGE=ja|en          display language (default ja)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${RAVELK_BUILD_DIR:-$top/build}"
seconds="${RAVELK_BENCH_SECONDS:-30}"
settle=8

for tool in Xvfb openbox wmctrl minimodem paplay pulseaudio pactl; do
  command -v "$tool" >/dev/null || { echo "receive_cpu: $tool is not installed; nothing measured"; exit 0; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -f "$work/pulse/pid" ]; then
    pid="$(cat "$work/pulse/pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

# The installation.
if [ -n "${RAVELK_BENCH_PREFIX:-}" ]; then
  prefix="$RAVELK_BENCH_PREFIX"
else
  cmake --build "$build" --target ravelk -j "${RAVELK_JOBS:-2}" >/dev/null
  prefix="$work/install"
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi

# The virtual audio cable: a private PulseAudio server (rig_in records rx.monitor).
RAVELK_TEST_TMP="$work" "$top/tools/test-audio.sh"
set -a; . "$work/audio.env"; set +a

# The settings: the cable's receive device, the display language.
mkdir -p "$prefix/config"
cat > "$prefix/config/ravelk.json" <<JSON
{
  "audio": {"input_device": {"backend": "ALSA", "id": "rig_in", "kind": "input", "name": "rig_in"}},
  "ui": {"language": "${RAVELK_BENCH_LANGUAGE:-ja}"}
}
JSON

# The recording: a fixed exchange of calls and reports, 45.45 baud, 170 Hz
# shift at 2125/2295 Hz, made once by minimodem (its output is deterministic).
text="RYRYRYRY CQ CQ CQ TEST DE JA1ABC JA1ABC JA1ABC TEST K
JA1ABC DE JH2XYZ JH2XYZ 599 012 012 K
JH2XYZ DE JA1ABC TU 599 034 034 K
TU DE JH2XYZ QRZ? CQ TEST DE JA1ABC K
"
recording="$work/rtty.wav"
for _ in 1 2 3; do printf '%s' "$text"; done |
  minimodem --tx -q -R 48000 -M 2125 -S 2295 -f "$recording" rtty

# The display: a free one chosen by Xvfb itself.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
export QT_QPA_PLATFORM=xcb

"$prefix/ravelk" >"$work/ravelk.out" 2>&1 &
app=$!
pids+=($app)
for _ in $(seq 300); do
  wmctrl -l 2>/dev/null | grep -q RAVELK && break
  kill -0 "$app" 2>/dev/null || { echo "receive_cpu: the program ended at start-up"; cat "$work/ravelk.out"; exit 0; }
  sleep 0.1
done

ticks="$(getconf CLK_TCK)"
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$app/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$app/status"; }

# Measures one interval: prints "<cpu %> <mean RSS MiB> <peak RSS MiB>".
measure() {
  local start end t0 t1 sum=0 peak=0 n=0 r
  start="$(cpu_ticks)"; t0="$(date +%s.%N)"
  for _ in $(seq "$seconds"); do
    sleep 1
    r="$(rss_kib)"; sum=$((sum + r)); n=$((n + 1)); [ "$r" -gt "$peak" ] && peak=$r
  done
  end="$(cpu_ticks)"; t1="$(date +%s.%N)"
  awk -v a="$start" -v b="$end" -v t0="$t0" -v t1="$t1" -v hz="$ticks" -v s="$sum" -v n="$n" -v p="$peak" \
    'BEGIN { printf "%.1f %.1f %.1f\n", 100 * (b - a) / hz / (t1 - t0), s / n / 1024, p / 1024 }'
}

sleep "$settle"
read -r idle_cpu idle_rss idle_peak < <(measure)

# Decoding: the recording plays in a loop into the receive sink.
( trap 'kill "$p" 2>/dev/null; exit 0' TERM
  while :; do paplay -d rx "$recording" & p=$!; wait "$p" || exit 0; done ) &
player=$!
pids+=($player)
sleep "$settle"
if [ -n "${RAVELK_BENCH_PERF:-}" ] && command -v perf >/dev/null; then
  perf record -q ${RAVELK_BENCH_PERF_OPTS:--g} -p "$app" -o "$RAVELK_BENCH_PERF" -- sleep "$seconds" >/dev/null 2>&1 &
  pids+=($!)
fi
read -r rx_cpu rx_rss rx_peak < <(measure)
kill "$player" 2>/dev/null || true

transcript="$(ls "$prefix"/logdata/*_all.txt 2>/dev/null | head -n1 || true)"
lines=0
[ -n "$transcript" ] && lines="$(grep -c '| RX ' "$transcript" || true)"

# A polite close, as the operator closes the window.
for _ in $(seq 30); do
  kill -0 "$app" 2>/dev/null || break
  wmctrl -c RAVELK 2>/dev/null || true
  sleep 1
done

printf 'receive_cpu: %s s per interval on %s core(s), program %s\n' "$seconds" "$(nproc)" "$prefix/ravelk"
printf '  idle      CPU %5s %% of one core   RSS %6s MiB (peak %s MiB)\n' "$idle_cpu" "$idle_rss" "$idle_peak"
printf '  decoding  CPU %5s %% of one core   RSS %6s MiB (peak %s MiB)   transcript lines: %s\n' \
  "$rx_cpu" "$rx_rss" "$rx_peak" "$lines"
printf '  goal: idle <= 4 %%, decoding <= 5 %%, RSS <= 100 MiB\n'
exit 0
