#!/usr/bin/env bash
# Whole-process figures of the desktop host against a bare WebKitGTK window showing the same
# page (the web client's production build), measured in the same run: time to first paint and
# PSS of the program with its web processes. The host runs as shipped (it picks its compositing
# policy from the display) and with accelerated compositing forced on; the bare window runs
# without compositing. Runs under Xvfb when there is no display.
#
#   bench/desktop/run.sh [host executable] [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
host="${1:-build/default/src/kestrelvane-desktop}"
rounds="${2:-7}"
[ -x "$host" ] || { echo "no host executable at $host (build it first)"; exit 1; }
[ -f web/dist/index.html ] || { echo "web/dist is missing (run scripts/build.sh)"; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$host" "$rounds"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/bare_window" bench/desktop/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1)
cc -O2 -o "$work/paint_watch" bench/desktop/paint_watch.c $(pkg-config --cflags --libs x11)

# Each program gets its own empty home, so neither finds data of an earlier run.
measure() {
  local home="$work/home-$RANDOM"
  mkdir -p "$home"
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" \
    "$work/paint_watch" 3000 "$@"
}

: > "$work/host.txt"
: > "$work/forced.txt"
: > "$work/bare.txt"
for _ in $(seq "$rounds"); do
  measure "$host" >> "$work/host.txt"
  WEBKIT_FORCE_COMPOSITING_MODE=1 measure "$host" >> "$work/forced.txt"
  WEBKIT_DISABLE_COMPOSITING_MODE=1 measure "$work/bare_window" "$PWD/web/dist" >> "$work/bare.txt"
done

median() { # field file
  sed -n "s/.*$1=\([0-9]*\).*/\1/p" "$2" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
hp=$(median first_paint_ms "$work/host.txt"); bp=$(median first_paint_ms "$work/bare.txt")
hm=$(median pss_kib "$work/host.txt"); bm=$(median pss_kib "$work/bare.txt")
fp=$(median first_paint_ms "$work/forced.txt"); fm=$(median pss_kib "$work/forced.txt")
echo "rounds: $rounds (medians)"
printf "first paint: host %s ms, bare WebKitGTK window %s ms, ratio %.2f\n" "$hp" "$bp" "$(echo "$hp / $bp" | bc -l)"
printf "PSS:         host %s KiB, bare WebKitGTK window %s KiB, ratio %.2f\n" "$hm" "$bm" "$(echo "$hm / $bm" | bc -l)"
printf "compositing forced on against as shipped: first paint %s ms (%.2f x), PSS %s KiB (%.2f x)\n" \
  "$fp" "$(echo "$fp / $hp" | bc -l)" "$fm" "$(echo "$fm / $hm" | bc -l)"
echo "host runs:";  sed 's/^/  /' "$work/host.txt"
echo "host runs, compositing forced on:";  sed 's/^/  /' "$work/forced.txt"
echo "bare runs:";  sed 's/^/  /' "$work/bare.txt"
