#!/bin/sh
# Builds and runs the computer job figures: bench/runner/jobs.sh [rounds (20)]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-runner"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_HOST=OFF -DKV_BUILD_TESTS=OFF \
  -DKV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target jobs_bench
exec "$build/bench/runner/jobs_bench" "${1:-20}"
