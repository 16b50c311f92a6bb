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
  awk -v s="$start" '/^startup/ { printf "%s %.1f\n", $5 " " $6 " " $7, ($2 - s) * 1000 }' "$tmp/trace$i" >"$tmp/steps$i"
done
# Per step: the median of the time from launch, in ms.
cat "$tmp"/steps* | awk '{ t = $NF; $NF = ""; print $0 "\t" t }' | sort -t$'\t' -k1,1 -k2,2n |
  awk -F'\t' '{ v[$1] = v[$1] " " $2; n[$1]++ } END { for (k in v) { split(substr(v[k], 2), a, " "); asort(a); printf "%8.1f ms  %s\n", a[int((n[k] + 1) / 2)], k } }' | sort -n
