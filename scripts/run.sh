#!/usr/bin/env bash
# The main job: builds everything, starts the development service with its demo data and opens
# the desktop client on it. Without a display the client runs under Xvfb, and the browser address
# and demo sign-in are printed so the same service can be used from a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

data="${KESTRELVANE_DEV_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/kestrelvane-devservice}"
port="${KESTRELVANE_DEV_PORT:-8443}"
mkdir -p "$data"

# One build without tests; the host is built against this machine's development service: its
# origin and its CA. The embedded web client is given the same origin, so the desktop loads post
# photos from this service.
(cd web && VITE_SERVICE_ORIGIN="https://localhost:$port" npm run --silent build)
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF \
  -DKV_SERVICE_ORIGIN="https://localhost:$port" -DKV_EXTRA_CA_FILE="$data/ca.pem" >/dev/null
cmake --build build/run -j"$(nproc)"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT INT TERM

service=build/run/service/kestrelvane-devservice
if [ -x "$service" ]; then
  log="$data/service.log"
  "$service" --data "$data" --port "$port" --web web/dist > >(tee "$log") &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q '^listening ' "$log" 2>/dev/null && break; sleep 0.1; done
  echo "Browser address: $(sed -n 's/^listening //p' "$log") (its CA: $data/ca.pem)"
  sed -n 's/^ *demo sign-in: */Demo sign-in: /p' "$log"
fi

host=build/run/src/kestrelvane-desktop
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: running the desktop client under Xvfb."
  # Software rendering under Xvfb: without compositing the web process needs about 50 MB less.
  WEBKIT_DISABLE_COMPOSITING_MODE=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$host" &
  pids+=($!)
  wait "${pids[@]}"
else
  "$host"
fi
