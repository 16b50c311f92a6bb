#!/usr/bin/env bash
# Configures and builds Kavor into build/ (Ninja, two jobs at a time by default).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" -j "${KAVOR_JOBS:-2}" >&2
