#!/bin/sh
# morvanta-verify through real SOCKS5 servers, Dante (danted) and microsocks, where an
# ISP's rule drops every direct connection to the mail ports: inside a private network and
# mount namespace whose loopback carries the public addresses of the scripted internet
# (default_world_main.cpp), nftables drops TCP to ports 25, 587, 465 and 2525 from every
# process but the proxies'. Nothing leaves the machine.
#
# The proxies run as the user nobody, and the rule lets through only that user's sockets
# (meta skuid). That needs a namespace without a user namespace, so root; elsewhere a user
# namespace maps one user alone, every process is that user, and the rule lets through
# only the proxies' own outgoing address instead (each binds its connections to
# 192.0.2.10, which nothing else uses as a source).
#
#   proxies_test.sh MORVANTA_VERIFY MORVANTA_DEFAULT_WORLD
# Exits 77 (skipped) where no private namespace can be made or a server is missing.
set -eu
verify=$1
world=$2
for tool in unshare nft setpriv danted microsocks; do
  command -v "$tool" >/dev/null || { echo "proxies_test: no $tool here"; exit 77; }
done
namespaces=-rnm
[ "$(id -u)" -ne 0 ] || namespaces=-nm
if ! unshare "$namespaces" true 2>/dev/null; then
  echo "proxies_test: no private network namespace here"
  exit 77
fi

exec unshare "$namespaces" sh -eu -s "$verify" "$world" "$namespaces" <<'INNER'
verify=$1
world=$2
namespaces=$3
ip link set lo up
for address in 8.8.8.8 8.8.4.4 1.1.1.1 1.0.0.1 208.67.222.222 208.67.220.220 9.9.9.9 \
               192.0.2.25 192.0.2.10; do
  ip addr add "$address/32" dev lo
done
tmp=$(mktemp -d)
chmod 755 "$tmp"
pids=
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"' EXIT
# The exchanger's name goes through the system resolver (here and at the proxies), which
# asks the scripted one.
echo "nameserver 8.8.8.8" > "$tmp/resolv.conf"
printf '127.0.0.1 localhost\n' > "$tmp/hosts"
mount --bind "$tmp/resolv.conf" /etc/resolv.conf
mount --bind "$tmp/hosts" /etc/hosts

mkfifo "$tmp/world.in"
"$world" < "$tmp/world.in" > "$tmp/world.out" &
pids="$pids $!"
exec 3> "$tmp/world.in"  # the world serves until this closes

# The ISP's rule, and how the proxies are told apart from everything else.
if [ "$namespaces" = -nm ]; then
  as_proxy="setpriv --reuid=65534 --regid=65534 --clear-groups"
  allowed="meta skuid 65534"
else
  as_proxy=""
  allowed="ip saddr 192.0.2.10"
fi
nft -f - <<RULES
table inet isp {
  chain out {
    type filter hook output priority 0; policy accept;
    $allowed accept
    tcp dport { 25, 587, 465, 2525 } drop
  }
}
RULES

# Dante without authentication on 1080, and one on 1082 whose rules allow no destination.
dante_conf() {
  cat <<CONF
logoutput: stderr
internal: 127.0.0.1 port = $1
external: 192.0.2.10
clientmethod: none
socksmethod: none
client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
socks $2 { from: 0.0.0.0/0 to: 0.0.0.0/0 }
CONF
}
dante_conf 1080 pass > "$tmp/danted.conf"
dante_conf 1082 block > "$tmp/danted-block.conf"
# shellcheck disable=SC2086
$as_proxy danted -f "$tmp/danted.conf" -p /dev/null > "$tmp/danted.log" 2>&1 &
pids="$pids $!"
# shellcheck disable=SC2086
$as_proxy danted -f "$tmp/danted-block.conf" -p /dev/null > "$tmp/danted-block.log" 2>&1 &
pids="$pids $!"
# microsocks with a user name and password on 1081, and a second one on 1083.
password='s3cr:t@pw'
start_microsocks() {
  # shellcheck disable=SC2086
  $as_proxy microsocks -i 127.0.0.1 -p "$1" -b 192.0.2.10 -u anna -P "$password" \
    > "$tmp/microsocks-$1.log" 2>&1 &
  pids="$pids $!"
  microsocks_pid=$!
}
start_microsocks 1081
start_microsocks 1083
dying=$microsocks_pid

