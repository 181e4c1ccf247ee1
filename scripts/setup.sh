#!/usr/bin/env bash
# Installs everything the build, the run command and the tests need on Debian 12. Safe to run
# again: packages already present are skipped, npm ci runs only when the lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libwebkit2gtk-4.1-dev webkit2gtk-driver libcurl4-openssl-dev libbrotli-dev libsodium-dev
  libarchive-dev libssl-dev libboost1.81-dev libsqlite3-dev libjpeg-dev
  xvfb xauth imagemagick chromium git ca-certificates
  desktop-file-utils librsvg2-bin dpkg-dev shellcheck lld
)
# Node.js 20 or later with npm: taken from Debian only when the machine has none of its own.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci for each package with a lock file, skipped when node_modules matches the lock.
for dir in web tests/e2e; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.kv-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
