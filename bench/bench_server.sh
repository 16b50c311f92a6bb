#!/usr/bin/env bash
# Load run of the book library server over loopback: 50 connections listing
# a folder of 500 books, then downloading a 5 MB book, 10 seconds each; then
# the same listing run while 1000 slow clients (bench/slow_clients, from 25
# loopback addresses) hold connections sending their heads a line every one
# to two seconds, with single requests timed by curl alongside.
# Prints wrk's figures and the server's peak memory.
# Usage: bench/bench_server.sh [build folder] [kavor-convert to measure]
set -euo pipefail
build=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build"}
server=${2:-"$build/kavor-convert"}
dir=$(mktemp -d)
slow_pid=
trap 'kill "$pid" $slow_pid 2>/dev/null || true; rm -rf "$dir" "$dir.log"' EXIT
for i in $(seq 1 500); do
  head -c $((1000 + i * 37)) /dev/zero > "$dir/book $i 第${i}卷.mobi"
done
head -c $((5 * 1024 * 1024)) /dev/urandom > "$dir/big.mobi"
port=$((20000 + RANDOM % 20000))
"$server" --serve "$dir" --port "$port" > "$dir.log" 2>&1 &
pid=$!
sleep 1
echo "== listing of 500 books"
wrk -t2 -c50 -d10s "http://127.0.0.1:$port/"
echo "== 5 MB download"
wrk -t2 -c50 -d10s "http://127.0.0.1:$port/big.mobi"
echo "== listing of 500 books beside 1000 slow clients"
"$build/bench/slow_clients" "$port" 1000 36 25 &
slow_pid=$!
sleep 7   # the slow clients connect one every 5 ms
times=()
for i in $(seq 1 20); do
  times+=("$(curl -s -o /dev/null -m 10 -w '%{http_code} %{time_total}' "http://127.0.0.1:$port/" || true)")
done
printf '%s\n' "${times[@]}" | awk '$1 == 200 { print $2 }' | sort -n | awk '{ t[NR] = $1 } END {
  printf "curl: %d of 20 single requests answered, median %.3f s, slowest %.3f s\n", NR, NR ? t[int((NR + 1) / 2)] : 0, NR ? t[NR] : 0 }'
wrk -t2 -c20 -d10s --timeout 5s "http://127.0.0.1:$port/"
wait "$slow_pid" || true
slow_pid=
echo "== server peak memory: $(grep VmHWM /proc/$pid/status | awk '{print $2, $3}')"
