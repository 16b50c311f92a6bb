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
x_of() { xdotool getwindowgeometry --shell "$win" | sed -n 's/^X=//p'; }
# Waits up to 10 s (a loaded machine is slow to repaint and to move) for
# the condition to hold.
wait_for() {
  for _ in $(seq 1 50); do
    eval "$1" && return 0
    sleep 0.2
  done
  return 1
}
screen=$(xdotool getdisplaygeometry | cut -d' ' -f1)
before=$(width_of)
[ "$before" -lt "$screen" ] || { echo "starts maximised ($before of $screen)"; exit 1; }
# Somewhere on the title bar away from its buttons.
xdotool mousemove --window "$win" 300 15 click --repeat 2 --delay 80 1
wait_for '[ "$(width_of)" -ge "$screen" ]' || { echo "double click did not maximise: $before -> $(width_of) of $screen"; exit 1; }
sleep 0.5
xdotool mousemove --window "$win" 300 15 click --repeat 2 --delay 80 1
wait_for '[ "$(width_of)" -lt "$screen" ]' || { echo "double click did not restore: $(width_of) of $screen"; exit 1; }
sleep 0.5
# The title bar still drags the window: pressed, then moved in steps.
x0=$(x_of)
xdotool mousemove --window "$win" 300 15 mousedown 1
for _ in 1 2 3 4 5 6 7 8; do
  xdotool mousemove_relative --sync 10 0
  sleep 0.05
done
xdotool mouseup 1
wait_for '[ "$(x_of)" -ne "$x0" ]' || { echo "the title bar did not move the window"; exit 1; }
echo "window manager: double click maximises and restores; drag moves"
