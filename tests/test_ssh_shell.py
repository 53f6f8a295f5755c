"""The interactive MML shell over SSH, end to end with paramiko and the OpenSSH client: greeting,
built-in words, line editing, the MML log, leaving, and MML commands carried out against the
private MariaDB server and the fake management API."""
import re
import signal
import subprocess
import time

import paramiko
import pytest

from fixtures.fake_api import FakeApi
from fixtures.gateway import ssh_command
from fixtures.ssh_shell import PROMPT, TIMEOUT, Shell

RFC1123 = (rb"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov"
           rb"|Dec) \d{4} \d{2}:\d{2}:\d{2} UTC")
OUTPUT = {"retFmt": "", "retMsg": "RetCode = %d  operation succeeded\n\n",
          "errMsg": "RetCode = %d  %s\n\n"}


@pytest.fixture
def shell_gateway(gateway):
    return gateway()


@pytest.mark.parametrize("listen", ["127.0.0.1", ""])
def test_greeting_and_prompt(gateway, listen):
    # An empty address listens on IPv6 and IPv4 alike; an IPv4 client still shows as one.
    shell_gateway = gateway(sshd={"listenAddr": listen})
    shell = Shell(shell_gateway.ssh_port)
    try:
        local_port = shell.client.get_transport().sock.getsockname()[1]
        assert re.fullmatch(rb"\r\r\nWelcome to the NE01 server!\r\r\nLast login: " + RFC1123 +
                            rb" from 127\.0\.0\.1:" + str(local_port).encode() +
                            rb" \r\r\n\r\r\n\x1b\[\?2004h\[admin@ne01\]> ", shell.greeting), shell.greeting
    finally:
        shell.close()


@pytest.mark.parametrize("tag,upper", [
    ("Ne-7", "NE-7"),
    ("nœud", "NŒUD"),
])
def test_prompt_keeps_the_tag_as_configured(gateway, tag, upper):
    gw = gateway(sshd={"tagNE": tag})
    prompt = f"[admin@{tag}]> ".encode()
    shell = Shell(gw.ssh_port, prompt=prompt)
    try:
        assert f"Welcome to the {upper} server!".encode() in shell.greeting, shell.greeting
        assert shell.greeting.endswith(prompt)
    finally:
        shell.close()


PARSE_ERROR = "parse command error: invalid mml command format\r\n"


@pytest.mark.parametrize("typed,answer", [
    ("hello", "Hello, world!\r\r\n"),
    ("  hello  ", "Hello, world!\r\r\n"),
    ("help", "Usage: help\r\n"),
    ("  help", "Usage:   help\r\n"),
    ("dsp variables", "version: 2.2410.2\r\n Output: table\r\n"),
    ("", ""),
    ("    ", ""),
    ("TIME", PARSE_ERROR),
    ("Hello", PARSE_ERROR),
    ("set mml output=xml", PARSE_ERROR),
    ("QUIT", PARSE_ERROR),
])
def test_built_in_words(shell_gateway, typed, answer):
    shell = Shell(shell_gateway.ssh_port)
    try:
        assert shell.line(typed) == (typed + "\r\n" + answer).encode()
    finally:
        shell.close()


def test_time_and_output_mode(shell_gateway):
    shell = Shell(shell_gateway.ssh_port)
    try:
        assert re.fullmatch(rb"  time \r\nCurrent time: " + RFC1123 + rb"\r\r\n",
                            shell.line("  time "))
        assert shell.line("set mml output=json") == (
            b"set mml output=json\r\nset ok, mmlVar.output = json\r\n")
        assert shell.line("dsp variables") == (
            b"dsp variables\r\nversion: 2.2410.2\r\n Output: json\r\n")
        assert shell.line("set mml output=table").endswith(b"set ok, mmlVar.output = table\r\n")
    finally:
        shell.close()


def test_mml_log_records_commands_and_results(gateway):
    gw = gateway()
    shell = Shell(gw.ssh_port)
    for typed in ["hello", "  help", "", "dsp variables", "TIME"]:
        shell.line(typed)
    shell.channel.send(b"quit\r")
    shell.rest()
    shell.close()
    log = gw.mmllog_text()
    entries = re.findall(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[zafel\] \[(cmd|ret)\]: (.*)$",
                         log, re.M)
    assert entries == [
        ("cmd", "hello"),
        ("cmd", "help"),
        ("ret", "Usage:   help"),
        ("cmd", "dsp variables"),
        ("ret", "version: 2.2410.2"),
        ("cmd", "TIME"),
        ("ret", "parse command error: invalid mml command format"),
        ("cmd", "quit"),
    ], log


