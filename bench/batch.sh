#!/usr/bin/env bash
# Converts a folder of 40 books with one job and with two, and prints the
# wall time of each and the peak memory of the largest single process (what
# /usr/bin/time -v reports: each book runs in its own process, so this is
# the memory of one job; N jobs hold at most N times that).
#
#   34 copies of the excerpts in tests/data and samples/
#    6 generated novels of 2, 3, 5, 8, 12 and 20 MB (make_big_novel)
#
# Usage: bench/batch.sh [build folder]   (make_big_novel built in build/bench)
# The built-in MOBI writer is used so that the figures measure this program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:-"$root/build"}
convert="$build/kavor-convert"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/books"
# The misnamed UTF-16 excerpt is left out: it is meant to fail.
excerpts=()
for f in "$root"/tests/data/*.txt "$root"/samples/*.txt; do
    [[ $f == *misnamed* ]] || excerpts+=("$f")
done
for i in $(seq 1 34); do
    src=${excerpts[$(( (i - 1) % ${#excerpts[@]} ))]}
    cp "$src" "$work/books/excerpt_$i.txt"
done
for mb in 2 3 5 8 12 20; do
    "$build/bench/make_big_novel" "$work/books/generated_${mb}mb.txt" "$mb" >/dev/null
done
largest=$(stat -c %s "$work/books/generated_20mb.txt")
echo "books: $(ls "$work/books" | wc -l), $(du -sm "$work/books" | cut -f1) MB, largest $((largest / 1024 / 1024)) MB"

declare -A seconds
for jobs in 1 2; do
    rm -rf "$work/out"
    /usr/bin/time -v "$convert" --writer builtin --force -j "$jobs" -o "$work/out" "$work/books" \
        2>"$work/log_$jobs" >/dev/null || { tail -5 "$work/log_$jobs"; exit 1; }
    wall=$(grep 'Elapsed (wall clock)' "$work/log_$jobs" | awk '{print $NF}')
    rss=$(grep 'Maximum resident set size' "$work/log_$jobs" | awk '{print $NF}')
    secs=$(echo "$wall" | awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
    seconds[$jobs]=$secs
    grep -o '共[0-9]*本：[^；]*' "$work/log_$jobs"
    printf -- '-j %s: %8.1f s   peak memory of one process %6d MB (%.1fx the largest book)\n' \
        "$jobs" "$secs" "$((rss / 1024))" "$(echo "$rss * 1024 / $largest" | bc -l)"
done
printf 'speed-up -j 2 over -j 1: %.2fx\n' "$(echo "${seconds[1]} / ${seconds[2]}" | bc -l)"
