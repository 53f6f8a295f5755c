"""The audit trail and the metrics endpoint end to end: logins, commands and the end of each
session over SSH and Telnet as the gateway writes them to audit.file; /metrics checked by
Prometheus's own promtool and moved by exactly what a test did; /healthz following the database."""
import json
import re
import socket
import subprocess
import time
import urllib.error
import urllib.request

import paramiko
import pytest

from fixtures.gateway import free_port, ssh_command
from fixtures.ssh_shell import PROMPT, TIMEOUT, Shell

OUTPUT = {"retFmt": "", "retMsg": "RetCode = %d  operation succeeded\n\n",
          "errMsg": "RetCode = %d  %s\n\n"}


def audit_lines(gw):
    files = sorted((gw.tmp_path / "log").glob("audit.log-*"))
    text = "".join(f.read_text() for f in files if "_lock" not in f.name)
    assert text == "" or text.endswith("\n"), text
    return [json.loads(line) for line in text.splitlines()]


def wait_events(gw, count):
    """The audit trail once it holds `count` events (fails if it holds fewer after TIMEOUT)."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        lines = audit_lines(gw)
        if len(lines) >= count or time.monotonic() > deadline:
            assert len(lines) >= count, lines
            return lines
        time.sleep(0.05)


def audited_gateway(gateway, **sections):
    return gateway(audit={"file": "log/audit.log", "duration": 24, "count": 3}, **sections)


def failed_login(port):
    """A password login that the gateway refuses, on a socket of our own so that its local port
    is known: that port."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    local_port = sock.getsockname()[1]
    client = paramiko.SSHClient()
    client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    try:
        with pytest.raises(paramiko.AuthenticationException):
            client.connect("127.0.0.1", port=port, username="admin", password="wrong", sock=sock,
                           look_for_keys=False, allow_agent=False, timeout=TIMEOUT,
                           banner_timeout=TIMEOUT, auth_timeout=TIMEOUT)
    finally:
        client.close()
    return local_port


def strip_varying(event):
    return {k: v for k, v in event.items() if k not in ("time", "durationMs", "session")}


@pytest.fixture
def item_api(db, fake_api):
    """A dictionary with `dsp item` and an API that answers item 7 and fails item 8 (HTTP 500,
    RetCode 42); the gateway sections that reach both."""
    db.add_command("dsp", "item", [{"name": "id", "alias": "itemId", "loc": "true"}])
    db.add_http_map("dsp", "item", "get", "/api/items", ext_uri="/%s", output=OUTPUT)
    fake_api.route("GET", "/api/items/7", body={"data": {}})
    fake_api.route("GET", "/api/items/8", status=500,
                   body={"error": {"errorCode": 42, "errorInfo": "no such item"}})
    return {"database": db.yaml_database_section(), "zafel": {"httpUri": fake_api.url}}


def test_ssh_logins_commands_and_logout(gateway, item_api):
    gw = audited_gateway(gateway, **item_api)

    failed_port = failed_login(gw.ssh_port)
    shell = Shell(gw.ssh_port)
    port = shell.local_port
    assert "RetCode = 0" in shell.line("dsp item:id=7").decode()
    assert "RetCode = 42" in shell.line("dsp item:id=8").decode()
    shell.channel.send(b"quit\r")
    events = wait_events(gw, 5)
    shell.close()

    peer = {"service": "ssh", "user": "admin", "peerAddr": "127.0.0.1"}
    assert [strip_varying(e) for e in events] == [
        {"event": "login", **peer, "peerPort": failed_port, "outcome": "failed",
         "reason": "wrong user name or password"},
        {"event": "login", **peer, "peerPort": port, "outcome": "ok"},
        {"event": "command", **peer, "peerPort": port, "command": "dsp item:id=7",
         "outcome": "ok", "retCode": 0, "httpStatus": 200},
        {"event": "command", **peer, "peerPort": port, "command": "dsp item:id=8",
         "outcome": "failed", "retCode": 42, "httpStatus": 500},
        {"event": "logout", **peer, "peerPort": port},
    ]
    # One session number per connection, the failed one apart.
    assert events[0]["session"] != events[1]["session"]
    assert {e["session"] for e in events[1:]} == {events[1]["session"]}
    for event in events[2:4]:
        assert 0 <= event["durationMs"] < TIMEOUT * 1000
    # Nothing more arrives later (the close after quit is not a second ending).
    time.sleep(0.5)
    assert len(audit_lines(gw)) == 5


