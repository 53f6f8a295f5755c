"""End-to-end tests of the SSH front end: logins, exec, the session limit and channel requests,
against the real gateway with the OpenSSH client (through sshpass) and paramiko."""
import errno
import os
import resource
import socket
import subprocess
import time

import paramiko
import pytest

from fixtures.gateway import free_port, ssh_command

TIMEOUT = 20
LIMIT_TEXT = "Connection limit reached (limit={}). Try again later.\r\n"

# A stand-in for the "cmd" program that the gateway runs for exec requests.
CMD_SCRIPT = """#!/bin/sh
[ "$1" = "/C" ] || { echo "unexpected option $1" >&2; exit 99; }
exec /bin/sh -c "$2"
"""


@pytest.fixture
def cmd_path(tmp_path):
    """A PATH with a "cmd" program on it."""
    bindir = tmp_path / "bin"
    bindir.mkdir()
    (bindir / "cmd").write_text(CMD_SCRIPT)
    (bindir / "cmd").chmod(0o755)
    return f"{bindir}:/usr/bin:/bin"


def run_ssh(port, *args, user="admin", password="secret", input=b""):
    return subprocess.run(ssh_command(port, user, password, *args), input=input,
                          capture_output=True, timeout=TIMEOUT)


def connect(port, user="admin", password="secret"):
    client = paramiko.SSHClient()
    client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    client.connect("127.0.0.1", port=port, username=user, password=password,
                   look_for_keys=False, allow_agent=False, timeout=TIMEOUT,
                   banner_timeout=TIMEOUT, auth_timeout=TIMEOUT)
    return client


def read_until(channel, marker, timeout=TIMEOUT):
    data = b""
    channel.settimeout(timeout)
    deadline = time.monotonic() + timeout
    while marker not in data:
        assert time.monotonic() < deadline, f"{marker!r} not in {data!r}"
        chunk = channel.recv(65536)
        if not chunk:
            break
        data += chunk
    assert marker in data, f"{marker!r} not in {data!r}"
    return data


def read_all(channel, timeout=TIMEOUT):
    data = b""
    channel.settimeout(timeout)
    while True:
        chunk = channel.recv(65536)
        if not chunk:
            return data
        data += chunk


def open_shell(port):
    client = connect(port)
    channel = client.invoke_shell(width=80, height=24)
    read_until(channel, b"[admin@ne01]> ")
    return client, channel


def crypt_of(password, method):
    return subprocess.run(["mkpasswd", "-m", method, password], capture_output=True, text=True,
                          check=True).stdout.strip()


@pytest.mark.parametrize("sshd,user,password,accepted", [
    ({}, "admin", "secret", True),
    ({}, "admin", "Secret", False),
    ({}, "Admin", "secret", False),
    ({}, "admin", "secret ", False),
    ({"authType": ""}, "admin", "secret", False),
    ({"authType": "Local"}, "admin", "secret", False),
    ({"authType": None}, "admin", "secret", False),
    ({"authType": "radius"}, "admin", "secret", False),  # the database is down: refused
    ({"password": "{CRYPT}" + crypt_of("secret", "sha-512")}, "admin", "secret", True),
    ({"password": "{CRYPT}" + crypt_of("secret", "yescrypt")}, "admin", "secret", True),
    ({"password": "{CRYPT}" + crypt_of("secret", "yescrypt")}, "admin", "Secret", False),
])
def test_password_login(gateway, cmd_path, sshd, user, password, accepted):
    gw = gateway(sshd=sshd, env={"PATH": cmd_path})
    result = run_ssh(gw.ssh_port, "echo logged in", user=user, password=password)
    if accepted:
        assert result.returncode == 0, result.stderr
        assert result.stdout == b"logged in\n"
        log = gw.wait_syslog("SSH connect accepted")
        assert "SSH connect accepted，client version：SSH-2.0-OpenSSH_" in log
        assert f"，user：{user}\n" in log
    else:
        assert result.returncode == 255
        assert b"Permission denied (publickey,password)" in result.stderr
        gw.wait_syslog("Failed to handshake:")
        assert "SSH connect accepted" not in gw.syslog_text()


