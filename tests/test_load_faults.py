"""Load and fault tests (marker `load`; `pytest -m load` runs only these, `-m "not load"` skips
them). Loopback only, bounded in count and time; sized for a small (2-core) machine.

- SHELLS concurrent SSH shells, each running MML commands, while HALF_OPEN_SSH TCP connections
  sit silent on the SSH port and HALF_OPEN_TELNET on the Telnet port: every command answered,
  the session limit respected, threads and descriptors back to their count afterwards.
- The database stopped and started again while shells run commands.
- The API refusing, hanging past zafel.requestTimeout, answering garbage, closing mid-body.
- The SNMP agent flooded with valid and invalid datagrams still answers a valid GET.
No session or service may die; the gateway's threads (/proc/PID/task) and descriptors
(/proc/PID/fd) are counted before and after each test.
"""
import os
import random
import socket
import struct
import subprocess
import threading
import time

import paramiko
import pytest

from fixtures.gateway import ssh_command

pytestmark = pytest.mark.load

SHELLS = 200
HALF_OPEN_SSH = 1000
HALF_OPEN_TELNET = 100
COMMANDS_PER_SHELL = 4
FLOOD = 100000  # SNMP datagrams, a quarter of them valid GETs
TIMEOUT = 60
PROMPT = b"[admin@ne01]> "
LIMIT_TEXT = b"Connection limit reached (limit=%d). Try again later.\r\n"
OUTPUT = {"retFmt": "", "retMsg": "RetCode = %d  operation succeeded\n\n",
          "errMsg": "RetCode = %d  %s\n\n"}
OK = b"RetCode = 0  operation succeeded"
SYS_UPTIME = ".1.3.6.1.2.1.1.3.0"


def counts(gw):
    pid = gw.proc.pid
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))


