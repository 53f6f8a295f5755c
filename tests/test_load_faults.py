"""Load and fault tests (marker `load`; `pytest -m load` runs only these, `-m "not load"` skips
them). Loopback only, bounded in count and time; sized for a small (2-core) machine.

- SHELLS concurrent SSH shells, each running MML commands, while HALF_OPEN_SSH TCP connections
  sit silent on the SSH port and HALF_OPEN_TELNET on the Telnet port: every command answered,
  the session limit respected, threads and descriptors back to their count afterwards. (What
  memory the gateway keeps after such a load is a figure for bench/, not a test.)
- The database stopped and started again while shells run commands: commands fail only while
  it is down, and succeed again once it is back.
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

from fixtures.gateway import descriptors, ssh_command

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
# Descriptors the gateway may keep for later commands: two idle connections to the API, each
# with its HTTP client's wake-up pair (three apiece), and slack for ones still closing on a
# loaded machine under the sanitizers; a leak shows as one more per command, hundreds here, far
# beyond this.
KEPT_IDLE = 8


def counts(gw):
    pid = gw.proc.pid
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))


def wait_counts_back(gw, before, kept=KEPT_IDLE, timeout=30):
    """Threads and descriptors once back at (or below) `before`, give or take `kept` idle
    connections; fails when they are not within `timeout` seconds, i.e. a thread or socket the
    gateway never lets go."""
    deadline = time.monotonic() + timeout
    while True:
        now = counts(gw)
        if now[0] <= before[0] and now[1] <= before[1] + kept:
            return now
        if time.monotonic() >= deadline:
            raise AssertionError(f"threads/descriptors {now}, not back to {before}: "
                                 f"{descriptors(gw.proc.pid)}")
        time.sleep(0.05)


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
    """One command first, so that connections the gateway keeps are in the baseline; returns the
    baseline once the shell's own thread has ended."""
    idle = counts(gw)
    shell = Shell(gw.ssh_port)
    assert OK in shell.run(b"dsp item:id=7")
    shell.close()
    wait_counts_back(gw, idle)
    return counts(gw)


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
    # Every client here comes from 127.0.0.1 and the shells log in while the half-open
    # connections wait, so the caps on connections logging in are raised out of the way: this
    # measures capacity, not admission.
    gw = gateway(sshd={"maxConnNum": SHELLS, "maxStartups": HALF_OPEN_SSH + SHELLS,
                       "maxStartupsPerHost": HALF_OPEN_SSH + SHELLS},
                 telnetServer={"maxConnNum": 1, "maxStartups": HALF_OPEN_TELNET + 1,
                               "maxStartupsPerHost": HALF_OPEN_TELNET + 1},
                 database=db.yaml_database_section(), zafel={"httpUri": fake_api.url})
    before = warm_up(gw)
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
        # Connections that never log in take no session slot: with the limit at 1 and the
        # half-open ones held, the next client is still asked for its name.
        with socket.create_connection(("127.0.0.1", gw.telnet_port), timeout=TIMEOUT) as s:
            got = b""
            while b"Username: " not in got and (chunk := s.recv(4096)):
                got += chunk
            assert got.endswith(b"Username: "), got
        during = counts(gw)
    finally:
        for shell, _ in shells:
            shell.close()
        for s in held:
            s.close()
    elapsed = time.monotonic() - started
    # A count taken while every shell and half-open connection is held must show them, or the
    # return to the baseline below proves nothing.
    assert during[0] > before[0] + SHELLS and during[1] > before[1] + SHELLS, (before, during)
    after = wait_counts_back(gw, before)
    print(f"{SHELLS} shells x {COMMANDS_PER_SHELL} commands beside {HALF_OPEN_SSH}+"
          f"{HALF_OPEN_TELNET} half-open in {elapsed:.1f} s; threads/fds before {before}, "
          f"during {during}, after {after}")
    # Still serving after the load.
    shell = Shell(gw.ssh_port)
    assert OK in shell.run(b"dsp item:id=7")
    shell.close()
    assert gw.proc.poll() is None


def test_database_stopped_and_started_during_commands(gateway, db, fake_api):
    item_command(db, fake_api)
    gw = gateway(database=db.yaml_database_section(), zafel={"httpUri": fake_api.url})
    shells = [Shell(gw.ssh_port) for _ in range(3)]
    for shell in shells:  # what the first commands set up for good is in the baseline
        assert OK in shell.run(b"dsp item:id=7")
    before = counts(gw)
    stop = threading.Event()
    answers, failures = [], []  # answers: (shell, sent, answered, output), monotonic times

    def keep_asking(i):
        while not stop.is_set():
            try:
                sent = time.monotonic()
                out = shells[i].run(b"dsp item:id=7")
                answers.append((i, sent, time.monotonic(), out))
            except Exception as e:  # noqa: BLE001 - a lost shell is the failure
                failures.append(e)
                return

    def wait_for(what, condition, timeout=30):
        deadline = time.monotonic() + timeout
        while not condition() and not failures:
            assert time.monotonic() < deadline, f"{what}: {[a[3] for a in answers[-6:]]}"
            time.sleep(0.05)

    def every_shell_since(t, ok):
        return {i for i, sent, _, out in list(answers)
                if sent >= t and (OK in out) == ok} == set(range(len(shells)))

    workers = [threading.Thread(target=keep_asking, args=(i,)) for i in range(len(shells))]
    for w in workers:
        w.start()
    try:
        up_since = time.monotonic()
        wait_for("not every shell succeeded before the stop",
                 lambda: every_shell_since(up_since, True))
        stopping = time.monotonic()
        db.stop()
        down = time.monotonic()
        wait_for("not every shell saw the database down", lambda: every_shell_since(down, False))
        starting = time.monotonic()
        db.start()
        up = time.monotonic()
        wait_for("not every shell succeeded after the restart",
                 lambda: every_shell_since(up, True))
    finally:
        stop.set()
        for w in workers:
            w.join(TIMEOUT)
    assert not failures, failures
    # Failures fall in the window from the stop to the end of the restart, nowhere else; while
    # the server is surely down nothing succeeds; once it is back nothing fails.
    outside = [a for a in answers if OK not in a[3] and (a[2] < stopping or a[1] > up)]
    assert not outside, outside
    succeeded_while_down = [a for a in answers if OK in a[3] and a[1] > down and a[2] < starting]
    assert not succeeded_while_down, succeeded_while_down
    for shell in shells:
        assert OK in shell.run(b"dsp item:id=7")
        shell.close()
    after = wait_counts_back(gw, before)
    print(f"database restart: {len(answers)} commands answered, "
          f"{sum(OK not in a[3] for a in answers)} failed while down; "
          f"threads/fds {before} -> {after}")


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
    for i in range(3):
        started = time.monotonic()
        out = shell.run(b"dsp item:id=7")
        assert time.monotonic() - started < 10, fault
        assert OK not in out and b"RetCode = -1" in out, (fault, out)
        if i == 0:  # what the first call sets up for good is in the baseline
            before = counts(gw)
    assert shell.run(b"").endswith(PROMPT)
    # Counted with the shell still open, as at the baseline: nothing may be left of the faults.
    wait_counts_back(gw, before, kept=0)
    shell.close()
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
