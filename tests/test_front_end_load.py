"""The front doors under load (marker `load`): a flood of silent connections and clients pouring
endless user names at the Telnet prompt must not keep operators from another address out, and
must leave nothing behind once the flooding clients are gone.

The gateway runs with the default admission caps on connections still logging in. From
127.0.0.1, FLOOD silent TCP connections go to each of the SSH and Telnet ports; STREAMERS clients
send STREAM bytes without a line end at the Telnet user-name prompt. Meanwhile OPERATORS operators
per protocol, from 127.0.0.2, log in at the same time and run a command; the session limit is
exactly OPERATORS, so any of the flood holding a session slot would keep one of them out. More
connections from 127.0.0.1 keep arriving during the logins and must all be turned away, with the
refusals logged at most about once a second. Once every client is closed, the gateway's threads
and descriptors are back at their idle count.
The gateway's RSS before, at its peak and after is printed for the record; memory targets
belong to bench/.
"""
import os
import re
import socket
import threading
import time

import paramiko
import pytest

from fixtures.gateway import descriptors

pytestmark = pytest.mark.load

FLOOD = 200                # silent connections per port, from 127.0.0.1
PER_HOST = 8               # maxStartupsPerHost: Telnet's default, and set so for SSH
STREAMERS = 5
STREAM = 100 * 1024 * 1024  # bytes each streamer would send, given the chance
CHUNK = 64 * 1024
OPERATORS = 4              # per protocol, from 127.0.0.2; within PER_HOST logging in at once
TIMEOUT = 20

FLOOD_SOURCE = "127.0.0.1"
OPERATOR_SOURCE = "127.0.0.2"
# The streamers need a place at the prompt that the flood from 127.0.0.1 has already used up.
STREAMER_SOURCE = "127.0.0.3"

IAC, WILL, DO, ECHO = 255, 251, 253, 1
TELNET_WELCOME = b"\r\nWelcome to the NE01 server!\r\nUsername: "
TELNET_PROMPT = b"[admin@ne01]> "
SSH_PROMPT = b"[admin@ne01]> "
HELLO = b"Hello, world!"


def counts(gw):
    pid = gw.proc.pid
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))


def memory(gw):
    """VmRSS and VmHWM in KiB."""
    fields = {}
    with open(f"/proc/{gw.proc.pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                fields[name] = int(value.split()[0])
    return fields["VmRSS"], fields["VmHWM"]


def wait_counts_back(gw, before, kept=0, timeout=30):
    """Fails when threads or descriptors stay above `before` (descriptors give or take `kept`)
    for `timeout` seconds: a thread or socket the gateway never lets go."""
    deadline = time.monotonic() + timeout
    while True:
        now = counts(gw)
        if now[0] <= before[0] and now[1] <= before[1] + kept:
            return now
        assert time.monotonic() < deadline, \
            f"threads/descriptors {now}, not back to {before}: {descriptors(gw.proc.pid)}"
        time.sleep(0.05)


def connect_from(source, port):
    # Linux routes all of 127/8 to the loopback: another source address is another client host
    # as the gateway sees it.
    return socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT,
                                    source_address=(source, 0))


def read_until(sock, marker, got=b""):
    """Bytes up to the marker; what came before the close if it never comes."""
    while marker not in got:
        chunk = sock.recv(65536)
        if not chunk:
            break
        got += chunk
    return got


def ssh_operator(port, source):
    """Logs in with paramiko over a socket bound to `source`; returns (client, channel,
    greeting)."""
    sock = connect_from(source, port)
    client = paramiko.SSHClient()
    client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    try:
        client.connect("127.0.0.1", port=port, username="admin", password="secret", sock=sock,
                       look_for_keys=False, allow_agent=False, timeout=TIMEOUT,
                       banner_timeout=TIMEOUT, auth_timeout=TIMEOUT)
        channel = client.invoke_shell(width=120, height=40)
        channel.settimeout(TIMEOUT)
        greeting = b""
        while not greeting.endswith(SSH_PROMPT):
            chunk = channel.recv(65536)
            assert chunk, f"SSH shell closed before the prompt: {greeting!r}"
            greeting += chunk
    except BaseException:
        client.close()
        sock.close()
        raise
    return client, channel, greeting


def ssh_command(channel, line):
    channel.send(line + b"\r")
    out = b""
    while not out.endswith(SSH_PROMPT):
        chunk = channel.recv(65536)
        assert chunk, f"SSH shell closed during {line!r}: {out!r}"
        out += chunk
    return out


