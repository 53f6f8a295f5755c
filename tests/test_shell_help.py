"""The MML shell helping an operator at a real terminal (paramiko with a pty): Tab completion and
"?" help from the live dictionary, with the database up and down."""
import re
import time

import pytest

from fixtures.ssh_shell import PROMPT, TIMEOUT, Shell

OUTPUT = {"retFmt": "", "retMsg": "RetCode = %d  operation succeeded\n\n",
          "errMsg": "RetCode = %d  %s\n\n"}


@pytest.fixture
def help_gateway(gateway, db, fake_api):
    db.add_command("dsp", "item", [{"name": "id", "alias": "itemId", "type": "int",
                                    "loc": "true"},
                                   {"name": "idx", "type": "string", "filter": "A|B"}],
                   mml_display="Display items")
    db.add_http_map("dsp", "item", "get", "/api/items", output=OUTPUT, params="?")
    db.add_command("dsp", "itemgroup", [], mml_display="Display item groups")
    db.add_command("LST", "BOARD", [], mml_display="List boards")
    fake_api.route("GET", "/api/items", body={"data": []})
    return gateway(database=db.yaml_database_section(), zafel={"httpUri": fake_api.url})


@pytest.fixture
def term(help_gateway):
    t = Shell(help_gateway.ssh_port)
    yield t
    t.close()


def test_tab_completes_operation_object_and_parameter(term, fake_api, help_gateway):
    # "ds" -> "dsp ", "itemg" -> "itemgroup "; then, in a new line, a parameter name.
    term.keys(b"ds\t", b"dsp ")
    term.keys(b"itemg\t", b"itemgroup ")
    term.keys(b"\x15DS\t", b"dsp ")  # letter case ignored, the dictionary's own kept
    term.keys(b"ITEM\t", b"ITEM\a")  # two objects begin so: nothing to add but the bell
    term.keys(b":i\t", b"id")  # the common prefix of id and idx, written over the "i"
    term.keys(b"=7,idx\t", b"idx=")  # the only one: with its "="
    term.keys(b"A\r", PROMPT)
    assert fake_api.requests[-1].uri.startswith("/api/items?itemId=7")
    assert "[cmd]: dsp ITEM:id=7,idx=A\n" in help_gateway.mmllog_text()


def test_second_tab_lists_the_candidates_and_redraws_the_line(term):
    term.keys(b"dsp i\t", b"item")  # the common prefix of item and itemgroup
    term.keys(b"\x02\x02", b"\x1b[2D")  # the cursor two characters back, inside the word
    term.keys(b"\x06\x06", b"\x1b[2C")
    term.keys(b"\t", b"\a")
    shown = term.keys(b"\t", PROMPT)
    assert shown.endswith(b"\r\nitem       itemgroup\r\n" + PROMPT), shown
    redrawn = term.read_until(b"dsp item")
    assert redrawn == b"dsp item"
    term.keys(b"g\t", b"group ")


def test_question_mark_shows_help_and_keeps_the_line(term, fake_api):
    shown = term.keys(b"?", PROMPT)
    assert b"Built-in words:\r\n" in shown and b"Operations:\r\ndsp  LST\r\n" in shown, shown
    shown = term.keys(b"dsp ?", PROMPT)
    assert shown.endswith(b"Objects of dsp:\r\n  item       Display items\r\n"
                          b"  itemgroup  Display item groups\r\n" + PROMPT), shown
    assert term.read_until(b"dsp ") == b"dsp "
    shown = term.keys(b"item:?", PROMPT)
    assert shown.endswith(b"dsp item: Display items\r\nParameters:\r\n"
                          b"  id (itemId)  int\r\n  idx  string  values: A|B\r\n" + PROMPT), shown
    assert term.read_until(b"dsp item:") == b"dsp item:"
    # The line was not run, and runs whole when Enter comes.
    assert fake_api.requests == []
    term.keys(b"id=1\r", PROMPT)
    assert fake_api.requests[-1].uri == "/api/items?itemId=1"


def test_question_mark_inside_quotes_is_text(term, help_gateway):
    term.keys(b'dsp item:idx="a?b"\r', PROMPT)
    deadline = time.monotonic() + TIMEOUT
    while '[cmd]: dsp item:idx="a?b"' not in help_gateway.mmllog_text():
        assert time.monotonic() < deadline, help_gateway.mmllog_text()
        time.sleep(0.05)


