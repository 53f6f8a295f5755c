#!/usr/bin/env bash
# GET requests per second, v2c and v3 (SHA/AES), against this agent (snmp_probe) and net-snmp's
# snmpd on the same host, with the same client (snmp_bench). Targets: 2x snmpd for v2c, 1.5x
# for v3.
#   bench/snmp_bench.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: snmp_bench.sh BUILD_DIR [SECONDS]}
seconds=${2:-5}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
ours=$(free_port)
theirs=$(free_port)

cat >"$work/mmlgw.yaml" <<YAML
snmpServer:
  listenAddr: 127.0.0.1
  listenPort: $ours
  community: [bench]
  userName: benchuser
  authProto: SHA
  authPass: authpass123
  privProto: AES
  privPass: privpass123
  trapPort: $(free_port)
YAML
"$build/tools/snmp_probe" "$work/mmlgw.yaml" >"$work/probe.out" 2>&1 &
pids+=($!)

cat >"$work/snmpd.conf" <<CONF
[snmp] mibs :
agentaddress udp:127.0.0.1:$theirs
rocommunity bench 127.0.0.1
createUser benchuser SHA authpass123 AES privpass123
rouser benchuser priv
sysName HLR-0
CONF
mkdir -p "$work/persist"
SNMP_PERSISTENT_DIR="$work/persist" MIBS= snmpd -f -Lo -C -c "$work/snmpd.conf" \
  -p "$work/snmpd.pid" >"$work/snmpd.out" 2>&1 &
pids+=($!)
sleep 1

our_oid=.1.3.6.1.4.1.32473.2.3.3.3.1.1.1.0   # the private SysName, an OCTET STRING
their_oid=.1.3.6.1.2.1.1.5.0                 # sysName.0, an OCTET STRING
client="$build/bench/snmp_bench"

rate() { "$client" "$@"; }
ratio() { /usr/bin/python3 -c "print($1 / max($2, 1))"; }
v2c_ours=$(rate "127.0.0.1:$ours" v2c bench $our_oid "$seconds")
v2c_theirs=$(rate "127.0.0.1:$theirs" v2c bench $their_oid "$seconds")
v3_ours=$(rate "127.0.0.1:$ours" v3 benchuser authpass123 privpass123 $our_oid "$seconds")
v3_theirs=$(rate "127.0.0.1:$theirs" v3 benchuser authpass123 privpass123 $their_oid "$seconds")

printf '%-16s %12s %12s %8s %8s\n' "GET/s" "mmlgw" "snmpd" "ratio" "target"
printf '%-16s %12s %12s %8.2f %8s\n' "v2c" "$v2c_ours" "$v2c_theirs" \
  "$(ratio "$v2c_ours" "$v2c_theirs")" "2.00"
printf '%-16s %12s %12s %8.2f %8s\n' "v3 SHA/AES" "$v3_ours" "$v3_theirs" \
  "$(ratio "$v3_ours" "$v3_theirs")" "1.50"