def telnet_operator(port, source):
    """Logs in over raw Telnet from `source`; returns (socket, what followed the password)."""
    sock = connect_from(source, port)
    try:
        welcome = read_until(sock, b"Username: ")
        assert welcome == TELNET_WELCOME, f"Telnet turned the operator away: {welcome!r}"
        sock.sendall(b"admin\r\n")
        asked = read_until(sock, b"Password: ")
        assert asked.endswith(bytes([IAC, WILL, ECHO]) + b"Password: "), asked
        sock.sendall(bytes([IAC, DO, ECHO]) + b"secret\r\n")
        return sock, read_until(sock, TELNET_PROMPT)
    except BaseException:
        sock.close()
        raise


def first_answer(sock):
    """What a silent connection got first: its greeting, or b"" when closed at once."""
    try:
        return sock.recv(64)
    except ConnectionResetError:
        return b""


def at_user_name_prompt(port):
    sock = connect_from(STREAMER_SOURCE, port)
    welcome = read_until(sock, b"Username: ")
    assert welcome == TELNET_WELCOME, f"the streamer was never asked its name: {welcome!r}"
    return sock


def stream_user_name(sock):
    """Pours a user name without end at the prompt; returns (bytes sent, how it ended). The
    gateway's close is the expected end, seen as a broken pipe or a reset."""
    try:
        chunk = b"u" * CHUNK
        sent = 0
        try:
            while sent < STREAM:
                sock.sendall(chunk)
                sent += CHUNK
        except (BrokenPipeError, ConnectionResetError) as e:
            return sent, type(e).__name__
        return sent, "all sent"
    finally:
        sock.close()


def in_threads(works):
    """Runs each callable in a thread of its own; returns the results, re-raises the first
    failure."""
    results, errors = [None] * len(works), []

    def run(i):
        try:
            results[i] = works[i]()
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(works))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not any(t.is_alive() for t in threads), "a client thread hangs"
    if errors:
        raise errors[0]
    return results