def test_mml_log_at_level_cmd_has_no_results(gateway):
    gw = gateway(logmml={"level": "cmd"})
    shell = Shell(gw.ssh_port)
    shell.line("dsp variables")
    shell.line("help")
    shell.close()
    time.sleep(0.2)
    log = gw.mmllog_text()
    assert "[cmd]: dsp variables" in log and "[cmd]: help" in log
    assert "[ret]" not in log


def test_line_editing_and_history(shell_gateway):
    shell = Shell(shell_gateway.ssh_port)
    try:
        # Typed with mistakes and fixed with the cursor keys: "helo", Left, "l" -> "hello".
        shell.channel.send(b"helo\x1b[Dl\r")
        assert shell.read_until(PROMPT).endswith(b"Hello, world!\r\r\n" + PROMPT)
        shell.channel.send(b"xx\x15\x1b[A\r")  # Ctrl-U, then Up recalls "hello"
        assert shell.read_until(PROMPT).endswith(b"Hello, world!\r\r\n" + PROMPT)
        shell.channel.send("中文\r".encode())
        out = shell.read_until(PROMPT)
        assert out.startswith("中文".encode()) and PARSE_ERROR.encode() in out
    finally:
        shell.close()


def test_long_lines_wrap_at_the_terminal_width(gateway):
    gw = gateway()
    shell = Shell(gw.ssh_port, width=20)
    try:
        # The prompt takes 14 columns, so the seventh character starts the second row.
        shell.channel.send(b"abcdefgh")
        assert shell.read_until(b"gh") == b"abcdef\r\ngh"
        shell.channel.send(b"\x15")
        shell.channel.resize_pty(width=30, height=24)
        time.sleep(0.3)
        shell.channel.send(b"0123456789abcdefghij")
        echoed = shell.read_until(b"ij")
        assert b"0123456789abcdef\r\nghij" in echoed, echoed
    finally:
        shell.close()


def test_many_requests_while_the_shell_runs(shell_gateway):
    shell = Shell(shell_gateway.ssh_port)
    try:
        for i in range(500):
            shell.channel.resize_pty(width=80 + i % 40, height=24)
        shell.channel.send(b"hello\r")
        shell.read_until(b"Hello, world!\r\r\n" + PROMPT)
    finally:
        shell.close()


@pytest.mark.parametrize("key", [b"\x04", b"\x03"], ids=["ctrl-d", "ctrl-c"])
def test_end_of_input_leaves_without_logout(shell_gateway, key):
    shell = Shell(shell_gateway.ssh_port)
    shell.channel.send(key)
    shell.rest()
    assert shell.channel.recv_exit_status() == 0
    shell.close()
    shell_gateway.wait_syslog("Channel closed")
    assert "Failed to logout update session" not in shell_gateway.syslog_text()


@pytest.mark.parametrize("word", ["quit", " exit "])
def test_quit_and_exit_leave_with_the_logout_update(shell_gateway, word):
    shell = Shell(shell_gateway.ssh_port)
    shell.channel.send(word.encode() + b"\r")
    # The echo, and nothing written after it but the end of bracketed paste.
    assert shell.rest() == word.encode() + b"\r\n\x1b[?2004l"
    assert shell.channel.recv_exit_status() == 0
    shell.close()
    # The database is down here: the attempt shows as the logged failure.
    shell_gateway.wait_syslog("Failed to logout update session:")


def test_openssh_client_session(shell_gateway):
    result = subprocess.run(ssh_command(shell_gateway.ssh_port, "admin", "secret", "-tt"),
                            input=b"hello\rquit\r", capture_output=True, timeout=TIMEOUT)
    assert result.returncode == 0, result.stderr
    assert b"Hello, world!\r\r\n" in result.stdout
    # Without -t the client asks for a shell without a terminal, which is refused.
    result = subprocess.run(ssh_command(shell_gateway.ssh_port, "admin", "secret", "-T"),
                            input=b"", capture_output=True, timeout=TIMEOUT)
    assert result.returncode != 0
    assert b"Welcome" not in result.stdout


