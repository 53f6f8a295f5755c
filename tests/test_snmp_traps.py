"""SNMP notifications end to end: the heartbeat and the event notifications against net-snmp's
snmptrapd, events triggered through the agent with snmpset, and the receiver against snmptrap and
snmpinform.

The SNMP tasks run in snmp_probe (the agent and the notification service of a configuration file,
without SSH or database); the test of a misconfigured target runs the whole gateway.
"""
import os
import pathlib
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from fixtures.gateway import free_udp_port, yaml_text

PRIVATE = ".1.3.6.1.4.1.32473.2.3.3.3"
SYS_SERVICE = PRIVATE + ".1.1.9.0"
ENGINE_ID = "8000000001020304"  # sent as the text's bytes
USER = "snmpuser"
AUTH_PASS = "authpass12"
PRIV_PASS = "privpass12"
COMMUNITY = "trapcomm"
COLD_START = ".1.3.6.1.6.3.1.1.5.1"
# The monitor looks at SysService every 10 seconds. The tests shorten that through
# snmpServer.monitorPeriod, all but the one that shows the real period, so that an event goes
# out at once.
MONITOR_PERIOD_MS = 400
REAL_MONITOR_PERIOD = 10
REAL_MONITOR_WAIT = REAL_MONITOR_PERIOD + 4  # plus the time of a send
# Only a deadline: with the short period an event is out within a second, but a loaded machine
# or a sanitizer build may take longer.
MONITOR_WAIT = 10
# How long a test watches for something that must not happen: five looks of the short monitor
# and two ticks of a one-second heartbeat.
QUIET_WAIT = 2.5


def build_dir():
    return pathlib.Path(os.environ.get(
        "MMLGW_BUILD_DIR", pathlib.Path(__file__).resolve().parent.parent / "build"))


def tool_env(tmp_path):
    persist = tmp_path / "snmp-persist"
    persist.mkdir(exist_ok=True)
    return {**os.environ, "MIBS": "", "SNMP_PERSISTENT_DIR": str(persist),
            "SNMPCONFPATH": str(tmp_path)}


def hex_of(text):
    return text.encode().hex()


