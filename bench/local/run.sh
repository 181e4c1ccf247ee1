#!/bin/sh
# Builds and runs the local-model and preview figures: bench/local/run.sh [frames to time (5)]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-local"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_HOST=OFF -DKV_BUILD_TESTS=OFF \
  -DKV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target local_bench
exec "$build/bench/local/local_bench" "${1:-5}"
