#!/bin/sh
# The served bridge binary must start on a fresh Debian 12: it may need only the C library (and
# its math library and loader), OpenSSL 3 (libssl3) and the C++ runtime (libstdc++6, libgcc-s1),
# or nothing at all. Its symbol versions must not be newer than Debian 12's glibc 2.36.
#   bridge_libraries_test.sh <binary>
set -eu
binary=$1
[ -x "$binary" ] || { echo "not an executable: $binary" >&2; exit 1; }
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
status=0
for library in $needed; do
  case $library in
    libc.so.6 | libm.so.6 | ld-linux-*.so.* | libssl.so.3 | libcrypto.so.3 | libstdc++.so.6 | libgcc_s.so.1) ;;
    *)
      echo "unexpected library: $library" >&2
      status=1
      ;;
  esac
done
newest=$(objdump -T "$binary" | sed -n 's/.*GLIBC_\([0-9][0-9.]*\).*/\1/p' | sort -t. -k1,1n -k2,2n | tail -n 1)
if [ -n "$newest" ]; then
  major=${newest%%.*}
  minor=${newest#*.}
  minor=${minor%%.*}
  if [ "$major" -gt 2 ] || { [ "$major" -eq 2 ] && [ "$minor" -gt 36 ]; }; then
    echo "needs glibc $newest, newer than Debian 12's 2.36" >&2
    status=1
  fi
fi
if readelf -S "$binary" | grep -q '\.debug_info'; then
  echo "the served binary still carries debug information" >&2
  status=1
fi
echo "NEEDED: $(echo "$needed" | tr '\n' ' ')"
exit $status
