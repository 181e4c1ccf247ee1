#!/usr/bin/env bash
# Builds the web client and every native program with the given CMake preset (default: default).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
shift || true
# The web client loads desktop uploads from the origin the host talks to: a -DKV_SERVICE_ORIGIN=
# given here reaches the web build too.
for arg in "$@"; do
  case "$arg" in -DKV_SERVICE_ORIGIN=*) export VITE_SERVICE_ORIGIN="${arg#-DKV_SERVICE_ORIGIN=}" ;; esac
done
if [ -f web/package.json ]; then
  (cd web && npm run --silent build)
fi
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
