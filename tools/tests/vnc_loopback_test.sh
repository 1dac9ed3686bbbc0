#!/usr/bin/env bash
# tools/vnc-loopback in a network namespace of its own (root): the table that
# keeps the port on loopback exists exactly while the command runs, also when
# the command is killed outright, and BRIMLOCK_VNC_OPEN=1 or a bad port make
# none.
set -uo pipefail
guard=${1:?usage: vnc_loopback_test.sh PATH-TO-vnc-loopback}
if [ "$(id -u)" != 0 ] || ! command -v nft >/dev/null || ! unshare --net true 2>/dev/null; then
  echo "skipped: needs root, nft and network namespaces"
  exit 0
fi
exec unshare --net bash -s "$guard" <<'INNER'
guard=$1
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
tables() { nft list tables 2>/dev/null | grep -c 'brimlock_vnc_' || true; }
gone_within() { for _ in $(seq 40); do [ "$(tables)" = 0 ] && return 0; sleep 0.05; done; return 1; }
ip link set lo up

"$guard" 5999 bash -c 'nft list table inet "$(nft list tables | grep -o "brimlock_vnc_[0-9]*")" | grep -q "tcp dport 5999 iif != \"lo\" drop"' ||
  fail "no rule dropping port 5999 off loopback while the command ran"
gone_within || fail "the table outlived the command"

"$guard" 5999 sleep 30 &
holder=$!
for _ in $(seq 40); do [ "$(tables)" = 1 ] && break; sleep 0.05; done
[ "$(tables)" = 1 ] || fail "no table while the command runs"
kill -9 "$holder"
wait "$holder" 2>/dev/null
gone_within || fail "the table outlived a killed command"

BRIMLOCK_VNC_OPEN=1 "$guard" 5999 bash -c '[ "$(nft list tables | grep -c brimlock_vnc_)" = 0 ]' 2>/dev/null ||
  fail "BRIMLOCK_VNC_OPEN=1 still made a table"
"$guard" 70000 true 2>/dev/null && fail "a port beyond 65535 was taken"
"$guard" 5999 false && fail "the command's failure was not passed on"

[ "$failures" = 0 ] && echo "vnc-loopback: all cases passed"
exit "$failures"
INNER
