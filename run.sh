#!/usr/bin/env bash
# Builds the client in build-run/ and starts it. Arguments are passed to the program.
#   ./run.sh --build-only   configures and builds, starts nothing (needs no display)
set -euo pipefail
cd "$(dirname "$0")"
. tools/owner.sh

build_only=()
if [ "${1:-}" = "--build-only" ]; then
  build_only=(--build-only)
  shift
fi

# What keeps Qt from opening a window, in one line; nothing when a display is there.
# A platform the user chose (QT_QPA_PLATFORM) is theirs to get right.
display_missing() {
  if [ -n "${QT_QPA_PLATFORM:-}" ] || [ -n "${DISPLAY:-}" ]; then
    return 0
  fi
  if [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) is set"
    return 0
  fi
  local socket=$WAYLAND_DISPLAY
  if [ "${socket:0:1}" != / ]; then
    if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
      echo "DISPLAY (X11) is not set, and XDG_RUNTIME_DIR, which holds the Wayland socket, is not either"
      return 0
    fi
    socket="$XDG_RUNTIME_DIR/$socket"
  fi
  [ -S "$socket" ] || echo "DISPLAY (X11) is not set and the Wayland socket $socket is not there"
}

extra=()
if [ ${#build_only[@]} -eq 0 ]; then
  # Checked before building: without a display Qt aborts only once the program starts.
  missing=$(display_missing)
  if [ -n "$missing" ]; then
    echo "run.sh: no display to open the window on: $missing; run it in a desktop session (./run.sh --build-only only builds)." >&2
    exit 1
  fi
  # Qt 5 opens X11 windows unless told otherwise, and its Wayland plugin is a package of its own.
  if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=wayland
    extra=(qtwayland5)
  fi
fi

tools/deps.sh run "${extra[@]}"
continue_as_tree_owner ./run.sh "${build_only[@]}" "$@"
check_build_dir build-run
# Its own build directory with every option set, so that test.sh's build is never touched.
cmake -S . -B build-run -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF -DORVANE_SANITIZE=OFF >/dev/null
cmake --build build-run -j"$(nproc)" --target orvane-client
[ ${#build_only[@]} -eq 0 ] || exit 0
exec build-run/ui/orvane-client "$@"
