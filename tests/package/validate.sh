#!/usr/bin/env bash
# Runs one validator on the unpacked packages of build_packages.sh and prints all it says;
# fails when the validator finds an error or a warning (lintian: also on its info and
# pedantic notes, which are printed but do not fail).
# Usage: validate.sh desktop|metainfo|lintian OUT APP_ID
set -euo pipefail
what=$1 out=$2 app_id=$3
need() { command -v "$1" >/dev/null || { echo "$1 is missing: run scripts/install-deps"; exit 1; }; }
case "$what" in
  desktop)
    need desktop-file-validate
    # Silent when the entry is valid; hints count as failures too.
    report=$(desktop-file-validate "$out/deb-root/usr/share/applications/$app_id.desktop" 2>&1)
    echo "desktop-file-validate: ${report:-no complaints}"
    [ -z "$report" ]
    ;;
  metainfo)
    need appstreamcli
    # --no-net: the screenshot and the homepage are not fetched.
    appstreamcli validate --no-net --pedantic --explain \
      "$out/deb-root/usr/share/metainfo/$app_id.metainfo.xml"
    appstreamcli validate-tree --no-net --pedantic "$out/deb-root"
    ;;
  lintian)
    need lintian
    as_root=()
    [ "$(id -u)" -ne 0 ] || as_root=(--allow-root)
    lintian "${as_root[@]}" --pedantic --display-info --fail-on error,warning "$out"/*.deb
    echo "lintian: no errors or warnings"
    ;;
  *)
    echo "unknown validator $what"
    exit 2
    ;;
esac
