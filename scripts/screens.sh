#!/usr/bin/env bash
# Pictures of every page of the window at 100 %, 125 % and 200 %, into
# build/screens/ for a person to look at. Run after scripts/build.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here/build"
export QT_QPA_PLATFORM=offscreen
for scale in 1 1.25 2; do
  tag=""
  [ "$scale" = 1 ] || tag="${scale}x"
  QT_SCALE_FACTOR=$scale KAVOR_SCREEN_TAG=$tag tests/ui_tests --gtest_filter='Screens.*'
  QT_SCALE_FACTOR=$scale KAVOR_SCREEN_TAG=$tag tests/kavor_screens
done
echo "pictures in $here/build/screens/"
