"""The agent's host-statistics groups against net-snmp's snmpd on the same host, object by object.

snmpd runs as a child of the test on a port of its own, with a private configuration that serves
the same disks as the agent (one `disk` line per row of the agent's dskTable, in its order, so
that the row indexes agree). Both are read with net-snmp's snmpbulkwalk. Only the objects the
agent serves are compared; snmpd serves more columns, which are no concern here.

snmpd does not read /proc at each request: it keeps each group for a few seconds (the system
statistics and the memory for about five, the interfaces for about three; before the first
refresh the system statistics and ifInUcastPkts read 0). A comparison therefore waits for snmpd
to refresh a group and brackets that refresh with reads of the agent: a counter of snmpd must lie
between the agent's values before and after, a gauge within that span plus a stated tolerance,
everything else equal.
"""
import os
import pathlib
import subprocess
import time

import pytest

from fixtures.gateway import free_udp_port
from test_snmp_agent import GROUPS, Agent, _block_device_mounts

COMMUNITY = "hostcmp"
# How long snmpd may take to refresh a group it keeps: twice the five seconds seen.
REFRESH_WAIT = 10
# A gauge may move between two reads by more than the reads show (a compiler on the other core
# allocating and freeing); 32 MiB is well under the sizes that a wrong computation is off by.
MEMORY_TOLERANCE_KB = 32 * 1024
# dskAvail and dskUsed: the builds of a shared machine write hundreds of MiB in a second.
DISK_TOLERANCE_KB = 256 * 1024
# A group whose comparison finds a difference is read again this often before the difference
# counts: a gauge that spiked between the reads passes the next time, a wrong formula never.
ATTEMPTS = 3

IF = GROUPS["ifTable"]
MEM = GROUPS["memory"]
LA = GROUPS["laTable"]
SS = GROUPS["systemStats"]
DSK = GROUPS["dskTable"]


def _columns(base, numbers):
    return tuple(f"{base}.{n}." for n in numbers)


COUNTERS = _columns(IF, (10, 11, 13, 14, 16, 17, 19, 20)) + \
    _columns(SS, (50, 51, 52, 53, 54, 56, 57, 58, 59, 60, 61, 64, 65))
# Prefix: (tolerance, how to read the value as a number).
GAUGES = {
    **{p: (MEMORY_TOLERANCE_KB, int) for p in _columns(MEM, (4, 6, 11, 14, 15))},
    # The load read with two decimals and in hundredths: the bracket alone, no tolerance.
    f"{LA}.3.": (0.0, float),
    f"{LA}.5.": (0, int),
    **{p: (DISK_TOLERANCE_KB, int) for p in _columns(DSK, (7, 8))},
    f"{DSK}.9.": (1, int),
}

# Objects that may rightly differ from snmpd, by prefix, with the reason. Empty: on this machine
# kind every object the agent serves agrees. An entry here must say why.
DIFFERENCES = {
}


class Snmpd:
    def __init__(self, work, disks):
        self.port = free_udp_port()
        self.dir = pathlib.Path(work) / f"snmpd-{self.port}"
        self.dir.mkdir()
        conf = self.dir / "snmpd.conf"
        conf.write_text("[snmp] mibs :\n"
                        f"rocommunity {COMMUNITY} 127.0.0.1\n"
                        + "".join(f"disk {path}\n" for path in disks))
        self.log = open(self.dir / "log", "wb")
        env = dict(os.environ, SNMP_PERSISTENT_DIR=str(self.dir / "persist"), MIBS="",
                   SNMPCONFPATH=str(self.dir), HOME=str(self.dir))
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            ["snmpd", "-f", "-Lo", "-C", "-c", str(conf), "-p", str(self.dir / "pid"),
             f"udp:127.0.0.1:{self.port}"], stdout=self.log, stderr=subprocess.STDOUT, env=env)

    def log_text(self):
        return (self.dir / "log").read_text(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=10)
        self.log.close()


class Reader:
    def __init__(self, tmp_path, port, community):
        self.port = port
        self.community = community
        conf = tmp_path / f"tools-{port}"
        conf.mkdir()
        (conf / "snmp.conf").write_text("[snmp] mibs :\n")
        self.env = dict(os.environ, MIBS="", SNMPCONFPATH=str(conf),
                        SNMP_PERSISTENT_DIR=str(conf / "persist"), HOME=str(conf))

    def walk(self, base):
        """{numeric OID: value text} of the subtree; TimeTicks as a bare number."""
        proc = subprocess.run(
            ["snmpbulkwalk", "-On", "-Ot", "-Oe", "-t", "2", "-r", "1", "-Cr40", "-v2c", "-c",
             self.community, f"udp:127.0.0.1:{self.port}", base],
            env=self.env, capture_output=True, text=True, timeout=60)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        values = {}
        for line in proc.stdout.splitlines():
            name, sep, value = line.partition(" = ")
            if sep and name.startswith(base + ".") and not value.startswith("No "):
                values[name] = value.strip()
        return values


def _number(text, kind=int):
    """The number of a value text such as `Counter32: 17`, `INTEGER: 4` or `STRING: "2.94"`."""
    return kind(text.split(": ", 1)[-1].strip('"'))


def _counter_in(value, low, high):
    # Counter32 wraps: the distance from the lower bound, modulo 2^32, within the bracket.
    return (value - low) % 2**32 <= (high - low) % 2**32


