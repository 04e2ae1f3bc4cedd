#!/usr/bin/env bash
# Starts the Windows window program under Wine, on Wine's own Windows platform (a real
# window on a virtual X display), with no network at all (on_wine_display.sh), and checks
# that it shows the "Connection Error" box with its icon from icon.ico and ends after the
# box. Without a network the start-up gate's real probe of 8.8.8.8:53 fails at once.
#
# Checks: the box appears (found by its title); its window carries the icon of icon.ico,
# which Wine hands to X from the icon that the window set (the 32 by 32 picture, pixel by
# pixel within rounding); a Return, as from a user, dismisses it; the program then ends with
# status 1, having printed nothing on standard output (the icon, loaded from the data folder
# before the gate, was found). A picture of the screen with the box goes to SCREENSHOT when
# that is given.
#
# Usage: wine_window_offline.sh EXE ICO FOLDER [SCREENSHOT]
#   EXE the morvanta.exe to start, ICO the icon.ico it should show, FOLDER its working folder.
#   WINE (default: wine), WINEPREFIX (required, see on_wine_display.sh) and WINEPATH come
#   from the environment.
# Exit status 77 (skipped) when no private network namespace can be made here.
set -euo pipefail
exe=$1
ico=$2
folder=$3
screenshot=${4:-}
wine=${WINE:-wine}
for tool in xdotool xprop import convert "$wine"; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps"; exit 1; }
done
: "${WINEPREFIX:?the Wine prefix for the display}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The 32 by 32 picture of the icon file, as _NET_WM_ICON gives it: one ARGB number a pixel.
convert "$ico" -format '%w %h %p\n' info: >"$scratch/sizes"
index=$(awk '$1 == 32 && $2 == 32 { print $3; exit }' "$scratch/sizes")
[ -n "$index" ] || { echo "FAIL: $ico holds no 32 by 32 picture"; exit 1; }
convert "$ico[$index]" -depth 8 RGBA:- | od -An -v -tu1 -w4 |
  awk '{ printf "%d %d %d %d\n", $4, $1, $2, $3 }' >"$scratch/icon.argb"

inside=$(cat <<'INSIDE'
set -u
scratch=$1 exe=$2 folder=$3 wine=$4
cd "$folder"
"$wine" "$exe" >"$scratch/out" 2>"$scratch/err" &
app=$!
# Waits at most 120 s for the box (Wine starts slowly the first time), and not at all once
# the program has ended.
box=
for _ in $(seq 1200); do
  box=$(xdotool search --name '^Connection Error$' 2>/dev/null | head -n 1)
  [ -n "$box" ] || ! kill -0 $app 2>/dev/null && break
  sleep 0.1
done
if [ -z "$box" ]; then
  echo "no \"Connection Error\" box appeared"
  kill $app 2>/dev/null
  wait $app
  exit 91
fi
# The box takes keys once it is mapped and focused.
xdotool search --sync --onlyvisible --name '^Connection Error$' >/dev/null
xprop -id "$box" -notype 32c _NET_WM_ICON >"$scratch/icon.prop" 2>&1
import -silent -window root "$scratch/screen.png" 2>/dev/null
# As from the keyboard (XTEST), into the box, which has the focus.
xdotool windowfocus --sync "$box"
xdotool key Return
# The program ends at once after the box; 30 s without an end means the box kept it.
for _ in $(seq 300); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
if kill -0 $app 2>/dev/null; then
  echo "the program did not end after Return in the box"
  kill $app
  wait $app
  exit 93
fi
wait $app
INSIDE
)
set +e
"$(dirname "$0")/on_wine_display.sh" bash -c "$inside" inside "$scratch" "$exe" "$folder" "$wine"
status=$?
[ "$status" -ne 77 ] || exit 77
set -e
out=$(tr -d '\r' <"$scratch/out" 2>/dev/null || true)
echo "exit status $status; standard output:"
echo "${out:-(nothing)}"
if [ -n "$screenshot" ] && [ -s "$scratch/screen.png" ]; then
  cp "$scratch/screen.png" "$screenshot" && echo "screen: $screenshot"
fi
if [ "$status" -ne 1 ]; then
  echo "FAIL: the program should have ended with status 1 after the box"
  cat "$scratch/err" 2>/dev/null || true
  exit 1
fi
[ -z "$out" ] || { echo "FAIL: the program printed lines: it did not find its artwork"; exit 1; }

# _NET_WM_ICON: width, height, then that many ARGB numbers, for each size Wine gave.
tr -c '0-9\n' ' ' <"$scratch/icon.prop" | tr -s ' ' '\n' | grep -v '^$' >"$scratch/icon.numbers" ||
  true
awk -v want="$scratch/icon.argb" '
  BEGIN { while ((getline line < want) > 0) { split(line, p, " "); a[n] = p[1]; r[n] = p[2];
                                               g[n] = p[3]; b[n] = p[4]; n++ } }
  { v[count++] = $1 }
  END {
    i = 0
    while (i + 2 <= count) {
      w = v[i]; h = v[i + 1]; i += 2
      if (w == 32 && h == 32) {
        worst = 0
        for (k = 0; k < 1024; k++) {
          x = v[i + k]
          pa = int(x / 16777216) % 256; pr = int(x / 65536) % 256
          pg = int(x / 256) % 256; pb = x % 256
          # Compared premultiplied: the colour of a transparent pixel shows nowhere.
          d1 = pa - a[k]; if (d1 < 0) d1 = -d1
          d2 = (pr * pa - r[k] * a[k]) / 255; if (d2 < 0) d2 = -d2
          d3 = (pg * pa - g[k] * a[k]) / 255; if (d3 < 0) d3 = -d3
          d4 = (pb * pa - b[k] * a[k]) / 255; if (d4 < 0) d4 = -d4
          if (d1 > worst) worst = d1; if (d2 > worst) worst = d2
          if (d3 > worst) worst = d3; if (d4 > worst) worst = d4
        }
        printf "the box shows a 32x32 icon that differs from icon.ico by %d levels at most\n", worst
        exit worst <= 2 ? 0 : 3
      }
      i += w * h
    }
    print "the box carries no 32x32 icon"
    exit 4
  }' "$scratch/icon.numbers" || { echo "FAIL: the box does not show icon.ico"; exit 1; }
echo "ended after the Connection Error box"
