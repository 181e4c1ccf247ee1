#!/bin/sh
# Builds and runs the bridge figures:
#   bench/runner/run.sh [idle seconds (60)] [turns (20)] [endless line MiB (1024)]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-runner"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_HOST=OFF -DKV_BUILD_TESTS=OFF \
  -DKV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bridge_bench
exec "$build/bench/runner/bridge_bench" "${1:-60}" "${2:-20}" "${3:-1024}"