def test_batch_mml_records_each_line(gateway, item_api):
    gw = audited_gateway(gateway, sshd={"execMode": "mml"}, **item_api)

    run = subprocess.run(ssh_command(gw.ssh_port, "admin", "secret", "dsp item:id=7\ndsp item:id=8"),
                         timeout=TIMEOUT, stdin=subprocess.DEVNULL, capture_output=True)
    assert run.returncode == 1, run
    events = wait_events(gw, 4)

    assert [(e["event"], e.get("command"), e.get("outcome"), e.get("retCode"))
            for e in events] == [
        ("login", None, "ok", None),
        ("command", "dsp item:id=7", "ok", 0),
        ("command", "dsp item:id=8", "failed", 42),
        ("logout", None, None, None),
    ]
    assert len({e["session"] for e in events}) == 1


def test_a_dropped_shell_is_recorded_as_a_drop(gateway):
    gw = audited_gateway(gateway)
    shell = Shell(gw.ssh_port)
    port = shell.local_port
    shell.line("hello")
    shell.close()
    events = wait_events(gw, 3)
    assert [(e["event"], e.get("command"), e.get("outcome")) for e in events] == [
        ("login", None, "ok"), ("command", "hello", "ok"), ("drop", None, None)]
    assert events[2]["peerPort"] == port


def test_telnet_logins_and_logout(gateway):
    gw = audited_gateway(gateway)

    def login(password):
        sock = socket.create_connection(("127.0.0.1", gw.telnet_port), timeout=TIMEOUT)
        data = b""
        for marker, answer in ((b"Username: ", b"admin\r\n"), (b"Password: ", password + b"\r\n")):
            while marker not in data:
                chunk = sock.recv(4096)
                assert chunk, data
                data += chunk
            sock.sendall(answer)
        return sock, sock.getsockname()[1]

    sock, failed_port = login(b"wrong")
    while sock.recv(4096):  # the gateway closes after the refusal
        pass
    sock.close()
    sock, port = login(b"secret")
    data = b""
    while PROMPT not in data:
        data += sock.recv(4096)
    sock.sendall(b"quit\r")
    while b"Goodbye!" not in data:
        data += sock.recv(4096)
    events = wait_events(gw, 3)
    sock.close()
    peer = {"service": "telnet", "user": "admin", "peerAddr": "127.0.0.1"}
    assert [strip_varying(e) for e in events] == [
        {"event": "login", **peer, "peerPort": failed_port, "outcome": "failed",
         "reason": "wrong user name or password"},
        {"event": "login", **peer, "peerPort": port, "outcome": "ok"},
        {"event": "logout", **peer, "peerPort": port},
    ]


def test_escape_sequences_are_recorded_safely(gateway):
    gw = audited_gateway(gateway)
    # An exec request reaches the gateway byte for byte; the shell's line editor lets C1
    # controls (here CSI, U+009B) through.
    typed = "LST CELL:\x1b]0;owned\x07\x1b[2J"
    subprocess.run(ssh_command(gw.ssh_port, "admin", "secret", typed), timeout=TIMEOUT,
                   stdin=subprocess.DEVNULL, capture_output=True)
    shell = Shell(gw.ssh_port)
    shell.line("LST\u009b2J CELL:")
    shell.channel.send(b"quit\r")
    events = wait_events(gw, 6)
    shell.close()
    raw = b"".join(f.read_bytes() for f in (gw.tmp_path / "log").glob("audit.log-*"))
    assert b"\x1b" not in raw and b"\x07" not in raw and "\u009b".encode() not in raw
    commands = [e["command"] for e in events if e["event"] == "command"]
    assert commands == ["LST CELL:^[]0;owned^G^[[2J", "LST\\u009B2J CELL:"]


def test_an_unwritable_trail_is_reported_once_and_commands_go_on(gateway):
    gw = gateway(audit={"file": "no-such-folder/audit.log"})
    shell = Shell(gw.ssh_port)
    for _ in range(3):
        assert "Hello, world!" in shell.line("hello").decode()
    shell.close()
    log = gw.wait_syslog("Failed to write the audit trail")
    assert log.count("Failed to write the audit trail") == 1, log
    assert "no-such-folder" in log


