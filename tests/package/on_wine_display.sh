#!/usr/bin/env bash
# Runs a command with a virtual X display for Wine's Windows platform, with no network at
# all: in a network and mount namespace of its own (unshare -rnm), where the display (Xvfb)
# lives in the namespace's own /tmp/.X11-unix and takes no lock file, so it meets no other
# X server of the machine, and nothing the command starts can reach another machine. Every
# such display is :0, and Xvfb compiles its keymap into /var/lib/xkb/server-0.xkm: that
# folder is the namespace's own too, or displays that start together break each other's.
#
# Wine runs its own server for the prefix (WINEPREFIX, made here when it does not exist
# yet) inside the namespace, and it ends afterwards with every process of the prefix: the
# prefix must be one that no other test uses at the same time, since its programs would
# find this display.
#
# Usage: on_wine_display.sh COMMAND [ARGUMENT...]
#   COMMAND runs with DISPLAY set; WINEPREFIX (required) comes from the environment.
# Exit status: the command's; 77 (skipped) when no private namespace can be made here.
set -euo pipefail
: "${WINEPREFIX:?the Wine prefix for the display}"
for tool in unshare Xvfb wineboot wineserver; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps"; exit 1; }
done
if ! unshare -rnm true 2>/dev/null; then
  echo "SKIP: no private network namespace here (unshare -rnm), and the program must not"
  echo "reach the internet"
  exit 77
fi
[ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

inside=$(cat <<'INSIDE'
set -u
scratch=$1
shift
mount -t tmpfs -o mode=1777 x11-sockets /tmp/.X11-unix || exit 92
mount -t tmpfs -o mode=755 xkb-keymaps /var/lib/xkb || exit 92
Xvfb -displayfd 3 -nolock -nolisten tcp -screen 0 1280x800x24 3>"$scratch/display" \
  2>"$scratch/xvfb.log" &
xvfb=$!
trap 'wineserver -k 2>/dev/null; kill $xvfb 2>/dev/null; wait $xvfb' EXIT
for _ in $(seq 200); do [ -s "$scratch/display" ] && break; sleep 0.05; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start:"; cat "$scratch/xvfb.log"; exit 90; }
export DISPLAY=":$(cat "$scratch/display")"
# A new prefix holds a 64-bit Windows without Mono and Gecko (nothing here needs them).
# Wine draws the windows' frames and title bars itself, as Windows does, where no window
# manager would draw them.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
  "${WINE:-wine}" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver --wait
fi
# The prefix's server for the whole command, and Wine's services started on /dev/null: they
# live as long as the server and would keep the command's output open.
wineserver -p
"${WINE:-wine}" cmd /c exit </dev/null >/dev/null 2>&1
"$@"
INSIDE
)
unshare -rnm bash -c "$inside" inside "$scratch" "$@"
