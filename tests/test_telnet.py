"""End-to-end tests of the gateway's Telnet service over raw TCP."""
import re
import socket
import threading
import time

import pytest

IAC, WILL, WONT, DO, DONT, ECHO, SGA = 255, 251, 252, 253, 254, 1, 3
WILL_ECHO = bytes([IAC, WILL, ECHO])
WONT_ECHO = bytes([IAC, WONT, ECHO])
DO_ECHO = bytes([IAC, DO, ECHO])
DONT_ECHO = bytes([IAC, DONT, ECHO])
WILL_SGA = bytes([IAC, WILL, SGA])
DO_SGA = bytes([IAC, DO, SGA])
# The server takes over the echo, in character mode, for the password and the session after it.
ASK_PASSWORD = WILL_SGA + WILL_ECHO + b"Password: "

PROMPT = b"\x1b[2K\r[admin@ne01]> "
WELCOME = b"\r\nWelcome to the NE01 server!\r\nUsername: "
AUTH_FAILED = b"\r\nAuthentication failed!\r\n"
# The gateway runs with TZ=UTC, so the zone abbreviation is known.
RFC1123 = (rb"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} "
           rb"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
           rb" \d{4} \d{2}:\d{2}:\d{2} UTC")
TIMEOUT = 10
ACCEPT_RETRY_PAUSE = 0.1  # seconds the listener waits after a failed accept


class Telnet:
    """A gateway started for these tests, seen from its Telnet side."""

    def __init__(self, gw):
        self.gw = gw
        self.port = gw.telnet_port
        self.ssh_port = gw.ssh_port
        self.proc = gw.proc

    @property
    def lines(self):
        return self.gw.stdout_text().splitlines()

    def wait_line(self, prefix):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            for line in self.lines:
                if line.startswith(prefix):
                    return line
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError(f"no line starting with {prefix!r}; printed: {self.lines}")


@pytest.fixture
def start(gateway):
    """Starts a gateway whose telnetServer section gets `settings`; waits for the listener."""

    def starter(wait=True, port=None, env=None, database=None, max_fds=None, **settings):
        telnet = dict(settings)
        if port:
            telnet["listenPort"] = port
        extra = {"database": database} if database else {}
        gw = gateway(telnetServer=telnet, env=env, start=False, **extra)
        if port:
            gw.telnet_port = port
        if max_fds:
            command = gw.command()
            gw.command = lambda: ["prlimit", f"--nofile={max_fds}", "--"] + command
        gw.start()
        service = Telnet(gw)
        if wait:
            service.wait_line("Telnet server started on")
        return service

    return starter


class Client:
    def __init__(self, port, source="127.0.0.1"):
        # Linux routes all of 127/8 to the loopback: a source address other than 127.0.0.1 is a
        # second client host as the gateway sees it.
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT,
                                             source_address=(source, 0))
        self.received = b""  # everything the server sent, for checking a whole session
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def _more(self):
        chunk = self.sock.recv(4096)
        self.received += chunk
        self.pending += chunk
        return chunk

    def expect(self, data):
        """Reads exactly len(data) bytes and checks they are `data`."""
        while len(self.pending) < len(data):
            if not self._more():
                break
        got, self.pending = self.pending[:len(data)], self.pending[len(data):]
        assert got == data
        return got

    def read_until(self, marker):
        while marker not in self.pending:
            if not self._more():
                raise AssertionError(f"connection closed before {marker!r}; got {self.pending!r}")
        end = self.pending.index(marker) + len(marker)
        got, self.pending = self.pending[:end], self.pending[end:]
        return got

    def read_last_login(self):
        """Bytes up to the end of the Last login line, for a client that sent its name and password
        at once: the password prompt's space and the line ends after it look like the line's end."""
        return self.read_until(b"Last login: ") + self.read_until(b" \r\n\r\n")

    def read_to_end_or(self, marker):
        """Bytes up to and including `marker`, or up to the server's close."""
        while marker not in self.pending and self._more():
            pass
        end = self.pending.find(marker)
        end = len(self.pending) if end < 0 else end + len(marker)
        got, self.pending = self.pending[:end], self.pending[end:]
        return got

    def read_to_end(self):
        """Everything up to the server's close, which must come within the timeout."""
        while self._more():
            pass
        got, self.pending = self.pending, b""
        return got

    def close(self):
        self.sock.close()

    def login(self, user=b"admin", password=b"secret"):
        self.expect(WELCOME)
        self.send(user + b"\r\n")
        self.expect(ASK_PASSWORD)
        self.send(DO_SGA + DO_ECHO + password + b"\r\n")
        return self.read_until(b" \r\n\r\n")


