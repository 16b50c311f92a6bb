#!/usr/bin/env bash
# Drives a real OPDS client (Foliate, Debian package foliate) against the
# book server's catalogue under Xvfb and leaves screenshots in
# build/screens/opds_*.png for a person to look at.
# Usage: scripts/opds_client.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
command -v foliate > /dev/null || { echo "opds_client.sh: foliate is not installed (apt-get install foliate)" >&2; exit 1; }
command -v scrot > /dev/null || { echo "opds_client.sh: scrot is not installed" >&2; exit 1; }
books=$(mktemp -d)
shots="$build/screens"
mkdir -p "$shots"
port=$((20000 + RANDOM % 20000))
trap 'kill "$server" 2>/dev/null || true; rm -rf "$books"' EXIT
"$build/kavor-convert" -o "$books" --writer builtin --azw3 "$here/samples/qingshixiang_gbk.txt" > /dev/null 2>&1
"$build/kavor-convert" -o "$books" --no-mobi --epub3 --title 红楼梦 --author 曹雪芹 "$here/tests/data/hongloumeng_utf8_crlf.txt" > /dev/null 2>&1
"$build/kavor-convert" -o "$books" --no-mobi --vertical --title 水浒传 --author 施耐庵 "$here/tests/data/shuihuzhuan_utf8_arabic_hui.txt" > /dev/null 2>&1
"$build/kavor-convert" --serve "$books" --port "$port" > /dev/null 2>&1 &
server=$!
sleep 1
export OPDS_URL="opds://127.0.0.1:$port/opds" SHOTS="$shots"
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  foliate "$OPDS_URL" > /tmp/opds_client_foliate.log 2>&1 &
  app=$!
  sleep 12
  scrot -o "$SHOTS/opds_1_root.png"
  # 最近添加: the newest books, each with its cover, title and author.
  xdotool mousemove 400 102 click 1
  sleep 6
  scrot -o "$SHOTS/opds_2_recent.png"
  # The sample book (third): its entry with summary and one download per format.
  xdotool mousemove 405 160 click 1
  sleep 5
  scrot -o "$SHOTS/opds_3_book.png"
  kill $app 2>/dev/null || true
'
ls "$shots"/opds_*.png