def rss_kib(gw):
    with open(f"/proc/{gw.proc.pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def under_address_sanitizer(gw):
    """ASan's allocator holds freed memory in quarantine, so RSS says nothing there; LSan checks
    for leaks in that build instead."""
    with open(f"/proc/{gw.proc.pid}/maps") as maps:
        return "libasan" in maps.read()


def wait_counts_back(gw, before, timeout=30):
    """Waits until threads and descriptors are back at (or below) `before`; returns the last."""
    deadline = time.monotonic() + timeout
    while True:
        now = counts(gw)
        if (now[0] <= before[0] and now[1] <= before[1]) or time.monotonic() > deadline:
            return now
        time.sleep(0.2)


class Shell:
    def __init__(self, port):
        self.client = paramiko.SSHClient()
        self.client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
        self.client.connect("127.0.0.1", port=port, username="admin", password="secret",
                            look_for_keys=False, allow_agent=False, timeout=TIMEOUT,
                            banner_timeout=TIMEOUT, auth_timeout=TIMEOUT)
        self.channel = self.client.invoke_shell(width=120, height=40)
        self.channel.settimeout(TIMEOUT)
        self.pending = b""
        self.first = self.read_to(PROMPT)
        self.admitted = self.first.endswith(PROMPT)

    def read_to(self, *markers):
        while not any(m in self.pending for m in markers):
            chunk = self.channel.recv(65536)
            if not chunk:
                break
            self.pending += chunk
        out, self.pending = self.pending, b""
        return out

    def run(self, line):
        self.channel.send(line + b"\r")
        out = self.read_to(PROMPT)
        assert out.endswith(PROMPT), out
        return out

    def close(self):
        self.client.close()


def item_command(db, fake_api, **answer):
    db.add_command("dsp", "item", [{"name": "id", "alias": "itemId", "loc": "true"}])
    db.add_http_map("dsp", "item", "get", "/api/items", ext_uri="/%s", output=OUTPUT)
    fake_api.route("GET", "/api/items/7", **(answer or {"body": {"data": {}}}))


def warm_up(gw):
    """One command first, so that connections the gateway keeps (the database's) are counted."""
    shell = Shell(gw.ssh_port)
    assert OK in shell.run(b"dsp item:id=7")
    shell.close()
    wait_counts_back(gw, (0, 0), timeout=1)


def hold_half_open(port, count):
    held = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        held.append(s)
    return held


def in_threads(count, work):
    """Runs work(i) in `count` threads; returns the results and re-raises the first failure."""
    results, errors = [None] * count, []

    def run(i):
        try:
            results[i] = work(i)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(600)
    if errors:
        raise errors[0]
    return results


def test_many_shells_beside_half_open_connections(gateway, db, fake_api):
    item_command(db, fake_api)
    gw = gateway(sshd={"maxConnNum": SHELLS}, telnetServer={"maxConnNum": HALF_OPEN_TELNET},
                 database=db.yaml_database_section(), zafel={"httpUri": fake_api.url})
    warm_up(gw)
    before, rss_before = counts(gw), rss_kib(gw)
    held = hold_half_open(gw.ssh_port, HALF_OPEN_SSH) + \
        hold_half_open(gw.telnet_port, HALF_OPEN_TELNET)
    started = time.monotonic()

    def session(i):
        shell = Shell(gw.ssh_port)
        assert shell.admitted, shell.first
        answered = 0
        for _ in range(COMMANDS_PER_SHELL):
            answered += OK in shell.run(b"dsp item:id=7")
        return shell, answered

    shells = in_threads(SHELLS, session)
    try:
        assert sum(answered for _, answered in shells) == SHELLS * COMMANDS_PER_SHELL
        # The limit holds with every slot taken, also while the half-open ones wait.
        refused = subprocess.run(ssh_command(gw.ssh_port, "admin", "secret", "-tt"),
                                 input=b"", capture_output=True, timeout=TIMEOUT)
        assert LIMIT_TEXT % SHELLS in refused.stdout, refused
        with socket.create_connection(("127.0.0.1", gw.telnet_port), timeout=TIMEOUT) as s:
            got = b""
            while chunk := s.recv(4096):
                got += chunk
            assert got == LIMIT_TEXT % HALF_OPEN_TELNET, got
        during, rss_during = counts(gw), rss_kib(gw)
    finally:
        for shell, _ in shells:
            shell.close()
        for s in held:
            s.close()
    elapsed = time.monotonic() - started
    after = wait_counts_back(gw, before)
    rss_after = rss_kib(gw)
    print(f"{SHELLS} shells x {COMMANDS_PER_SHELL} commands beside {HALF_OPEN_SSH}+"
          f"{HALF_OPEN_TELNET} half-open in {elapsed:.1f} s; threads/fds before {before}, "
          f"during {during}, after {after}; RSS KiB {rss_before} / {rss_during} / {rss_after}")
    assert after[0] <= before[0] and after[1] <= before[1], (before, during, after)
    # Memory goes back to the allocator; what it keeps cached must stay well below the peak.
    kept, peak = rss_after - rss_before, rss_during - rss_before
    assert under_address_sanitizer(gw) or kept < max(64 * 1024, peak // 2), \
        (rss_before, rss_during, rss_after)
    # Still serving after the load.
    shell = Shell(gw.ssh_port)
    assert OK in shell.run(b"dsp item:id=7")
    shell.close()
    assert gw.proc.poll() is None


def test_database_stopped_and_started_during_commands(gateway, db, fake_api):
    item_command(db, fake_api)
    gw = gateway(database=db.yaml_database_section(), zafel={"httpUri": fake_api.url})
    shells = [Shell(gw.ssh_port) for _ in range(3)]
    before = counts(gw)
    stop = threading.Event()
    answers, failures = [], []

    def keep_asking(shell):
        while not stop.is_set():
            try:
                answers.append(shell.run(b"dsp item:id=7"))
            except Exception as e:  # noqa: BLE001 - a lost shell is the failure
                failures.append(e)
                return

    workers = [threading.Thread(target=keep_asking, args=(s,)) for s in shells]
    for w in workers:
        w.start()
    try:
        time.sleep(1)
        db.stop()
        time.sleep(3)
        down_from = len(answers)
        time.sleep(2)
        db.start()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not any(OK in a for a in answers[down_from:]):
            time.sleep(0.2)
    finally:
        stop.set()
        for w in workers:
            w.join(TIMEOUT)
    assert not failures, failures
    assert any(OK not in a for a in answers[:down_from] + answers[down_from:]), \
        "no command saw the database down"
    assert any(OK in a for a in answers[down_from:]), "no command succeeded after the restart"
    for shell in shells:
        assert OK in shell.run(b"dsp item:id=7")
        shell.close()
    after = wait_counts_back(gw, before)
    print(f"database restart: {len(answers)} commands answered; threads/fds {before} -> {after}")
    assert after[1] <= before[1] + 2, (before, after)  # the client may reconnect its pool


@pytest.mark.parametrize("fault,answer", [
    ("refused", None),
    ("hangs past the time limit", {"delay": 4, "body": {"data": {}}}),
    ("garbage", {"raw": "\x00not json{{", "headers": {"Content-Type": "application/json"}}),
    ("closes mid-body", {"close": "mid-body", "body": {"data": {"x": "y" * 200}}}),
    ("closes before answering", {"close": "before"}),
])
def test_api_faults(gateway, db, fake_api, fault, answer):
    item_command(db, fake_api, **(answer or {}))
    uri = fake_api.url
    if answer is None:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            uri = f"http://127.0.0.1:{s.getsockname()[1]}"
    gw = gateway(database=db.yaml_database_section(),
                 zafel={"httpUri": uri, "requestTimeout": 2, "connectTimeout": 2})
    shell = Shell(gw.ssh_port)
    before = counts(gw)
    for _ in range(3):
        started = time.monotonic()
        out = shell.run(b"dsp item:id=7")
        assert time.monotonic() - started < 10, fault
        assert OK not in out and b"RetCode = -1" in out, (fault, out)
    assert shell.run(b"").endswith(PROMPT)
    shell.close()
    after = wait_counts_back(gw, before)
    assert after[0] <= before[0] and after[1] <= before[1], (fault, before, after)
    assert gw.proc.poll() is None


def _v2c_get(oid_text, community=b"public", request_id=1):
    """A minimal BER-encoded SNMPv2c GetRequest for one OID."""
    def tlv(tag, body):
        n = len(body)
        length = bytes([n]) if n < 128 else bytes([0x82]) + struct.pack(">H", n)
        return bytes([tag]) + length + body

    parts = [int(p) for p in oid_text.strip(".").split(".")]
    encoded = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        encoded += bytes(chunk)
    varbind = tlv(0x30, tlv(0x06, encoded) + b"\x05\x00")
    pdu = tlv(0xA0, tlv(0x02, struct.pack(">i", request_id)) + b"\x02\x01\x00\x02\x01\x00" +
              tlv(0x30, varbind))
    return tlv(0x30, b"\x02\x01\x01" + tlv(0x04, community) + pdu)


def test_snmp_flood_still_answers(gateway, tmp_path):
    gw = gateway(snmpServer={"community": ["public"]})
    conf = tmp_path / "netsnmp"
    conf.mkdir()
    (conf / "snmp.conf").write_text("[snmp] mibs :\n")
    env = dict(os.environ, MIBS="", SNMPCONFPATH=str(conf), HOME=str(conf),
               SNMP_PERSISTENT_DIR=str(conf / "p"))

    def gets_answered():
        for args in (["-v2c", "-c", "public"],
                     ["-v3", "-u", "snmpuser", "-l", "authPriv", "-a", "SHA", "-A", "authpass12",
                      "-x", "AES", "-X", "privpass12"]):
            got = subprocess.run(["snmpget", "-On", "-t", "3", "-r", "2", *args,
                                  f"udp:127.0.0.1:{gw.snmp_port}", SYS_UPTIME],
                                 env=env, capture_output=True, text=True, timeout=60)
            assert got.returncode == 0 and SYS_UPTIME in got.stdout, got.stdout + got.stderr

    gets_answered()
    before = counts(gw)
    valid = _v2c_get(SYS_UPTIME)
    rng = random.Random(20261215)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setblocking(False)
    sent = 0
    started = time.monotonic()
    for i in range(FLOOD):
        kind = i % 4
        if kind == 0:
            datagram = valid
        elif kind == 1:
            datagram = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 300)))
        elif kind == 2:  # a valid message with a byte changed
            datagram = bytearray(valid)
            datagram[rng.randrange(len(datagram))] = rng.getrandbits(8)
            datagram = bytes(datagram)
        else:  # version 3 header with random rest
            datagram = b"\x30\x81\xff\x02\x01\x03" + bytes(rng.getrandbits(8) for _ in range(60))
        try:
            sock.sendto(datagram, ("127.0.0.1", gw.snmp_port))
            sent += 1
        except BlockingIOError:
            time.sleep(0.001)
        if i % 500 == 0:  # drain answers so our own buffer never blocks the test
            try:
                while sock.recv(65536):
                    pass
            except BlockingIOError:
                pass
    sock.close()
    elapsed = time.monotonic() - started
    gets_answered()
    after = counts(gw)
    print(f"snmp flood: {sent} datagrams in {elapsed:.1f} s; threads/fds {before} -> {after}")
    assert after == before
    assert gw.proc.poll() is None
