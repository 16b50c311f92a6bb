#!/usr/bin/env bash
# Builds the tests with a sanitizer and runs them, the window tests included.
#   scripts/sanitize.sh          both runs below, one after the other
#   scripts/sanitize.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   scripts/sanitize.sh tsan     ThreadSanitizer, in build-tsan/
# Any report fails the run, also one from a program a test starts (the
# command-line tests start kavor-convert): every report is written to
# build-KIND/reports/ and listed at the end.
# KAVOR_SANITIZE_UI=0 leaves the window tests out. Further arguments go to
# every test program (e.g. --gtest_filter=Conversion.*).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-all}
shift || true
if [[ "$kind" == all ]]; then
  status=0
  "$0" asan "$@" || status=1
  "$0" tsan "$@" || status=1
  exit "$status"
fi
case "$kind" in
  asan) flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined" ;;
  tsan) flags="-fsanitize=thread" ;;
  *) echo "usage: $0 [asan|tsan] [test arguments]" >&2; exit 2 ;;
esac
"$here/scripts/install-deps.sh"
build="$here/build-$kind"
# ccache, where installed, keeps a second run short; it is no requirement.
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
tests=(model_tests text_tests ads_tests jobs_tests epub_tests mobi_tests net_tests cli_tests)
[[ "${KAVOR_SANITIZE_UI:-1}" == 1 ]] && tests+=(ui_tests)
nice -n 10 cmake --build "$build" -j "${KAVOR_JOBS:-2}" --target "${tests[@]}" kavor-convert

reports="$build/reports"
rm -rf "$reports"
mkdir -p "$reports"
export QT_QPA_PLATFORM=offscreen
# Qt and the system libraries are not built with the sanitizer: their own
# allocations at exit are no finding of ours.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$reports/asan:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan:${UBSAN_OPTIONS:-}"
# Qt's locks, semaphores and thread pool are futexes in libraries built
# without the checker, so it cannot see them order anything: memory those
# libraries allocate and free is left out of the checking
# (ignore_noninstrumented_modules); what passes between threads in our own
# code goes through locks of ours. tsan.supp names what is left and why.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$here/scripts/tsan.supp:log_path=$reports/tsan:${TSAN_OPTIONS:-}"
preload=
if [[ "$kind" == tsan ]]; then
  cc -shared -fPIC -O2 -o "$build/tsan_no_vfork.so" "$here/scripts/tsan_no_vfork.c" -ldl
  preload="$build/tsan_no_vfork.so"
fi

cd "$build/tests"   # where ctest runs them: what a test leaves in its folder stays in the build
failed=()
for t in "${tests[@]}"; do
  echo "=== $t ($kind)"
  log="$build/$t.$kind.log"
  extra=()
  # Qt WebEngine deletes one of its own objects through a base of another
  # size (inside libQt6WebEngineCore, as a page is destroyed): not ours,
  # and it would stop the window tests at their first page.
  [[ "$t" == ui_tests && "$kind" == asan ]] && extra=(env "ASAN_OPTIONS=new_delete_type_mismatch=0:$ASAN_OPTIONS")
  if ! "${extra[@]}" env LD_PRELOAD="$preload" "$build/tests/$t" "$@" >"$log" 2>&1; then
    failed+=("$t (see $log)")
  fi
  tail -n 2 "$log"
done
found=$(find "$reports" -type f | sort)
if [[ -n "$found" ]]; then
  echo "sanitizer reports:" >&2
  for r in $found; do
    echo "--- $r" >&2
    grep -m1 -E "SUMMARY|ERROR|runtime error" "$r" >&2 || head -n 3 "$r" >&2
  done
  failed+=("$(wc -l <<<"$found") sanitizer report file(s) in $reports")
fi
if ((${#failed[@]})); then
  printf 'failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "no findings ($kind)"
