#!/usr/bin/env bash
# Configures and builds Kavor into build/ (Ninja, two jobs at a time by default).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
# A build folder configured before (by this script or by a plain
# `cmake -B build`, whatever its generator) is built as it is.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" -j "${KAVOR_JOBS:-2}" >&2
