#!/usr/bin/env bash
# Checks that two builds of the converter give byte-identical outlines
# (`--outline` JSON, standard error and exit status) for every book given.
# Each program runs from its own build folder, so each reads the ADList.txt
# beside it.
#
#   bench/same_outlines.sh OLD/kavor-convert NEW/kavor-convert BOOK.txt...
#   e.g. bench/same_outlines.sh /tmp/old/kavor-convert build/kavor-convert \
#          ../devset/tune/*.txt tests/data/*.txt samples/*.txt
set -u
old=$(realpath "$1") new=$(realpath "$2")   # each runs from another folder
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
differ=0 n=0
for book in "$@"; do
  [ -f "$book" ] || continue
  book=$(realpath "$book")
  n=$((n + 1))
  for side in old new; do
    prog=${!side}
    (cd "$work" && "$prog" --outline "$book" > "$work/$side.out" 2> "$work/$side.err"; echo "status $?" >> "$work/$side.out")
  done
  if ! cmp -s "$work/old.out" "$work/new.out" || ! cmp -s "$work/old.err" "$work/new.err"; then
    echo "differs: $book"
    differ=$((differ + 1))
  fi
done
echo "$n books, $differ differ"
[ "$differ" = 0 ]
