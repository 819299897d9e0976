#!/usr/bin/env bash
# Installs the Debian packages a set-up command needs, when any is missing.
#   tools/deps.sh run [package...]   building and starting the client, plus the packages given
#   tools/deps.sh test               building everything and running the tests
# As root it runs apt-get; otherwise it prints the apt-get line (sudo and su forms) and fails.
set -euo pipefail

build=(cmake g++ make pkg-config qtbase5-dev)
case "${1:-}" in
  run) packages=("${build[@]}" "${@:2}") ;;
  # libgmock-dev: Debian's GoogleTest CMake files name the gmock libraries too.
  test) packages=("${build[@]}" libgtest-dev libgmock-dev libfuse3-dev fuse3) ;;
  *) echo "usage: tools/deps.sh run [package...] | tools/deps.sh test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

install="apt-get install -y ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  # A minimal Debian has no sudo: su -c does the same with root's password.
  echo "Missing Debian packages: ${missing[*]}. Install them as root, then run ./$1.sh again:" >&2
  echo "  sudo apt-get update && sudo $install" >&2
  echo "  or: su -c 'apt-get update && $install'" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$install </dev/null
