#!/usr/bin/env bash
# The installed copy (cmake --install into a temporary prefix) removes ads:
# its rule list is installed and found, and a book with ad lines converts
# without them. Arguments: the build folder.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kavor bin/kavor-convert share/kavor/ADList.txt share/applications/kavor.desktop; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

# A made-up book: twelve chapters, two lines of a download site's ads.
book="$tmp/book/广告书.txt"
mkdir -p "$tmp/book"
{
  printf '广告书\n作者：某人\n'
  for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
    printf '第%s章 上路\n他看了一眼窗外的雨，说是明天再走。\n' "$i"
    [ "$i" = 3 ] && printf '本书来自网络，请在下载24小时内删除\n'
    [ "$i" = 7 ] && printf '阅读后24小时内删除，请支持正版\n'
  done
} >"$book"

out="$tmp/out"
# The program writes its settings beside itself: run it from the copy.
(cd "$tmp" && "$prefix/bin/kavor-convert" --no-mobi -o "$out" "$book") 2>"$tmp/err" || { cat "$tmp/err"; exit 1; }
grep -q '（内置）' "$tmp/err" || { echo "no shipped list in use:"; cat "$tmp/err"; exit 1; }
epub=$(ls "$out"/*.epub)
unzip -p "$epub" '*.xhtml' '*.html' 2>/dev/null >"$tmp/pages" || true
grep -q '明天再走' "$tmp/pages" || { echo "no story text in $epub"; exit 1; }
if grep -q '24小时内删除' "$tmp/pages"; then
  echo "ads left in $epub"
  exit 1
fi
# The Kindle converter the build carries is installed too, and found.
if [ -x "$build/tools/kindlegen" ]; then
  [ -x "$prefix/libexec/kavor/kindlegen" ] || { echo "not installed: libexec/kavor/kindlegen"; exit 1; }
  (cd "$tmp" && "$prefix/bin/kavor-convert" --writer kindlegen -o "$out/k" "$book") >"$tmp/log" 2>"$tmp/err" || { cat "$tmp/err"; exit 1; }
  [ -s "$out/k/广告书.mobi" ] || { echo "no .mobi from the installed converter"; cat "$tmp/err"; exit 1; }
fi
echo "installed tree: ads removed"
