#!/usr/bin/env bash
# Builds everything and runs every test.
#   ./test.sh             normal build in build/
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")"
. tools/owner.sh

# Every option the tests rely on is set, whatever an earlier configure left in the cache.
dir=build
flags=(-DORVANE_WERROR=ON -DORVANE_BUILD_TESTS=ON)
case "${1:-}" in
  "") flags+=(-DORVANE_SANITIZE=OFF -DORVANE_BUILD_BENCH=ON) ;;
  --sanitize)
    dir=build-asan
    flags+=(-DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCH=OFF)
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ;;
  *) echo "usage: ./test.sh [--sanitize]" >&2; exit 2 ;;
esac

tools/deps.sh test
continue_as_tree_owner ./test.sh "$@"
check_build_dir "$dir"
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"

# Widgets run without a display. Qt wants a runtime directory of this user's own (mode
# 0700); an inherited one (su, sudo -E) may be someone else's: then use a private one.
export QT_QPA_PLATFORM=offscreen
runtime=${XDG_RUNTIME_DIR:-}
if [ -z "$runtime" ] || [ ! -d "$runtime" ] || [ ! -O "$runtime" ] ||
   [ "$(stat -c %a "$runtime")" != 700 ]; then
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/orvane-runtime.XXXXXX")
  trap 'rm -rf -- "$runtime"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  export XDG_RUNTIME_DIR=$runtime
fi

status=0
log="$dir/Testing/Temporary/LastTest.log"
rm -f "$log"
ctest --test-dir "$dir" -j"$(nproc)" --output-on-failure --no-tests=error --timeout 600 || status=$?

# ctest says only "Skipped": a skipped test prints its reason as a line "SKIPPED: ...".
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
     /^SKIPPED: / { sub(/^SKIPPED: /, ""); print name " skipped: " $0 }' \
  "$log" 2>/dev/null || true
exit $status