def test_public_key_refused_then_password_accepted(gateway, tmp_path):
    gw = gateway()
    key = paramiko.Ed25519Key.from_private_key_file(
        str(subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                            str(tmp_path / "client_key")], check=True) and
            tmp_path / "client_key"))
    transport = paramiko.Transport(("127.0.0.1", gw.ssh_port))
    try:
        transport.start_client(timeout=TIMEOUT)
        with pytest.raises(paramiko.AuthenticationException):
            transport.auth_publickey("admin", key)
        assert transport.auth_password("admin", "secret") == []
        assert transport.is_authenticated()
    finally:
        transport.close()
    # The OpenSSH client offering its key first still gets in by password.
    result = subprocess.run(
        ["sshpass", "-p", "secret", "ssh", "-o", "StrictHostKeyChecking=no",
         "-o", "UserKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=yes",
         "-o", "PreferredAuthentications=publickey,password", "-i", str(tmp_path / "client_key"),
         "-p", str(gw.ssh_port), "admin@127.0.0.1", "-tt"],
        input=b"quit\r", capture_output=True, timeout=TIMEOUT)
    assert b"Welcome to the NE01 server!" in result.stdout, result.stderr


@pytest.fixture
def client_keys(tmp_path):
    """More client keys than there are password tries."""
    paths = []
    for i in range(7):
        path = tmp_path / f"client_key_{i}"
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(path)],
                       check=True)
        paths.append(path)
    return paths


def openssh_with_keys(port, keys, *options):
    """The OpenSSH client offering exactly `keys` (no agent, no default identities), verbose so
    that the offers show on standard error."""
    identities = [arg for key in keys for arg in ("-i", str(key))]
    return ["ssh", "-v", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10",
            "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none", *identities, *options,
            "-p", str(port), "admin@127.0.0.1"]


def test_key_only_client_is_told_a_password_would_do(gateway, client_keys):
    gw = gateway()
    result = subprocess.run(
        openssh_with_keys(gw.ssh_port, client_keys[:1], "-o", "BatchMode=yes",
                          "-o", "PreferredAuthentications=publickey",
                          "-o", "PasswordAuthentication=no") + ["echo logged in"],
        capture_output=True, timeout=TIMEOUT)
    assert result.returncode == 255
    assert b"Offering public key: " + str(client_keys[0]).encode() in result.stderr
    assert b"Permission denied (publickey,password)" in result.stderr, result.stderr
    assert result.stdout == b""
    gw.wait_syslog("Failed to handshake:")
    assert "SSH connect accepted" not in gw.syslog_text()


def test_client_banner_reaches_the_log_made_safe(gateway):
    gw = gateway()
    with socket.create_connection(("127.0.0.1", gw.ssh_port), timeout=TIMEOUT) as s:
        assert s.recv(256).startswith(b"SSH-2.0-")
        s.sendall(b"SSH-1.5-evil\x1b]0;TITLE\x07\x1b[2J\r\n")
        log = gw.wait_syslog("Failed to handshake: No version of SSH protocol usable")
    assert "(banner: SSH-1.5-evil^[]0;TITLE^G^[[2J)" in log
    assert "\x1b" not in log and "\x07" not in log


def test_openssh_offering_many_keys_still_logs_in_by_password(gateway, client_keys, cmd_path):
    gw = gateway(env={"PATH": cmd_path})
    result = subprocess.run(
        ["sshpass", "-p", "secret",
         *openssh_with_keys(gw.ssh_port, client_keys, "-o", "NumberOfPasswordPrompts=1",
                            "-o", "PreferredAuthentications=publickey,password"),
         "echo logged in"],
        capture_output=True, timeout=TIMEOUT)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"logged in\n"
    for key in client_keys:
        assert b"Offering public key: " + str(key).encode() in result.stderr
    assert b"Server accepts key" not in result.stderr


