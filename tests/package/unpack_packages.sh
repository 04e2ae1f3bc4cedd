#!/usr/bin/env bash
# Unpacks the .deb and the .tar.gz in PKG_DIR into scratch roots, as a user's system would
# hold them: OUT/deb-root/usr/... and OUT/tgz-root/bin/... (the archive's top folder gone).
# Usage: unpack_packages.sh PKG_DIR OUT
set -euo pipefail
pkg_dir=$1 out=$2
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is missing: run scripts/install-deps"; exit 1; }
debs=("$pkg_dir"/*.deb)
tgzs=("$pkg_dir"/*.tar.gz)
if [ ! -f "${debs[0]}" ] || [ ! -f "${tgzs[0]}" ] || [ ${#debs[@]} -ne 1 ] || [ ${#tgzs[@]} -ne 1 ]; then
  echo "expected one .deb and one .tar.gz in $pkg_dir"
  exit 1
fi
rm -rf "$out/deb-root" "$out/tgz-root"
mkdir -p "$out/tgz-root"
dpkg-deb -x "${debs[0]}" "$out/deb-root"
tar -xzf "${tgzs[0]}" -C "$out/tgz-root" --strip-components=1
echo "unpacked ${debs[0]##*/} and ${tgzs[0]##*/} into $out"
