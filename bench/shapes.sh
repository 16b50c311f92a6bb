#!/bin/sh
# Books of unusual shape through the whole conversion with the built-in
# writer: peak memory (resident set, /usr/bin/time -v) and processor time
# (user + system) per MiB of text, and a large cover's cost in memory.
#   bench/shapes.sh [BUILD=build] [WORK=/tmp/kavor-shapes]
# Needs GNU time at /usr/bin/time.
set -e
build=${1:-build}
work=${2:-/tmp/kavor-shapes}
mkdir -p "$work"

# peak KiB, processor seconds and text MiB of one conversion: LABEL TXT [OPTIONS...]
run() {
    label=$1 txt=$2
    shift 2
    rm -rf "$work/out"
    /usr/bin/time -v "$build/kavor-convert" --writer builtin --no-keep-epub -o "$work/out" "$@" "$txt" \
        >"$work/run.log" 2>&1 || { echo "$label: conversion failed, see $work/run.log"; return 1; }
    awk -v label="$label" -v bytes="$(stat -c %s "$txt")" '
        /Maximum resident set size/ { peak = $NF }
        /User time/ { cpu += $NF }
        /System time/ { cpu += $NF }
        END {
            mib = bytes / 1048576
            printf "%-34s %7.1f MiB text  peak %6.1f MiB (%.2f MiB/MiB)  processor %6.2f s (%.3f s/MiB)\n",
                   label, mib, peak / 1024, peak / 1024 / mib, cpu, cpu / mib
        }' "$work/run.log"
}

"$build/bench/make_big_novel" "$work/one-chapter.txt" 31.5 --lines 100000000 >/dev/null
chapters=$("$build/bench/make_big_novel" "$work/chapters.txt" 100 --lines 2 --chapters 20000 | awk '{ print $(NF - 1) }')
"$build/bench/make_big_novel" "$work/small.txt" 100 --chapters 20 >/dev/null
"$build/bench/make_big_novel" "$work/big20.txt" 20 >/dev/null
"$build/bench/make_big_novel" "$work/big100.txt" 100 >/dev/null
"$build/bench/make_big_cover" "$work/cover.jpg" 6000 8000

run "one chapter" "$work/one-chapter.txt"
run "$chapters chapters" "$work/chapters.txt"
run "20 MB novel" "$work/big20.txt"
run "100 MB novel (parts)" "$work/big100.txt"
run "small book, default cover" "$work/small.txt"
run "small book, 48 MP progressive JPEG" "$work/small.txt" --cover "$work/cover.jpg"
