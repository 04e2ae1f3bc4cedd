#!/bin/sh
# The programs with their built-in resolvers on two networks that block DNS, each an
# nftables rule set inside a private network and mount namespace whose loopback carries the
# public addresses, where a scripted internet answers (see default_world_main.cpp); nothing
# leaves the machine.
#
#   1. Port 53 dropped (UDP and TCP) toward every address but the network's own resolver,
#      a dnsmasq at 192.0.2.53 named by /etc/resolv.conf, as offices and some lines do:
#      every verdict is right, and morvanta-verify says once that the system's resolver is
#      used. (The connectivity target is then the exchanger, since TCP port 53 is dropped.)
#   2. Everything toward 8.8.8.8 dropped, the connectivity target included: morvanta-verify
#      runs with nothing but its built-in settings, and the window starts (on a virtual X
#      display) instead of telling of no internet.
#   3. Fifty local ports (ip_local_port_range) for a hundred checks at once: every one of
#      300 verdicts is the exchanger's; a lack of ports, in the DNS stage too, is waited out.
#
#   blocked_networks_test.sh MORVANTA_VERIFY MORVANTA_DEFAULT_WORLD [MORVANTA_WINDOW]
# Exits 77 (skipped) where no private namespace can be made or a tool is missing.
set -eu
verify=$1
world=$2
window=${3:-}
for tool in unshare nft /usr/sbin/dnsmasq; do
  command -v "$tool" >/dev/null || { echo "blocked_networks_test: no $tool here"; exit 77; }
done
# dnsmasq sets its groups as it starts, which a user namespace of one mapped user refuses:
# as root the namespaces need no user namespace, and otherwise dnsmasq may not start.
namespaces=-rnm
[ "$(id -u)" -ne 0 ] || namespaces=-nm
if ! unshare "$namespaces" true 2>/dev/null; then
  echo "blocked_networks_test: no private network namespace here"
  exit 77
fi
if [ -n "$window" ]; then
  for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "blocked_networks_test: no $tool here"; exit 77; }
  done
fi

exec unshare "$namespaces" sh -eu -s "$verify" "$world" "$window" <<'INNER'
verify=$1
world=$2
window=$3
ip link set lo up
for address in 8.8.8.8 8.8.4.4 1.1.1.1 1.0.0.1 208.67.222.222 208.67.220.220 9.9.9.9 \
               192.0.2.25 192.0.2.53; do
  ip addr add "$address/32" dev lo
done
tmp=$(mktemp -d)
pids=
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"' EXIT
echo "nameserver 192.0.2.53" > "$tmp/resolv.conf"
printf '127.0.0.1 localhost\n' > "$tmp/hosts"
mount --bind "$tmp/resolv.conf" /etc/resolv.conf
mount --bind "$tmp/hosts" /etc/hosts

mkfifo "$tmp/world.in"
"$world" < "$tmp/world.in" > "$tmp/world.out" &
pids="$pids $!"
exec 3> "$tmp/world.in"  # the world serves until this closes
# The network's own resolver knows the same names as the public ones.
/usr/sbin/dnsmasq --keep-in-foreground --no-resolv --no-hosts --conf-file=/dev/null \
  --pid-file= --log-facility=- --listen-address=192.0.2.53 --bind-interfaces --port=53 \
  --user=root \
  --local=/example/ --mx-host=ok.example,mx.ok.example,10 \
  --host-record=mx.ok.example,192.0.2.25 --host-record=nomx.example,192.0.2.99 \
  > "$tmp/dnsmasq.log" 2>&1 &
pids="$pids $!"
tries=0
until grep -q ready "$tmp/world.out" 2>/dev/null && grep -q started "$tmp/dnsmasq.log"; do
  tries=$((tries + 1))
  if [ "$tries" -ge 200 ]; then
    echo "the scripted world or dnsmasq did not start"
    cat "$tmp/dnsmasq.log"
    # Outside a namespace of its own root, dnsmasq cannot set its groups.
    [ "$(id -u)" -eq 0 ] && exit 1 || exit 77
  fi
  sleep 0.05
done

addresses="valid1@ok.example person1@ok.example grey1@ok.example valid2@ok.example
           someone@gone.example someone@nomx.example support@ok.example"
sort > "$tmp/expected" <<'EXPECTED'
{"email":"valid1@ok.example","status":true,"message":"Valid"}
{"email":"person1@ok.example","status":false,"message":"User Not Found"}
{"email":"grey1@ok.example","status":true,"message":"Valid (Soft Bounce/Greylisted: 451)"}
{"email":"valid2@ok.example","status":true,"message":"Valid"}
{"email":"someone@gone.example","status":false,"message":"Domain/MX Missing"}
{"email":"someone@nomx.example","status":false,"message":"Domain/MX Missing"}
{"email":"support@ok.example","status":false,"message":"Invalid (Role-based Address)"}
EXPECTED
failed=0

# 1. DNS only toward the network's own resolver.
nft -f - <<'RULES'
table inet office {
  chain out {
    type filter hook output priority 0; policy accept;
    ip daddr != 192.0.2.53 udp dport 53 drop
    ip daddr != 192.0.2.53 tcp dport 53 drop
  }
}
RULES
# shellcheck disable=SC2086
"$verify" --threads 10 --dns-timeout-ms 1000 --probe 192.0.2.25:25 $addresses \
  > "$tmp/office.out" 2> "$tmp/office.err"