def test_whole_session_byte_for_byte(start):
    gateway = start()
    c = Client(gateway.port)
    c.expect(WELCOME)
    c.send(b"  admin \r\n")
    c.expect(ASK_PASSWORD)
    # The client's answers come first, as real clients send them.
    c.send(DO_SGA + DO_ECHO)
    c.send(b"secret\r\n")
    local = "127.0.0.1:%d" % c.sock.getsockname()[1]
    last_login = c.read_until(b" \r\n\r\n")
    # The echo stays with the server: no WONT ECHO after the password.
    assert re.fullmatch(rb"\r\n\r\nLast login: " + RFC1123 + b" from "
                        + re.escape(local.encode()) + rb" \r\n\r\n", last_login), last_login
    c.expect(PROMPT)
    c.send(DONT_ECHO + b"hello\r\n")
    c.expect(b"hello\r\nHello, world!\r\n" + PROMPT)
    c.send(b" time \r\n")
    now = c.read_until(b"\r\n" + PROMPT)
    assert re.fullmatch(rb" time \r\nCurrent time: " + RFC1123 + rb"\r\n" + re.escape(PROMPT),
                        now), now
    c.send(b"TIME\r\n")
    c.expect(b"TIME\r\nUnknown command\r\n" + PROMPT)
    c.send(b"   \r\n")
    c.expect(b"   " + PROMPT)
    # DEL on the empty line does nothing; after t, i, m it erases the m.
    c.send(b"\x7ftim\x7fme\r\n")
    c.expect(b"tim\b \bme\r\nCurrent time: ")
    c.read_until(b"\r\n" + PROMPT)
    c.send(b"quit\r\n")
    c.expect(b"quit\r\n\r\nGoodbye!\r\n")
    assert c.read_to_end() == b""
    # Nothing of the password ever came back.
    assert b"secret" not in c.received
    c.close()


@pytest.mark.parametrize("end", [b"\r\n", b"\r\0", b"\n", b"\r"],
                         ids=["cr-lf", "cr-nul", "lf", "cr"])
def test_every_line_end_ends_one_line(start, end):
    gateway = start()
    c = Client(gateway.port)
    c.expect(WELCOME)
    c.send(b"admin" + end)
    c.expect(ASK_PASSWORD)
    c.send(b"secret" + end)
    c.read_until(b" \r\n\r\n")
    # One prompt a line: a pair's second byte is no empty line of its own.
    c.expect(PROMPT)
    c.send(b"hello" + end)
    c.expect(b"hello\r\nHello, world!\r\n" + PROMPT)
    c.send(end)
    c.expect(PROMPT)
    c.send(b"quit" + end)
    c.expect(b"quit\r\n\r\nGoodbye!\r\n")
    assert c.read_to_end() == b""
    c.close()


def test_lone_carriage_return_and_a_late_line_feed(start):
    gateway = start()
    c = Client(gateway.port)
    c.expect(WELCOME)
    # A CR ends the user name at once, without waiting for what follows it.
    c.send(b"admin\r")
    c.expect(ASK_PASSWORD)
    # The LF sent after it, however late, belongs to that line end.
    c.send(b"\n")
    c.send(b"secret\r")
    c.read_until(b" \r\n\r\n")
    c.expect(PROMPT)
    c.send(b"hello\r")
    c.expect(b"hello\r\nHello, world!\r\n" + PROMPT)
    c.send(b"\n")
    # Exactly the next line's bytes: the late LF brought no prompt of its own.
    c.send(b"exit\r")
    c.expect(b"exit\r\n\r\nGoodbye!\r\n")
    assert c.read_to_end() == b""
    c.close()


