#!/usr/bin/env bash
# Makes the .deb and the .tar.gz of a build tree with CPack into OUT (emptied first) and
# unpacks them there (see unpack_packages.sh).
# Usage: build_packages.sh CPACK BUILD_DIR OUT
set -euo pipefail
cpack=$1 build=$2 out=$3
for tool in dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps"; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
if ! "$cpack" --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
"$(dirname "$0")/unpack_packages.sh" "$out" "$out"