def test_signed_keys_do_not_use_up_the_password_tries(gateway, client_keys):
    gw = gateway()
    transport = paramiko.Transport(("127.0.0.1", gw.ssh_port))
    try:
        transport.start_client(timeout=TIMEOUT)
        # paramiko signs at once, unlike OpenSSH's probe without a signature.
        for path in client_keys:
            with pytest.raises(paramiko.AuthenticationException):
                transport.auth_publickey("admin", paramiko.Ed25519Key.from_private_key_file(
                    str(path)))
        for _ in range(5):
            with pytest.raises(paramiko.AuthenticationException):
                transport.auth_password("admin", "wrong")
        assert transport.auth_password("admin", "secret") == []
        assert transport.is_authenticated()
    finally:
        transport.close()


def test_six_failed_passwords_end_the_connection(gateway):
    gw = gateway()
    transport = paramiko.Transport(("127.0.0.1", gw.ssh_port))
    try:
        transport.start_client(timeout=TIMEOUT)
        for _ in range(6):
            with pytest.raises(paramiko.AuthenticationException):
                transport.auth_password("admin", "wrong")
        with pytest.raises((paramiko.SSHException, EOFError, OSError)) as ended:
            transport.auth_password("admin", "secret")
        # Not one more refusal (an SSHException too): the connection is gone.
        assert not isinstance(ended.value, paramiko.AuthenticationException), ended.value
        assert not transport.is_active()
    finally:
        transport.close()
    gw.wait_syslog("Failed to handshake: too many authentication failures")


def thread_and_descriptor_counts(pid):
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))


