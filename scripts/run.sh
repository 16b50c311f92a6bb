#!/usr/bin/env bash
# Installs what is missing, builds Kavor and runs it on a book: the given
# BOOK.txt, or the sample novel that comes with the project.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
book=${1:-"$here/samples/qingshixiang_gbk.txt"}
exec "$here/build/kavor-convert" --outline "$book"
