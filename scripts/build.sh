#!/usr/bin/env bash
# Builds the web client and every native program with the given CMake preset (default: default).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
shift || true
if [ -f web/package.json ]; then
  (cd web && npm run --silent build)
fi
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