@pytest.mark.parametrize("erase", [b"\x7f", b"\b"], ids=["del", "backspace"])
def test_erase_in_every_phase(start, erase):
    gateway = start()
    c = Client(gateway.port)
    c.expect(WELCOME)
    c.send(b"admim" + erase + b"n\r\n")
    c.expect(ASK_PASSWORD)
    # A corrected password logs in, and its erase writes nothing back.
    c.send(b"secrex" + erase + b"t\r\n")
    c.expect(b"\r\n\r\nLast login: ")
    c.read_until(b" \r\n\r\n")
    c.expect(PROMPT)  # the prompt names the corrected user
    c.send(b"hellp" + erase + b"o\r\n")
    c.expect(b"hellp\b \bo\r\nHello, world!\r\n" + PROMPT)
    c.close()


def test_client_opening_negotiation_never_reaches_the_user_name(start):
    gateway = start()
    c = Client(gateway.port)
    c.expect(WELCOME)
    # What PuTTY sends on connecting: WILL NAWS, TSPEED, TTYPE, NEW-ENVIRON; DO ECHO; WILL and
    # DO SGA; and a subnegotiation a client might send without being asked.
    c.send(bytes.fromhex("fffb1ffffb20fffb18fffb27fffd01fffb03fffd03") +
           bytes([IAC, 250, 31, 0, 80, 0, 24, IAC, 240]) + b"admin\n")
    c.expect(ASK_PASSWORD)
    c.send(b"secret\n")
    c.read_until(b" \r\n\r\n")
    c.expect(PROMPT)
    c.close()


@pytest.mark.parametrize("password", [
    b"secret",
    DO_ECHO + b"secret",
    b"sec" + DO_ECHO + b"ret",
    b"secret" + DO_ECHO,
])
def test_option_answers_never_reach_the_password(start, password):
    gateway = start()
    c = Client(gateway.port)
    c.expect(WELCOME)
    c.send(b"admin\r\n")
    c.expect(ASK_PASSWORD)
    c.send(password + b"\r\n")
    c.expect(b"\r\n\r\nLast login: ")
    c.read_until(b" \r\n\r\n" + PROMPT)
    # The DONT ECHO answer is dropped from the first command.
    c.send(DONT_ECHO + b"hello\r\n")
    c.expect(b"hello\r\nHello, world!\r\n")
    c.close()


CRYPT_SHA512 = ("{CRYPT}$6$e2WMeCvUFui3RDHg$X3/YmuidtFOn/rAmgsHPbtFh8So9ORHwD0W8bgxHf9UM8PSOw9mWF"
                "TVLUH1ij0.xj7M654konfWSdZPsmAofY/")
CRYPT_YESCRYPT = "{CRYPT}$y$j9T$zbFyfZxknWPfR6QsLuQ3s.$xlRC5fspRZpOckMOTBZV3vAREfqYtbw1pPEGOgKXY91"


@pytest.mark.parametrize("settings,user,password,accepted", [
    ({}, b"admin", b"secret", True),
    ({}, b"admin", b"Secret", False),
    ({}, b"admin", b"secret ", False),
    ({}, b"Admin", b"secret", False),
    ({}, b"admin", b"", False),
    ({"authType": "LOCAL"}, b"admin", b"secret", False),
    ({"authType": "ldap"}, b"admin", b"secret", False),
    ({"authType": ""}, b"admin", b"secret", False),
    ({"password": CRYPT_SHA512}, b"admin", b"s3cret pass", True),
    ({"password": CRYPT_SHA512}, b"admin", CRYPT_SHA512.encode(), False),
    ({"password": CRYPT_YESCRYPT}, b"admin", b"s3cret pass", True),
    ({"password": CRYPT_YESCRYPT}, b"admin", b"s3cret pas", False),
], ids=["right", "wrong-case", "trailing-space", "user-case", "empty", "LOCAL", "unknown-type",
        "no-type", "sha512", "sha512-hash-as-password", "yescrypt", "yescrypt-wrong"])
def test_local_login(start, settings, user, password, accepted):
    gateway = start(**settings)
    check_login(gateway.port, user, password, accepted)


def check_login(port, user, password, accepted):
    c = Client(port)
    c.expect(WELCOME)
    c.send(user + b"\r\n")
    c.expect(ASK_PASSWORD)
    c.send(password + b"\r\n")
    if accepted:
        c.expect(b"\r\n\r\nLast login: ")
        c.read_until(b" \r\n\r\n")
        c.send(b"exit\r\n")
        c.read_until(b"Goodbye!\r\n")
    else:
        # One attempt only: the connection closes right after the refusal.
        c.expect(WONT_ECHO + AUTH_FAILED)
    assert c.read_to_end() == b""
    c.close()


