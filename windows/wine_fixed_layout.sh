#!/bin/sh
# Runs a Windows program under Wine with this process's address-space layout randomisation
# turned off (setarch -R), for the test programs of the cross build.
#
# Wine maps Windows' shared user data page at the fixed address 0x7ffe0000. With
# randomisation, the heap of Wine's own loader (brk) starts at a random place up to 1 GiB
# above the loader and now and then grows over that page: Wine then ends with status 1
# before the program's first line, and with WINEDEBUG=-all says nothing ("failed to map the
# shared user data"). About one start in 3,000 did so. Without randomisation the heap starts
# right after the loader, 48 MiB below the page. Where the system refuses the change of
# personality (some container profiles do), Wine runs as it is.
#
# Usage: wine_fixed_layout.sh PROGRAM.exe [ARGUMENT...]
# Wine is the first of wine, wine64 and wine-stable on the PATH, as the toolchain finds it.
for wine in wine wine64 wine-stable; do
  command -v "$wine" >/dev/null && break
done
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$wine" "$@"
fi
exec "$wine" "$@"
