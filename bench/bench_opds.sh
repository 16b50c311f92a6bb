#!/usr/bin/env bash
# The catalogue and the downloads under load, beside their floors:
#  - first page of the OPDS catalogue (by title, newest first) of a folder
#    of 5000 books, half of them with an EPUB whose metadata is read, against
#    the web page's listing of the same folder (median of 20 single requests;
#    the catalogue's first request, which reads every EPUB once, is shown
#    apart);
#  - processor time the server spends per download of a 5 MB book (wrk, 10
#    connections), against nginx serving the same file (each answer ending
#    its connection, as Kavor's do).
# Usage: bench/bench_opds.sh [build folder]
# Needs wrk and nginx (Debian packages wrk, nginx-light).
set -euo pipefail
build=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build"}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
books="$work/books"
mkdir -p "$books"
"$build/kavor-convert" -o "$work/one" --no-mobi "$here/samples/qingshixiang_gbk.txt" > /dev/null 2>&1
epub=$(ls "$work"/one/*.epub)
for i in $(seq 1 5000); do
  head -c $((1000 + i * 37)) /dev/zero > "$books/book $i 第${i}卷.mobi"
  if [ $((i % 2)) = 0 ]; then cp "$epub" "$books/book $i 第${i}卷.epub"; fi
done
head -c $((5 * 1024 * 1024)) /dev/urandom > "$books/big.mobi"
port=$((20000 + RANDOM % 20000))
"$build/kavor-convert" --serve "$books" --port "$port" > "$work/serve.log" 2>&1 &
server=$!
pids+=("$server")
sleep 1

single() { curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port$1"; }
median() { sort -n | awk '{ t[NR] = $1 } END { printf "%.4f", t[int((NR + 1) / 2)] }'; }
echo "== 5000 books (2500 with an EPUB)"
echo "catalogue, first request (reads every EPUB once): $(single /opds/titles) s"
page=$(for i in $(seq 20); do single /; done | median)
titles=$(for i in $(seq 20); do single /opds/titles; done | median)
recent=$(for i in $(seq 20); do single /opds/recent; done | median)
search=$(for i in $(seq 20); do single '/opds/search?q=book'; done | median)
awk -v p="$page" -v t="$titles" -v r="$recent" -v s="$search" 'BEGIN {
  printf "web page listing     %.4f s\n", p
  printf "catalogue by title   %.4f s   %.2fx the page (floor: <= 1.5x)\n", t, t / p
  printf "catalogue newest     %.4f s   %.2fx the page\n", r, r / p
  printf "search \"book\"        %.4f s   %.2fx the page\n", s, s / p }'

# Both answers are kept for a second; a request after that makes them anew.
spaced() { for i in $(seq 5); do sleep 1.1; single "$1"; done | median; }
page_new=$(spaced /)
titles_new=$(spaced /opds/titles)
awk -v p="$page_new" -v t="$titles_new" 'BEGIN {
  printf "made anew (a second apart): page %.4f s, catalogue %.4f s, %.2fx\n", p, t, t / p }'

ticks() {   # processor time of the processes given, in clock ticks
  local sum=0
  for p in "$@"; do
    set -- $(awk '{ print $14, $15 }' "/proc/$p/stat")
    sum=$((sum + $1 + $2))
  done
  echo "$sum"
}
hz=$(getconf CLK_TCK)
per_request() {   # port, pids...
  local port=$1
  shift
  local before after requests
  before=$(ticks "$@")
  requests=$(wrk -t2 -c10 -d5s "http://127.0.0.1:$port/big.mobi" | awk '/requests in/ { print $1 }')
  after=$(ticks "$@")
  awk -v t=$((after - before)) -v n="$requests" -v hz="$hz" 'BEGIN { printf "%.3f", t * 1000 / hz / n }'
}
echo "== 5 MB download, processor time per request"
ours=$(per_request "$port" "$server")
if command -v nginx > /dev/null; then
  cat > "$work/nginx.conf" <<CONF
user root;
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 2048; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  server { listen 127.0.0.1:$((port + 1)); root $books; }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" > /dev/null 2>&1 &
  master=$!
  pids+=("$master")
  sleep 1
  workers=$(ps -o pid= --ppid "$master" | tr '\n' ' ')
  theirs=$(per_request $((port + 1)) "$master" $workers)
  awk -v o="$ours" -v n="$theirs" 'BEGIN { printf "Kavor %s ms, nginx %s ms: %.2fx (floor: <= 1.5x)\n", o, n, o / n }'
else
  echo "Kavor $ours ms (nginx not installed)"
fi
