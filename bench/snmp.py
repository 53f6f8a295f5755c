"""SNMP agent: GET rates v2c and v3 SHA/AES, bulk walk of the host groups; vs net-snmp's snmpd.

snmp_bench sends the GETs, 8 in flight for a fixed time, to the shared gateway's agent and to an
snmpd run as our child on a free loopback port; snmpbulkwalk walks the six host groups on both.
"""
import os
import re
import subprocess
import time

from harness import SNMP_AUTH, SNMP_COMMUNITY, SNMP_PRIV, SNMP_USER, Child, interleave, median
from fixtures.gateway import free_udp_port

# The host-statistics groups the agent serves; walked one after the other on both agents.
HOST_GROUPS = ["1.3.6.1.2.1.1.3", "1.3.6.1.2.1.2.2", "1.3.6.1.4.1.2021.4", "1.3.6.1.4.1.2021.9",
               "1.3.6.1.4.1.2021.10", "1.3.6.1.4.1.2021.11"]
OURS_OID = ".1.3.6.1.4.1.32473.2.3.3.3.1.1.1.0"  # the private SysName, an OCTET STRING
THEIRS_OID = ".1.3.6.1.2.1.1.5.0"                # sysName.0, an OCTET STRING


def snmp_env():
    # No MIBs: Debian ships few, and the tools would warn about each one missing.
    return {**os.environ, "MIBS": ""}


def snmp_get(port, oid):
    done = subprocess.run(["snmpget", "-v2c", "-c", SNMP_COMMUNITY, "-t", "0.5", "-r", "0",
                           f"127.0.0.1:{port}", oid], capture_output=True, env=snmp_env())
    return done.returncode == 0


class Snmpd(Child):
    def __init__(self, bench):
        directory = bench.work / "snmpd"
        (directory / "persist").mkdir(parents=True)
        self.port = free_udp_port()
        conf = directory / "snmpd.conf"
        conf.write_text(
            f"[snmp] mibs :\nagentaddress udp:127.0.0.1:{self.port}\n"
            f"rocommunity {SNMP_COMMUNITY} 127.0.0.1\n"
            f"createUser {SNMP_USER} SHA {SNMP_AUTH} AES {SNMP_PRIV}\nrouser {SNMP_USER} priv\n"
            "sysName HLR-0\nincludeAllDisks 10%\n")
        done = subprocess.run(["snmpd", "-v"], capture_output=True, text=True)
        found = re.search(r"version:\s*(\S+)", done.stdout)
        self.title = "net-snmp snmpd" + (f" {found.group(1)}" if found else "")
        super().__init__(
            "snmpd", ["snmpd", "-f", "-Lo", "-C", "-c", str(conf), "-p",
                      str(directory / "snmpd.pid")],
            directory, lambda: snmp_get(self.port, THEIRS_OID),
            env={**snmp_env(), "SNMP_PERSISTENT_DIR": str(directory / "persist")})


def get_rate(bench, port, version, oid):
    target = f"127.0.0.1:{port}"
    if version == "v2c":
        args = [target, "v2c", SNMP_COMMUNITY, oid]
    else:
        args = [target, "v3", SNMP_USER, SNMP_AUTH, SNMP_PRIV, oid]
    done = subprocess.run([bench.program("snmp_bench"), *args, str(bench.snmp_seconds)],
                          capture_output=True, check=True, timeout=120)
    return float(done.stdout)


def walk(port):
    """One snmpbulkwalk per host group; returns (seconds, variable bindings)."""
    start = time.perf_counter()
    bindings = 0
    for group in HOST_GROUPS:
        done = subprocess.run(["snmpbulkwalk", "-v2c", "-c", SNMP_COMMUNITY, "-On", "-Oq",
                               "-t", "2", "-r", "1", f"127.0.0.1:{port}", group],
                              capture_output=True, env=snmp_env(), timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"snmpbulkwalk of {group} on {port}: {done.stderr!r}")
        bindings += sum(1 for line in done.stdout.splitlines()
                        if line and b"No Such" not in line and b"No more" not in line)
    return time.perf_counter() - start, bindings


def run(bench):
    gw = bench.gateway()
    snmpd = Snmpd(bench)
    try:
        deadline = time.monotonic() + 10
        while not snmp_get(gw.snmp_port, OURS_OID):
            if time.monotonic() > deadline:
                raise RuntimeError("the gateway's SNMP agent does not answer")
            time.sleep(0.1)
        rounds = max(1, bench.rounds // 4)
        for version, target in (("v2c", 2.0), ("v3", 1.5)):
            rates = interleave(rounds, {
                "ours": lambda: get_rate(bench, gw.snmp_port, version, OURS_OID),
                "theirs": lambda: get_rate(bench, snmpd.port, version, THEIRS_OID)})
            ours, theirs = median(rates["ours"]), median(rates["theirs"])
            ratio = ours / theirs
            name = "v2c GET" if version == "v2c" else "v3 GET (authPriv, HMAC-SHA-96 / AES-128)"
            bench.results.add(
                f"SNMP {name}, requests/s (8 in flight, {bench.snmp_seconds} s per round)",
                f"{ours:.0f}", snmpd.title, f"{theirs:.0f}", "req/s", ratio, f"≥ {target:.1f}×",
                ratio >= target)
        walks = interleave(rounds + 2, {"ours": lambda: walk(gw.snmp_port),
                                        "theirs": lambda: walk(snmpd.port)})
        ours = median(seconds for seconds, _ in walks["ours"])
        theirs = median(seconds for seconds, _ in walks["theirs"])
        ours_vb, theirs_vb = walks["ours"][-1][1], walks["theirs"][-1][1]
        ratio = ours / theirs
        bench.results.add("SNMP: `snmpbulkwalk -v2c` of the six host groups, one walk per group "
                          f"(bindings: mmlgw {ours_vb}, snmpd {theirs_vb})",
                          f"{ours * 1000:.1f}", snmpd.title, f"{theirs * 1000:.1f}", "ms", ratio,
                          "none (time ratio)", True)
    finally:
        snmpd.stop()
