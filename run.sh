#!/usr/bin/env bash
# Builds the client and starts it. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
cmake -S . -B build -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target orvane-client
exec build/ui/orvane-client "$@"