def connect_admitted(port):
    c = Client(port)
    c.expect(WELCOME)
    return c


def limit_text(limit):
    return b"Connection limit reached (limit=%d). Try again later.\r\n" % limit


def expect_limit(port, limit):
    c = Client(port)
    assert c.read_to_end() == limit_text(limit)
    c.close()


def admitted_within_timeout(port):
    """Slots are freed when a connection's thread ends, just after the peer sees the close."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        c = Client(port)
        first = c.read_to_end_or(b"Username: ")
        if first == WELCOME:
            return c
        c.close()
        assert time.monotonic() < deadline, first
        time.sleep(0.05)


def test_connection_limit_and_recovery(start):
    gateway = start(maxConnNum=2)
    logged_in = Client(gateway.port)
    logged_in.login()
    # Connections still logging in take no session slot, however many.
    waiting = [connect_admitted(gateway.port) for _ in range(3)]
    second = Client(gateway.port)
    second.login()
    expect_limit(gateway.port, 2)
    expect_limit(gateway.port, 2)
    # A login that would go past the limit gets the same message, and the connection ends.
    late = waiting.pop()
    late.send(b"admin\r\nsecret\r\n")
    late.expect(ASK_PASSWORD)
    assert late.read_to_end() == WONT_ECHO + b"\r\n" + limit_text(2)
    late.close()
    # A refused login never held a slot.
    refused = waiting.pop()
    refused.send(b"admin\r\nwrong\r\n")
    refused.read_until(AUTH_FAILED)
    refused.close()
    expect_limit(gateway.port, 2)
    # A peer that goes away in the command loop frees its slot, for a new login or for one that
    # was under way all along.
    logged_in.close()
    third = admitted_within_timeout(gateway.port)
    third.close()
    waiting[0].send(b"admin\r\nsecret\r\n")
    waiting[0].read_last_login()
    waiting[0].send(b"hello\r\n")
    waiting[0].expect(PROMPT + b"hello\r\nHello, world!\r\n")
    expect_limit(gateway.port, 2)
    second.close()
    waiting[0].close()


def test_limit_zero_turns_everyone_away(start):
    gateway = start(maxConnNum=0)
    for _ in range(3):
        expect_limit(gateway.port, 0)


def test_login_grace_time(start):
    gateway = start(maxConnNum=1, loginGraceTime=700)
    idle = Client(gateway.port)
    idle.expect(WELCOME)
    began = time.monotonic()
    assert idle.read_to_end() == b""  # closed without a message
    assert 0.5 < time.monotonic() - began < 5
    idle.close()
    # Stopping in the middle of the password counts too; the slot comes back each time.
    half = admitted_within_timeout(gateway.port)
    half.send(b"admin\r\nsec")
    half.expect(ASK_PASSWORD)
    assert half.read_to_end() == b""
    half.close()
    # After the login there is no limit on idle time.
    c = admitted_within_timeout(gateway.port)
    c.send(b"admin\r\nsecret\r\n")
    c.read_until(b" \r\n\r\n" + PROMPT)
    time.sleep(1.2)
    c.send(b"hello\r\n")
    c.expect(b"hello\r\nHello, world!\r\n")
    c.close()


def test_listener_port_taken(start):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        gateway = start(wait=False, port=port)
        line = gateway.wait_line("Error starting Telnet server:")
        assert line == ("Error starting Telnet server: listen tcp 127.0.0.1:%d: bind: "
                        "address already in use" % port)
        # The rest of the gateway runs on: the SSH listener still answers.
        with socket.create_connection(("127.0.0.1", gateway.ssh_port), timeout=TIMEOUT) as ssh:
            assert ssh.recv(64).startswith(b"SSH-2.0-")
        assert gateway.proc.poll() is None
        assert not any(l.startswith("Telnet server started on") for l in gateway.lines)


def test_started_line(start):
    gateway = start()
    assert gateway.wait_line("Telnet server started on") == \
        "Telnet server started on 127.0.0.1:%d" % gateway.port


@pytest.mark.parametrize("auth_type", ["zafel", "radius"])
def test_database_accounts(start, db, auth_type):
    db.add_user("oper", "pa55")
    db.add_user("quoted", "it's \\ \"x\"")
    db.execute("INSERT INTO ZAFEL_PUB.sysUser (userName, password) VALUES (%s, UPPER(MD5(%s)))",
               ["upper", "pa55"])
    gateway = start(authType=auth_type, database=db.yaml_database_section())
    for user, password, accepted in [
        (b"oper", b"pa55", True),
        (b"oper", b"pa56", False),
        (b"oper", b"", False),
        (b"nobody", b"pa55", False),
        (b"quoted", b"it's \\ \"x\"", True),
        (b"oper' -- ", b"x", False),
        (b"oper", b"x' OR '1'='1", False),
        # The database's MD5 is lower-case hexadecimal.
        (b"upper", b"pa55", False),
        # The configured local account means nothing for these types.
        (b"admin", b"secret", False),
    ]:
        check_login(gateway.port, user, password, accepted)


@pytest.mark.parametrize("auth_type", ["zafel", "radius"])
def test_database_down_refuses_every_login(start, db, auth_type):
    db.add_user("oper", "pa55")
    gateway = start(authType=auth_type, database=db.yaml_database_section())
    check_login(gateway.port, b"oper", b"pa55", True)
    db.stop()
    check_login(gateway.port, b"oper", b"pa55", False)
    # Each login asks the database anew, so logins work again once it is back.
    db.start()
    check_login(gateway.port, b"oper", b"pa55", True)


def test_database_never_configured_refuses_login(start):
    # The gateway's default test database port has no server behind it.
    gateway = start(authType="zafel")
    check_login(gateway.port, b"admin", b"secret", False)


def test_accept_failure_is_retried_after_a_pause(start):
    # With few descriptors accepting fails (too many open files) once the table is full; the
    # loop must neither spin nor stop.
    gateway = start(max_fds=40, maxConnNum=100, maxStartups=100, maxStartupsPerHost=100)

    def failures():
        return [l for l in gateway.lines if l.startswith("Error accepting Telnet connection:")]

    # Connect until one client is left waiting: queued by the kernel, not accepted.
    clients = []
    while True:
        assert len(clients) < 40
        c = Client(gateway.port)
        c.sock.settimeout(2)
        try:
            assert c.read_to_end_or(b"Username: ") == WELCOME
        except socket.timeout:
            waiting = c
            break
        clients.append(c)
    # Watched for a second at least: long enough that a loop pausing much less than its 100 ms
    # would print well past the bound below, and at least two failures show it keeps trying.
    began, before = time.monotonic(), len(failures())
    while True:
        elapsed, after = time.monotonic() - began, failures()
        if len(after) - before >= 2 and elapsed >= 1:
            break
        assert elapsed < TIMEOUT, f"the accept loop stopped trying: {after[before:]}"
        time.sleep(0.02)
    assert after[0].endswith(": accept4: too many open files"), after[0]
    # One failure per pause at most, and a few to spare for lines already printed but not yet
    # read when the watch began.
    assert len(after) - before <= elapsed / ACCEPT_RETRY_PAUSE + 4, (len(after) - before, elapsed)
    # Once a descriptor is free again the waiting client is served.
    clients.pop().close()
    waiting.sock.settimeout(TIMEOUT)
    assert waiting.read_to_end_or(b"Username: ") == WELCOME
    for c in clients + [waiting]:
        c.close()


def refusal_lines(gateway):
    return [l for l in gateway.gw.syslog_text().splitlines()
            if "Refused Telnet connection from" in l]


def expect_closed_at_once(port, source="127.0.0.1"):
    """A connection closed before its welcome: turned away by the admission caps."""
    c = Client(port, source)
    assert c.read_to_end() == b""
    c.close()


@pytest.mark.parametrize("settings,other_host_admitted", [
    ({"maxStartupsPerHost": 2}, True),
    ({"maxStartups": 2, "maxStartupsPerHost": 0}, False),
], ids=["per-host", "in-all"])
def test_connections_logging_in_are_capped(start, settings, other_host_admitted):
    gateway = start(maxConnNum=5, **settings)
    silent = [connect_admitted(gateway.port) for _ in range(2)]
    expect_closed_at_once(gateway.port)
    gateway.gw.wait_syslog("Refused Telnet connection from 127.0.0.1:")
    if other_host_admitted:
        # An operator from elsewhere still logs in while the first address is at its cap.
        operator = Client(gateway.port, source="127.0.0.2")
        local = "127.0.0.2:%d" % operator.sock.getsockname()[1]
        assert re.search(rb"Last login: .* from " + re.escape(local.encode()), operator.login())
        operator.send(b"hello\r\n")
        operator.expect(PROMPT + b"hello\r\nHello, world!\r\n")
        operator.close()
    else:
        expect_closed_at_once(gateway.port, source="127.0.0.2")
    # A login that ends, either way, gives its place back.
    silent.pop().close()
    admitted_within_timeout(gateway.port).close()
    silent.append(admitted_within_timeout(gateway.port))
    silent[0].send(b"admin\r\nsecret\r\n")
    silent[0].read_last_login()
    admitted_within_timeout(gateway.port).close()
    for c in silent:
        c.close()


def test_refusals_are_logged_at_most_once_a_second(start):
    gateway = start(maxStartupsPerHost=1)
    silent = connect_admitted(gateway.port)
    began = time.monotonic()
    for _ in range(20):
        expect_closed_at_once(gateway.port)
    gateway.gw.wait_syslog("Refused Telnet connection from 127.0.0.1:")
    elapsed = time.monotonic() - began
    lines = refusal_lines(gateway)
    assert 1 <= len(lines) <= elapsed + 1, (elapsed, lines)
    assert lines[0].endswith("too many connections logging in from this address"), lines[0]
    silent.close()


@pytest.mark.parametrize("user,password", [
    (b"a" * 300, None),
    (b"admin", b"p" * 300),
], ids=["user-name", "password"])
def test_overlong_login_line_closes_the_connection(start, user, password):
    gateway = start()
    c = Client(gateway.port)
    c.expect(WELCOME)
    # No line end: the connection must close on the length alone, not wait for the line.
    if password is None:
        c.send(user)
    else:
        c.send(user + b"\r\n")
        c.expect(ASK_PASSWORD)
        c.send(password)
    assert c.read_to_end() == b""
    c.close()
    # The longest line allowed is still a line.
    c = Client(gateway.port)
    c.expect(WELCOME)
    c.send(b"u" * 256 + b"\r\n")
    c.expect(ASK_PASSWORD)
    c.send(b"p" * 256 + b"\r\n")
    c.expect(WONT_ECHO + AUTH_FAILED)
    c.close()


def test_overlong_command_line_rings_the_bell(start):
    gateway = start()
    c = Client(gateway.port)
    c.login()
    c.expect(PROMPT)
    line = b"x" * (100 * 1024)
    # Sent from a thread: the echo comes back while the line is still going out.
    sender = threading.Thread(target=c.send, args=(line + b"\r\n",))
    sender.start()
    kept = 64 * 1024
    c.expect(b"x" * kept + b"\a" * (len(line) - kept) + b"\r\nUnknown command\r\n" + PROMPT)
    sender.join(TIMEOUT)
    c.send(b"hello\r\n")
    c.expect(b"hello\r\nHello, world!\r\n")
    c.close()


def test_failed_logins_answer_after_the_same_fixed_delay(start):
    # A password hash that takes real time: an unknown name must cost it too.
    gateway = start(password=CRYPT_YESCRYPT)

    def answer_time(user, password):
        c = Client(gateway.port)
        c.expect(WELCOME)
        c.send(user + b"\r\n")
        c.expect(ASK_PASSWORD)
        began = time.monotonic()
        c.send(password + b"\r\n")
        c.expect(WONT_ECHO + AUTH_FAILED)
        took = time.monotonic() - began
        c.close()
        return took

    unknown = [answer_time(b"nobody", b"s3cret pass") for _ in range(3)]
    wrong = [answer_time(b"admin", b"wrong") for _ in range(3)]
    assert min(unknown) >= 0.9 and min(wrong) >= 0.9, (unknown, wrong)
    assert abs(min(unknown) - min(wrong)) < 0.2, (unknown, wrong)
