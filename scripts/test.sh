#!/usr/bin/env bash
# Runs every test: native unit and integration tests (CTest, including the desktop window under
# Xvfb and the Debian package, which CTest's deb_package_build makes with CPack first), the fuzz
# targets for a short time each (with clang), the web client's unit tests (Vitest) and the
# browser end-to-end tests (Playwright).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh default

mkdir -p artifacts
status=0

run_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1600x1000x24" "$@"; fi
}

echo "== native tests"
run_display ctest --preset default -j"$(nproc)" --timeout 600 || status=1

# The libFuzzer targets, a short fixed time each (skipped without clang).
./scripts/fuzz.sh || status=1

if [ -f web/package.json ]; then
  echo "== web unit tests"
  (cd web && npm run --silent test) || status=1
fi

if [ -f tests/e2e/package.json ]; then
  echo "== end-to-end tests"
  (cd tests/e2e && run_display npm run --silent test) || status=1
fi

exit $status