sort "$tmp/office.out" > "$tmp/office.sorted"
if ! diff "$tmp/expected" "$tmp/office.sorted"; then
  echo "blocked_networks_test: wrong verdicts with port 53 open only to the system resolver"
  cat "$tmp/office.err"
  failed=1
fi
told=$(grep -c "the public DNS resolvers do not answer from this network" "$tmp/office.err" || true)
if [ "$told" -ne 1 ]; then
  echo "blocked_networks_test: told $told times that the system's resolver is used"
  cat "$tmp/office.err"
  failed=1
fi
nft delete table inet office

# 2. Only 8.8.8.8 dropped, the connectivity target among its ports.
nft -f - <<'RULES'
table inet one {
  chain out {
    type filter hook output priority 0; policy accept;
    ip daddr 8.8.8.8 drop
  }
}
RULES
# shellcheck disable=SC2086
"$verify" --threads 10 $addresses > "$tmp/one.out" 2> "$tmp/one.err"
sort "$tmp/one.out" > "$tmp/one.sorted"
if ! diff "$tmp/expected" "$tmp/one.sorted"; then
  echo "blocked_networks_test: wrong verdicts with only 8.8.8.8 dropped"
  cat "$tmp/one.err"
  failed=1
fi
if grep -q "no network connection" "$tmp/one.err"; then
  echo "blocked_networks_test: took the network for offline with only 8.8.8.8 dropped"
  failed=1
fi

nft delete table inet one

# 3. Fifty local ports for a hundred checks at once, and one resolver silent, so that the
# passes that ask it hold their sockets a while: a shortage of ports in the DNS stage (or
# anywhere) is waited out, never a verdict.
echo "40000 40049" > /proc/sys/net/ipv4/ip_local_port_range
nft -f - <<'RULES'
table inet silent {
  chain out {
    type filter hook output priority 0; policy accept;
    ip daddr 9.9.9.9 udp dport 53 drop
  }
}
RULES
: > "$tmp/ports.txt"
: > "$tmp/ports.expected"
i=0
while [ "$i" -lt 300 ]; do
  if [ $((i % 3)) -eq 0 ]; then
    echo "valid$i@ok.example" >> "$tmp/ports.txt"
    echo "{\"email\":\"valid$i@ok.example\",\"status\":true,\"message\":\"Valid\"}" >> "$tmp/ports.expected"
  else
    echo "person$i@ok.example" >> "$tmp/ports.txt"
    echo "{\"email\":\"person$i@ok.example\",\"status\":false,\"message\":\"User Not Found\"}" \
      >> "$tmp/ports.expected"
  fi
  i=$((i + 1))
done
"$verify" --threads 100 --file "$tmp/ports.txt" > "$tmp/ports.out" 2> "$tmp/ports.err"
echo "ports run: $(wc -l < "$tmp/ports.out") verdicts; $(grep -c "waiting" "$tmp/ports.err" || true) waits" >&2
sort "$tmp/ports.out" > "$tmp/ports.sorted"
sort "$tmp/ports.expected" > "$tmp/ports.expected.sorted"
if ! diff "$tmp/ports.expected.sorted" "$tmp/ports.sorted" > "$tmp/ports.diff"; then
  echo "blocked_networks_test: with fifty local ports, $(grep -c '^>' "$tmp/ports.diff") of 300" \
       "verdicts were not the exchanger's:"
  grep '^>' "$tmp/ports.diff" | sed 's/^> //' | cut -d'"' -f12 | sort | uniq -c
  failed=1
fi
nft delete table inet silent
echo "32768 60999" > /proc/sys/net/ipv4/ip_local_port_range

if [ -n "$window" ]; then
  mkdir -m 700 "$tmp/runtime"
  mount -t tmpfs -o mode=1777 x11-sockets /tmp/.X11-unix
  Xvfb -displayfd 4 -nolock -nolisten tcp 4>"$tmp/display" 2>"$tmp/xvfb.log" &
  pids="$pids $!"
  for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
  [ -s "$tmp/display" ] || { echo "Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
  export DISPLAY=":$(cat "$tmp/display")"
  # The display may name itself before it takes clients; wait until one gets through.
  for _ in $(seq 200); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp/runtime" "$window" >"$tmp/window.out" 2>&1 &
  app=$!
  pids="$pids $app"
  # The gate's probe waits out 8.8.8.8's time before it asks the others: a few seconds.
  shown=
  for _ in $(seq 300); do
    if xdotool search --name '^Connection Error$' >/dev/null 2>&1; then break; fi
    shown=$(xdotool search --name '^Morvanta - Email Verification Tool$' 2>/dev/null | head -n 1)
    [ -z "$shown" ] || break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$shown" ]; then
    echo "blocked_networks_test: the window did not start with only 8.8.8.8 dropped"
    cat "$tmp/window.out" "$tmp/xvfb.log"
    failed=1
  fi
fi
exit "$failed"
INNER