# --- MML commands against the database and the fake API --------------------------------------

@pytest.fixture
def mml_gateway(gateway, db, fake_api):
    db.add_command("dsp", "item", [{"name": "id", "alias": "itemId", "loc": "true"}])
    db.add_http_map("dsp", "item", "get", "/api/items", output=OUTPUT, params="?")
    db.add_command("dsp", "nomap", [])
    fake_api.route("GET", "/api/items", body={"data": []})
    return gateway(database=db.yaml_database_section(), zafel={"httpUri": fake_api.url},
                   logger={"level": "debug"})


def test_mml_command_through_the_api(mml_gateway, fake_api):
    shell = Shell(mml_gateway.ssh_port)
    try:
        assert shell.line("dsp item:id=7") == (
            b"dsp item:id=7\r\nRetCode = 0  operation succeeded\r\n\r\n")
        request = fake_api.requests[-1]
        assert request.method == "GET" and request.uri == "/api/items?itemId=7"
        assert request.header("User-Agent") == "ZAFEL-mmlgw/2.2410.2"
        assert request.header("Authorization") == ""
    finally:
        shell.close()


def test_second_command_of_a_line_fails(mml_gateway):
    shell = Shell(mml_gateway.ssh_port)
    shell.line("dsp item;dsp nomap")
    shell.close()
    time.sleep(0.2)
    log = mml_gateway.mmllog_text()
    assert "[cmd]: dsp item;dsp nomap\n" in log
    assert "[ret]: translate MML command error: Not found mml map\n" in log
    assert "operation succeeded" not in log


def test_second_command_output_on_the_terminal(mml_gateway):
    shell = Shell(mml_gateway.ssh_port)
    try:
        assert shell.line("dsp item;dsp nomap;dsp item") == (
            b"dsp item;dsp nomap;dsp item\r\nRetCode = 0  operation succeeded\r\n\r\n"
            b"translate MML command error: Not found mml map\r\n")
    finally:
        shell.close()


def test_json_mode_shows_the_answer_as_json(mml_gateway):
    shell = Shell(mml_gateway.ssh_port)
    try:
        shell.line("set mml output=json")
        out = shell.line("dsp item")
        assert out.startswith(b"dsp item\r\nStatusCode = 200")
        assert out.endswith(b'{\r\n    "data": []\r\n}\r\n')
    finally:
        shell.close()


def test_radius_login_against_the_account_table(gateway, db):
    db.add_user("operator", "pa55")
    gw = gateway(database=db.yaml_database_section(), sshd={"authType": "radius"})
    shell = Shell(gw.ssh_port, user="operator", password="pa55", prompt=b"[operator@ne01]> ")
    assert shell.greeting.endswith(b"[operator@ne01]> ")
    shell.close()
    with pytest.raises(paramiko.AuthenticationException):
        Shell(gw.ssh_port, user="operator", password="PA55", prompt=b"[operator@ne01]> ")


def logged_logout_tokens(db):
    rows = db.query("SELECT CONVERT(argument USING utf8mb4) FROM mysql.general_log "
                    "WHERE CONVERT(argument USING utf8mb4) LIKE '%%access_token%%'")
    return [m for (text,) in rows for m in re.findall(r"`?access_token`?\s*=\s*'([^']*)'", text)]


