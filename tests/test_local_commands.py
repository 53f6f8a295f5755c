"""Commands the gateway runs on its own host, end to end over SSH: a dictionary row that routes
an MML command to the local shell handler, and exec requests. Their output reaches the operator
as it is written and is cut at a limit; a command whose operator leaves is ended with all it
started, and its session slot is free at once; a command starts with a clean process state."""
import os
import re
import secrets
import subprocess
import time

import paramiko
import pytest

from fixtures.gateway import ssh_command
from fixtures.ssh_shell import PROMPT, Shell
from test_ssh_shell import OUTPUT

TIMEOUT = 20
CUT_AT = 64 << 20
LOGGED = 64 << 10
CUT_LINE = b"output cut at 67108864 bytes\r\n"

# A stand-in for the "cmd" program that the gateway runs for exec requests.
CMD_SCRIPT = """#!/bin/sh
[ "$1" = "/C" ] || { echo "unexpected option $1" >&2; exit 99; }
exec /bin/sh -c "$2"
"""


@pytest.fixture
def local_gateway(gateway, db, tmp_path):
    db.add_command("run", "shell", [])
    db.add_http_map("run", "shell", "put", "/api/shell", input={"callFunc": "RunShellCommand"},
                    output=OUTPUT)
    bindir = tmp_path / "bin"
    bindir.mkdir()
    (bindir / "cmd").write_text(CMD_SCRIPT)
    (bindir / "cmd").chmod(0o755)

    def start(**sshd):
        return gateway(database=db.yaml_database_section(), sshd=sshd,
                       env={"PATH": f"{bindir}:/usr/bin:/bin"})
    return start


def running(argument):
    """Pids of running processes (zombies have no command line) with `argument` in theirs."""
    found = subprocess.run(["pgrep", "-f", argument], capture_output=True, text=True).stdout
    return [int(pid) for pid in found.split()]


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


# How soon after the client leaves its command must be gone: the SIGKILL's 2 s and a slow
# machine's margin, and still far below the command's own 100 s.
ENDED_WITHIN = 10


def unique_sleep():
    """A sleep of about 100 s whose argument no other process has."""
    return f"100.{secrets.randbelow(10**6):06d}1"


def start_shell_command(gw, typed):
    shell = Shell(gw.ssh_port)
    shell.channel.send(typed.encode() + b"\r")
    return shell


def start_exec_command(gw, typed):
    client = paramiko.SSHClient()
    client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    client.connect("127.0.0.1", port=gw.ssh_port, username="admin", password="secret",
                   look_for_keys=False, allow_agent=False, timeout=TIMEOUT)
    client.get_transport().open_session().exec_command(typed)
    return client


@pytest.mark.parametrize("how,command", [
    ("shell", "run shell:cmd=sleep {arg}"),
    # Ignored SIGTERM is passed on to the sleep: only SIGKILL, 2 s later, ends it.
    ("shell", "run shell:cmd=trap '' TERM && sleep {arg} && echo done"),
    ("exec", "sleep {arg}"),
])
def test_leaving_ends_the_command_and_frees_the_slot(local_gateway, how, command):
    gw = local_gateway(maxConnNum=1)
    arg = unique_sleep()
    started = (start_shell_command if how == "shell" else start_exec_command)(
        gw, command.format(arg=arg))
    wait_until(lambda: running(arg), TIMEOUT, "the command did not start")
    started.close()
    left = time.monotonic()
    # The slot is given back as soon as the gateway has seen the client go, not when the
    # command ends (in 100 s, or for the one ignoring SIGTERM at the SIGKILL 2 s on: the check
    # after the loop tells those apart); a login a moment earlier is still refused, with the
    # limit text (AssertionError from Shell) or a closed connection.
    while True:
        try:
            Shell(gw.ssh_port).close()
            break
        except (paramiko.SSHException, AssertionError):
            # Generous for a slow sanitizer build, still far below the command's own end.
            assert time.monotonic() - left < ENDED_WITHIN, "the slot was not given back"
            time.sleep(0.05)
    admitted = time.monotonic() - left
    if "trap" in command:
        assert running(arg), (
            f"admitted {admitted:.1f} s after leaving, once the command had ended"
            + (" (later than the SIGKILL at 2 s: too slow to tell)" if admitted >= 2 else ""))
    wait_until(lambda: not running(arg), ENDED_WITHIN, "the command's process group still runs")
    assert time.monotonic() - left < ENDED_WITHIN


