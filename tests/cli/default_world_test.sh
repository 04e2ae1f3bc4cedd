#!/bin/sh
# morvanta-verify with nothing but its built-in settings (the seven public resolvers, the
# probe at 8.8.8.8:53, the SMTP ports 25, 587, 465 and 2525, the system resolver for the
# exchanger's name) against a scripted internet inside a private network and mount
# namespace, whose loopback carries those public addresses: nothing leaves the machine.
#
#   default_world_test.sh MORVANTA_VERIFY MORVANTA_DEFAULT_WORLD
# Exits 77 (skipped) where no private namespace can be made.
set -eu
verify=$1
world=$2
if ! unshare -rnm true 2>/dev/null; then
  echo "default_world_test: no private network namespace here"
  exit 77
fi

exec unshare -rnm sh -eu -s "$verify" "$world" <<'INNER'
verify=$1
world=$2
ip link set lo up
for address in 8.8.8.8 8.8.4.4 1.1.1.1 1.0.0.1 208.67.222.222 208.67.220.220 9.9.9.9 \
               192.0.2.25; do
  ip addr add "$address/32" dev lo
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The exchanger's name goes through the system resolver, which asks the scripted one.
echo "nameserver 8.8.8.8" > "$tmp/resolv.conf"
printf '127.0.0.1 localhost\n' > "$tmp/hosts"
mount --bind "$tmp/resolv.conf" /etc/resolv.conf
mount --bind "$tmp/hosts" /etc/hosts

mkfifo "$tmp/world.in"
"$world" < "$tmp/world.in" > "$tmp/world.out" &
exec 3> "$tmp/world.in"  # the world serves until this closes
tries=0
until grep -q ready "$tmp/world.out" 2>/dev/null; do
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { echo "the scripted world did not start"; exit 1; }
  sleep 0.05
done

failed=0
# One address of every kind, each with the verdict it must get.
"$verify" valid1@ok.example person1@ok.example grey1@ok.example someone@gone.example \
    someone@nomx.example support@ok.example | sort > "$tmp/kinds"
sort > "$tmp/kinds.expected" <<'EXPECTED'
{"email":"valid1@ok.example","status":true,"message":"Valid"}
{"email":"person1@ok.example","status":false,"message":"User Not Found"}
{"email":"grey1@ok.example","status":true,"message":"Valid (Soft Bounce/Greylisted: 451)"}
{"email":"someone@gone.example","status":false,"message":"Domain/MX Missing"}
{"email":"someone@nomx.example","status":false,"message":"Domain/MX Missing"}
{"email":"support@ok.example","status":false,"message":"Invalid (Role-based Address)"}
EXPECTED
if ! diff "$tmp/kinds.expected" "$tmp/kinds"; then
  echo "default_world_test: wrong verdicts with the built-in settings"
  failed=1
fi

# A list at 100 threads: every address once, with the exchanger's own verdict.
i=0
while [ "$i" -lt 500 ]; do echo "Person $i <person$i@ok.example>"; i=$((i + 1)); done > "$tmp/list.txt"
"$verify" --threads 100 --file "$tmp/list.txt" > "$tmp/list.out"
lines=$(wc -l < "$tmp/list.out")
rejected=$(grep -c '"status":false,"message":"User Not Found"}$' "$tmp/list.out" || true)
distinct=$(sort -u "$tmp/list.out" | wc -l)
if [ "$lines" -ne 500 ] || [ "$rejected" -ne 500 ] || [ "$distinct" -ne 500 ]; then
  echo "default_world_test: $lines lines, $rejected refusals, $distinct distinct of 500"
  failed=1
fi
exit "$failed"
INNER
