#!/bin/sh
# The desktop package as a user gets it: its control data, its desktop entry and icons, and the
# host started from the unpacked files under Xvfb, whose window carries the WM class that the
# desktop entry names.
#   deb_test.sh <folder holding the .deb> <artifacts folder>
set -eu
# A display of its own: the window is found by its title, and other window tests running at the
# same time must neither be taken for it nor find it.
if [ -z "${KV_DEB_TEST_OWN_DISPLAY:-}" ]; then
  KV_DEB_TEST_OWN_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" sh "$0" "$@"
fi
folder=$1
artifacts=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

set -- "$folder"/kestrelvane-desktop_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then fail "expected one kestrelvane-desktop package in $folder"; fi
deb=$1
echo "package: $deb ($(wc -c <"$deb") bytes)"

info=$(dpkg-deb -I "$deb")
printf '%s\n' "$info" | grep -Eq '^ Depends:.*libwebkit2gtk-4\.1-0( |,|$)' ||
  fail "libwebkit2gtk-4.1-0 is not among the dependencies: $(printf '%s\n' "$info" | grep Depends)"
printf '%s\n' "$info" | grep -Eq '^ Package: kestrelvane-desktop$' || fail "wrong package name"
# No maintainer scripts: the control archive holds the control file and checksums only.
members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$members" = "control md5sums " ] || fail "control archive holds: $members"

root=$(mktemp -d)
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT INT TERM
dpkg-deb -x "$deb" "$root"

entry=$root/usr/share/applications/kestrelvane-desktop.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wm_class" ] || fail "the desktop entry names no StartupWMClass"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
for size in 16 32 48 128 256 512; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ "$(identify -format '%m %wx%h' "$png")" = "PNG ${size}x${size}" ] || fail "icon $png"
done
exe=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$root/usr/bin/$exe" ] || fail "Exec=$exe is not in usr/bin"

# The host from the unpacked root, with a home of its own.
home=$root/home
mkdir -p "$home/.config" "$home/.cache" "$home/.local/share" "$home/Downloads"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 "$root/usr/bin/$exe" >"$root/host.log" 2>&1 &
host_pid=$!
window=
tries=0
while [ -z "$window" ] && [ $tries -lt 300 ]; do
  kill -0 "$host_pid" 2>/dev/null || fail "the host exited: $(cat "$root/host.log")"
  window=$(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) "Kestrelvane".*/\1/p' | head -n 1)
  [ -n "$window" ] || sleep 0.1
  tries=$((tries + 1))
done
[ -n "$window" ] || fail "no Kestrelvane window appeared"
class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
[ "$class" = "$wm_class" ] || fail "the window's WM class is '$class', the desktop entry names '$wm_class'"
echo "window $window, WM class $class"

# The sign-in card is the first screen with colour in it: the logo and the "Sign in" button in
# the brand colour (over 1% of the window), where the loading note and an empty or failed page
# are grey. The last screenshot is kept for a look.
mkdir -p "$artifacts"
shot=$artifacts/deb-host.png
coloured=0
tries=0
while [ "$coloured" -eq 0 ] && [ $tries -lt 100 ]; do
  sleep 0.2
  if import -window "$window" "$shot" 2>/dev/null; then
    share=$(convert "$shot" -colorspace HSL -channel G -separate +channel -threshold 50% -format '%[fx:mean]' info:)
    coloured=$(awk -v s="$share" 'BEGIN { print (s > 0.01) ? 1 : 0 }')
  fi
  tries=$((tries + 1))
done
[ "$coloured" -eq 1 ] || fail "no sign-in card appeared (see $shot)"
kill -0 "$host_pid" 2>/dev/null || fail "the host exited: $(cat "$root/host.log")"
echo "PASS: package, entry, icons and the unpacked host showing the sign-in ($shot)"
