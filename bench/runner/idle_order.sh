#!/bin/sh
# Regenerates runner/idle-order.txt, the order in which the linker lays out the daemon's functions:
# every function the daemon runs from start through an idle window (socket open, heartbeats,
# polls), taken from a callgrind profile of the RelWithDebInfo daemon against the development
# service (the instructions it ran, mapped to the symbols that hold them). The linker puts these
# first and together, so the idle daemon's code pages hold little else. Run it after changes to
# start-up or to the idle path:
#   bench/runner/idle_order.sh [idle seconds (45)]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench-runner"
out="$root/runner/idle-order.txt"
command -v valgrind >/dev/null || { echo "idle_order.sh needs valgrind" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_HOST=OFF -DKV_BUILD_TESTS=OFF \
  -DKV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bridge_bench
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
BRIDGE_BENCH_WRAPPER="valgrind --tool=callgrind --dump-instr=yes --compress-pos=no \
--callgrind-out-file=$profile/callgrind.out" "$build/bench/runner/bridge_bench" "${1:-45}" 0 0
binary="$build/runner/kestrelvane-agent-bridge"
# The addresses of the instructions run in the daemon's own binary. Callgrind names each object
# once as "ob=(id) path" or "cob=(id) path" and later by "(id)" alone; with --compress-pos=no every cost line starts
# with its instruction's address. Padded to 16 digits they sort like nm's addresses.
awk -v program="$binary" '
  /^c?ob=/ {
    id = substr($1, index($1, "("))
    if (NF > 1) { path = $0; sub(/^c?ob=\([0-9]+\) /, "", path); objects[id] = path }
    if ($0 ~ /^ob=/) ours = objects[id] == program
    next
  }
  ours && /^0x/ { a = substr($1, 3); while (length(a) < 16) a = "0" a; print a, "~" }
' "$profile/callgrind.out" | LC_ALL=C sort -u >"$profile/run"
# Every function symbol that holds one of them (all names at its address: a constructor's
# aliases, a split function's ".cold" part is a symbol of its own). Merged with nm's list sorted
# by address, each run address follows the symbols that start at or before it.
nm -n --defined-only "$binary" | awk '$2 ~ /^[tTwW]$/ { print $1, $3 }' >"$profile/symbols"
LC_ALL=C sort -k1,1 -k2,2 -s "$profile/symbols" "$profile/run" | awk '
  $2 == "~" { for (i = 1; i <= n; i++) used[names[i]] = 1; next }
  $1 != start { start = $1; n = 0 }
  { names[++n] = $2 }
  END { for (f in used) print f }
' >"$profile/functions"
# Valgrind cannot follow the start-up probes (it lacks pidfd_open, so every spawn fails under it):
# the functions of the files that run them are added whole.
objects="$build/runner/CMakeFiles/kv_bridge_daemon.dir/src/device"
nm --defined-only "$objects/child_process.cpp.o" "$objects/probe.cpp.o" |
  awk '$2 ~ /^[tTwW]$/ { print $3 }' >>"$profile/functions"
LC_ALL=C sort -u "$profile/functions" >"$out.new"
[ -s "$out.new" ] || { echo "the profile named no function of the daemon" >&2; rm -f "$out.new"; exit 1; }
mv "$out.new" "$out"
echo "$(wc -l <"$out") functions in $out"