class Output:
    """Collects a child's merged stdout and stderr lines."""

    def __init__(self, proc):
        self.proc = proc
        self._lines = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()

    def _collect(self):
        for line in self.proc.stdout:
            with self._lock:
                self._lines.append(line.decode(errors="replace"))

    def text(self):
        with self._lock:
            return "".join(self._lines)

    def wait_exit(self, timeout):
        """Waits for the process to end and for its last output to be read; returns the code."""
        code = self.proc.wait(timeout)
        self._reader.join(5)
        return code

    def wait_for(self, pattern, timeout, count=1):
        """Waits until `pattern` (a regex) matches `count` times; returns the text."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.text()
            if len(re.findall(pattern, text, re.M)) >= count:
                return text
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError(f"{pattern!r} not seen {count} times:\n{text}")
            time.sleep(0.05)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(5)
        self.proc.stdout.close()


class Probe(Output):
    """The SNMP tasks of the gateway, run from a configuration of their own."""

    def __init__(self, tmp_path, monitor_period_ms=MONITOR_PERIOD_MS, **snmp):
        self.port = free_udp_port()
        self.trap_port = free_udp_port()
        settings = {"listenAddr": "127.0.0.1", "listenPort": self.port,
                    "community": [COMMUNITY, "other"], "userName": USER,
                    "authProto": "SHA", "authPass": AUTH_PASS, "privProto": "AES",
                    "privPass": PRIV_PASS, "engineID": ENGINE_ID, "trapPort": self.trap_port,
                    "trapListen": False, "trapBool": False, "trapTick": 1, "timeOut": 2,
                    "trapTarget": "127.0.0.1"}
        if monitor_period_ms is not None:
            settings["monitorPeriod"] = monitor_period_ms
        settings.update(snmp)
        settings = {key: value for key, value in settings.items() if value is not None}
        self.settings = settings
        config = tmp_path / f"probe-{self.port}.yaml"
        config.write_text(yaml_text({"snmpServer": settings}))
        self.env = tool_env(tmp_path)
        proc = subprocess.Popen([str(build_dir() / "tools" / "snmp_probe"), str(config)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT,
                                env={**os.environ, "TZ": "UTC"})
        super().__init__(proc)
        self._wait_agent()

    def _wait_agent(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return  # start-up failures are the test's to examine
            if self.get(SYS_SERVICE, check=False).returncode == 0:
                return
        raise AssertionError("the agent does not answer:\n" + self.text())

    def get(self, oid, check=True):
        return subprocess.run(
            ["snmpget", "-v2c", "-c", COMMUNITY, "-On", "-Oqv", "-t", "0.5", "-r", "0",
             f"127.0.0.1:{self.port}", oid],
            capture_output=True, text=True, env=self.env, timeout=10, check=check)

    def set_service(self, value):
        subprocess.run(["snmpset", "-v2c", "-c", COMMUNITY, "-t", "2", "-r", "0",
                        f"127.0.0.1:{self.port}", SYS_SERVICE, "i", str(value)],
                       capture_output=True, env=self.env, timeout=10, check=True)

    def sys_service(self):
        return self.get(SYS_SERVICE).stdout.strip()


class TrapDaemon(Output):
    """net-snmp's snmptrapd in the foreground, printing every notification it accepts."""

    def __init__(self, tmp_path, port, engine_id_hex=ENGINE_ID.encode().hex()):
        directory = tmp_path / f"trapd-{port}"
        directory.mkdir()
        conf = directory / "snmptrapd.conf"
        engine = f"-e 0x{engine_id_hex} " if engine_id_hex else ""
        conf.write_text("[snmp] mibs :\ndisableAuthorization yes\n"
                        f"createUser {engine}{USER} SHA {AUTH_PASS} AES {PRIV_PASS}\n")
        env = tool_env(tmp_path)
        env["SNMP_PERSISTENT_DIR"] = str(directory)
        proc = subprocess.Popen(
            ["snmptrapd", "-f", "-Lo", "-On", "-C", "-c", str(conf), "-p",
             str(directory / "pid"), f"udp:127.0.0.1:{port}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        super().__init__(proc)
        self.wait_for(r"NET-SNMP version", 10)

    def notifications(self):
        """The bindings of each notification received: a list of {name: "TYPE: value"}."""
        result = []
        for line in self.text().splitlines():
            if not line.startswith("."):
                continue
            bindings = {}
            for binding in line.split("\t"):
                name, _, value = binding.partition(" = ")
                bindings[name] = value
            result.append(bindings)
        return result

    def events(self):
        return [n for n in self.notifications() if f"{PRIVATE}.4" in n]

    def cold_starts(self):
        return [n for n in self.notifications()
                if n.get(".1.3.6.1.6.3.1.1.4.1.0") == f"OID: {COLD_START}"]


@pytest.fixture
def started(request):
    children = []

    def keep(child):
        children.append(child)
        return child

    yield keep
    for child in reversed(children):
        child.stop()


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def uptime_seconds(value):
    return int(re.match(r"Timeticks: \((\d+)\)", value).group(1))


def test_heartbeat_every_tick_and_undisturbed_by_events(tmp_path, started):
    # The one test at the monitor's real period: the heartbeats go on through the ten seconds.
    port = free_udp_port()
    trapd = started(TrapDaemon(tmp_path, port))
    spawned = time.monotonic()
    probe = started(Probe(tmp_path, monitor_period_ms=None, trapPort=port, trapBool=True,
                          trapTick=1))

    wait_until(lambda: len(trapd.cold_starts()) >= 3, 10, "three heartbeats")
    for heartbeat in trapd.cold_starts():
        assert list(heartbeat) == [".1.3.6.1.2.1.1.3.0", ".1.3.6.1.6.3.1.1.4.1.0"]
        # Whole seconds since 1970, not hundredths since start.
        assert abs(uptime_seconds(heartbeat[".1.3.6.1.2.1.1.3.0"]) - time.time()) < 10
    probe.wait_for(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d trap sent successfully$", 5, count=3)

    probe.set_service(1)
    probe.wait_for(r"LinkDown trap sent successfully", REAL_MONITOR_WAIT)
    # The monitor's first look came before the three heartbeats, so the look that saw the event
    # is a whole period after the start; a shortened or missing wait sends it seconds earlier.
    assert time.monotonic() - spawned >= REAL_MONITOR_PERIOD - 0.5
    after_event = len(trapd.cold_starts())
    wait_until(lambda: len(trapd.cold_starts()) >= after_event + 2, 5, "heartbeats after event")
    text = probe.text()
    assert "trap sent successfully" in text[text.index("LinkDown trap sent successfully"):]
    assert "error sending" not in text


def decode_v3(datagram):
    """msgFlags, user name, authoritative and context engine IDs, context name and the bindings
    of a plaintext SNMPv3 message, decoded by pysnmp."""
    from pyasn1.codec.ber import decoder
    from pysnmp.proto.mpmod.rfc3412 import SNMPv3Message
    from pysnmp.proto.secmod.rfc3414.service import UsmSecurityParameters

    message, _ = decoder.decode(datagram, asn1Spec=SNMPv3Message())
    usm, _ = decoder.decode(bytes(message["msgSecurityParameters"]),
                            asn1Spec=UsmSecurityParameters())
    scoped = message["msgData"]["plaintext"]
    pdu = scoped["data"].getComponent()
    bindings = [(str(b["name"]), b[1]) for b in pdu["variable-bindings"]]
    return {"flags": bytes(message["msgGlobalData"]["msgFlags"]),
            "user": bytes(usm[3]),  # msgUserName
            "boots": int(usm[1]),  # msgAuthoritativeEngineBoots
            "engine": bytes(usm[0]),  # msgAuthoritativeEngineID
            "context_engine": bytes(scoped["contextEngineId"]),
            "context": bytes(scoped["contextName"]), "pdu": pdu.tagSet, "bindings": bindings}


def test_notifications_are_v3_noauthnopriv_in_context_v3test(tmp_path, started):
    from pysnmp.proto import rfc1905

    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as target:
        target.bind(("127.0.0.1", 0))
        target.settimeout(MONITOR_WAIT)
        # The user has SHA and AES; the notifications go without either.
        probe = started(Probe(tmp_path, trapPort=target.getsockname()[1], trapBool=True,
                              trapTick=1))
        heartbeat = decode_v3(target.recv(65535))
        probe.set_service(2)
        while True:
            event = decode_v3(target.recv(65535))
            if len(event["bindings"]) > 2:
                break
    for message in (heartbeat, event):
        assert message["flags"] == b"\x00"
        assert message["user"] == USER.encode()
        assert message["engine"] == message["context_engine"] == ENGINE_ID.encode()
        assert message["context"] == b"v3test"
        assert message["pdu"] == rfc1905.SNMPv2TrapPDU.tagSet
    assert [name for name, _ in event["bindings"]] == [
        "1.3.6.1.2.1.1.3.0", "1.3.6.1.6.3.1.1.4.1.0", PRIVATE[1:] + ".3.2",
        PRIVATE[1:] + ".3.2.1", PRIVATE[1:] + ".3.2.2", PRIVATE[1:] + ".4"]


def test_event_notifications_and_reset(tmp_path, started):
    port = free_udp_port()
    trapd = started(TrapDaemon(tmp_path, port))
    probe = started(Probe(tmp_path, trapPort=port, trapBool=False))

    cases = [
        (1, "LinkDown", [(".3.1", 'STRING: "' + PRIVATE + '.3.1"'), (".3.1.1", "INTEGER: 1"),
                         (".3.1.2", 'STRING: "Link(index=1) DOWN"'), (".4", "INTEGER: 2")]),
        (2, "LinkUp", [(".3.2", 'STRING: "' + PRIVATE + '.3.2"'), (".3.2.1", "INTEGER: 1"),
                       (".3.2.2", 'STRING: "Link(index=1) UP"'), (".4", "INTEGER: 5")]),
        (3, "AuthenticationFailure",
         [(".3.3", 'STRING: "' + PRIVATE + '.3.3"'), (".3.3.1", f'STRING: "{USER}"'),
          (".3.3.2", 'STRING: "Authentication Failure"'), (".4", "INTEGER: 4")]),
    ]
    for number, (value, name, bindings) in enumerate(cases, 1):
        probe.set_service(value)
        probe.wait_for(rf"{name} trap sent successfully", MONITOR_WAIT)
        wait_until(lambda: len(trapd.events()) >= number, 5, f"{name} at snmptrapd")
        event = trapd.events()[number - 1]
        # sysUpTime.0 and snmpTrapOID.0 (the event) in front, then the four bindings in order.
        names = list(event)
        assert names[:2] == [".1.3.6.1.2.1.1.3.0", ".1.3.6.1.6.3.1.1.4.1.0"]
        assert abs(uptime_seconds(event[names[0]]) - time.time()) < 30
        assert event[names[1]] == f"OID: {PRIVATE}.3.{value}"
        assert [(n[len(PRIVATE):], v) for n, v in list(event.items())[2:]] == bindings
        wait_until(lambda: probe.sys_service() == "0", 5, "SysService back to 0")

    # Not an event: stays, sends nothing. No heartbeat with trapBool false. Nothing announces a
    # look that sends nothing, so the test watches for several looks and heartbeat ticks.
    probe.set_service(4)
    time.sleep(QUIET_WAIT)
    assert probe.sys_service() == "4"
    assert len(trapd.events()) == 3
    assert trapd.cold_starts() == []


def test_own_notifications_are_received_and_printed(tmp_path, started):
    # An empty target is the local host.
    probe = started(Probe(tmp_path, trapListen=True, trapBool=True, trapTick=1, trapTarget=""))
    probe.wait_for(r"^\S+ \S+ got trapdata from 127\.0\.0\.1$", 5)
    probe.wait_for(r"^\S+ \S+ trap: \{Value:\d+ Name:\.1\.3\.6\.1\.2\.1\.1\.3\.0 Type:TimeTicks\}$",
                   5)
    probe.wait_for(r"^\S+ \S+ trap: \{Value:\.1\.3\.6\.1\.6\.3\.1\.1\.5\.1 "
                   r"Name:\.1\.3\.6\.1\.6\.3\.1\.1\.4\.1\.0 Type:ObjectIdentifier\}$", 5)

    probe.set_service(1)
    text = probe.wait_for(r"LinkDown trap sent successfully", MONITOR_WAIT)
    probe.wait_for(re.escape(f"OID: {PRIVATE}.3.1.2, string: {hex_of('Link(index=1) DOWN')}"), 5)
    text = probe.text()
    # Octet strings on standard output without a time prefix, the rest on the log.
    assert re.search(rf"^OID: {re.escape(PRIVATE)}\.3\.1, string: {hex_of(PRIVATE + '.3.1')}$",
                     text, re.M)
    assert re.search(rf"^\S+ \S+ trap: \{{Value:1 Name:{re.escape(PRIVATE)}\.3\.1\.1 "
                     r"Type:Integer\}$", text, re.M)
    assert re.search(rf"^\S+ \S+ trap: \{{Value:2 Name:{re.escape(PRIVATE)}\.4 Type:Integer\}}$",
                     text, re.M)
    assert re.search(rf"^\S+ \S+ trap: \{{Value:{re.escape(PRIVATE)}\.3\.1 "
                     r"Name:\.1\.3\.6\.1\.6\.3\.1\.1\.4\.1\.0 Type:ObjectIdentifier\}$", text, re.M)


def run_tool(probe, *args):
    return subprocess.run(list(args), capture_output=True, text=True, env=probe.env, timeout=20)


V3_AUTH_PRIV = ["-v3", "-u", USER, "-l", "authPriv", "-a", "SHA", "-A", AUTH_PASS, "-x", "AES",
                "-X", PRIV_PASS]


def test_receiver_takes_net_snmp_notifications(tmp_path, started):
    probe = started(Probe(tmp_path, trapListen=True))
    target = f"127.0.0.1:{probe.trap_port}"
    hello = f"OID: .1.3.6.1.4.1.32473.9, string: {hex_of('hello')}"

    cases = [
        ("v1 trap", ["snmptrap", "-v1", "-c", "any", target, ".1.3.6.1.4.1.32473", "127.0.0.1",
                     "6", "1", "123", ".1.3.6.1.4.1.32473.9", "s", "hello"]),
        ("v2c trap", ["snmptrap", "-v2c", "-c", "any", target, "123", COLD_START,
                      ".1.3.6.1.4.1.32473.9", "s", "hello"]),
        ("v3 authPriv trap", ["snmptrap", *V3_AUTH_PRIV, "-e", "0x80001f8804aabbccdd", target,
                              "123", COLD_START, ".1.3.6.1.4.1.32473.9", "s", "hello"]),
        ("v3 noAuthNoPriv trap", ["snmptrap", "-v3", "-u", USER, "-l", "noAuthNoPriv", "-e",
                                  "0x80001f8804aabbccdd", target, "123", COLD_START,
                                  ".1.3.6.1.4.1.32473.9", "s", "hello"]),
        ("v2c inform", ["snmpinform", "-v2c", "-c", "any", "-t", "3", "-r", "0", target, "123",
                        COLD_START, ".1.3.6.1.4.1.32473.9", "s", "hello"]),
        ("v3 authPriv inform", ["snmpinform", *V3_AUTH_PRIV, "-t", "3", "-r", "0", target,
                                "123", COLD_START, ".1.3.6.1.4.1.32473.9", "s", "hello"]),
    ]
    for count, (what, command) in enumerate(cases, 1):
        result = run_tool(probe, *command)
        # An inform's tool succeeds only when it gets the response.
        assert result.returncode == 0, f"{what}: {result.stderr}"
        text = probe.wait_for(re.escape(hello), 5, count=count)
        assert len(re.findall(r"got trapdata from 127\.0\.0\.1$", text, re.M)) == count, what
    text = probe.text()
    # v2c and v3 carry sysUpTime.0 and snmpTrapOID.0, printed as records.
    assert len(re.findall(r"^\S+ \S+ trap: \{Value:123 Name:\.1\.3\.6\.1\.2\.1\.1\.3\.0 "
                          r"Type:TimeTicks\}$", text, re.M)) == 5
    assert "dropped" not in text


def capture_datagram(probe, *command_args):
    """The datagram a net-snmp tool sends, caught on a socket of our own instead of the receiver."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as catcher:
        catcher.bind(("127.0.0.1", 0))
        catcher.settimeout(10)
        target = f"127.0.0.1:{catcher.getsockname()[1]}"
        assert run_tool(probe, *[target if a == "TARGET" else a for a in command_args]).returncode == 0
        return catcher.recv(65536)


def test_forged_engine_flood_leaves_the_real_peer_heard(tmp_path, started):
    probe = started(Probe(tmp_path, trapListen=True))
    engine = bytes.fromhex("80001f8804aabbccdd")
    trap = ["snmptrap", *V3_AUTH_PRIV, "-e", "0x" + engine.hex(), "TARGET", "123", COLD_START,
            ".1.3.6.1.4.1.32473.9", "s", "hello"]
    # A real notification with its engine ID swapped for a random one of the same length: the
    # receiver must localise the user's keys for each new engine before the digest fails.
    template = capture_datagram(probe, *trap)
    assert template.count(engine) == 1
    real_target = f"127.0.0.1:{probe.trap_port}"
    hello = f"OID: .1.3.6.1.4.1.32473.9, string: {hex_of('hello')}"
    dropped = r"dropped datagram from 127\.0\.0\.1: wrong digest$"
    sent = 0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as flood:
        for round_number in range(1, 5):
            # Batches no larger than the socket buffer holds, each awaited, so that every forged
            # one is taken up and paid for rather than lost before the receiver sees it.
            for batch in range(10):
                for _ in range(50):
                    forged = template.replace(engine, b"\x80" + os.urandom(len(engine) - 1))
                    flood.sendto(forged, ("127.0.0.1", probe.trap_port))
                sent += 50
                if batch == 5:
                    # The real peer's notification arrives among forged ones still queued.
                    result = run_tool(probe, *[real_target if a == "TARGET" else a for a in trap])
                    assert result.returncode == 0, result.stderr
                probe.wait_for(dropped, 10, count=sent)
            probe.wait_for(re.escape(hello), 10, count=round_number)
    assert sent == 2000


def test_receiver_drops_what_it_cannot_verify(tmp_path, started):
    probe = started(Probe(tmp_path, trapListen=True))
    target = f"127.0.0.1:{probe.trap_port}"
    engine = ["-e", "0x80001f8804aabbccdd"]
    cases = [
        ("other user", ["snmptrap", "-v3", "-u", "intruder", "-l", "noAuthNoPriv", *engine,
                        target, "1", COLD_START], "unknown user name"),
        ("wrong pass phrase", ["snmptrap", "-v3", "-u", USER, "-l", "authNoPriv", "-a", "SHA",
                               "-A", "wrongpass99", *engine, target, "1", COLD_START],
         "wrong digest"),
    ]
    for count, (what, command, reason) in enumerate(cases, 1):
        assert run_tool(probe, *command).returncode == 0, what
        probe.wait_for(rf"^trap listener: dropped datagram from 127\.0\.0\.1: {reason}$", 5)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(b"\x30\x03\x02\x01", ("127.0.0.1", probe.trap_port))
    probe.wait_for(r"^trap listener: dropped datagram from 127\.0\.0\.1: undecodable", 5)
    # A v2c trap of 5000 bytes: past the receiver's 4096.
    long_trap = run_tool(probe, "snmptrap", "-v2c", "-c", "any", target, "1", COLD_START,
                         ".1.3.6.1.4.1.32473.9", "s", "x" * 4950)
    assert long_trap.returncode == 0, long_trap.stderr
    probe.wait_for(r"^trap listener: dropped datagram from 127\.0\.0\.1: datagram longer than "
                   r"4096 bytes$", 5)
    assert "got trapdata" not in probe.text()


def test_no_receiver_without_trap_listen(tmp_path, started):
    probe = started(Probe(tmp_path, trapListen=False))
    # A receiver binds as the process starts; half a second covers a late one.
    time.sleep(0.5)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", probe.trap_port))  # free: nothing listens there
    assert probe.proc.poll() is None


def test_receiver_bind_failure_ends_the_process(tmp_path):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
        taken.bind(("127.0.0.1", 0))
        port = taken.getsockname()[1]
        probe = Probe(tmp_path, trapListen=True, trapPort=port)
        try:
            assert probe.wait_exit(10) == 1
            assert re.search(rf"^\S+ \S+ error in listen: .*{port}", probe.text(), re.M)
        finally:
            probe.stop()


def test_engine_discovery_when_engine_id_is_empty(tmp_path, started):
    port = free_udp_port()
    # snmptrapd's own engine ID is learned by discovery; its user is for that engine.
    trapd = started(TrapDaemon(tmp_path, port, engine_id_hex=""))
    probe = started(Probe(tmp_path, engineID="", trapPort=port, trapBool=True, trapTick=1))
    wait_until(lambda: len(trapd.cold_starts()) >= 1, 10, "heartbeat after discovery")
    probe.wait_for(r"trap sent successfully", 5)

    silent = free_udp_port()
    lost = started(Probe(tmp_path, engineID="", trapPort=silent, trapBool=True, trapTick=1,
                         timeOut=1))
    lost.wait_for(r"^\S+ \S+ error sending trap: engine discovery: ", 10)


@pytest.mark.parametrize("time_out", [None, 0, -3])
def test_no_time_out_waits_five_seconds_for_discovery(tmp_path, started, time_out):
    port = free_udp_port()
    trapd = started(TrapDaemon(tmp_path, port, engine_id_hex=""))
    # None leaves timeOut out of the configuration.
    probe = started(Probe(tmp_path, engineID="", trapPort=port, trapBool=True, trapTick=1,
                          timeOut=time_out))
    wait_until(lambda: len(trapd.cold_starts()) >= 1, 10, "heartbeat after discovery")
    text = probe.wait_for(r"trap sent successfully", 5)
    assert "engine discovery" not in text, text
    warning = (rf"^\S+ \S+ timeOut {time_out or 0} is no time limit: waiting 5 seconds for the "
               r"notification target$")
    assert len(re.findall(warning, text, re.M)) == 1, text


def test_notifications_carry_the_engine_boots_of_this_start(tmp_path, started):
    state = tmp_path / "snmp-engine"
    seen = []
    for _ in range(2):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as target:
            target.bind(("127.0.0.1", 0))
            target.settimeout(MONITOR_WAIT)
            probe = Probe(tmp_path, trapPort=target.getsockname()[1], trapBool=True,
                          trapTick=1, stateFile=str(state))
            try:
                seen.append(decode_v3(target.recv(65535))["boots"])
            finally:
                probe.stop()
    assert seen == [1, 2]


def test_trap_tick_zero_warns_once(tmp_path, started):
    probe = started(Probe(tmp_path, trapBool=True, trapTick=0))
    warning = r"trapTick 0 is no period: sending the periodic trap every 60 seconds"
    probe.wait_for(warning, 5)
    # A repeated warning or a heartbeat sent without a period would follow within a second.
    time.sleep(1)
    assert len(re.findall(warning, probe.text())) == 1
    assert "trap sent" not in probe.text()


@pytest.mark.parametrize("settings", [
    {"trapTarget": "no-such-host.invalid"},
    {"privPass": ""},  # the client's checks: a privacy protocol needs its pass phrase
])
def test_connect_failure_drops_the_notification_only(tmp_path, started, settings):
    probe = started(Probe(tmp_path, trapBool=True, trapTick=1, **settings))
    probe.wait_for(r"^\S+ \S+ Connect\(\) err: ", 10)
    probe.set_service(1)
    wait_until(lambda: probe.sys_service() == "0", MONITOR_WAIT, "the event dropped")
    # The line is written before the reset, but the reader of the pipe may not have it yet.
    text = probe.wait_for(r"Connect\(\) err: ", 5, count=2)
    assert len(re.findall(r"Connect\(\) err: ", text)) == 2
    assert probe.proc.poll() is None


def test_unresolvable_target_leaves_ssh_running(gateway):
    gw = gateway(snmpServer={"trapTarget": "no-such-host.invalid", "trapBool": True,
                             "trapTick": 1, "monitorPeriod": MONITOR_PERIOD_MS})
    deadline = time.monotonic() + 10
    while "Connect() err: " not in gw.stdout_text():
        assert time.monotonic() < deadline, gw.stdout_text()
        time.sleep(0.1)
    # A fatal connect failure would end the process right after its line.
    time.sleep(1.5)
    assert gw.proc.poll() is None
    with socket.create_connection(("127.0.0.1", gw.ssh_port), timeout=5) as s:
        assert s.recv(64).startswith(b"SSH-2.0-")


def test_ipv6_target(tmp_path, started):
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as target:
        try:
            target.bind(("::1", 0))
        except OSError:
            pytest.skip("no IPv6 loopback on this host")
        target.settimeout(10)
        started(Probe(tmp_path, trapTarget="::1", trapPort=target.getsockname()[1],
                      trapBool=True, trapTick=1))
        heartbeat = decode_v3(target.recv(65535))
    assert [name for name, _ in heartbeat["bindings"]] == ["1.3.6.1.2.1.1.3.0",
                                                           "1.3.6.1.6.3.1.1.4.1.0"]
