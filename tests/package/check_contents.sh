#!/usr/bin/env bash
# Checks what the unpacked packages of build_packages.sh hold: the files a desktop
# installation needs, the same files in the .deb (under /usr) and in the .tar.gz, the
# version of project() in the package and the metainfo, and manual pages that man reads
# without a warning.
# Usage: check_contents.sh OUT VERSION APP_ID
set -euo pipefail
out=$1 version=$2 app_id=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }

required=(
  bin/morvanta bin/morvanta-verify
  share/applications/$app_id.desktop
  share/metainfo/$app_id.metainfo.xml
  share/icons/hicolor/scalable/apps/$app_id.svg
  share/man/man1/morvanta.1.gz share/man/man1/morvanta-verify.1.gz
  share/doc/morvanta/copyright share/doc/morvanta/changelog.gz
  share/morvanta/assets/icon1.png share/morvanta/assets/icon.ico
  share/morvanta/assets/daylogo.png share/morvanta/assets/nightlogo.png
  share/morvanta/assets/fonts/Roboto-Regular.ttf share/morvanta/assets/fonts/Roboto-Bold.ttf
  share/morvanta/assets/fonts/LICENSE-Apache-2.0.txt
)
for size in 16 24 32 48 64 128 256 512; do
  required+=(share/icons/hicolor/${size}x${size}/apps/$app_id.png)
done
for f in "${required[@]}"; do
  [ -f "$out/deb-root/usr/$f" ] || fail "the .deb lacks /usr/$f"
done

deb_files=$(cd "$out/deb-root/usr" && find . -type f | sort)
tgz_files=$(cd "$out/tgz-root" && find . -type f | sort)
[ "$deb_files" = "$tgz_files" ] || fail "the .deb and the .tar.gz hold different files:
$(diff <(echo "$deb_files") <(echo "$tgz_files"))"

deb_version=$(dpkg-deb -f "$out"/*.deb Version)
[ "$deb_version" = "$version" ] || fail "the package's version is $deb_version, not $version"
grep -q "<release version=\"$version\"" "$out/deb-root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the metainfo names no release $version"

for page in morvanta morvanta-verify; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l \
    "$out/deb-root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null || echo "man failed")
  [ -z "$warnings" ] || fail "man warns about $page.1: $warnings"
done

[ $failed -eq 0 ] && echo "the packages hold the $(echo "$deb_files" | wc -l) files of an installation"
exit $failed
