#!/usr/bin/env bash
# Builds the tests with a sanitizer and runs them.
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   scripts/sanitize.sh tsan   ThreadSanitizer, in build-tsan/
# The core test programs always run; KAVOR_SANITIZE_UI=1 adds ui_tests (slow).
# Further arguments go to every test program (e.g. --gtest_filter=Conversion.*).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-asan}
shift || true
case "$kind" in
  asan) flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined" ;;
  tsan) flags="-fsanitize=thread" ;;
  *) echo "usage: $0 [asan|tsan] [test arguments]" >&2; exit 2 ;;
esac
build="$here/build-$kind"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
core=(model_tests text_tests ads_tests jobs_tests epub_tests mobi_tests net_tests cli_tests)
targets=("${core[@]}" kavor-convert)
[[ "${KAVOR_SANITIZE_UI:-0}" == 1 ]] && targets+=(ui_tests) && core+=(ui_tests)
cmake --build "$build" -j "${KAVOR_JOBS:-2}" --target "${targets[@]}"

export QT_QPA_PLATFORM=offscreen
# Qt and the system libraries are not built with the sanitizer: their own
# allocations at exit are no finding of ours.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
failed=()
for t in "${core[@]}"; do
  echo "=== $t ($kind)"
  log="$build/$t.$kind.log"
  if ! "$build/tests/$t" "$@" >"$log" 2>&1; then
    failed+=("$t")
  fi
  # A report is a finding even when the tests passed.
  if grep -qE "ERROR: (Address|Thread|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:" "$log"; then
    failed+=("$t (sanitizer report in $log)")
  fi
  tail -n 3 "$log"
done
if ((${#failed[@]})); then
  printf 'failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "no findings"