tries=0
until grep -q ready "$tmp/world.out" 2>/dev/null &&
      [ "$(ss -ltnH '( sport = :1080 or sport = :1081 or sport = :1082 or sport = :1083 )' | wc -l)" -eq 4 ]; do
  tries=$((tries + 1))
  if [ "$tries" -ge 200 ]; then
    echo "proxies_test: the scripted world or a proxy did not start"
    cat "$tmp"/*.log
    exit 1
  fi
  sleep 0.05
done

failed=0
fail() {
  echo "proxies_test: $1"
  shift
  for file in "$@"; do cat "$file"; done
  failed=1
}
times="--smtp-timeout-ms 1000"
addresses="valid1@ok.example person1@ok.example grey1@ok.example valid2@ok.example
           someone@gone.example support@ok.example"
sort > "$tmp/expected" <<'EXPECTED'
{"email":"valid1@ok.example","status":true,"message":"Valid"}
{"email":"person1@ok.example","status":false,"message":"User Not Found"}
{"email":"grey1@ok.example","status":true,"message":"Valid (Soft Bounce/Greylisted: 451)"}
{"email":"valid2@ok.example","status":true,"message":"Valid"}
{"email":"someone@gone.example","status":false,"message":"Domain/MX Missing"}
{"email":"support@ok.example","status":false,"message":"Invalid (Role-based Address)"}
EXPECTED

# Direct, the mail ports are dropped: the verdicts confirm nothing.
# shellcheck disable=SC2086
"$verify" $times --smtp-port 25 valid1@ok.example > "$tmp/direct.out" 2> "$tmp/direct.err"
grep -q '"message":"Valid Domain (SMTP Timeout)"' "$tmp/direct.out" ||
  fail "a direct connection got through the ISP's rule" "$tmp/direct.out"

# Through each proxy and each kind of name resolution: the verdicts of an open network.
for proxy in socks5h://127.0.0.1:1080 socks5://127.0.0.1 \
             "socks5://anna:s3cr%3At%40pw@127.0.0.1:1081" \
             "socks5h://anna:s3cr%3At%40pw@127.0.0.1:1081"; do
  # shellcheck disable=SC2086
  "$verify" $times --proxy "$proxy" $addresses > "$tmp/through.out" 2> "$tmp/through.err" ||
    fail "exit status $? through $proxy" "$tmp/through.err"
  sort "$tmp/through.out" > "$tmp/through.sorted"
  diff "$tmp/expected" "$tmp/through.sorted" || fail "wrong verdicts through $proxy" "$tmp/through.err"
  if grep -q -e "$password" -e 's3cr%3At' "$tmp/through.out" "$tmp/through.err"; then
    fail "the password shown through $proxy" "$tmp/through.err"
  fi
done

# A wrong password, and a proxy that is not there: status 1 and the proxy's reason, before
# any verdict.
status=0
# shellcheck disable=SC2086
"$verify" $times --proxy socks5://anna:wrong@127.0.0.1:1081 $addresses \
  > "$tmp/wrong.out" 2> "$tmp/wrong.err" || status=$?
[ "$status" -eq 1 ] && [ ! -s "$tmp/wrong.out" ] &&
  [ "$(cat "$tmp/wrong.err")" = "morvanta-verify: proxy 127.0.0.1:1081: the user name or password was refused" ] ||
  fail "a wrong password gave status $status" "$tmp/wrong.out" "$tmp/wrong.err"
grep -q wrong "$tmp/wrong.err" && fail "the wrong password shown" "$tmp/wrong.err"
status=0
# shellcheck disable=SC2086
"$verify" $times --proxy socks5h://127.0.0.1:1099 $addresses \
  > "$tmp/down.out" 2> "$tmp/down.err" || status=$?
[ "$status" -eq 1 ] && [ ! -s "$tmp/down.out" ] &&
  [ "$(cat "$tmp/down.err")" = "morvanta-verify: proxy 127.0.0.1:1099: connection refused" ] ||
  fail "a proxy that is down gave status $status" "$tmp/down.out" "$tmp/down.err"

# A proxy whose rules refuse the destination: that is the attempt's failure, in its words.
# shellcheck disable=SC2086
"$verify" $times --smtp-port 25 --proxy socks5h://127.0.0.1:1082 valid1@ok.example \
  > "$tmp/ruleset.out" 2> "$tmp/ruleset.err"
grep -q '"message":"Valid Domain (SMTP Error: Proxy: connection not allowed by ruleset)"' \
  "$tmp/ruleset.out" || fail "a refusal by the proxy's rules" "$tmp/ruleset.out" "$tmp/ruleset.err"

# --check-network covers the proxies, and the ports through them.
# shellcheck disable=SC2086
"$verify" $times --check-network ok.example --proxy socks5h://127.0.0.1:1080 \
  --proxy "socks5://anna:s3cr%3At%40pw@127.0.0.1:1081" > "$tmp/check.out" 2>&1 ||
  fail "--check-network through the proxies did not pass" "$tmp/check.out"
grep -q "^proxy socks5h://127.0.0.1:1080 *greets$" "$tmp/check.out" &&
  grep -q "^proxy socks5://anna:\*\*\*@127.0.0.1:1081 *greets, accepts the user name and password" "$tmp/check.out" &&
  grep -q "^port 25 via 127.0.0.1:1080 *greets (220)" "$tmp/check.out" &&
  grep -q "^port 2525 via 127.0.0.1:1081 *greets (220)" "$tmp/check.out" ||
  fail "--check-network rows" "$tmp/check.out"
grep -q -e "$password" -e 's3cr%3At' "$tmp/check.out" && fail "--check-network shows the password" "$tmp/check.out"

# Two proxies, of which one dies mid-run: every address gets the exchanger's verdict, none
# comes from the dead one, and the tool says once that it rests.
i=0
while [ "$i" -lt 300 ]; do echo "valid$i@ok.example person$i@ok.example"; i=$((i + 1)); done > "$tmp/list.txt"
# shellcheck disable=SC2086
"$verify" $times --threads 20 --delay-ms 20:60 --file "$tmp/list.txt" \
  --proxy "socks5h://anna:s3cr%3At%40pw@127.0.0.1:1083" \
  --proxy "socks5h://anna:s3cr%3At%40pw@127.0.0.1:1081" > "$tmp/dies.out" 2> "$tmp/dies.err" &
run=$!
until [ "$(wc -l < "$tmp/dies.out")" -ge 60 ] || ! kill -0 "$run" 2>/dev/null; do sleep 0.02; done
kill -9 "$dying"
wait "$run" || fail "exit status $? when a proxy died" "$tmp/dies.err"
lines=$(wc -l < "$tmp/dies.out")
valid=$(grep -c '^{"email":"valid[0-9]*@ok.example","status":true,"message":"Valid"}$' "$tmp/dies.out" || true)
refused=$(grep -c '^{"email":"person[0-9]*@ok.example","status":false,"message":"User Not Found"}$' "$tmp/dies.out" || true)
distinct=$(sort -u "$tmp/dies.out" | wc -l)
if [ "$lines" -ne 600 ] || [ "$valid" -ne 300 ] || [ "$refused" -ne 300 ] || [ "$distinct" -ne 600 ]; then
  fail "$lines lines, $valid valid, $refused refused, $distinct distinct of 600 when a proxy died" "$tmp/dies.err"
fi
[ "$(grep -c "^morvanta-verify: proxy 127.0.0.1:1083: .*; it rests" "$tmp/dies.err")" -eq 1 ] ||
  fail "the dead proxy was not told once" "$tmp/dies.err"
exit "$failed"
INNER