def wait_counts(pid, condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not condition(now := thread_and_descriptor_counts(pid)):
        assert time.monotonic() < deadline, f"{what}: threads and descriptors {now}"
        time.sleep(0.02)
    return now


def silent_after_connecting(port):
    """A TCP connection that never sends a byte: the key exchange waits for its version line.
    Returns a function that waits for the gateway to close it."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)

    def wait_closed():
        while sock.recv(4096):  # the gateway's version line and key exchange offer
            pass
        sock.close()
    return wait_closed


def silent_after_key_exchange(port):
    """A client that completes the key exchange and never asks to log in."""
    transport = paramiko.Transport(("127.0.0.1", port))
    transport.start_client(timeout=TIMEOUT)

    def wait_closed():
        deadline = time.monotonic() + TIMEOUT
        while transport.is_active():
            assert time.monotonic() < deadline, "still connected"
            time.sleep(0.02)
        transport.close()
    return wait_closed


def settled_counts(pid):
    """Threads and descriptors once they have not changed for 0.2 s."""
    counts, deadline = None, time.monotonic() + TIMEOUT
    while counts != (counts := thread_and_descriptor_counts(pid)):
        assert time.monotonic() < deadline, f"threads and descriptors never settle: {counts}"
        time.sleep(0.2)
    return counts


def idle_counts(gw):
    """Threads and descriptors with every service started and no session: a login first, so
    that whatever a first login sets up for good is counted; then the count once the shell's
    own thread and socket have gone and nothing has changed for 0.2 s."""
    pid = gw.proc.pid
    shell, _ = open_shell(gw.ssh_port)
    with_shell = thread_and_descriptor_counts(pid)
    shell.close()
    wait_counts(pid, lambda now: now[0] < with_shell[0] and now[1] < with_shell[1],
                f"the closed shell's thread or socket stays (with it: {with_shell})")
    return settled_counts(pid)


@pytest.mark.parametrize("client", [silent_after_connecting, silent_after_key_exchange])
def test_login_grace_time(gateway, client):
    grace = 0.7
    gw = gateway(sshd={"maxConnNum": 1, "loginGraceTime": int(grace * 1000)})
    pid = gw.proc.pid
    idle = idle_counts(gw)
    began = time.monotonic()
    wait_closed = client(gw.ssh_port)
    wait_counts(pid, lambda now: now[0] > idle[0] and now[1] > idle[1],
                "the connection has no thread or socket of its own")
    wait_closed()
    assert time.monotonic() - began >= grace * 0.9  # the grace, not a refusal at once
    gw.wait_syslog("Failed to handshake: login grace time exceeded")
    # The connection's thread and socket are given back, and logins go on as before.
    wait_counts(pid, lambda now: now[0] <= idle[0] and now[1] <= idle[1],
                f"not back to {idle} after the grace time")
    shell, _ = open_shell(gw.ssh_port)
    shell.close()


def test_a_connection_logging_in_costs_one_thread(gateway):
    gw = gateway()
    pid = gw.proc.pid
    idle = idle_counts(gw)
    silent = [socket.create_connection(("127.0.0.1", gw.ssh_port), timeout=TIMEOUT)
              for _ in range(3)]
    try:
        wait_counts(pid, lambda now: now[1] >= idle[1] + 3, "the connections are not accepted")
        # The login deadline is kept by each connection's own thread, with no watcher beside it.
        assert settled_counts(pid)[0] == idle[0] + 3
    finally:
        for sock in silent:
            sock.close()


def test_exec_streams_and_exit_status(gateway, cmd_path):
    gw = gateway(env={"PATH": cmd_path}, logger={"level": "trace"})
    result = run_ssh(gw.ssh_port, "echo out; echo err >&2; exit 3")
    assert (result.returncode, result.stdout, result.stderr) == (3, b"out\n", b"err\n")
    gw.wait_syslog("Failed to run command: exit status 3")

    result = run_ssh(gw.ssh_port, "tr a-z A-Z", input=b"from stdin\n")
    assert (result.returncode, result.stdout) == (0, b"FROM STDIN\n")

    result = run_ssh(gw.ssh_port, "kill -TERM $$")
    assert result.returncode == 128 + 15

    result = run_ssh(gw.ssh_port, "echo trimmed \t ")
    assert result.returncode == 0
    gw.wait_syslog("command: echo trimmed\n")


def test_exec_large_output(gateway, cmd_path):
    gw = gateway(env={"PATH": cmd_path})
    result = run_ssh(gw.ssh_port, "head -c 3000000 /dev/zero")
    assert result.returncode == 0
    assert len(result.stdout) == 3000000


def test_exec_without_cmd_program(gateway):
    gw = gateway(env={"PATH": "/usr/bin:/bin"})
    result = run_ssh(gw.ssh_port, "echo hi")
    assert result.returncode == 127
    assert result.stdout == b""
    gw.wait_syslog('Failed to run command: exec: "cmd": No such file or directory')


def test_requests_during_a_command_are_answered(gateway, cmd_path):
    gw = gateway(env={"PATH": cmd_path})
    client = connect(gw.ssh_port)
    try:
        channel = client.get_transport().open_session()
        channel.exec_command("sleep 1; echo done")
        for i in range(300):
            channel.resize_pty(width=80 + i % 50, height=24)
            channel.update_environment({"LANG": "C"})
        assert read_all(channel) == b"done\n"
        assert channel.recv_exit_status() == 0
    finally:
        client.close()


def test_session_limit(gateway):
    gw = gateway(sshd={"maxConnNum": 2})
    first = open_shell(gw.ssh_port)
    second = open_shell(gw.ssh_port)
    try:
        refused = run_ssh(gw.ssh_port, "-tt", input=b"")
        assert LIMIT_TEXT.format(2).encode() in refused.stdout
        assert b"Welcome" not in refused.stdout
        gw.wait_syslog("Maximum number of connections exceeded")
        # After one shell ends a new client is admitted.
        first[1].send(b"exit\r")
        read_all(first[1])
        log_in_soon(gw, "the slot of the ended shell was not given back")
    finally:
        for client, _ in (first, second):
            client.close()


@pytest.mark.parametrize("sshd", [{"maxConnNum": 0}, {"maxConnNum": None}])
def test_limit_zero_refuses_everyone(gateway, cmd_path, sshd):
    gw = gateway(sshd=sshd, env={"PATH": cmd_path})
    result = run_ssh(gw.ssh_port, "echo ran")
    assert result.stdout == LIMIT_TEXT.format(0).encode()


def test_connection_without_session_holds_no_slot(gateway):
    gw = gateway(sshd={"maxConnNum": 1})
    idle = connect(gw.ssh_port)  # logged in, no channel
    try:
        client, channel = open_shell(gw.ssh_port)
        client.close()
    finally:
        idle.close()


def test_shell_without_terminal_is_refused_and_gives_its_slot_back(gateway):
    gw = gateway(sshd={"maxConnNum": 1})
    client = connect(gw.ssh_port)
    try:
        channel = client.get_transport().open_session()
        # paramiko's word for a refused channel request; the connection itself goes on.
        with pytest.raises(paramiko.SSHException, match=r"^Channel closed\.$"):
            channel.invoke_shell()
        assert client.get_transport().is_active()
        channel.close()
        log_in_soon(gw, "the refused shell's slot was not given back")
    finally:
        client.close()


def test_forwarding_and_global_requests_are_refused(gateway):
    gw = gateway()
    client = connect(gw.ssh_port)
    try:
        transport = client.get_transport()
        with pytest.raises(paramiko.ChannelException) as refused:
            transport.open_channel("direct-tcpip", ("127.0.0.1", 22), ("127.0.0.1", 5555))
        assert refused.value.code == 1  # administratively prohibited
        assert transport.global_request("no-such-request@example.com", wait=True) is None
        with pytest.raises(paramiko.SSHException, match="^TCP forwarding request denied$"):
            transport.request_port_forward("127.0.0.1", 0)
        # The connection still serves its session.
        channel = transport.open_session()
        channel.get_pty()
        channel.invoke_shell()
        read_until(channel, b"[admin@ne01]> ")
    finally:
        client.close()


def test_openssh_local_forward_is_refused(gateway, tmp_path):
    gw = gateway()
    local = free_port()
    # The client runs without sshpass here so that it is our own child and can be stopped.
    askpass = tmp_path / "askpass"
    askpass.write_text("#!/bin/sh\necho secret\n")
    askpass.chmod(0o755)
    command = ssh_command(gw.ssh_port, "admin", "secret", "-N", "-L", f"{local}:127.0.0.1:9")
    command = command[command.index("ssh"):]
    command[command.index("LogLevel=ERROR")] = "LogLevel=INFO"  # the refusal is an info line
    ssh = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, start_new_session=True,
                           env={**os.environ, "SSH_ASKPASS": str(askpass),
                                "SSH_ASKPASS_REQUIRE": "force"})
    try:
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                conn = socket.create_connection(("127.0.0.1", local), timeout=1)
                break
            except OSError:
                assert time.monotonic() < deadline and ssh.poll() is None
                time.sleep(0.1)
        conn.settimeout(TIMEOUT)
        assert conn.recv(100) == b""  # the forwarded connection is closed at once
        conn.close()
    finally:
        ssh.kill()
        _, stderr = ssh.communicate(timeout=TIMEOUT)
    assert b"administratively prohibited" in stderr


def settled_descriptor_count(pid, timeout=TIMEOUT):
    """The descriptor count once the Telnet and SNMP tasks hold their sockets: unchanged for a
    second (start-up is slower under the sanitizers or a loaded machine)."""
    deadline = time.monotonic() + timeout
    last = len(os.listdir(f"/proc/{pid}/fd"))
    while True:
        time.sleep(1)
        now = len(os.listdir(f"/proc/{pid}/fd"))
        if now == last or time.monotonic() > deadline:
            return now
        last = now


def test_out_of_descriptors_pauses_accepting(gateway):
    gw = gateway()
    used = settled_descriptor_count(gw.proc.pid)
    resource.prlimit(gw.proc.pid, resource.RLIMIT_NOFILE, (used + 5, used + 5))
    silent = [socket.create_connection(("127.0.0.1", gw.ssh_port), timeout=TIMEOUT)
              for _ in range(8)]
    log = gw.wait_syslog("Too many open files; retrying in")
    time.sleep(0.5)
    assert gw.proc.poll() is None
    assert len(gw.syslog_text().splitlines()) - len(log.splitlines()) < 20  # no spinning
    for s in silent:
        s.close()
    # Once the gateway has seen the silent connections go, descriptors are free and logins work
    # again (a logged-in session holds three: its socket and two wake-ups).
    deadline = time.monotonic() + TIMEOUT
    while len(os.listdir(f"/proc/{gw.proc.pid}/fd")) > used:
        assert time.monotonic() < deadline, "the silent connections' descriptors stay open"
        time.sleep(0.05)
    client, channel = open_shell(gw.ssh_port)
    client.close()


def connect_from(source, port):
    """A TCP connection from loopback address `source` that sends nothing."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(TIMEOUT)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


def startup_gateway(gateway, **sshd):
    """A gateway with the given startup caps, once the connection that found its port open has
    ended its (empty) login and given its place back."""
    gw = gateway(sshd=sshd)
    gw.wait_syslog("Failed to handshake:")
    return gw


def log_in_soon(gw, what):
    """Opens and closes a shell, trying again while the gateway has yet to notice that earlier
    clients have left: while it closes the connection (no login place free) or turns the shell
    away (no session slot free: the limit text, or a disconnect paramiko saw before the
    channel's confirmation). A refused password, a gateway that has exited or a shell without
    the prompt fails."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        data = b""
        try:
            client = connect(gw.ssh_port)
            try:
                channel = client.invoke_shell()
                while b"[admin@ne01]> " not in data and b"later.\r\n" not in data:
                    channel.settimeout(max(deadline - time.monotonic(), 0.01))
                    try:
                        chunk = channel.recv(65536)
                    except socket.timeout:
                        raise AssertionError(f"{what}: neither the prompt nor the limit text "
                                             f"in time: {data!r}") from None
                    assert chunk, f"{what}: closed without the prompt or the limit text: {data!r}"
                    data += chunk
            finally:
                client.close()
        except paramiko.AuthenticationException:
            raise
        except (paramiko.SSHException, EOFError, OSError):
            pass  # turned away before a shell was open
        if b"[admin@ne01]> " in data:
            return
        assert gw.proc.poll() is None, f"the gateway exited:\n{gw.stdout_text()}"
        assert time.monotonic() < deadline, what
        time.sleep(0.1)


def greeted(sock):
    """True when the gateway starts the SSH exchange on `sock`; False when it closes the
    connection without a word. Anything else fails."""
    data = sock.recv(4096)
    assert data == b"" or data.startswith(b"SSH-2.0-"), data
    return data != b""


@pytest.mark.parametrize("sshd,holders,refused_from,admitted_from", [
    # Two places in all: two silent clients from other addresses leave none for an operator.
    ({"maxStartups": 2, "maxStartupsPerHost": 0}, ["127.0.0.2", "127.0.0.3"], "127.0.0.1",
     None),
    # Two places per address: a third client from that address is turned away, an operator from
    # elsewhere still gets in.
    ({"maxStartups": 0, "maxStartupsPerHost": 2}, ["127.0.0.2", "127.0.0.2"], "127.0.0.2",
     "127.0.0.1"),
    ({"maxStartups": 10, "maxStartupsPerHost": 2}, ["127.0.0.2", "127.0.0.2"], "127.0.0.2",
     "127.0.0.1"),
])
def test_connections_logging_in_are_capped(gateway, sshd, holders, refused_from, admitted_from):
    gw = startup_gateway(gateway, **sshd)
    held = [connect_from(source, gw.ssh_port) for source in holders]
    try:
        for sock in held:
            assert greeted(sock)
        refused = connect_from(refused_from, gw.ssh_port)
        assert not greeted(refused), "closed at once, before the SSH exchange"
        refused.close()
        reason = ("too many connections logging in from this address"
                  if sshd["maxStartups"] != 2 else "too many connections logging in")
        gw.wait_syslog(f"Refused SSH connection from {refused_from}:")
        assert reason + "\n" in gw.syslog_text()
        if admitted_from is not None:
            sock = connect_from(admitted_from, gw.ssh_port)
            assert greeted(sock)
            sock.close()
    finally:
        for sock in held:
            sock.close()
    # Places are given back when those clients leave: an operator logs in again.
    log_in_soon(gw, "the places of the clients that left are held")


def test_logged_in_sessions_hold_no_startup_place(gateway):
    gw = startup_gateway(gateway, maxStartups=1, maxStartupsPerHost=1)
    first, _ = open_shell(gw.ssh_port)
    idle = connect(gw.ssh_port)  # logged in, no channel
    deadline = time.monotonic() + TIMEOUT
    while gw.syslog_text().count("SSH connect accepted") < 2:  # both logins are over
        assert time.monotonic() < deadline, "the second login never ends"
        time.sleep(0.02)
    try:
        second, _ = open_shell(gw.ssh_port)
        second.close()
    finally:
        first.close()
        idle.close()
    assert "Refused SSH connection" not in gw.syslog_text()


def test_failed_login_gives_its_startup_place_back(gateway):
    gw = startup_gateway(gateway, maxStartups=1)
    transport = paramiko.Transport(("127.0.0.1", gw.ssh_port))
    try:
        transport.start_client(timeout=TIMEOUT)
        with pytest.raises(paramiko.AuthenticationException):
            transport.auth_password("admin", "wrong")
        with pytest.raises(paramiko.AuthenticationException):
            transport.auth_password("nobody", "secret")
    finally:
        transport.close()
    log_in_soon(gw, "the place of the failed login is held")


def test_refusals_are_logged_once_a_second_at_most(gateway):
    gw = startup_gateway(gateway, maxStartups=1)
    holder = connect_from("127.0.0.2", gw.ssh_port)
    try:
        assert greeted(holder)
        began = time.monotonic()
        for _ in range(30):
            sock = connect_from("127.0.0.1", gw.ssh_port)
            assert not greeted(sock)
            sock.close()
        elapsed = time.monotonic() - began
        gw.wait_syslog("Refused SSH connection from 127.0.0.1:")
        lines = gw.syslog_text().count("Refused SSH connection")
        assert 1 <= lines <= int(elapsed) + 1, (lines, elapsed)
    finally:
        holder.close()


@pytest.mark.parametrize("user,password", [
    ("admin", "wrong"),          # a known user
    ("nobody", "secret"),        # an unknown one
    ("admin", "x" * 4096),       # a long guess
])
def test_refused_password_is_answered_after_a_second(gateway, user, password):
    gw = gateway()
    transport = paramiko.Transport(("127.0.0.1", gw.ssh_port))
    try:
        transport.start_client(timeout=TIMEOUT)
        began = time.monotonic()
        with pytest.raises(paramiko.AuthenticationException):
            transport.auth_password(user, password)
        refused_after = time.monotonic() - began
        began = time.monotonic()
        assert transport.auth_password("admin", "secret") == []
        accepted_after = time.monotonic() - began
    finally:
        transport.close()
    assert refused_after >= 0.95, refused_after
    assert accepted_after < 0.9, "an accepted password is not held back"


NO_PIDS_CGROUP = "no pids cgroup to limit threads with"


def read_cgroup(group, name):
    with open(os.path.join(group, name)) as f:
        return f.read()


def cgroup_dir(mount_point, mount_root, path):
    """The folder of cgroup `path` (as /proc/self/cgroup names it) in a hierarchy mounted at
    `mount_point` from `mount_root` of that hierarchy."""
    relative = os.path.relpath(path, mount_root)
    if relative == ".." or relative.startswith("../"):
        pytest.skip(f"{NO_PIDS_CGROUP}: this process's cgroup {path} lies outside the "
                    f"{mount_point} mount")
    return os.path.normpath(os.path.join(mount_point, relative))


def own_pids_cgroup():
    """("v1", folder) with this process's cgroup in a v1 hierarchy of the pids controller, or
    ("v2", folder) with its cgroup in the unified hierarchy when pids is available there; skips
    when neither is."""
    v1_path = v2_path = None
    with open("/proc/self/cgroup") as f:
        for line in f:
            hierarchy, controllers, path = line.rstrip("\n").split(":", 2)
            if "pids" in controllers.split(","):
                v1_path = path
            elif hierarchy == "0" and controllers == "":
                v2_path = path
    mounts = []  # (root, mount point, file system type, super options)
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            rest = fields[fields.index("-") + 1:]
            mounts.append((fields[3], fields[4], rest[0], rest[2].split(",")))
    if v1_path is not None:
        for root, point, fstype, options in mounts:
            if fstype == "cgroup" and "pids" in options:
                return "v1", cgroup_dir(point, root, v1_path)
        pytest.skip(f"{NO_PIDS_CGROUP}: the v1 pids hierarchy is not mounted here")
    if v2_path is not None:
        for root, point, fstype, _ in mounts:
            if fstype == "cgroup2":
                group = cgroup_dir(point, root, v2_path)
                if "pids" not in read_cgroup(group, "cgroup.controllers").split():
                    pytest.skip(f"{NO_PIDS_CGROUP}: the pids controller is neither a v1 "
                                f"hierarchy nor available to {group} (cgroup v2)")
                return "v2", group
        pytest.skip(f"{NO_PIDS_CGROUP}: the cgroup v2 hierarchy is not mounted here")
    pytest.skip(f"{NO_PIDS_CGROUP}: this process is in no cgroup hierarchy")


def unless_unwritable(change, *args):
    """Runs change(*args), a change to the cgroup tree; skips when the tree may not be changed
    here (a read-only mount, a container without the right), fails on any other error."""
    try:
        change(*args)
    except OSError as e:
        if e.errno in (errno.EACCES, errno.EPERM, errno.EROFS):
            pytest.skip(f"{NO_PIDS_CGROUP}: the cgroup tree is not writable here: {e}")
        raise


@pytest.fixture
def pids_cgroup():
    """A cgroup of its own with the pids controller, below this process's cgroup, for capping
    the threads of one gateway (a child of this process): write its pid to cgroup.procs, then
    set pids.max."""
    kind, parent = own_pids_cgroup()
    path = os.path.join(parent, f"mmlgw-test-{os.getpid()}-{free_port()}")
    if kind == "v1":
        unless_unwritable(os.mkdir, path)
        yield path
        for pid in read_cgroup(path, "cgroup.procs").split():
            try:
                write_cgroup(parent, "cgroup.procs", pid)
            except OSError:
                pass  # already gone
        os.rmdir(path)
        return
    # In v2 a cgroup that holds processes, as the parent does (this process), may not pass the
    # domain controllers on to children; threaded ones, pids among them, it may, to threaded
    # children. So the child is made threaded: the parent becomes the root of a threaded subtree
    # while it exists, and no process but the gateway moves.
    enabled_here = "pids" not in read_cgroup(parent, "cgroup.subtree_control").split()
    if enabled_here:
        unless_unwritable(write_cgroup, parent, "cgroup.subtree_control", "+pids")
    try:
        unless_unwritable(os.mkdir, path)
        write_cgroup(path, "cgroup.type", "threaded")
        yield path
    finally:
        if os.path.isdir(path):
            # A threaded cgroup lists threads only; a thread's id moves its whole process.
            for tid in read_cgroup(path, "cgroup.threads").split():
                try:
                    write_cgroup(parent, "cgroup.procs", tid)
                except OSError:
                    pass  # already gone
            os.rmdir(path)
        # Put the parent back unless another run's group still needs pids there.
        if enabled_here and not any(name.startswith("mmlgw-test-")
                                    for name in os.listdir(parent)):
            write_cgroup(parent, "cgroup.subtree_control", "-pids")


def write_cgroup(group, name, value):
    with open(os.path.join(group, name), "w") as f:
        f.write(str(value))


def test_no_thread_for_a_connection_turns_away_only_that_one(gateway, pids_cgroup):
    # One startup place: the operator at the end gets in only if the turned-away connections
    # gave theirs back.
    gw = startup_gateway(gateway, maxStartups=1)
    pid = gw.proc.pid
    # A login first, so that every service has started its threads before the cap.
    client, _ = open_shell(gw.ssh_port)
    client.close()
    settled_counts(pid)
    write_cgroup(pids_cgroup, "cgroup.procs", pid)
    write_cgroup(pids_cgroup, "pids.max", read_cgroup(pids_cgroup, "pids.current").strip())
    try:
        for _ in range(2):  # the listener outlives the first failure
            # Closed without a word, before the gateway's version line.
            with pytest.raises(paramiko.SSHException, match="^Error reading SSH protocol banner"):
                connect(gw.ssh_port)
        gw.wait_syslog("Failed to start the connection's thread: ")
    finally:
        write_cgroup(pids_cgroup, "pids.max", "max")
    assert gw.proc.poll() is None, gw.stdout_text()
    client, channel = open_shell(gw.ssh_port)
    channel.send(b"hello\r")
    read_until(channel, b"Hello, world!")
    client.close()
