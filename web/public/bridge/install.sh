#!/bin/sh
# Installs the Kestrelvane bridge for this user on macOS or Linux:
#   curl -fsSL <service>/bridge/install.sh | sh -s -- [setup options]
# It downloads this computer's bridge binary from the service, checks it against SHA256SUMS,
# puts it in place and starts the guided setup. The whole body is one function that the last
# line calls, so a download cut short anywhere runs nothing at all.

# The service writes its own origin on the next line as it serves this file.
KESTRELVANE_DEFAULT_ORIGIN='https://kestrelvane.app'

kv_fail() {
  printf '%s\n' "$*" >&2
  exit 1
}

# A listed file name is used only when it is lower-case letters, digits and hyphens, optionally
# followed by ".exe"; anything else (paths, capitals, dots) is skipped.
kv_name_ok() {
  kv_base=${1%.exe}
  [ -n "$kv_base" ] || return 1
  case $kv_base in
    *[!abcdefghijklmnopqrstuvwxyz0123456789-]*) return 1 ;;
  esac
  return 0
}

# Prints the strings of a JSON array, one a line. A string holding an escape, a control
# character or a line break prints as "!", which no name check accepts.
kv_json_strings() {
  awk '
    BEGIN { inside = 0 }
    {
      n = length($0)
      for (i = 1; i <= n; i++) {
        c = substr($0, i, 1)
        if (!inside) {
          if (c == "\"") { inside = 1; bad = 0; from = i + 1 }
          continue
        }
        if (c == "\\") { bad = 1; i++; continue }
        if (c == "\"") {
          inside = 0
          print (bad ? "!" : substr($0, from, i - from))
          continue
        }
        if (c < " ") bad = 1
      }
      if (inside) { bad = 1; from = 1 }
    }'
}

# Reads files.json on standard input and prints the names that pass the check, in order.
kv_accepted_names() {
  kv_json_strings | while IFS= read -r kv_name; do
    if kv_name_ok "$kv_name"; then printf '%s\n' "$kv_name"; fi
  done
}

# This computer's file name on the service, or nothing when there is no build for it.
kv_platform_file() {
  case $(uname -s) in
    Linux) kv_os=linux ;;
    Darwin) kv_os=darwin ;;
    *) return 1 ;;
  esac
  case $(uname -m) in
    x86_64 | amd64) kv_arch=x64 ;;
    aarch64 | arm64) kv_arch=arm64 ;;
    *) return 1 ;;
  esac
  printf 'kestrelvane-agent-bridge-%s-%s\n' "$kv_os" "$kv_arch"
}

kv_sha256() {
  if command -v sha256sum >/dev/null 2>&1; then
    sha256sum "$1" | awk '{ print $1 }'
  elif command -v shasum >/dev/null 2>&1; then
    shasum -a 256 "$1" | awk '{ print $1 }'
  elif command -v openssl >/dev/null 2>&1; then
    openssl dgst -sha256 -r "$1" | awk '{ print $1 }'
  else
    kv_fail "Kestrelvane needs sha256sum, shasum or openssl to check the download."
  fi
}

# Every download is https, redirects included.
kv_fetch() {
  curl --proto '=https' --proto-redir '=https' --tlsv1.2 -fsSL "$@"
}

kv_install() {
  set -eu
  LC_ALL=C
  export LC_ALL

  command -v curl >/dev/null 2>&1 || kv_fail "Kestrelvane needs curl to install the bridge."
  base=${KESTRELVANE_API_URL:-$KESTRELVANE_DEFAULT_ORIGIN}
  base=${base%/}
  case $base in
    https://?*) ;;
    *) kv_fail "The Kestrelvane address must start with https:// (got: $base)." ;;
  esac
  dir=${KESTRELVANE_BRIDGE_DIR:-$HOME/.kestrelvane/bridge}

  wanted=$(kv_platform_file) ||
    kv_fail "Kestrelvane has no bridge for this computer ($(uname -s) $(uname -m))."

  (umask 077 && mkdir -p "$dir")
  chmod 700 "$HOME/.kestrelvane" 2>/dev/null || true
  printf 'Downloading the Kestrelvane bridge to %s\n' "$dir"

  list=$(kv_fetch --max-filesize 65536 "$base/bridge/files.json") ||
    kv_fail "Could not read the list of bridge files from $base."
  found=$(printf '%s\n' "$list" | kv_accepted_names | awk -v name="$wanted" '$0 == name { print; exit }')
  [ -n "$found" ] || kv_fail "The Kestrelvane service offers no bridge for this computer ($wanted)."

  sums=$(kv_fetch --max-filesize 1048576 "$base/bridge/SHA256SUMS") ||
    kv_fail "Could not read SHA256SUMS from $base."
  expected=$(printf '%s\n' "$sums" | awk -v name="$found" '$2 == name && length($1) == 64 { print tolower($1); exit }')
  [ -n "$expected" ] || kv_fail "SHA256SUMS on the service has no line for $found."

  target=$dir/kestrelvane-agent-bridge
  tmp=$target.tmp
  rm -f "$tmp"
  kv_fetch -o "$tmp" "$base/bridge/$found" || {
    rm -f "$tmp"
    kv_fail "Could not download $found."
  }
  actual=$(kv_sha256 "$tmp")
  if [ "$actual" != "$expected" ]; then
    rm -f "$tmp"
    kv_fail "The downloaded bridge does not match SHA256SUMS, so nothing was changed."
  fi
  chmod 755 "$tmp"
  mv -f "$tmp" "$target"

  # Under "curl ... | sh" standard input is the script's pipe. Answers come from the terminal
  # when one can really be opened (a readable /dev/tty is not enough without a controlling
  # terminal); otherwise setup runs unattended.
  if (exec </dev/tty) 2>/dev/null; then
    "$target" setup --api "$base" "$@" </dev/tty
  else
    "$target" setup --api "$base" --yes "$@"
  fi
}

kv_install "$@"
