#!/usr/bin/env bash
# Starts the window program of an unpacked package with no network at all and checks that
# it finds its artwork and ends after the "Connection Error" box.
#
# The program runs in a network namespace of its own (unshare -rn), which has no route to
# 8.8.8.8:53: the start-up gate's real probe fails at once and nothing leaves the machine.
# The box is modal; the offscreen platform delivers no input to it, so there it would wait
# for ever. On a virtual X display (Xvfb) the box takes a Return as from a user; the
# program must then end with status 1, having printed nothing on standard output: the icon,
# which it loads from its data folder before the gate, was found. The display's sockets
# live in a mount namespace's own /tmp/.X11-unix and it takes no lock file, so it meets no
# other X server of the machine, nor the other tests'. So every test's server is display
# :0, and Xvfb compiles its keymap into /var/lib/xkb/server-0.xkm: that folder is the
# namespace's own too, or servers that start together overwrite each other's keymap and
# die ("XKB: Failed to compile keymap"), before or just after they report their display.
# The server never resets: by default it does when its last client leaves, and when the
# search for the box came and went while the program was still connecting, the program's
# half-made connection was dropped ("could not connect to display :0"). The Return goes
# to the box once the box is on the screen and has the focus: a box found before it is
# mapped refuses the focus (BadMatch).
#
# The tree is copied to a scratch folder first: outside the build tree, where the program
# would find the source tree's artwork instead. With --without-assets the copy lacks its
# data folder, and the icon's two console lines must appear instead: the check can tell.
# With --in-folder utf8 or --in-folder non-utf8 the tree is copied into a folder whose name
# is "José-Ünïcødé", or holds the bytes FF FE that are no UTF-8: the artwork must be found
# there all the same.
#
# Usage: window_offline.sh ROOT CONFIGURED_DATA_DIR [--without-assets | --in-folder KIND]
#   ROOT holds bin/morvanta and share/morvanta (an unpacked .deb's usr, or the .tar.gz);
#   CONFIGURED_DATA_DIR is the data folder the build was configured for.
# Exit status 77 (skipped) when no private network namespace can be made here, or when
# the configured data folder exists, since it would hide a tree that lacks its artwork.
set -euo pipefail
root=$1
configured=$2
mode=${3:-}
folder=
case "$mode ${4:-}" in
  "--in-folder utf8") folder=$'Jos\xc3\xa9-\xc3\x9cn\xc3\xafc\xc3\xb8d\xc3\xa9' ;;
  "--in-folder non-utf8") folder=$'bad-\xff\xfe' ;;
  "--in-folder "*) echo "--in-folder takes utf8 or non-utf8"; exit 2 ;;
esac
for tool in unshare Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps"; exit 1; }
done
if ! unshare -rnm true 2>/dev/null; then
  echo "SKIP: no private network namespace here (unshare -rnm), and the real probe must not"
  echo "reach the internet"
  exit 77
fi
if [ -e "$configured/assets/icon1.png" ]; then
  echo "SKIP: the configured data folder $configured holds the artwork: it would be found"
  echo "whatever the unpacked tree holds"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/${folder:+$folder/}tree
mkdir -p "$(dirname "$tree")"
cp -a "$root" "$tree"
[ "$mode" != --without-assets ] || rm -rf "$tree/share/morvanta"
mkdir -m 700 "$scratch/runtime" "$scratch/cwd"
[ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix

# Inside the namespaces: a display, the program on it, and Return for the box.
inside=$(cat <<'INSIDE'
set -u
scratch=$1 exe=$2
mount -t tmpfs -o mode=1777 x11-sockets /tmp/.X11-unix || exit 92
mount -t tmpfs -o mode=755 xkb-keymaps /var/lib/xkb || exit 92
Xvfb -displayfd 3 -nolock -nolisten tcp -noreset 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb' EXIT
for _ in $(seq 200); do [ -s "$scratch/display" ] && break; sleep 0.05; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start:"; cat "$scratch/xvfb.log"; exit 90; }
export DISPLAY=":$(cat "$scratch/display")"
cd "$scratch/cwd"
QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$scratch/runtime" "$exe" >"$scratch/out" 2>"$scratch/err" &
app=$!
# Waits at most 60 s for the box to be on the screen, and not at all once the program has
# ended.
box=
for _ in $(seq 600); do
  box=$(xdotool search --onlyvisible --name '^Connection Error$' 2>/dev/null | head -n 1)
  [ -n "$box" ] || ! kill -0 $app 2>/dev/null && break
  sleep 0.1
done
if [ -z "$box" ]; then
  echo "no \"Connection Error\" box appeared; the display server said:"
  cat "$scratch/xvfb.log"
  kill -0 $xvfb 2>/dev/null && echo "(the display server is still running)"
  kill $app 2>/dev/null
  wait $app
  exit 91
fi
if ! xdotool windowfocus --sync "$box" key Return; then
  echo "the box could not be given the focus and the Return"
  kill $app 2>/dev/null
  wait $app
  exit 93
fi
# The box closes at the Return and the program ends: 30 s is ample.
for _ in $(seq 300); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
if kill -0 $app 2>/dev/null; then
  echo "the program was still running 30 s after the Return"
  kill $app 2>/dev/null
  wait $app
  exit 94
fi
wait $app
INSIDE
)
set +e
unshare -rnm bash -c "$inside" inside "$scratch" "$tree/bin/morvanta"
status=$?
set -e
out=$(cat "$scratch/out" 2>/dev/null || true)
echo "exit status $status; standard output:"
echo "${out:-(nothing)}"
if [ "$status" -ne 1 ]; then
  echo "FAIL: the program should have ended with status 1 after the box"
  cat "$scratch/err" 2>/dev/null || true
  exit 1
fi
if [ "$mode" = --without-assets ]; then
  grep -q '^Primary icon load failed: ' <<<"$out" && grep -q '^Failed to load icon:' <<<"$out" ||
    { echo "FAIL: without its artwork the program should say so"; exit 1; }
else
  [ -z "$out" ] || { echo "FAIL: the program printed lines: it did not find its artwork"; exit 1; }
fi
echo "ended after the Connection Error box"
