#!/bin/sh
# Sizes of what users download and run: the served bridge binary, the desktop package, and the
# host with and without the bridge files embedded. The host without them is measured by
# compiling the embedded asset table both ways (same tool, same flags) and taking the
# difference off the stripped host; the ratio is against the host without them.
#   bench/installers/sizes.sh [build folder]   (default build/default; build and cpack first)
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/default}
bridge_dir=$build/bridge
name=$(sed -n 's/^\["\([^"]*\)"\]$/\1/p' "$bridge_dir/files.json")
[ -n "$name" ] || { echo "no bridge files in $bridge_dir (build first)" >&2; exit 1; }
bytes() { wc -c <"$1" | tr -d ' '; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strip -o "$work/host" "$build/src/packaged/kestrelvane-desktop"
"$build/src/kv-embed" "$work/with.cpp" web/dist "bridge=$bridge_dir"
"$build/src/kv-embed" "$work/without.cpp" web/dist
for table in with without; do
  c++ -std=c++20 -O2 -c -Isrc "$work/$table.cpp" -o "$work/$table.o"
done
with=$(size -A "$work/with.o" | awk '/^\.rodata/ { s += $2 } END { print s }')
without=$(size -A "$work/without.o" | awk '/^\.rodata/ { s += $2 } END { print s }')
host=$(bytes "$work/host")
host_without=$((host - (with - without)))

printf 'bridge binary (%s, stripped): %s bytes\n' "$name" "$(bytes "$bridge_dir/$name")"
for deb in "$build"/package/kestrelvane-desktop_*.deb; do
  [ -f "$deb" ] && printf 'package %s: %s bytes\n' "$(basename "$deb")" "$(bytes "$deb")"
done
printf 'host (stripped) with the bridge files: %s bytes\n' "$host"
printf 'host (stripped) without them: %s bytes\n' "$host_without"
awk -v a="$host" -v b="$host_without" 'BEGIN { printf "ratio with/without: %.3f\n", a / b }'
