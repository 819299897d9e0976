# shellcheck shell=bash
# Sourced by run.sh and test.sh (from the top of the tree): who builds.

# Run as root in a tree a user owns (sudo ./run.sh), a build would leave root-owned files
# the owner's next run cannot rewrite. The packages are in place by now: go on as the user
# who ran sudo when the tree is theirs, or stop. Arguments: the command to run again.
continue_as_tree_owner() {
  [ "$(id -u)" -eq 0 ] || return 0
  local owner
  owner=$(stat -c %u .)
  [ "$owner" -eq 0 ] && return 0
  if [ -n "${SUDO_USER:-}" ] && [ "${SUDO_UID:-}" = "$owner" ]; then
    echo "Building as $SUDO_USER (who ran sudo and owns this tree), not as root."
    # sudo drops XDG_RUNTIME_DIR (su to root sets root's): point it back at the user's.
    if [ -d "/run/user/$owner" ]; then
      export XDG_RUNTIME_DIR="/run/user/$owner"
    else
      unset XDG_RUNTIME_DIR
    fi
    exec runuser -u "$SUDO_USER" -- "$@"
  fi
  echo "$1: this tree belongs to $(stat -c %U .): run $1 as that user, not as root (the packages are in place)." >&2
  exit 1
}

# A build directory holding files of another user (an earlier run as root) cannot be
# rebuilt: say so in one line rather than fail in the middle of CMake.
check_build_dir() {
  [ "$(id -u)" -ne 0 ] || return 0
  local foreign
  foreign=$(find "$1" ! -user "$(id -u)" -print -quit 2>/dev/null || true)
  [ -z "$foreign" ] && return 0
  echo "$1/ holds files of $(stat -c %U "$foreign") (from a run as root?) that $(id -un) cannot rebuild: remove it as root (rm -rf $1) and run this again." >&2
  exit 1
}
