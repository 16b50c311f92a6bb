#!/usr/bin/env bash
# Launch to the first painted frame of the real window under a window
# manager (openbox on Xvfb), and the steps before it (KAVOR_STARTUP_TRACE):
# medians over N launches. Usage: bench/first_paint.sh [build/kavor] [N]
# Run it under xvfb-run: xvfb-run -a bench/first_paint.sh build/kavor 9
set -euo pipefail
program=${1:-build/kavor}
runs=${2:-9}
tmp=$(mktemp -d)
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; rm -rf "$tmp"' EXIT
sleep 1
cp "$program" "$tmp/kavor"
[ -f "$(dirname "$program")/ADList.txt" ] && cp "$(dirname "$program")/ADList.txt" "$tmp/"
for i in $(seq 1 "$runs"); do
  start=$(date +%s.%N)
  KAVOR_STARTUP_TRACE=1 QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp "$tmp/kavor" 2>"$tmp/trace$i" &
  pid=$!
  for _ in $(seq 1 200); do grep -q "first frame" "$tmp/trace$i" && break; sleep 0.05; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v s="$start" '/^startup/ { name = $5; for (k = 6; k <= NF; ++k) name = name " " $k; printf "%s ms %s %.1f\n", $3, name, ($2 - s) * 1000 }' "$tmp/trace$i" >"$tmp/steps$i"
done
# Per step: the median of the time from launch, in ms (and since main began).
cat "$tmp"/steps* | python3 -c '
import sys, statistics
steps = {}
for line in sys.stdin:
    parts = line.split()
    since_main, name, from_launch = float(parts[0]), " ".join(parts[2:-1]), float(parts[-1])
    steps.setdefault(name, []).append((from_launch, since_main))
for name, v in sorted(steps.items(), key=lambda kv: statistics.median(x[0] for x in kv[1])):
    print("%8.1f ms from launch  %8.1f ms from main  %s  (%d runs)" % (
        statistics.median(x[0] for x in v), statistics.median(x[1] for x in v), name, len(v)))
'