def test_quit_marks_the_session_offline_with_the_connection_token(gateway, db):
    db.execute("INSERT INTO session (name, access_token, status) VALUES (%s, %s, %s)",
               ["other", "f" * 64, "online"])
    db.execute("SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; "
               "SET GLOBAL general_log = 1")
    try:
        gw = gateway(database=db.yaml_database_section())
        for leave in [b"quit\r", b"\x04", b"exit\r"]:
            shell = Shell(gw.ssh_port)
            shell.channel.send(leave)
            shell.rest()
            shell.close()
        gw.wait_syslog("Channel closed")
        deadline = time.monotonic() + TIMEOUT
        while len(set(logged_logout_tokens(db))) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        tokens = logged_logout_tokens(db)
    finally:
        db.execute("SET GLOBAL general_log = 0")
    # Two logouts (quit, exit; not Ctrl-D), each the UPDATE and its read-back naming the token.
    distinct = sorted(set(tokens))
    assert len(distinct) == 2, tokens
    for token in distinct:
        assert re.fullmatch(r"[0-9a-f]{64}", token)
    assert "Failed to logout update session" not in gw.syslog_text()
    assert db.query("SELECT status FROM session WHERE name = 'other'") == [("online",)]


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT])
def test_stop_signal_says_goodbye_to_every_shell(gateway, db, signal_number):
    db.execute("SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; "
               "SET GLOBAL general_log = 1")
    try:
        gw = gateway(database=db.yaml_database_section())
        shells = [Shell(gw.ssh_port) for _ in range(5)]
        started = time.monotonic()
        gw.proc.send_signal(signal_number)
        assert gw.wait_exit(timeout=10) == 0
        elapsed = time.monotonic() - started
        goodbyes = [shell.rest() for shell in shells]
        deadline = time.monotonic() + TIMEOUT
        while len(set(logged_logout_tokens(db))) < 5 and time.monotonic() < deadline:
            time.sleep(0.1)
        tokens = set(logged_logout_tokens(db))
    finally:
        db.execute("SET GLOBAL general_log = 0")
        for shell in shells:
            shell.close()
    assert elapsed < 5, elapsed
    for text in goodbyes:
        assert text.endswith(b"\r\nThe gateway is stopping; this session is closed.\r\n"
                             b"\x1b[?2004l"), text
    # One logout update for each shell, each with its own token.
    assert len(tokens) == 5, tokens
    assert "ZAFEL mmlgw stopped" in gw.syslog_text()


# --- Connections kept between commands -----------------------------------------------------

OK = b"RetCode = 0  operation succeeded"


@pytest.fixture
def keeping_gateway(gateway, db, fake_api):
    db.add_command("dsp", "item", [{"name": "id", "alias": "itemId", "loc": "true"}])
    db.add_http_map("dsp", "item", "get", "/api/items", output=OUTPUT, params="?")
    fake_api.route("GET", "/api/items", body={"data": []})
    return gateway(database=db.yaml_database_section(maxIdleConns=4),
                   zafel={"httpUri": fake_api.url})


def test_commands_of_all_sessions_share_one_api_connection(keeping_gateway, fake_api):
    shells = [Shell(keeping_gateway.ssh_port) for _ in range(2)]
    try:
        for shell in shells + shells:
            assert OK in shell.line("dsp item:id=7")
        assert len(fake_api.requests) == 4
        assert fake_api.connections == 1
    finally:
        for shell in shells:
            shell.close()


def test_database_restart_between_commands_shows_no_error(keeping_gateway, db):
    shell = Shell(keeping_gateway.ssh_port)
    try:
        assert OK in shell.line("dsp item:id=7")
        db.stop()
        db.start()
        # The connection kept from the first command died with the server.
        assert OK in shell.line("dsp item:id=7")
        assert OK in shell.line("dsp item:id=7")
    finally:
        shell.close()


def test_api_restart_between_commands_shows_no_error(keeping_gateway, fake_api):
    shell = Shell(keeping_gateway.ssh_port)
    restarted = None
    try:
        assert OK in shell.line("dsp item:id=7")
        fake_api.stop()
        restarted = FakeApi(port=fake_api.port).start()
        restarted.route("GET", "/api/items", body={"data": []})
        assert OK in shell.line("dsp item:id=7")
        assert len(restarted.requests) == 1
    finally:
        shell.close()
        if restarted:
            restarted.stop()


def test_a_huge_paste_is_capped_with_the_bell(shell_gateway):
    shell = Shell(shell_gateway.ssh_port)
    try:
        shell.channel.sendall(b"x" * (1 << 20))
        echoed = shell.read_until(b"\a")
        shell.channel.send(b"\r")
        echoed += shell.read_until(PROMPT)
        assert echoed.count(b"x") == 64 * 1024, "the cap is taken and no more"
        assert shell.line("hello") == b"hello\r\nHello, world!\r\r\n"
    finally:
        shell.close()
    line = next(l for l in shell_gateway.mmllog_text().splitlines() if "[cmd]" in l and "xx" in l)
    assert line.count("x") == 64 * 1024