def _differences(before, theirs, after):
    """The objects of the agent (`before` and `after`, read on either side of `theirs`) that
    snmpd's `theirs` does not match, as {OID: text}."""
    found = {}
    for name, ours in after.items():
        if any(name.startswith(prefix) for prefix in DIFFERENCES):
            continue
        if name not in theirs:
            found[name] = f"ours {ours}, snmpd has no such object"
            continue
        value = theirs[name]
        gauge = next((g for p, g in GAUGES.items() if name.startswith(p)), None)
        if any(name.startswith(p) for p in COUNTERS):
            low, high, got = _number(before.get(name, ours)), _number(ours), _number(value)
            if value.split(":")[0] != ours.split(":")[0] or not _counter_in(got, low, high):
                found[name] = f"snmpd {value}, ours {before.get(name)} .. {ours}"
        elif gauge:
            tolerance, kind = gauge
            low, high = sorted((_number(before.get(name, ours), kind), _number(ours, kind)))
            if not low - tolerance <= _number(value, kind) <= high + tolerance:
                found[name] = f"snmpd {value}, ours {before.get(name)} .. {ours} (± {tolerance})"
        elif value != ours:
            found[name] = f"snmpd {value}, ours {ours}"
    return found


def _bracket(ours, theirs, base, refreshes):
    """Reads of the agent before and after a read of snmpd that is newer than the first agent
    read. For a group snmpd keeps (`refreshes`), that means waiting for snmpd to refresh it."""
    if not refreshes:
        return ours.walk(base), theirs.walk(base), ours.walk(base)
    before, seen = ours.walk(base), theirs.walk(base)
    deadline = time.monotonic() + REFRESH_WAIT
    while True:
        newer_before, now = ours.walk(base), theirs.walk(base)
        if now != seen:
            break
        assert time.monotonic() < deadline, f"snmpd did not refresh {base} in {REFRESH_WAIT} s"
        before, seen = newer_before, now
    # The refresh came after snmpd's read `seen` began, so after `before`; a fresh read of snmpd
    # holds no value older than it, even where the refresh fell within the read `now`.
    return before, theirs.walk(base), ours.walk(base)


@pytest.fixture
def pair(tmp_path):
    """The agent and snmpd side by side, each with a reader; the agent's rows of dskTable are
    the disks snmpd is told to serve."""
    agent_started = time.monotonic()
    agent = Agent(tmp_path, community=[COMMUNITY])
    snmpd = None
    try:
        agent.wait_ready()
        agent_ready = time.monotonic()
        ours = Reader(tmp_path, agent.port, COMMUNITY)
        paths = ours.walk(f"{DSK}.2")
        disks = [paths[f"{DSK}.2.{row}"].split(": ", 1)[1].strip('"')
                 for row in range(1, len(paths) + 1)]
        snmpd = Snmpd(tmp_path, disks)
        theirs = Reader(tmp_path, snmpd.port, COMMUNITY)
        deadline = time.monotonic() + 10
        while True:
            assert snmpd.proc.poll() is None, snmpd.log_text()
            probe = subprocess.run(
                ["snmpget", "-On", "-t", "0.3", "-r", "0", "-v2c", "-c", COMMUNITY,
                 f"udp:127.0.0.1:{snmpd.port}", ".1.3.6.1.2.1.1.3.0"],
                env=theirs.env, capture_output=True, text=True, timeout=30)
            if probe.returncode == 0:
                break
            assert time.monotonic() < deadline, "snmpd did not answer:\n" + snmpd.log_text()
        snmpd_ready = time.monotonic()
        yield {"ours": ours, "theirs": theirs, "disks": disks,
               "started": {"ours": (agent_started, agent_ready),
                           "theirs": (snmpd.started, snmpd_ready)}}
    finally:
        if snmpd:
            snmpd.stop()
        agent.stop()


def test_sys_up_time_is_the_hosts_for_ours_and_the_agents_for_snmpd(pair):
    # The one deliberate difference: this agent reports on the host, so its sysUpTime is the
    # host's uptime; snmpd counts from its own start. Both read at a time bracketed by the test.
    def uptime():
        with open("/proc/uptime") as f:
            return float(f.read().split()[0])

    before = uptime()
    ticks = int(pair["ours"].walk(GROUPS["sysUpTime"])[GROUPS["sysUpTime"] + ".0"])
    after = uptime()
    assert before - 0.02 <= ticks / 100 <= after + 0.02, (ticks, before, after)

    launched, ready = pair["started"]["theirs"]
    sent = time.monotonic()
    ticks = int(pair["theirs"].walk(GROUPS["sysUpTime"])[GROUPS["sysUpTime"] + ".0"])
    answered = time.monotonic()
    assert answered - ticks / 100 >= launched - 0.02, (ticks, answered - launched)
    assert sent - ticks / 100 <= ready + 0.02, (ticks, sent - ready)


# Group: whether snmpd keeps it between refreshes.
COMPARED = {"ifTable": True, "memory": True, "systemStats": True, "laTable": False,
            "dskTable": False}


@pytest.mark.parametrize("group", COMPARED)
def test_group_matches_snmpd_object_by_object(pair, group):
    base = GROUPS[group]
    if group == "dskTable" and not pair["disks"]:
        assert not _block_device_mounts()
        pytest.skip("dskTable is empty: /proc/mounts lists no file system mounted from a "
                    "/dev/ block device on this host")
    for attempt in range(ATTEMPTS):
        before, theirs, after = _bracket(pair["ours"], pair["theirs"], base, COMPARED[group])
        assert after, f"the agent serves nothing under {group}"
        found = _differences(before, theirs, after)
        if not found:
            break
    assert not found, f"{group} differs from snmpd:\n" + "\n".join(
        f"  {name}: {text}" for name, text in sorted(found.items()))
    # Rows are matched by their index; their names must agree as well.
    names = {IF: 2, DSK: 2, LA: 2}.get(base)
    if names:
        column = f"{base}.{names}."
        assert {n: v for n, v in after.items() if n.startswith(column)} == \
            {n: v for n, v in theirs.items() if n.startswith(column)}
