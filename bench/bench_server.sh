#!/usr/bin/env bash
# Load run of the book library server over loopback: 50 connections listing
# a folder of 500 books, then downloading a 5 MB book, 10 seconds each.
# Prints wrk's figures and the server's peak memory.
# Usage: bench/bench_server.sh [build folder]
set -euo pipefail
build=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build"}
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
for i in $(seq 1 500); do
  head -c $((1000 + i * 37)) /dev/zero > "$dir/book $i 第${i}卷.mobi"
done
head -c $((5 * 1024 * 1024)) /dev/urandom > "$dir/big.mobi"
port=$((20000 + RANDOM % 20000))
"$build/kavor-convert" --serve "$dir" --port "$port" > "$dir.log" 2>&1 &
pid=$!
sleep 1
echo "== listing of 500 books"
wrk -t2 -c50 -d10s "http://127.0.0.1:$port/"
echo "== 5 MB download"
wrk -t2 -c50 -d10s "http://127.0.0.1:$port/big.mobi"
echo "== server peak memory: $(grep VmHWM /proc/$pid/status | awk '{print $2, $3}')"
