#!/bin/sh
# Builds and runs the workspace figures:
#   bench/workspace/run.sh [files in the checkout (10000)] [exec output MiB (1024)]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-workspace"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_HOST=OFF -DKV_BUILD_TESTS=OFF \
  -DKV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target workspace_bench
exec "$build/bench/workspace/workspace_bench" "${1:-10000}" "${2:-1024}"
