#!/usr/bin/env bash
# Installs what is missing, builds Kavor and either converts a book into
# output/ (the given BOOK.txt, or the sample novel that comes with the
# project) or, with --gui, starts the desktop window.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
if [ "${1:-}" = "--gui" ]; then
  shift
  # The preview's web engine runs without its sandbox: the program may run as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display; starting the window on a virtual one (xvfb-run)" >&2
    exec xvfb-run -a "$here/build/kavor" "$@"
  fi
  exec "$here/build/kavor" "$@"
fi
out="$here/output"
if [ "$#" -eq 0 ]; then
  exec "$here/build/kavor-convert" -o "$out" --keep-epub "$here/samples/qingshixiang_gbk.txt"
fi
exec "$here/build/kavor-convert" -o "$out" --keep-epub "$@"
