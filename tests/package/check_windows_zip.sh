#!/usr/bin/env bash
# Checks the Windows .zip: unpacks it into a folder whose name lies outside every ANSI code
# page, checks what it holds (the three programs, Qt's DLLs and plugins, MinGW's runtime, the
# artwork, the licences; nothing of the tests), prints its size and its number of DLLs, asks
# the unpacked morvanta-verify.exe for its version under Wine, and starts the unpacked window
# under Wine with no network (wine_window_offline.sh), with nothing on WINEPATH: the package
# must carry every DLL it needs. Both run in on_wine_display.sh's session of the prefix.
#
# Usage: check_windows_zip.sh ZIP [SCREENSHOT]
#   ZIP is morvanta-VERSION-win64.zip; WINE (default: wine) and WINEPREFIX come from the
#   environment. SCREENSHOT, when given, receives a picture of the screen with the box.
# Exit status 77 (skipped) when the window cannot be started without a network here.
set -euo pipefail
zip=$(realpath "$1")
screenshot=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
wine=${WINE:-wine}
version=$(basename "$zip" | sed -n 's/^morvanta-\(.*\)-win64\.zip$/\1/p')
[ -n "$version" ] || { echo "FAIL: $zip is not named morvanta-VERSION-win64.zip"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# "Check" in Russian and in Japanese: no ANSI code page holds both.
folder=$scratch/$'\xd0\x9f\xd1\x80\xd0\xbe\xd0\xb2\xd0\xb5\xd1\x80\xd0\xba\xd0\xb0-\xe6\xa4\x9c\xe8\xa8\xbc'
mkdir -p "$folder" "$scratch/cwd"
(cd "$folder" && cmake -E tar xf "$zip")
root=$folder/morvanta-$version-win64
[ -d "$root" ] || { echo "FAIL: the .zip holds no folder morvanta-$version-win64"; exit 1; }

missing=0
for file in bin/morvanta.exe bin/morvanta-verify.exe bin/morvanta-pdftext.exe \
            bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll \
            bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll \
            bin/platforms/qwindows.dll bin/styles/qwindowsvistastyle.dll \
            bin/imageformats/qico.dll \
            share/morvanta/assets/icon.ico share/morvanta/assets/icon1.png \
            share/morvanta/assets/daylogo.png share/morvanta/assets/nightlogo.png \
            share/morvanta/assets/fonts/Roboto-Regular.ttf \
            share/morvanta/assets/fonts/Roboto-Bold.ttf \
            LICENSE.txt licenses/qt6-base.txt licenses/poppler.txt licenses/sources.txt; do
  [ -e "$root/$file" ] || { echo "FAIL: the .zip lacks $file"; missing=1; }
done
# Only what the window program uses: no Qt Test, no platform without a screen.
for file in bin/Qt6Test.dll bin/platforms/qoffscreen.dll bin/platforms/qminimal.dll \
            licenses/googletest.txt; do
  [ ! -e "$root/$file" ] || { echo "FAIL: the .zip holds $file, which the window does not use"; missing=1; }
done
[ "$missing" -eq 0 ] || exit 1
dlls=$(find "$root" -iname '*.dll' | wc -l)
echo "$(basename "$zip"): $(stat -c %s "$zip") bytes packed," \
     "$(du -sb "$root" | cut -f1) bytes unpacked, $dlls DLLs"

unset WINEPATH
# In the prefix's own session, as the window's below: a server of the prefix left from
# outside it would show the window on no display.
set +e
answer=$(cd "$scratch/cwd" &&
         "$here/on_wine_display.sh" "$wine" "$root/bin/morvanta-verify.exe" --version)
status=$?
set -e
[ "$status" -ne 77 ] || exit 77
answer=$(tr -d '\r' <<<"$answer")
[ "$answer" = "morvanta-verify $version" ] ||
  { echo "FAIL: morvanta-verify.exe --version said \"$answer\" (exit status $status)"; exit 1; }
echo "morvanta-verify.exe --version: $answer"

"$here/wine_window_offline.sh" "$root/bin/morvanta.exe" \
  "$root/share/morvanta/assets/icon.ico" "$scratch/cwd" "$screenshot"
