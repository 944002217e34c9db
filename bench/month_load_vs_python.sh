#!/bin/bash
# One month of 100,000 QSOs (about 20 MB) read by the log's loader and by a
# plain Python regular-expression reader (bench/adif_python_reader.py), in
# the same run on the same file. Prints both times (best of the runs) and
# their ratio; never fails on the figures (the machine may be shared).
#
#   bench/month_load_vs_python.sh        RAVELK_BUILD_DIR (default build/)
#   RAVELK_BENCH_RUNS=N                  runs of each reader (default 5)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${RAVELK_BUILD_DIR:-$top/build}"
runs="${RAVELK_BENCH_RUNS:-5}"
cmake --build "$build" --target bench_logbook_bench >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
RAVELK_BENCH_MONTH_COPY="$work/202301.adi" "$build/bench/bench_logbook_bench" \
  --benchmark_filter='BM_LoadOneMonthOf100kQsos/start_up:0' --benchmark_repetitions="$runs" \
  --benchmark_format=json --benchmark_out="$work/load.json" >/dev/null
python3 - "$work" "$runs" "$top/bench/adif_python_reader.py" <<'PY'
import json, subprocess, sys
work, runs, reader = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rows = [b for b in json.load(open(f"{work}/load.json"))["benchmarks"] if b.get("run_type") == "iteration"]
ours = min(b["real_time"] for b in rows) / 1000.0  # milliseconds -> seconds
count = int(rows[0]["records"])
python = []
for _ in range(runs):
    n, seconds = subprocess.check_output([sys.executable, reader, f"{work}/202301.adi"], text=True).split()
    if int(n) != count:
        sys.exit(f"the readers disagree: {count} records against Python's {n}")
    python.append(float(seconds))
best = min(python)
print(f"records: {count}")
print(f"loader:  {ours * 1000:8.1f} ms  ({ours / count * 1e6:.2f} us per record)")
print(f"python:  {best * 1000:8.1f} ms  ({best / count * 1e6:.2f} us per record)")
print(f"ratio:   {best / ours:8.1f} x")
PY