def test_database_down_rings_the_bell_and_the_shell_goes_on(gateway):
    # The default gateway's database is at a closed port.
    t = Shell(gateway().ssh_port)
    try:
        assert t.keys(b"he\t", b"\a").endswith(b"he\a")
        t.keys(b"?", b"\a")
        assert t.keys(b"llo\r", PROMPT).endswith(b"Hello, world!\r\r\n" + PROMPT)
    finally:
        t.close()


# --- lasting history ---------------------------------------------------------------------------

@pytest.fixture
def history_gateway(gateway, tmp_path):
    return gateway(sshd={"historyDir": str(tmp_path / "history")})


def test_history_lasts_across_logins(history_gateway, tmp_path):
    first = Shell(history_gateway.ssh_port)
    first.keys(b"hello\r", PROMPT)
    first.keys(b"dsp variables\r", PROMPT)
    first.close()
    path = tmp_path / "history" / "admin"
    assert path.stat().st_mode & 0o777 == 0o600
    assert path.read_bytes() == b"hello\ndsp variables\n"
    second = Shell(history_gateway.ssh_port)
    try:
        second.keys(b"\x1b[A", b"dsp variables")  # Up: the last line of the session before
        shown = second.keys(b"\x1b[A\r", PROMPT)
        assert b"Hello, world!" in shown
        # Ctrl-R searches the same lines.
        second.keys(b"\x12var", b"(reverse-i-search)`var': dsp variables")
        second.keys(b"\r", b"\r\nversion: ")  # Enter runs the match
    finally:
        second.close()


def test_two_sessions_of_one_operator_add_whole_lines(history_gateway, tmp_path):
    one, two = Shell(history_gateway.ssh_port), Shell(history_gateway.ssh_port)
    try:
        for i in range(20):
            one.keys(b"hello one %d\r" % i, PROMPT)
            two.keys(b"hello two %d\r" % i, PROMPT)
    finally:
        one.close()
        two.close()
    lines = (tmp_path / "history" / "admin").read_bytes().split(b"\n")
    assert lines[-1] == b""
    expected = [b"hello %s %d" % (who, i) for i in range(20) for who in (b"one", b"two")]
    assert lines[:-1] == expected


# --- paging ------------------------------------------------------------------------------------

@pytest.fixture
def paging_gateway(gateway, db):
    db.add_command("run", "shell", [])
    db.add_http_map("run", "shell", "put", "/api/shell", input={"callFunc": "RunShellCommand"},
                    output=OUTPUT)
    return gateway(database=db.yaml_database_section(), sshd={"pager": True})


def numbers(shown):
    """The lines of `seq` output in what was shown."""
    return [int(n) for n in re.findall(rb"(?:^|\x1b\[K)(\d+)\r$", shown, re.M)]


def test_paging_stops_and_resumes(paging_gateway):
    t = Shell(paging_gateway.ssh_port, height=10)
    try:
        # "Command: ... output:", an empty line, then 1 to 7 fill the nine rows above the pause.
        shown = t.keys(b"run shell:cmd=seq 1 30\r", b"-- More --")
        assert numbers(shown) == list(range(1, 8)), shown
        shown = t.keys(b" ", b"-- More --")  # Space: a page
        assert shown.startswith(b"\r\x1b[K"), shown  # the pause line is erased first
        assert numbers(shown) == list(range(8, 17)), shown
        shown = t.keys(b"\r", b"-- More --")  # Enter: a line
        assert numbers(shown) == [17], shown
        shown = t.keys(b"q", PROMPT)  # q: the rest is dropped
        assert numbers(shown) == [] and shown.endswith(b"\r\x1b[K" + PROMPT), shown
        t.keys(b"set mml paging=off\r", PROMPT)
        shown = t.keys(b"run shell:cmd=seq 1 30\r", b"30\r\n")
        assert b"-- More --" not in shown
        t.read_until(PROMPT)
        t.keys(b"set mml paging=on\r", PROMPT)
        shown = t.keys(b"run shell:cmd=seq 1 3\r", PROMPT)  # short output: no pause
        assert b"-- More --" not in shown and numbers(shown) == [1, 2, 3]
    finally:
        t.close()


def test_typeahead_at_the_pause_reaches_the_next_line(paging_gateway):
    t = Shell(paging_gateway.ssh_port, height=5)
    try:
        t.keys(b"run shell:cmd=seq 1 10\r", b"-- More --")
        t.channel.send(b"qhello\r")
        t.read_until(b"Hello, world!")
    finally:
        t.close()