def test_output_reaches_the_operator_as_it_is_written(local_gateway):
    gw = local_gateway()
    # The command writes its second line only once the test has seen the first on the wire; if
    # the first came only with the end of the command, it would give up and write "late".
    marker = gw.tmp_path / "seen"
    (gw.tmp_path / "stream.sh").write_text(
        "echo first\n"
        f"for i in $(seq 200); do [ -e {marker} ] && {{ echo second; exit 0; }}; sleep 0.05; done\n"
        "echo late\n")
    shell = Shell(gw.ssh_port)
    try:
        shell.channel.send(b"run shell:cmd=bash stream.sh\r")
        shown = shell.read_until(b"first\r\n")
        marker.touch()
        shown += shell.read_until(PROMPT)
        # The same bytes as when the output was shown in one piece at the end.
        assert shown == (b"run shell:cmd=bash stream.sh\r\n"
                         b"Command: bash stream.sh output:\r\n\r\nfirst\r\nsecond\r\n\r\n" +
                         PROMPT)
    finally:
        shell.close()


def test_large_output_is_cut_and_logged_in_part(local_gateway):
    gw = local_gateway()
    shell = Shell(gw.ssh_port)
    try:
        # 80 MiB of 8-byte lines; on the wire each line feed gains a carriage return.
        typed = "run shell:cmd=yes 0123456 | head -c 83886080"
        shell.channel.send(typed.encode() + b"\r")
        header = typed.encode() + b"\r\nCommand: yes 0123456 | head -c 83886080 output:\r\n\r\n"
        size = 0
        tail = b""
        while not tail.endswith(PROMPT):
            chunk = shell.channel.recv(1 << 20)
            assert chunk, "channel closed"
            size += len(chunk)
            tail = (tail + chunk)[-4096:]
        lines = CUT_AT // 8
        assert tail.endswith(b"0123456\r\n\r\n" + CUT_LINE + PROMPT), tail[-200:]
        assert size == len(header) + CUT_AT + lines + 2 + len(CUT_LINE) + len(PROMPT)
        # The shell goes on as before.
        assert shell.line("hello").endswith(b"Hello, world!\r\r\n")
    finally:
        shell.close()
    log = gw.mmllog_text()
    entry = re.search(r"\[ret\]: Command: yes 0123456 \| head -c 83886080 output:\n\n(.*?)\n"
                      r"(\(\d+ more bytes of output not logged\))\n(output cut at \d+ bytes)\n",
                      log, re.S)
    assert entry, log[:500]
    assert entry.group(1) == "0123456\n" * (LOGGED // 8)
    assert entry.group(2) == f"({CUT_AT - LOGGED} more bytes of output not logged)"
    assert entry.group(3) == "output cut at 67108864 bytes"
    assert len(log) < LOGGED + 1000


@pytest.mark.parametrize("how", ["shell", "exec"])
def test_command_starts_with_a_clean_process_state(local_gateway, how):
    gw = local_gateway()
    # Each a single program, which the shell in between replaces by exec: what it shows is what
    # the gateway passed on, not the state of a shell that waits for it.
    commands = ["grep ^Sig /proc/self/status", "ls /proc/self/fd", "cat /proc/self/stat"]
    if how == "shell":
        shell = Shell(gw.ssh_port)
        try:
            shown = [shell.line(f"run shell:cmd={c}").decode().replace("\r\n", "\n")
                     for c in commands]
        finally:
            shell.close()
    else:
        shown = [subprocess.run(ssh_command(gw.ssh_port, "admin", "secret", c),
                                capture_output=True, timeout=TIMEOUT).stdout.decode()
                 for c in commands]
    signals, fds, stat = shown
    assert re.search(r"^SigBlk:\s+0{16}$", signals, re.M), signals
    assert re.search(r"^SigIgn:\s+0{16}$", signals, re.M), signals
    # 3 is the directory that ls reads.
    assert "\n0\n1\n2\n3\n" in "\n" + fds, fds
    # "pid (comm) state ppid pgrp": in a group of its own, led by cat or by the shell that
    # started it ("cmd" runs sh, which may fork rather than exec).
    pid, ppid, pgrp = re.search(r"^(\d+) \(cat\) \S+ (\d+) (\d+) ", stat, re.M).groups()
    assert pgrp in (pid, ppid) and int(pgrp) != os.getpgid(gw.proc.pid), stat
