#!/usr/bin/env bash
# Runs every benchmark beside its floor, a plain tool doing the same amount
# of work on the same data, and prints both medians and their ratio. The
# project and the floor alternate run by run, so that a machine busy with
# other work slows both alike.
#
#   import, 20 MB GBK book      kavor-convert --outline   / iconv -f GB18030 -t UTF-8
#   import, same book in UTF-8  kavor-convert --outline   / iconv -f UTF-8 -t UTF-16LE
#   ad pass, 50 rules + junk    bench_ads (the pass only)  / grep -c -F -f of the rules' words
#   EPUB tree and archive       bench_epub (tree + zip)    / cp -r of the tree + zip -1 -r
#   listing of 500 books        kavor-convert --serve      / nginx autoindex (wrk, 50 connections)
#   peak memory of the import   kavor-convert --outline    / the file's size
#
# Usage: bench/compare.sh [build folder] [runs=5]
# nginx-light, wrk and zip are installed when missing (Debian packages).
set -euo pipefail
build=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build"}
runs=${2:-5}
convert="$build/kavor-convert"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

need() {   # command, package
  command -v "$1" > /dev/null && return
  if [ "$(id -u)" = 0 ]; then apt-get install -y -q "$2" > /dev/null; else sudo apt-get install -y -q "$2" > /dev/null; fi
}
need wrk wrk
need zip zip
need unzip unzip
need nginx nginx-light
[ -x /usr/bin/time ] || need /usr/bin/time time

