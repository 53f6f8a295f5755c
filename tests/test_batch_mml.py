"""MML without a terminal: with sshd.execMode "mml", an exec request's text and the input of a
shell request without a pty run as MML lines, and the exit status tells whether every command
succeeded."""
import subprocess
import time

import pytest

from fixtures.gateway import ssh_command

TIMEOUT = 20
OUTPUT = {"retFmt": "", "retMsg": "RetCode = %d  operation succeeded\n\n",
          "errMsg": "RetCode = %d  %s\n\n"}
OK = b"RetCode = 0  operation succeeded\n\n"


@pytest.fixture
def batch_gateway(gateway, db, fake_api):
    db.add_command("dsp", "item", [{"name": "id", "alias": "itemId", "loc": "true"}])
    db.add_http_map("dsp", "item", "get", "/api/items", output=OUTPUT, params="?")
    db.add_command("dsp", "bad", [])
    db.add_http_map("dsp", "bad", "get", "/api/bad", output=OUTPUT)
    db.add_command("dsp", "gone", [])
    db.add_http_map("dsp", "gone", "get", "/api/gone", output=OUTPUT)
    db.add_command("dsp", "nomap", [])
    fake_api.route("GET", "/api/items", body={"data": []})
    fake_api.route("GET", "/api/bad", status=500,
                   body={"error": {"errorCode": 5, "errorInfo": "no such item"}})
    fake_api.route("GET", "/api/gone", status=404, body={"data": []})
    return gateway(database=db.yaml_database_section(), zafel={"httpUri": fake_api.url},
                   sshd={"execMode": "mml"})


def run(gw, *args, stdin=b""):
    return subprocess.run(ssh_command(gw.ssh_port, "admin", "secret", *args), input=stdin,
                          capture_output=True, timeout=TIMEOUT)


def test_exec_runs_mml_and_exits_0(batch_gateway, fake_api):
    result = run(batch_gateway, "dsp item:id=7")
    assert (result.returncode, result.stdout) == (0, OK), result.stderr
    assert fake_api.requests[-1].uri == "/api/items?itemId=7"
    # No greeting, no prompt, no echo.
    assert b"Welcome" not in result.stdout and b"]> " not in result.stdout


@pytest.mark.parametrize("text", [
    "dsp nomap",            # no HTTP map: the command is not translated
    "dsp",                  # does not parse: one word
    "LST BORD",             # not in the dictionary
    "dsp bad",              # HTTP 500 and RetCode 5
    "dsp gone",             # HTTP 404
    "dsp item;dsp bad",     # the second command of a line fails
    "dsp bad\ndsp item",    # an earlier line failed, a later one succeeded
], ids=["untranslated", "parse-error", "unknown", "retcode", "http-404", "second-of-line",
        "earlier-line"])
def test_any_failed_command_exits_1(batch_gateway, text):
    result = run(batch_gateway, text)
    assert result.returncode == 1, (result.stdout, result.stderr)


def test_exec_runs_every_line_and_words(batch_gateway, fake_api):
    result = run(batch_gateway, "dsp item:id=1\r\n\nhello\ndsp item:id=2;dsp item:id=3")
    assert result.returncode == 0, result.stderr
    assert result.stdout == OK + b"Hello, world!\r\n" + OK + OK
    assert [r.uri for r in fake_api.requests][-3:] == [
        "/api/items?itemId=1", "/api/items?itemId=2", "/api/items?itemId=3"]


def test_quit_ends_the_run_early(batch_gateway, fake_api):
    result = run(batch_gateway, "dsp item:id=1\nquit\ndsp bad")
    assert (result.returncode, result.stdout) == (0, OK)
    assert [r.uri for r in fake_api.requests] == ["/api/items?itemId=1"]


def test_shell_without_a_terminal_reads_lines_from_stdin(batch_gateway, fake_api):
    commands = b"".join(b"dsp item:id=%d\n" % i for i in range(20)) + b"dsp item:id=last"
    result = run(batch_gateway, "-T", stdin=commands)
    assert (result.returncode, result.stdout) == (0, OK * 21), result.stderr
    assert fake_api.requests[-1].uri == "/api/items?itemId=last"
    result = run(batch_gateway, "-T", stdin=b"dsp item\ndsp bad\n")
    assert result.returncode == 1


def test_over_long_line_fails_and_the_next_runs(batch_gateway, fake_api):
    result = run(batch_gateway, "-T", stdin=b"dsp item:id=" + b"x" * 70000 + b"\ndsp item:id=2\n")
    assert result.returncode == 1
    assert result.stdout == b"line too long: more than 65536 bytes\n" + OK
    assert [r.uri for r in fake_api.requests] == ["/api/items?itemId=2"]


def test_mml_log_records_batch_lines(batch_gateway):
    assert run(batch_gateway, "dsp item:id=9").returncode == 0
    deadline = time.monotonic() + TIMEOUT
    while "[ret]: RetCode = 0" not in batch_gateway.mmllog_text():
        assert time.monotonic() < deadline, batch_gateway.mmllog_text()
        time.sleep(0.05)
    assert "[cmd]: dsp item:id=9\n" in batch_gateway.mmllog_text()


def test_command_mode_stays_the_default(gateway):
    gw = gateway()
    result = run(gw, "-T", stdin=b"hello\n")
    # Logged in, then the shell request without a terminal is refused, so nothing runs.
    assert b"shell request failed on channel 0" in result.stderr, result
    assert (result.returncode, result.stdout) == (255, b""), result
    gw.wait_syslog("SSH connect accepted")
