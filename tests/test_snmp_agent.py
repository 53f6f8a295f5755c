"""End-to-end tests of the SNMP agent with net-snmp's command-line tools.

The agent runs in ``snmp_probe`` (the SNMP tasks of the gateway without SSH or the database),
started as a child of the test with its own YAML configuration.
"""
import os
import pathlib
import re
import socket
import subprocess
import threading
import time

import pytest

from fixtures.gateway import free_udp_port, yaml_text

BUILD = pathlib.Path(os.environ.get("MMLGW_BUILD_DIR",
                                    pathlib.Path(__file__).resolve().parent.parent / "build"))
PROBE = BUILD / "tools" / "snmp_probe"
PRIV = ".1.3.6.1.4.1.32473.2.3.3.3"
STAMP = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


class Agent:
    def __init__(self, tmp_path, wrap=(), **settings):
        self.port = free_udp_port()
        self.dir = pathlib.Path(tmp_path) / f"agent-{self.port}"
        self.dir.mkdir(parents=True)
        values = {"listenAddr": "127.0.0.1", "listenPort": self.port,
                  "community": ["alpha-ro", "beta-rw"], "userName": "admin",
                  "authProto": "SHA", "authPass": "authpass123", "privProto": "AES",
                  "privPass": "privpass123", "engineID": "mmlgw-trap-01",
                  "trapPort": free_udp_port(), "trapListen": False, "trapBool": False,
                  "trapTick": 60, "timeOut": 2, "trapTarget": "127.0.0.1"}
        values.update(settings)
        self.config = self.dir / "mmlgw.yaml"
        self.config.write_text(yaml_text({"snmpServer": values}))
        self.stdout = open(self.dir / "stdout", "wb")
        self.stderr = open(self.dir / "stderr", "wb")
        self.proc = subprocess.Popen([*wrap, str(PROBE), str(self.config)], stdout=self.stdout,
                                     stderr=self.stderr, env=dict(os.environ, TZ="UTC"))

    def wait_ready(self):
        family = socket.AF_INET6 if ":" in host_of(self) else socket.AF_INET
        deadline = time.time() + 10
        while time.time() < deadline:
            assert self.proc.poll() is None, self.stderr_text()
            with socket.socket(family, socket.SOCK_DGRAM) as s:
                try:
                    s.bind((host_of(self) or "127.0.0.1", self.port))
                except OSError:
                    return self
            time.sleep(0.05)
        raise AssertionError("agent did not bind")

    def stderr_text(self):
        return (self.dir / "stderr").read_text(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=10)
        self.stdout.close()
        self.stderr.close()


def host_of(agent):
    text = agent.config.read_text()
    return re.search(r'listenAddr: "([^"]*)"', text).group(1)


@pytest.fixture
def start_agent(tmp_path):
    started = []

    def start(**settings):
        agent = Agent(tmp_path, **settings)
        started.append(agent)
        return agent.wait_ready()

    yield start
    for agent in started:
        agent.stop()


@pytest.fixture(scope="module")
def tools_env(tmp_path_factory):
    conf = tmp_path_factory.mktemp("netsnmp")
    (conf / "snmp.conf").write_text("[snmp] mibs :\n")
    return dict(os.environ, MIBS="", SNMPCONFPATH=str(conf),
                SNMP_PERSISTENT_DIR=str(conf / "persist"), HOME=str(conf))


def _command(name, agent, args, target=None):
    target = target or f"udp:127.0.0.1:{agent.port}"
    return [name, "-On", "-t", "1", "-r", "0", *args[:-1], target, *args[-1]] \
        if isinstance(args[-1], list) else None


def tool(env, name, agent, *args, target=None):
    """Runs one net-snmp tool against the agent: (exit code, stdout + stderr)."""
    proc = subprocess.run(_command(name, agent, args, target), env=env, capture_output=True,
                          text=True, timeout=60)
    return proc.returncode, proc.stdout + proc.stderr


