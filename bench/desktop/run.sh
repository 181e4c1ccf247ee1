#!/usr/bin/env bash
# Whole-process figures of the desktop host against bare WebKitGTK windows, in one run of paired
# rounds (bench/desktop/README.md explains each figure): the host signed in with the inbox shown
# against a bare window showing a static page and against the same bare window signed in to the
# same client; compositing as shipped, forced off and forced on; and the sign-in form of the
# release host as before. Memory is PSS and tree-unique memory (needs root for the page frames).
# Runs under Xvfb when there is no display.
#
#   bench/desktop/run.sh [host executable] [rounds]
# Without a host the default preset's build is used (build/default/src/kestrelvane-desktop); the
# host's test build and the development service are taken from the same build folder.
# DESKBENCH_CPUS sets the cores the measured windows run on ("none": no pinning).
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ -n "${1:-}" ]; then
  host="$1"
else
  # shellcheck disable=SC2016 # the single-quoted text is JavaScript, not shell
  build="$(node -e '
    const presets = JSON.parse(require("fs").readFileSync("CMakePresets.json", "utf8"));
    const preset = presets.configurePresets.find((p) => p.name === "default");
    process.stdout.write(preset.binaryDir.replace("${sourceDir}", process.cwd()));')"
  host="$build/src/kestrelvane-desktop"
fi
rounds="${2:-7}"
build="$(cd "$(dirname "$host")/.." 2>/dev/null && pwd)" || build=""
test_host="$build/tests/desktop/kestrelvane-desktop-test"
service="$build/service/kestrelvane-devservice"
missing() { echo "run.sh: $1"; exit 1; }
[ -x "$host" ] || missing "no host executable at $host (build the default preset first: cmake --preset default && cmake --build --preset default)"
[ -x "$test_host" ] || missing "no host test build at $test_host (configure with tests on: KV_BUILD_TESTS=ON)"
[ -x "$service" ] || missing "no development service at $service"
[ -f web/dist/index.html ] || missing "web/dist is missing (run scripts/build.sh)"
[ -x /usr/bin/WebKitWebDriver ] || missing "WebKitWebDriver is not installed"
case "$rounds" in '' | *[!0-9]* | 0) missing "rounds must be a number from 1 up, not '$rounds'" ;; esac

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$host" "$rounds"
fi
if [ "$(id -u)" != 0 ]; then
  echo "run.sh: not root, so the kernel hides page frames and unique memory shows as -1"
fi

# The last four cores unless told otherwise: steadier figures, and the rest of the machine free.
cpus="${DESKBENCH_CPUS:-$(( $(nproc) - 4 ))-$(( $(nproc) - 1 ))}"
[ "$cpus" = none ] && cpus=""
[ "$(nproc)" -ge 6 ] || [ -n "${DESKBENCH_CPUS:-}" ] || cpus=""

tools="$(mktemp -d)"
trap 'rm -rf "$tools"' EXIT
# shellcheck disable=SC2046 # pkg-config's flags are meant to split into words
cc -O2 -o "$tools/bare_window" bench/desktop/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1)
# shellcheck disable=SC2046 # as above
cc -O2 -o "$tools/paint_watch" bench/desktop/paint_watch.c bench/desktop/tree_memory.c $(pkg-config --cflags --libs x11)
cc -O2 -o "$tools/memory_of" bench/desktop/memory_of.c bench/desktop/tree_memory.c
# The unique count on a known tree first: a wrong count would skew every figure below.
if [ "$(id -u)" = 0 ]; then "$tools/memory_of" --check; fi

KV_DEVSERVICE="$service" node bench/desktop/run.mjs --host="$host" --test-host="$test_host" --tools="$tools" \
  --rounds="$rounds" --settle-ms=3000 --cpus="$cpus"
