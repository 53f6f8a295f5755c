"""What stock SSH clients ask of a connection beyond one plain shell: a terminal together with a
command, several sessions over one OpenSSH ControlMaster connection, many sessions at once from
one automation host, the session limit seen by a client that waits for each reply, and Ctrl-C
while a command runs or at the prompt, typed into the OpenSSH client on a real terminal."""
import os
import re
import subprocess
import threading
import time

import paramiko
import pexpect
import pytest

from fixtures.gateway import ssh_command
from test_ssh_shell import OUTPUT

TIMEOUT = 20
OK = b"RetCode = 0  operation succeeded\n\n"
PROMPT = "[admin@ne01]> "
INTERRUPTED = "RetCode = -1 operation failed: interrupted\r\n\r\n"


def wait_until(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


@pytest.fixture
def mml_gateway(gateway, db, fake_api):
    """A gateway whose dictionary has a fast command, a slow one (the API answers after 2 s),
    one the API never answers and a local command; `start(**sshd)` makes it."""
    db.add_command("dsp", "item", [{"name": "id", "alias": "itemId", "loc": "true"}])
    db.add_http_map("dsp", "item", "get", "/api/items", output=OUTPUT, params="?")
    db.add_command("dsp", "slow", [])
    db.add_http_map("dsp", "slow", "get", "/api/slow", output=OUTPUT)
    db.add_command("dsp", "hang", [])
    db.add_http_map("dsp", "hang", "get", "/api/hang", output=OUTPUT)
    db.add_command("run", "shell", [])
    db.add_http_map("run", "shell", "put", "/api/shell", input={"callFunc": "RunShellCommand"},
                    output=OUTPUT)
    fake_api.route("GET", "/api/items", body={"data": []})
    fake_api.route("GET", "/api/slow", body={"data": []}, delay=2)
    fake_api.route("GET", "/api/hang", body={"data": []}, delay=120)

    def start(audit=False, **sshd):
        sections = {"database": db.yaml_database_section(), "zafel": {"httpUri": fake_api.url},
                    "sshd": {"execMode": "mml", **sshd}}
        if audit:
            sections["audit"] = {"file": "log/audit.log"}
        return gateway(**sections)
    return start


def run_ssh(gw, *args, stdin=b""):
    return subprocess.run(ssh_command(gw.ssh_port, "admin", "secret", *args), input=stdin,
                          capture_output=True, timeout=TIMEOUT)


# --- a terminal with a command --------------------------------------------------------------

def test_terminal_with_a_command_runs_mml_lines_on_it(mml_gateway, fake_api):
    gw = mml_gateway()
    result = run_ssh(gw, "-tt", "dsp item:id=7")
    assert (result.returncode, result.stdout) == (0, OK.replace(b"\n", b"\r\n")), result.stderr
    assert fake_api.requests[-1].uri == "/api/items?itemId=7"
    result = run_ssh(gw, "-tt", "dsp item:id=8;dsp nosuch")
    assert result.returncode == 1, result.stdout


def test_terminal_with_a_command_in_command_mode_gives_the_shell(mml_gateway):
    gw = mml_gateway(execMode="command")
    result = run_ssh(gw, "-tt", "ignored", stdin=b"hello\rquit\r")
    assert result.returncode == 0, result.stderr
    assert b"Hello, world!\r\r\n" in result.stdout


# --- several sessions ------------------------------------------------------------------------

def test_two_sessions_over_one_controlmaster_connection_run_at_once(mml_gateway, fake_api,
                                                                    tmp_path):
    gw = mml_gateway(maxConnNum=5)
    control = str(tmp_path / "cm.sock")
    options = ["-o", f"ControlPath={control}"]
    master = subprocess.Popen(ssh_command(gw.ssh_port, "admin", "secret", "-N",
                                          "-o", "ControlMaster=yes", *options),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_until(lambda: os.path.exists(control), "the master never listened")
        sessions = [subprocess.Popen(["ssh", "-S", control, "-o", "ControlMaster=no", "x",
                                      "dsp slow"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    for _ in range(2)]
        # Both calls reach the API while both sessions still wait for their answer.
        wait_until(lambda: sum(r.uri == "/api/slow" for r in fake_api.requests) == 2,
                   "the second session waited for the first")
        assert all(s.poll() is None for s in sessions)
        outputs = [s.communicate(timeout=TIMEOUT) for s in sessions]
        assert [s.returncode for s in sessions] == [0, 0], outputs
        assert [out for out, _ in outputs] == [OK, OK]
    finally:
        master.terminate()
        master.wait(timeout=TIMEOUT)


def test_twenty_sessions_at_once_from_one_address_are_all_served(mml_gateway):
    gw = mml_gateway(maxConnNum=25)
    procs = [subprocess.Popen(ssh_command(gw.ssh_port, "admin", "secret", f"dsp item:id={i}"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) for i in range(20)]
    results = [p.communicate(timeout=60) + (p.returncode,) for p in procs]
    assert [(out, code) for out, _, code in results] == [(OK, 0)] * 20, results


# --- the session limit ---------------------------------------------------------------------

LIMIT_TEXT = b"Connection limit reached (limit=1). Try again later.\r\n"


def test_at_the_limit_a_client_that_waits_for_confirmation_reads_the_limit_text(mml_gateway):
    gw = mml_gateway(maxConnNum=1)
    holder = paramiko.SSHClient()
    holder.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    holder.connect("127.0.0.1", port=gw.ssh_port, username="admin", password="secret",
                   look_for_keys=False, allow_agent=False, timeout=TIMEOUT)
    shell = holder.invoke_shell()
    try:
        shell.settimeout(TIMEOUT)
        while b"]> " not in shell.recv(4096):
            pass
        for attempt in range(20):
            transport = paramiko.Transport(("127.0.0.1", gw.ssh_port))
            try:
                transport.connect(username="admin", password="secret")
                channel = transport.open_session(timeout=TIMEOUT)  # waits for the confirmation
                channel.settimeout(TIMEOUT)
                data = b""
                while chunk := channel.recv(4096):
                    data += chunk
                assert data == LIMIT_TEXT, attempt
            finally:
                transport.close()
    finally:
        holder.close()


def test_at_the_limit_a_client_that_pipelines_reads_the_limit_text(mml_gateway):
    gw = mml_gateway(maxConnNum=1)
    holder = pexpect.spawn(" ".join(ssh_command(gw.ssh_port, "admin", "secret", "-tt")),
                           timeout=TIMEOUT)
    try:
        holder.expect_exact(PROMPT)
        for attempt in range(20):
            result = run_ssh(gw, "-tt")
            assert LIMIT_TEXT in result.stdout, (attempt, result.stdout, result.stderr)
    finally:
        holder.close(force=True)


# --- Ctrl-C --------------------------------------------------------------------------------

def spawn_shell(gw):
    shell = pexpect.spawn(" ".join(ssh_command(gw.ssh_port, "admin", "secret", "-tt")),
                          timeout=TIMEOUT, dimensions=(40, 160))
    shell.expect_exact(PROMPT)
    return shell


def audit_lines(gw):
    return [line for path in sorted((gw.tmp_path / "log").glob("audit.log-*"))
            for line in path.read_text().splitlines()]


@pytest.fixture
def stalled_database(db):
    """Holds a write lock on the command table from another client, so that every lookup waits;
    `begin()` takes it and returns once the lock is held."""
    holder = {}

    def begin():
        client = subprocess.Popen(
            ["mariadb", "--no-defaults", "--unbuffered", "-uroot", f"--socket={db.admin_socket}",
             db.database],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        client.stdin.write("LOCK TABLES mml_command WRITE; SELECT 'locked';\n")
        client.stdin.flush()
        assert client.stdout.readline().strip() in ("locked", "'locked'")
        holder["client"] = client
    yield begin
    if "client" in holder:
        holder["client"].stdin.close()
        holder["client"].wait(timeout=TIMEOUT)


def lookups_waiting(db):
    rows = db.query("SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST "
                    "WHERE STATE LIKE 'Waiting for table%'")
    return int(rows[0][0])


@pytest.mark.parametrize("case", ["local command", "api never answers", "database stalled"])
def test_ctrl_c_ends_the_running_command_and_the_session_goes_on(mml_gateway, fake_api, db,
                                                                   stalled_database, case):
    gw = mml_gateway(audit=True)
    shell = spawn_shell(gw)
    try:
        if case == "local command":
            marker = f"30.{os.getpid()}1"
            shell.send(f"RUN SHELL:cmd=sleep {marker}\r")
            wait_until(lambda: subprocess.run(["pgrep", "-f", f"sleep {marker}"],
                                              capture_output=True).returncode == 0,
                       "the command never started")
        elif case == "api never answers":
            shell.send("dsp hang\r")
            wait_until(lambda: any(r.uri == "/api/hang" for r in fake_api.requests),
                       "the API never got the call")
        else:
            stalled_database()
            shell.send("dsp item:id=1\r")
            wait_until(lambda: lookups_waiting(db) > 0, "the lookup never waited")
        interrupted_at = time.monotonic()
        shell.send("\x03")
        shell.expect_exact(INTERRUPTED, timeout=3)
        shell.expect_exact(PROMPT, timeout=3)
        assert time.monotonic() - interrupted_at < 3
        if case == "local command":
            wait_until(lambda: subprocess.run(["pgrep", "-f", f"sleep {marker}"],
                                              capture_output=True).returncode != 0,
                       "the command's process outlived the interrupt")
        # The session goes on.
        shell.send("hello\r")
        shell.expect_exact("Hello, world!")
        shell.expect_exact(PROMPT)
        wait_until(lambda: any('"reason":"interrupted"' in line for line in audit_lines(gw)),
                   "the audit trail did not record the interrupt")
        line = next(line for line in audit_lines(gw) if '"reason":"interrupted"' in line)
        assert '"event":"command"' in line and '"outcome":"failed"' in line, line
    finally:
        shell.close(force=True)


def test_ctrl_c_at_the_prompt_ends_the_session_by_default(mml_gateway):
    shell = spawn_shell(mml_gateway())
    shell.send("LST CE\x03")
    shell.expect(pexpect.EOF)


def test_ctrl_c_at_the_prompt_abandons_the_line_when_set_to_line(mml_gateway, fake_api):
    gw = mml_gateway(ctrlC="line")
    shell = spawn_shell(gw)
    try:
        shell.send("dsp item:id=9\x03")
        shell.expect_exact("^C\r\n" + PROMPT)
        shell.send("hello\r")
        shell.expect_exact("Hello, world!")
        shell.expect_exact(PROMPT)
        assert not any(r.uri == "/api/items?itemId=9" for r in fake_api.requests)
    finally:
        shell.close(force=True)


def test_ctrl_c_in_a_run_on_a_terminal_ends_the_run(mml_gateway, fake_api):
    gw = mml_gateway()
    run = pexpect.spawn(" ".join(ssh_command(gw.ssh_port, "admin", "secret", "-tt",
                                             "'dsp hang\ndsp item:id=5'")), timeout=TIMEOUT)
    wait_until(lambda: any(r.uri == "/api/hang" for r in fake_api.requests),
               "the API never got the call")
    run.send("\x03")
    run.expect_exact(INTERRUPTED, timeout=3)
    run.expect(pexpect.EOF)
    run.close()
    assert run.exitstatus == 1
    assert not any(r.uri == "/api/items?itemId=5" for r in fake_api.requests)


def test_channels_opened_at_once_on_one_connection_all_run_and_the_eleventh_is_refused(
        mml_gateway):
    gw = mml_gateway(maxConnNum=20)
    transport = paramiko.Transport(("127.0.0.1", gw.ssh_port))
    try:
        transport.connect(username="admin", password="secret")
        holder = transport.open_session(timeout=TIMEOUT)
        opened, errors = [], []

        def open_one():
            try:
                opened.append(transport.open_session(timeout=TIMEOUT))
            except paramiko.SSHException as e:
                errors.append(repr(e))
        # Ten opened at once beside the one held: nine fit under the cap of ten open channels.
        threads = [threading.Thread(target=open_one) for _ in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(TIMEOUT)
        assert (len(opened), errors) == (9, ["ChannelException(1, 'Administratively prohibited')"])

        def run(i, channel):
            channel.exec_command(f"dsp item:id={i}")
            channel.settimeout(TIMEOUT)
            out = b""
            while chunk := channel.recv(4096):
                out += chunk
            results[i] = (channel.recv_exit_status(), out)
        results = {}
        threads = [threading.Thread(target=run, args=(i, c)) for i, c in enumerate(opened)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(TIMEOUT)
        assert sorted(results.values()) == [(0, OK)] * 9, results
        holder.close()
    finally:
        transport.close()
