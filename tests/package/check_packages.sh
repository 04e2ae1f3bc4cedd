#!/usr/bin/env bash
# Checks the packages that CPack left in PKG_DIR as the package tests check those of the
# dev build: unpacked, their contents, the three validators, and the window program of
# each started offline. morvanta-verify's own checks need the test programs of a build
# with tests (ctest -L package in the dev build).
# Usage: check_packages.sh PKG_DIR VERSION APP_ID CONFIGURED_DATA_DIR
set -euo pipefail
pkg_dir=$1 version=$2 app_id=$3 configured=$4
here=$(dirname "$0")
out=$pkg_dir/unpacked
"$here/unpack_packages.sh" "$pkg_dir" "$out"
cp "$pkg_dir"/*.deb "$out/"
failed=()
run() {
  echo "== $*"
  local status=0
  "$@" || status=$?
  # 77: skipped, as ctest has it.
  [ $status -eq 0 ] || [ $status -eq 77 ] || failed+=("$*")
}
run "$here/check_contents.sh" "$out" "$version" "$app_id"
for validator in desktop metainfo lintian; do
  run "$here/validate.sh" "$validator" "$out" "$app_id"
done
run "$here/window_offline.sh" "$out/deb-root/usr" "$configured"
run "$here/window_offline.sh" "$out/tgz-root" "$configured"
if [ ${#failed[@]} -ne 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "the packages in $pkg_dir passed their checks"