def test_flood_and_streamers_leave_room_for_operators_and_nothing_behind(gateway):
    gw = gateway(sshd={"maxConnNum": OPERATORS, "maxStartupsPerHost": PER_HOST},
                 telnetServer={"maxConnNum": OPERATORS})
    # One login each way first, so that whatever a first login sets up for good (the MML log
    # file, opened at the first command) is in the baseline; taken once the sessions' own
    # threads have ended.
    idle = counts(gw)
    client, channel, _ = ssh_operator(gw.ssh_port, FLOOD_SOURCE)
    assert HELLO in ssh_command(channel, b"hello")
    client.close()
    sock, _ = telnet_operator(gw.telnet_port, FLOOD_SOURCE)
    sock.close()
    wait_counts_back(gw, idle, kept=1)
    before = counts(gw)
    rss_before, _ = memory(gw)

    # The flood first, so that it holds every place it can get before anyone else comes.
    started = time.monotonic()
    flood = {"SSH": [connect_from(FLOOD_SOURCE, gw.ssh_port) for _ in range(FLOOD)],
             "Telnet": [connect_from(FLOOD_SOURCE, gw.telnet_port) for _ in range(FLOOD)]}
    flooded = time.monotonic() - started
    # At the prompt before the operators take every session: a Telnet client arriving when
    # the sessions are full is told so at once, never asked its name.
    streamers = [at_user_name_prompt(gw.telnet_port) for _ in range(STREAMERS)]
    # Every operator holds its session until all have logged in: the session limit is theirs
    # alone, so a flood connection counted against it keeps one out.
    all_in = threading.Barrier(2 * OPERATORS, timeout=TIMEOUT * 2)
    operators, streamed = [], []

    def all_or_none(work):
        def run():
            try:
                work()
            except BaseException:
                all_in.abort()  # the others need not wait for one that never comes
                raise
        return run

    @all_or_none
    def ssh_work():
        client, channel, greeting = ssh_operator(gw.ssh_port, OPERATOR_SOURCE)
        try:
            local = "%s:%d" % client.get_transport().sock.getsockname()
            assert f"from {local} ".encode() in greeting, greeting
            all_in.wait()
            out = ssh_command(channel, b"hello")
            assert HELLO in out, out
            operators.append(("SSH", local))
        finally:
            client.close()

    @all_or_none
    def telnet_work():
        sock, greeting = telnet_operator(gw.telnet_port, OPERATOR_SOURCE)
        try:
            local = "%s:%d" % sock.getsockname()
            assert re.search(rb"Last login: .* from " + re.escape(local.encode()), greeting), \
                greeting
            all_in.wait()
            sock.sendall(b"hello\r\n")
            out = read_until(sock, HELLO)
            assert HELLO in out, out
            operators.append(("Telnet", local))
        finally:
            sock.close()

    def streamer_work(sock):
        return lambda: streamed.append(stream_user_name(sock))

    # With the flood's places taken, more connections from its address keep arriving while the
    # operators log in: the gateway turns these away in the same accept loops.
    stop = threading.Event()
    turned_away = {gw.ssh_port: [], gw.telnet_port: []}

    def keep_knocking():
        while not stop.is_set():
            for port, answers in turned_away.items():
                with connect_from(FLOOD_SOURCE, port) as s:
                    answers.append(first_answer(s))

    knocker = threading.Thread(target=keep_knocking)
    knocker.start()
    try:
        try:
            in_threads([ssh_work] * OPERATORS + [telnet_work] * OPERATORS +
                       [streamer_work(sock) for sock in streamers])
        finally:
            stop.set()
            knocker.join(TIMEOUT)
        served = time.monotonic() - started
        during = counts(gw)
        answers = {kind: [first_answer(s) for s in socks] for kind, socks in flood.items()}
    finally:
        for s in streamers + flood["SSH"] + flood["Telnet"]:
            s.close()

    assert len(operators) == 2 * OPERATORS, operators
    # Each streamer was cut off by the gateway long before its line was out.
    assert len(streamed) == STREAMERS
    assert all(how in ("BrokenPipeError", "ConnectionResetError") and sent < STREAM
               for sent, how in streamed), streamed
    # From the flood's address exactly its share got a greeting; the rest were closed at once.
    greeted = {kind: sum(bool(a) for a in got) for kind, got in answers.items()}
    assert all(a == b"" or a.startswith(b"SSH-2.0-") for a in answers["SSH"]), answers["SSH"]
    assert all(a == b"" or TELNET_WELCOME.startswith(a) for a in answers["Telnet"]), \
        answers["Telnet"]
    assert greeted == {"SSH": PER_HOST, "Telnet": PER_HOST}, greeted
    # Those knocking during the logins never got in. A Telnet one that came while the operators
    # held every session may be told the limit instead: not let in either.
    knocks = {port: len(got) for port, got in turned_away.items()}
    assert all(knocks.values()), knocks
    assert all(a == b"" for a in turned_away[gw.ssh_port]), turned_away[gw.ssh_port]
    assert all(a == b"" or a.startswith(b"Connection limit reached")
               for a in turned_away[gw.telnet_port]), turned_away[gw.telnet_port]
    # The refusals were logged, and not once per connection.
    log = gw.syslog_text()
    logged = time.monotonic() - started
    for kind in ("SSH", "Telnet"):
        lines = [l for l in log.splitlines() if f"Refused {kind} connection from" in l]
        assert any(f"Refused {kind} connection from {FLOOD_SOURCE}:" in l for l in lines), lines
        assert len(lines) <= logged + 1, (kind, logged, lines)
    # The silent connections that got in were counted while held, or the return below would
    # prove nothing.
    assert during[1] >= before[1] + 2 * PER_HOST, (before, during)

    after = wait_counts_back(gw, before)
    rss_after, rss_peak = memory(gw)
    print(f"\n{FLOOD}+{FLOOD} silent connections opened in {flooded:.1f} s; "
          f"{sum(knocks.values())} more turned away during the logins; "
          f"{2 * OPERATORS} operators served and {STREAMERS} streamers cut off after "
          f"{served:.1f} s (sent MiB: {[round(s / 2**20, 1) for s, _ in streamed]}, "
          f"ended by {sorted({how for _, how in streamed})}); "
          f"threads/fds before {before}, during {during}, after {after}; "
          f"VmRSS before {rss_before} KiB, peak (VmHWM) {rss_peak} KiB, after {rss_after} KiB")
    # The flood's address has its places back.
    client, channel, _ = ssh_operator(gw.ssh_port, FLOOD_SOURCE)
    assert HELLO in ssh_command(channel, b"hello")
    client.close()
    sock, _ = telnet_operator(gw.telnet_port, FLOOD_SOURCE)
    sock.close()
    assert gw.proc.poll() is None