# ---------------------------------------------------------------------------------------------
# Metrics and health

SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')


def get(port, path):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=TIMEOUT) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def samples(text):
    """{(name, ((label, value), ...)): value} of an exposition."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        assert m, line
        labels = tuple(sorted(re.findall(r'(\w+)="([^"]*)"', m.group(2) or "")))
        found[(m.group(1), labels)] = float(m.group(3))
    return found


def moved(before, after):
    """The series that changed, by how much (a series new since `before` counts from 0)."""
    return {key: after[key] - before.get(key, 0) for key in after
            if after[key] != before.get(key, 0)}


def test_metrics_pass_promtool_and_count_what_happened(gateway, item_api):
    port = free_port()
    gw = gateway(metrics={"listenPort": port}, snmpServer={"community": ["public"]}, **item_api)
    status, text = get(port, "/metrics")
    assert status == 200
    check = subprocess.run(["promtool", "check", "metrics"], input=text.encode(),
                           capture_output=True, timeout=TIMEOUT)
    assert check.returncode == 0, check.stdout + check.stderr
    before = samples(text)
    assert ("mmlgw_build_info", ()) not in before  # it carries the version label
    assert any(name == "mmlgw_build_info" and value == 1 for (name, _), value in before.items())

    failed_login(gw.ssh_port)
    shell = Shell(gw.ssh_port)
    shell.line("dsp item:id=7")
    shell.line("dsp item:id=8")
    during = samples(get(port, "/metrics")[1])
    assert during[("mmlgw_sessions_open", (("service", "ssh"),))] == 1
    shell.channel.send(b"quit\r")
    # The session is over once its logout update is written; then the gauge is back at 0.
    deadline = time.monotonic() + TIMEOUT
    while samples(get(port, "/metrics")[1]).get(
            ("mmlgw_sessions_open", (("service", "ssh"),))) != 0:
        assert time.monotonic() < deadline, "the SSH session never ended"
        time.sleep(0.05)
    shell.close()
    subprocess.run(["snmpget", "-v2c", "-c", "public", "-t", "5", "-r", "0",
                    f"127.0.0.1:{gw.snmp_port}", ".1.3.6.1.2.1.1.3.0"],
                   check=True, capture_output=True, timeout=TIMEOUT)

    after_text = get(port, "/metrics")[1]
    check = subprocess.run(["promtool", "check", "metrics"], input=after_text.encode(),
                           capture_output=True, timeout=TIMEOUT)
    assert check.returncode == 0, check.stdout + check.stderr
    changes = moved(before, samples(after_text))
    counted = {key: value for key, value in changes.items()
               if "_bucket" not in key[0] and not key[0].endswith("_sum")}
    assert counted == {
        ("mmlgw_logins_total", (("outcome", "failed"), ("service", "ssh"))): 1,
        ("mmlgw_logins_total", (("outcome", "ok"), ("service", "ssh"))): 1,
        ("mmlgw_mml_commands_total", (("outcome", "ok"),)): 1,
        ("mmlgw_mml_commands_total", (("outcome", "failed"),)): 1,
        ("mmlgw_mml_command_duration_seconds_count", ()): 2,
        ("mmlgw_api_requests_total", (("status_class", "2xx"),)): 1,
        ("mmlgw_api_requests_total", (("status_class", "5xx"),)): 1,
        ("mmlgw_api_request_duration_seconds_count", ()): 2,
        # One dictionary statement a command (both of its rows), and the logout update.
        ("mmlgw_db_operations_total", ()): 3,
        ("mmlgw_snmp_requests_total", (("outcome", "answered"), ("version", "2c"))): 1,
    }, changes


def test_healthz_follows_the_database(gateway, db):
    port = free_port()
    gateway(metrics={"listenPort": port, "probeInterval": 200},
            database=db.yaml_database_section())

    def wait_status(expected, within):
        deadline = time.monotonic() + within
        while True:
            status, body = get(port, "/healthz")
            if status == expected:
                return body
            assert time.monotonic() < deadline, (status, body)
            time.sleep(0.1)

    assert wait_status(200, TIMEOUT) == "ok\n"
    db.stop()
    try:
        assert "database" in wait_status(503, 60)
    finally:
        db.start()
    wait_status(200, 60)
