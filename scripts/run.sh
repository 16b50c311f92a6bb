#!/usr/bin/env bash
# Installs what is missing, builds Kavor and converts a book into output/:
# the given BOOK.txt, or the sample novel that comes with the project.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
out="$here/output"
if [ "$#" -eq 0 ]; then
  exec "$here/build/kavor-convert" -o "$out" --keep-epub \
    --title "青石巷的钟表匠" --author "林听雨" "$here/samples/qingshixiang_gbk.txt"
fi
exec "$here/build/kavor-convert" -o "$out" --keep-epub "$@"