ms() {   # wall time of a command in milliseconds, its output dropped
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
ms_to_file() {   # the same, its output written to a file
  local start end
  start=$(date +%s%N)
  "$@" > "$work/out.txt" 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
cpu_ms() {   # CPU time (user + system) of a command in milliseconds, by perf
  perf stat -x, -e task-clock -o "$work/cpu" "$@" > /dev/null 2>&1
  awk -F, '/task-clock/ { printf "%d", $1 }' "$work/cpu"
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
row() {   # name, project median, floor median, unit, target
  printf '%-34s %10s %-5s %10s %-5s  ratio %-6s target %s\n' "$1" "$2" "$4" "$3" "$4" "$(ratio "$2" "$3")" "$5"
}

echo "== data (load: $(cut -d' ' -f1-3 /proc/loadavg))"
"$build/bench/make_big_novel" "$work/big.txt" 20
iconv -f GB18030 -t UTF-8 "$work/big.txt" > "$work/big-utf8.txt"
printf 'project and floor alternate, %d runs each, medians\n\n' "$runs"

# Import: file to outline.
gbk=() iconv_gbk=() utf=() iconv_utf=()
for i in $(seq "$runs"); do
  gbk+=("$(ms "$convert" --outline "$work/big.txt")")
  iconv_gbk+=("$(ms iconv -f GB18030 -t UTF-8 "$work/big.txt")")
  utf+=("$(ms "$convert" --outline "$work/big-utf8.txt")")
  iconv_utf+=("$(ms iconv -f UTF-8 -t UTF-16LE "$work/big-utf8.txt")")
done
gbk_m=$(median "${gbk[@]}")
utf_m=$(median "${utf[@]}")
row "import 20 MB GBK" "$gbk_m" "$(median "${iconv_gbk[@]}")" ms "<= 2"
row "import same book UTF-8, no mark" "$utf_m" "$(median "${iconv_utf[@]}")" ms "<= 2"
row "  UTF-8 import / GBK import" "$utf_m" "$gbk_m" ms "<= 1.1"
# On a machine shared with other work, wall times carry the waits for a
# core; the CPU time the programs used is steadier.
if command -v perf > /dev/null && perf stat -e task-clock true > /dev/null 2>&1; then
  gbk=() iconv_gbk=() utf=() iconv_utf=()
  for i in $(seq "$runs"); do
    gbk+=("$(cpu_ms "$convert" --outline "$work/big.txt")")
    iconv_gbk+=("$(cpu_ms iconv -f GB18030 -t UTF-8 "$work/big.txt")")
    utf+=("$(cpu_ms "$convert" --outline "$work/big-utf8.txt")")
    iconv_utf+=("$(cpu_ms iconv -f UTF-8 -t UTF-16LE "$work/big-utf8.txt")")
  done
  gbk_m=$(median "${gbk[@]}")
  utf_m=$(median "${utf[@]}")
  row "  CPU time: import GBK" "$gbk_m" "$(median "${iconv_gbk[@]}")" ms "<= 2"
  row "  CPU time: import UTF-8" "$utf_m" "$(median "${iconv_utf[@]}")" ms "<= 2"
  row "  CPU time: UTF-8 / GBK" "$utf_m" "$gbk_m" ms "<= 1.1"
fi

# Ad pass: the rules of bench_ads; grep gets one word of each rule.
{
  for i in $(seq 0 18); do echo "广告词${i}号"; done
  echo "个标题"
  for i in $(seq 0 13); do echo "书网${i}"; done
  echo "卷名1"
  for i in $(seq 0 12); do echo "www.site${i}.com"; done
  echo "【"
  echo "第"
} > "$work/words.txt"
ads=() greps=()
for i in $(seq "$runs"); do
  # The pass's own median of three, the book loaded once per program.
  ads+=("$("$build/bench/bench_ads" "$work/big.txt" 3 | sed -n 's/.*median \([0-9.]*\) ms.*/\1/p')")
  # Counting into a file makes grep read it all: with its output going to
  # /dev/null, GNU grep stops at the first hit even when counting (2 ms).
  greps+=("$(LC_ALL=C ms_to_file grep -c -F -f "$work/words.txt" "$work/big-utf8.txt")")
done
row "ad pass, 50 rules" "$(median "${ads[@]}")" "$(median "${greps[@]}")" ms "<= 2"

# EPUB: the tree the converter writes, unpacked from its own book.
"$convert" --no-mobi -o "$work/out" --title big "$work/big.txt" > /dev/null 2>&1
mkdir -p "$work/tree"
(cd "$work/tree" && unzip -q "$work/out/big.epub")
floor_epub() {
  rm -rf "$work/copy" "$work/copy.zip"
  cp -r "$work/tree" "$work/copy"
  (cd "$work/copy" && zip -q -1 -r "$work/copy.zip" .)
}
epubs=() floors=()
for i in $(seq "$runs"); do
  epubs+=("$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_epub" "$work/big.txt" 1 |
             sed -n 's/.*total \([0-9.]*\) ms.*/\1/p')")
  floors+=("$(ms floor_epub)")
done
row "EPUB tree + archive" "$(median "${epubs[@]}")" "$(median "${floors[@]}")" ms "<= 1"

# Listing page of 500 books, 50 connections.
books="$work/books"
mkdir -p "$books"
for i in $(seq 1 500); do
  head -c $((1000 + i * 37)) /dev/zero > "$books/book $i 第${i}卷.mobi"
done
port=$((20000 + RANDOM % 20000))
"$convert" --serve "$books" --port "$port" > "$work/serve.log" 2>&1 &
server=$!
pids+=("$server")
nginx_conf() {   # port, keep-alive seconds
  cat > "$work/nginx-$1.conf" <<EOF
user root;
worker_processes 2;
daemon off;
pid $work/nginx-$1.pid;
error_log $work/nginx-$1.err;
events { worker_connections 2048; }
http {
  access_log off;
  keepalive_timeout $2;
  server { listen 127.0.0.1:$1; root $books; location / { autoindex on; } }
}
EOF
  nginx -c "$work/nginx-$1.conf" -p "$work" > /dev/null 2>&1 &
  pids+=("$!")
}
nginx_conf $((port + 1)) 75   # nginx as installed: persistent connections
nginx_conf $((port + 2)) 0    # each answer ends its connection, as Kavor's do
sleep 1
rps() { wrk -t2 -c50 -d"${WRK_SECONDS:-5}"s "http://127.0.0.1:$1/" | awk '/Requests\/sec/ { print int($2) }'; }
ours=() keep=() closing=()
for i in $(seq "$runs"); do
  ours+=("$(rps "$port")")
  keep+=("$(rps $((port + 1)))")
  closing+=("$(rps $((port + 2)))")
done
ours_m=$(median "${ours[@]}")
row "listing, 500 books (req/s)" "$ours_m" "$(median "${closing[@]}")" "r/s" ">= 1 (nginx closing each connection)"
row "  against nginx keep-alive" "$ours_m" "$(median "${keep[@]}")" "r/s" ">= 1"
echo "  server peak memory: $(awk '/VmHWM/ { print $2, $3 }' /proc/$server/status) (target <= 32 MB)"

# Peak memory of one import.
peak=$( { /usr/bin/time -f '%M' "$convert" --outline "$work/big.txt" > /dev/null; } 2>&1 | tail -1)
size=$(($(stat -c %s "$work/big.txt") / 1024))
row "import peak memory (KB)" "$peak" "$size" KB "<= 4"
