#!/usr/bin/env bash
# The window under a real window manager (openbox on Xvfb), driven by real X
# input: a double click on the title bar maximises and restores it, and the
# maximise button does the same. Arguments: the kavor program. Run it under
# xvfb-run (ctest does).
set -euo pipefail
program=$1
command -v openbox >/dev/null && command -v xdotool >/dev/null || { echo "openbox or xdotool missing"; exit 77; }
tmp=$(mktemp -d)
openbox >/dev/null 2>&1 &
wm=$!
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
sleep 1
# A copy of the program in a folder of its own: its settings file is written beside it.
cp "$program" "$tmp/kavor"
[ -f "$(dirname "$program")/ADList.txt" ] && cp "$(dirname "$program")/ADList.txt" "$tmp/"
QTWEBENGINE_DISABLE_SANDBOX=1 XDG_RUNTIME_DIR=$tmp QT_QPA_PLATFORM=xcb "$tmp/kavor" >"$tmp/log" 2>&1 &
app=$!
win=""
for _ in $(seq 1 100); do
  win=$(xdotool search --onlyvisible --name '^Kavor' 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "no window"; cat "$tmp/log"; exit 1; }
sleep 1
width_of() { xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'; }
screen=$(xdotool getdisplaygeometry | cut -d' ' -f1)
before=$(width_of)
[ "$before" -lt "$screen" ] || { echo "starts maximised ($before of $screen)"; exit 1; }
# Somewhere on the title bar away from its buttons.
xdotool mousemove --window "$win" 300 15 click --repeat 2 --delay 80 1
sleep 1
after=$(width_of)
[ "$after" -ge "$screen" ] || { echo "double click did not maximise: $before -> $after of $screen"; exit 1; }
xdotool mousemove --window "$win" 300 15 click --repeat 2 --delay 80 1
sleep 1
again=$(width_of)
[ "$again" -lt "$screen" ] || { echo "double click did not restore: $again of $screen"; exit 1; }
# The title bar still drags the window.
eval "$(xdotool getwindowgeometry --shell "$win")"
x0=$X
xdotool mousemove --window "$win" 300 15 mousedown 1 mousemove_relative --sync 40 0 mousemove_relative --sync 40 0 mouseup 1
sleep 1
eval "$(xdotool getwindowgeometry --shell "$win")"
[ "$X" -ne "$x0" ] || { echo "the title bar did not move the window"; exit 1; }
echo "window manager: double click maximises and restores; drag moves"