def tools_at_once(env, name, agent, arg_lists):
    """Runs `name` once for each argument list of `arg_lists`, all at the same time, and returns
    their (exit code, stdout + stderr) in the same order. For requests the agent must leave
    unanswered: each waits its whole timeout, and one after another they would add up."""
    procs = []
    try:
        for number, args in enumerate(arg_lists):
            # Each its own persistent directory: tools that end together must not write the
            # same files.
            own = dict(env, SNMP_PERSISTENT_DIR=f"{env['SNMP_PERSISTENT_DIR']}-{number}")
            procs.append(subprocess.Popen(_command(name, agent, args), env=own, text=True,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        results = []
        for proc in procs:
            out, err = proc.communicate(timeout=60)
            results.append((proc.returncode, out + err))
        return results
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def v2c(community="alpha-ro"):
    return ["-v2c", "-c", community]


def v3(user="admin", level="authPriv", a="SHA", A="authpass123", x="AES", X="privpass123"):
    args = ["-v3", "-u", user, "-l", level]
    if level != "noAuthNoPriv":
        args += ["-a", a, "-A", A]
    if level == "authPriv":
        args += ["-x", x, "-X", X]
    return args


def oid(rel):
    return PRIV + rel


# --- private subtree, versions 2c and 1 ------------------------------------------------------

def test_private_objects_get_and_set_over_v2c(start_agent, tools_env):
    agent = start_agent()
    rc, out = tool(tools_env, "snmpget", agent, *v2c(), [oid(".1.1.1.0"), oid(".1.1.6.0"),
                                                          oid(".1.1.1.5")])
    assert rc == 0, out
    assert f'{oid(".1.1.1.0")} = STRING: "HLR-0"' in out
    assert f'{oid(".1.1.6.0")} = No Such Object' in out
    assert f'{oid(".1.1.1.5")} = No Such Instance' in out

    # Each writable object: its set line on the standard-error log, and the new value read back.
    sets = [(".1.1.1.0", "s", "abc", "1.3.6.1.4.1.32473.2.3.3.3.1.1.1.0", 'STRING: "abc"'),
            (".1.1.2.0", "s", "Major fault", "1.3.6.1.4.1.32473.2.3.3.3.1.1.2.0",
             'STRING: "Major fault"'),
            (".1.1.3.0", "s", "HLR server(sysNO=2)", oid(".1.1.3.0"),
             'STRING: "HLR server(sysNO=2)"'),
            (".1.1.4.0", "s", "Milan", oid(".1.1.4.0"), 'STRING: "Milan"'),
            (".1.1.5.0", "s", "noc@example.org", oid(".1.1.5.0"), 'STRING: "noc@example.org"'),
            (".1.1.9.0", "i", "7", oid(".1.1.9.0"), "INTEGER: 7")]
    for rel, kind, value, line_oid, shown in sets:
        rc, out = tool(tools_env, "snmpset", agent, *v2c("beta-rw"), [oid(rel), kind, value])
        assert rc == 0, out
        rc, out = tool(tools_env, "snmpget", agent, *v2c(), [oid(rel)])
        assert f"{oid(rel)} = {shown}" in out
        assert re.search(f"^{STAMP}Set request for OID {re.escape(line_oid)} with value "
                         f"{re.escape(value)}$", agent.stderr_text(), re.M), agent.stderr_text()

    # Wrong type: refused with wrongType, nothing stored, no line.
    before = agent.stderr_text()
    rc, out = tool(tools_env, "snmpset", agent, *v2c(), [oid(".1.1.1.0"), "i", "5"])
    assert rc != 0 and "wrongType" in out, out
    rc, out = tool(tools_env, "snmpset", agent, *v2c(), [oid(".1.1.9.0"), "s", "5"])
    assert rc != 0 and "wrongType" in out, out
    assert agent.stderr_text() == before
    # The time object is read-only; an unknown object cannot be written either.
    for rel in (".1.1.7.0", ".1.1.6.0"):
        rc, out = tool(tools_env, "snmpset", agent, *v2c(), [oid(rel), "t", "5"])
        assert rc != 0 and "notWritable" in out, out
    rc, out = tool(tools_env, "snmpget", agent, *v2c(), [oid(".1.1.1.0"), oid(".1.1.9.0")])
    assert 'STRING: "abc"' in out and "INTEGER: 7" in out


def test_set_value_cannot_forge_a_log_line(start_agent, tools_env):
    agent = start_agent()
    forged = "2026/01/01 00:00:00 Set request for OID 1.3.6.1 with value forged"
    value = f"x\n{forged}\x1b[2J\r"
    rc, out = tool(tools_env, "snmpset", agent, *v2c("beta-rw"), [oid(".1.1.1.0"), "s", value])
    assert rc == 0, out
    log = agent.stderr_text()
    # One line: the line end and the control characters of the value written visibly.
    shown = "x\\n" + forged + "^[[2J\\r"
    assert re.search(f"^{STAMP}Set request for OID {re.escape(oid('.1.1.1.0').lstrip('.'))} "
                     f"with value {re.escape(shown)}$", log, re.M), log
    assert not re.search(f"^{re.escape(forged)}", log, re.M), log
    assert "\x1b" not in log


def test_time_object_counts_wall_clock_seconds(start_agent, tools_env):
    agent = start_agent()

    def ticks():
        rc, out = tool(tools_env, "snmpget", agent, *v2c(), [oid(".1.1.7.0")])
        assert rc == 0, out
        return int(re.search(r"Timeticks: \((\d+)\)", out).group(1))

    # Each read is bracketed by the test's own clocks, so that a slow tool start on a loaded
    # machine widens the bounds instead of failing them; a tick of rounding either side.
    first_sent, before = time.monotonic(), time.time()
    first = ticks()
    first_read, after = time.monotonic(), time.time()
    assert int(before) % 2**32 - 1 <= first <= int(after) % 2**32 + 1
    time.sleep(3)
    second_sent = time.monotonic()
    second = ticks()
    second_read = time.monotonic()
    # Whole seconds, not hundredths: the advance is the time between the two reads.
    assert second_sent - first_read - 1 <= second - first <= second_read - first_sent + 1, \
        (first, second, second_sent - first_read, second_read - first_sent)


def test_version1_uses_version1_errors(start_agent, tools_env):
    agent = start_agent()
    rc, out = tool(tools_env, "snmpget", agent, "-v1", "-c", "beta-rw", [oid(".1.1.6.0")])
    assert "noSuchName" in out, out
    rc, out = tool(tools_env, "snmpset", agent, "-v1", "-c", "beta-rw",
                   [oid(".1.1.7.0"), "t", "5"])
    assert "readOnly" in out, out
    rc, out = tool(tools_env, "snmpset", agent, "-v1", "-c", "beta-rw", [oid(".1.1.1.0"), "i", "1"])
    assert "badValue" in out, out
    rc, out = tool(tools_env, "snmpset", agent, "-v1", "-c", "beta-rw",
                   [oid(".1.1.1.0"), "s", "v1 name"])
    assert rc == 0, out
    rc, out = tool(tools_env, "snmpwalk", agent, "-v1", "-c", "alpha-ro", [PRIV])
    assert rc == 0, out
    assert [l.split(" = ")[0] for l in out.splitlines() if " = " in l] == [
        oid(r) for r in (".1.1.1.0", ".1.1.2.0", ".1.1.3.0", ".1.1.4.0", ".1.1.5.0", ".1.1.7.0",
                         ".1.1.9.0")]
    assert 'STRING: "v1 name"' in out


def test_walks_of_the_private_subtree_skip_the_row_object(start_agent, tools_env):
    agent = start_agent()
    expected = [oid(r) for r in (".1.1.1.0", ".1.1.2.0", ".1.1.3.0", ".1.1.4.0", ".1.1.5.0",
                                 ".1.1.7.0", ".1.1.9.0")]
    for name, args in (("snmpwalk", v2c()), ("snmpbulkwalk", v2c()), ("snmpwalk", v3()),
                       ("snmpbulkwalk", v3())):
        rc, out = tool(tools_env, name, agent, *args, [PRIV])
        assert rc == 0, out
        names = [l.split(" = ")[0] for l in out.splitlines() if " = " in l
                 and "No more variables" not in l]
        assert names == expected, (name, out)
    rc, out = tool(tools_env, "snmpgetnext", agent, *v2c(), [oid(".1.1")])
    assert out.startswith(oid(".1.1.1.0") + " = "), out
    rc, out = tool(tools_env, "snmpget", agent, *v2c(), [oid(".1.1")])
    assert "No Such Object" in out, out


def test_communities(start_agent, tools_env):
    agent = start_agent()
    for community in ("alpha-ro", "beta-rw"):
        rc, out = tool(tools_env, "snmpget", agent, *v2c(community), [oid(".1.1.1.0")])
        assert rc == 0, out
        rc, out = tool(tools_env, "snmpget", agent, "-v1", "-c", community, [oid(".1.1.1.0")])
        assert rc == 0, out
    refused = [(version, community) for version in ("-v1", "-v2c")
               for community in ("public", "alpha", "")]
    results = tools_at_once(tools_env, "snmpget", agent,
                            [[version, "-c", community, [oid(".1.1.1.0")]]
                             for version, community in refused])
    for (version, community), (rc, out) in zip(refused, results):
        assert rc != 0 and "Timeout" in out, (version, community, out)


def test_read_only_communities_read_but_never_write(start_agent, tools_env):
    agent = start_agent(community=["ops-write"], roCommunity=["noc-read"])
    for version in ("-v1", "-v2c"):
        rc, out = tool(tools_env, "snmpget", agent, version, "-c", "noc-read", [oid(".1.1.1.0")])
        assert rc == 0 and 'STRING: "HLR-0"' in out, (version, out)
    refused = [("-v1", ".1.1.1.0", "s", "noSuchName"), ("-v2c", ".1.1.1.0", "s", "noAccess"),
               ("-v2c", ".1.1.9.0", "i", "noAccess")]
    for version, rel, kind, error in refused:
        value = "1" if kind == "i" else "written"
        rc, out = tool(tools_env, "snmpset", agent, version, "-c", "noc-read",
                       [oid(rel), kind, value])
        assert rc != 0 and error in out, (version, rel, out)
    rc, out = tool(tools_env, "snmpget", agent, *v2c("ops-write"),
                   [oid(".1.1.1.0"), oid(".1.1.9.0")])
    assert 'STRING: "HLR-0"' in out and "INTEGER: 0" in out, out
    assert "Set request" not in agent.stderr_text(), agent.stderr_text()
    # `community` keeps its full access beside the read-only list.
    rc, out = tool(tools_env, "snmpset", agent, *v2c("ops-write"), [oid(".1.1.1.0"), "s", "ok"])
    assert rc == 0, out


def test_an_empty_community_list_serves_no_v1_or_v2c(start_agent, tools_env):
    agent = start_agent(community=[])
    rc, out = tool(tools_env, "snmpget", agent, *v2c(""), [oid(".1.1.1.0")])
    assert "Timeout" in out, out
    rc, out = tool(tools_env, "snmpget", agent, *v3(), [oid(".1.1.1.0")])
    assert rc == 0, out


def test_managed_values_start_over_after_a_restart(start_agent, tools_env):
    agent = start_agent()
    tool(tools_env, "snmpset", agent, *v2c(), [oid(".1.1.1.0"), "s", "changed"])
    agent.stop()
    agent = start_agent()
    rc, out = tool(tools_env, "snmpget", agent, *v2c(), [oid(".1.1.1.0")])
    assert 'STRING: "HLR-0"' in out, out


# --- version 3 -------------------------------------------------------------------------------

PAIRS = [(a, x) for a in ("MD5", "SHA") for x in ("DES", "AES", "AES192", "AES256", "NoPriv")]
PAIRS.append(("NoAuth", "NoPriv"))


@pytest.mark.parametrize("auth,priv", PAIRS)
def test_v3_user_at_each_protocol_pair(start_agent, tools_env, auth, priv):
    agent = start_agent(authProto=auth, privProto=priv)
    level = "noAuthNoPriv" if auth == "NoAuth" else "authNoPriv" if priv == "NoPriv" else "authPriv"
    args = v3(level=level, a=auth, x=priv)
    rc, out = tool(tools_env, "snmpget", agent, *args, [oid(".1.1.1.0")])
    assert rc == 0 and 'STRING: "HLR-0"' in out, out
    rc, out = tool(tools_env, "snmpset", agent, *args, [oid(".1.1.4.0"), "s", f"{auth}/{priv}"])
    assert rc == 0, out
    rc, out = tool(tools_env, "snmpbulkwalk", agent, *args, [PRIV])
    assert f'STRING: "{auth}/{priv}"' in out, out

    # A wrong user, a lower level and wrong pass phrases get no answer at all.
    refused = [v3(user="intruder", level=level, a=auth, x=priv)]
    if level == "authPriv":
        refused.append(v3(level="authNoPriv", a=auth))
        refused.append(v3(level=level, a=auth, x=priv, X="wrongpriv1"))
    if level != "noAuthNoPriv":
        refused.append(v3(level="noAuthNoPriv"))
        refused.append(v3(level=level, a=auth, A="wrongauth1", x=priv))
    results = tools_at_once(tools_env, "snmpget", agent,
                            [[*bad, [oid(".1.1.1.0")]] for bad in refused])
    for bad, (rc, out) in zip(refused, results):
        assert rc != 0 and "HLR-0" not in out, (bad, out)
        assert "Timeout" in out or "Decryption error" in out, (bad, out)


def test_protocol_words_are_case_sensitive(start_agent, tools_env):
    # "sha" is not "SHA": HMAC-MD5-96; an empty privacy word selects CBC-DES (authPriv).
    agent = start_agent(authProto="sha", privProto="")
    rc, out = tool(tools_env, "snmpget", agent, *v3(a="MD5", x="DES"), [oid(".1.1.1.0")])
    assert rc == 0, out
    refused = [v3(a="SHA", x="DES"), v3(level="authNoPriv", a="MD5")]
    results = tools_at_once(tools_env, "snmpget", agent,
                            [[*bad, [oid(".1.1.1.0")]] for bad in refused])
    for bad, (rc, out) in zip(refused, results):
        assert rc != 0, (bad, out)


def _discover(port):
    """Sends an engine discovery request and returns the report's (engine ID, boots, time)."""
    request = _discovery_request()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(3)
        s.sendto(request, ("127.0.0.1", port))
        data, _ = s.recvfrom(4096)
    message = _ber(data)[0][1]
    params = _ber(message[2][1])[0][1]
    return params[0][1], int.from_bytes(params[1][1], "big"), int.from_bytes(params[2][1], "big")


def _tlv(tag, content):
    assert len(content) < 128
    return bytes([tag, len(content)]) + content


def _discovery_request():
    usm = _tlv(0x30, _tlv(4, b"") + _tlv(2, b"\0") + _tlv(2, b"\0") + _tlv(4, b"") +
               _tlv(4, b"") + _tlv(4, b""))
    header = _tlv(0x30, _tlv(2, b"\x01") + _tlv(2, b"\x00\xff\xe3") + _tlv(4, b"\x04") +
                  _tlv(2, b"\x03"))
    pdu = _tlv(0xA0, _tlv(2, b"\x07") + _tlv(2, b"\0") + _tlv(2, b"\0") + _tlv(0x30, b""))
    scoped = _tlv(0x30, _tlv(4, b"") + _tlv(4, b"") + pdu)
    return _tlv(0x30, _tlv(2, b"\x03") + header + _tlv(4, usm) + scoped)


def _ber(data):
    """Minimal BER reader: a list of (tag, content or list of children) for constructed tags."""
    items, i = [], 0
    while i < len(data):
        tag, length = data[i], data[i + 1]
        i += 2
        if length & 0x80:
            n = length & 0x7F
            length = int.from_bytes(data[i:i + n], "big")
            i += n
        content = data[i:i + length]
        i += length
        items.append((tag, _ber(content) if tag in (0x30, 0xA8) else content))
    return items


def _host_identifier():
    for path, lower in (("/sys/class/dmi/id/product_uuid", True), ("/etc/machine-id", False),
                        ("/proc/sys/kernel/random/boot_id", True)):
        try:
            line = open(path).readline().strip()
        except OSError:
            continue
        if line:
            return line.lower() if lower else line
    return ""


def test_engine_identity_comes_from_the_host(start_agent):
    started = time.monotonic()
    agent = start_agent()
    engine_id, boots, engine_time = _discover(agent.port)
    expected = bytes.fromhex("80004fb805") + _host_identifier().replace("-", "")[:27].encode()
    assert engine_id == expected
    # Without a state file every start is the first; engine time counts from the agent's start.
    assert boots == 1
    assert 0 <= engine_time <= time.monotonic() - started + 1, engine_time


# --- engine boots across starts --------------------------------------------------------------

NOT_IN_TIME_WINDOW = bytes.fromhex("2b060106030f01010200")  # usmStatsNotInTimeWindows.0


def test_engine_boots_grow_by_one_per_start_even_after_kill_9(start_agent, tmp_path):
    state = tmp_path / "state" / "snmp-engine"
    state.parent.mkdir()
    seen = []
    for stop in ("terminate", "kill", "terminate"):
        agent = start_agent(stateFile=str(state))
        seen.append(_discover(agent.port)[1])
        getattr(agent.proc, stop)()
        agent.stop()
        assert "engine state" not in agent.stderr_text(), agent.stderr_text()
    assert seen == [1, 2, 3]
    assert state.read_text() == "3\n"
    assert state.stat().st_mode & 0o777 == 0o600
    assert sorted(p.name for p in state.parent.iterdir()) == ["snmp-engine"]


def _read_only_folder(folder):
    """A command prefix that runs the agent with `folder` read-only, or None where it cannot."""
    if os.geteuid() != 0:
        folder.chmod(0o555)
        return ()
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        return None
    # Root writes through any mode bits: a read-only bind mount in a mount namespace of its own.
    script = 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"'
    return ("unshare", "-m", "sh", "-c", script, str(folder))


def test_a_read_only_state_folder_warns_once_and_the_agent_serves(start_agent, tools_env,
                                                                  tmp_path):
    state = tmp_path / "state" / "snmp-engine"
    state.parent.mkdir()
    agent = start_agent(stateFile=str(state))
    agent.stop()
    wrap = _read_only_folder(state.parent)
    if wrap is None:
        pytest.skip("no way to make a folder read-only here")
    agent = start_agent(wrap=wrap, stateFile=str(state))
    assert _discover(agent.port)[1] == 2  # goes on from the stored 1
    rc, out = tool(tools_env, "snmpget", agent, *v3(), [oid(".1.1.1.0")])
    assert rc == 0 and 'STRING: "HLR-0"' in out, out
    warnings = [line for line in agent.stderr_text().splitlines() if "engine state" in line]
    assert len(warnings) == 1, agent.stderr_text()
    assert re.fullmatch(STAMP + f"SNMP engine state file {re.escape(str(state))} cannot be "
                        r"written: .*; engine boots 2 for this run only", warnings[0]), warnings
    assert state.read_text() == "1\n"


class Relay:
    """A UDP relay between a manager and the agent that keeps every datagram of the manager."""

    def __init__(self, agent_port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.agent = ("127.0.0.1", agent_port)
        self.sent = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        manager = None
        while self.running:
            try:
                data, sender = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            if sender == self.agent:
                if manager:
                    self.sock.sendto(data, manager)
            else:
                manager = sender
                self.sent.append(data)
                self.sock.sendto(data, self.agent)

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def test_a_v3_set_captured_before_a_restart_is_refused_after_it(start_agent, tools_env,
                                                               tmp_path):
    state = tmp_path / "snmp-engine"
    agent = start_agent(stateFile=str(state))
    relay = Relay(agent.port)
    try:
        rc, out = tool(tools_env, "snmpset", agent, *v3(), [oid(".1.1.4.0"), "s", "replayed"],
                       target=f"udp:127.0.0.1:{relay.port}")
    finally:
        relay.close()
    assert rc == 0 and "replayed" in out, out
    captured = relay.sent[-1]  # the set itself; before it, discovery and time synchronisation
    agent.stop()

    agent = start_agent(stateFile=str(state))
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(3)
        s.sendto(captured, ("127.0.0.1", agent.port))
        reply, _ = s.recvfrom(4096)
    assert NOT_IN_TIME_WINDOW in reply, reply.hex()
    rc, out = tool(tools_env, "snmpget", agent, *v2c(), [oid(".1.1.4.0")])
    assert 'STRING: "Rome"' in out, out
    assert "Set request" not in agent.stderr_text(), agent.stderr_text()


# --- start-up --------------------------------------------------------------------------------

def test_bind_failure_ends_the_process(tmp_path):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
        taken.bind(("127.0.0.1", 0))
        agent = Agent(tmp_path, listenPort=taken.getsockname()[1])
        assert agent.proc.wait(timeout=20) == 1
        agent.stop()
    assert re.fullmatch(f"{STAMP}Error in listen: .*address already in use\n", agent.stderr_text(),
                        re.I), agent.stderr_text()


def test_empty_listen_address_binds_every_local_address(start_agent, tools_env):
    agent = start_agent(listenAddr="")
    for target in (f"udp:127.0.0.1:{agent.port}", f"udp6:[::1]:{agent.port}"):
        rc, out = tool(tools_env, "snmpget", agent, *v2c(), [oid(".1.1.1.0")], target=target)
        assert rc == 0, (target, out)


# --- host statistics -------------------------------------------------------------------------

GROUPS = {
    "sysUpTime": ".1.3.6.1.2.1.1.3",
    "ifTable": ".1.3.6.1.2.1.2.2.1",
    "memory": ".1.3.6.1.4.1.2021.4",
    "laTable": ".1.3.6.1.4.1.2021.10.1",
    "systemStats": ".1.3.6.1.4.1.2021.11",
    "dskTable": ".1.3.6.1.4.1.2021.9.1",
}


def _block_device_mounts():
    """The mount points whose source is a /dev/ block device, the rows of dskTable."""
    with open("/proc/mounts") as mounts:
        return [fields[1] for fields in map(str.split, mounts)
                if len(fields) > 1 and fields[0].startswith("/dev/")]


def _numeric(name):
    return tuple(int(p) for p in name.strip(".").split("."))


@pytest.mark.parametrize("group", GROUPS)
def test_walks_of_each_host_group(start_agent, tools_env, group):
    agent = start_agent()
    base = GROUPS[group]
    walks = {}
    for name, args in (("snmpwalk", v2c()), ("snmpbulkwalk", v2c()), ("snmpbulkwalk", v3())):
        rc, out = tool(tools_env, name, agent, *args, [base])
        assert rc == 0, out
        walks[(name, args[0])] = [l.split(" = ")[0] for l in out.splitlines() if " = " in l
                                  and "No more variables" not in l and "No Such" not in l]
    names = walks[("snmpwalk", "-v2c")]
    if not names and group == "dskTable" and not _block_device_mounts():
        pytest.skip("dskTable is empty and rightly so: /proc/mounts lists no file system "
                    "mounted from a /dev/ block device on this host")
    assert names, f"the walk of {group} returned no objects:\n{walks}"
    assert all(n.startswith(base + ".") for n in names)
    assert names == sorted(names, key=_numeric)
    assert len(set(names)) == len(names)
    assert all(w == names for w in walks.values()), walks
