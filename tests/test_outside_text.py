"""Control characters in answers of the management API, end to end over SSH: on the operator's
terminal and in both logs they arrive made visible (ESC as ^[, BEL as ^G, C1 as \\u009B), never
as the bytes that would retitle the window, clear the screen or start a forged log entry; an
answer without them renders byte for byte as before.

One gateway and one fake API serve the whole module. The system log runs at trace, so that
answer bodies and decoded values are logged as well and the log checks have something to see.
"""
import time

import pytest

from fixtures.fake_api import FakeApi
from fixtures.gateway import Gateway
from fixtures.ssh_shell import Shell
from test_demo import BOARD_TABLE

LOG_TIMEOUT = 10

# The demo's board commands (db/demo.sql) and boards (scripts/demo_api.py): with them an ordinary
# answer must still give the table that the demo test pins.
BOARD_COLS = [
    {"name": "boardId", "display": "Board ID", "length": 8},
    {"name": "slot", "display": "Slot", "length": 4},
    {"name": "type", "display": "Type", "length": 6},
    {"name": "state", "display": "State", "length": 6, "Alias": ["DOWN", "UP"]},
    {"name": "temperature", "display": "Temp(C)", "length": 7},
]
BOARD_LIST = {"retFmt": "getnf", "retMsg": "RetCode = %d  operation succeeded\n\n",
              "errMsg": "RetCode = %d  %s\n\n", "title": "Board List", "sepSpaceNum": 2,
              "cols": BOARD_COLS, "end": "(Number of results = %d)\n"}
ONE_BOARD = dict(BOARD_LIST, title="Board", singleList=True)
BOARDS = [
    {"boardId": 1, "slot": 0, "type": "MPU", "state": 1, "temperature": 41},
    {"boardId": 2, "slot": 1, "type": "SPU", "state": 1, "temperature": 44},
    {"boardId": 3, "slot": 2, "type": "SPU", "state": 0, "temperature": 25},
    {"boardId": 4, "slot": 7, "type": "LPU", "state": 1, "temperature": 39},
]
LIST_PATH = "/api/v1/boards"
ONE_PATH = "/api/v1/boards/1"

RAW = (b"\x1b", b"\x07")


def hostile(tag):
    """Sets the terminal's window title to `tag`, then clears the screen."""
    return f"\x1b]0;{tag}\x07\x1b[2J"


def shown(tag):
    return f"^[]0;{tag}^G^[[2J"


def board(type_, board_id=1, slot=0, state=1, temperature=41):
    return {"boardId": board_id, "slot": slot, "type": type_, "state": state,
            "temperature": temperature}


@pytest.fixture(scope="module")
def api():
    server = FakeApi().start()
    yield server
    server.stop()


@pytest.fixture(scope="module")
def gw(mariadb, api, tmp_path_factory):
    mariadb.start()
    mariadb.reset()
    mariadb.add_command("LST", "BOARD", [])
    mariadb.add_http_map("LST", "BOARD", "GET", LIST_PATH, input={}, output=BOARD_LIST)
    mariadb.add_command("DSP", "BOARD", [{"name": "ID", "alias": "boardId", "type": "int",
                                          "apostr": "false", "loc": "true"}])
    mariadb.add_http_map("DSP", "BOARD", "GET", LIST_PATH, ext_uri="/%s", input={},
                         output=ONE_BOARD)
    gateway = Gateway(tmp_path_factory.mktemp("outside"), database=mariadb.yaml_database_section(),
                      zafel={"httpUri": api.url}, logger={"level": "trace"})
    yield gateway
    gateway.stop()


def run(gw, line, mode="table"):
    """Types `line` in a new shell; returns the bytes the client received up to the next
    prompt, the echo of the line included."""
    shell = Shell(gw.ssh_port)
    try:
        if mode == "json":
            shell.line("set mml output=json")
        return shell.line(line)
    finally:
        shell.close()


def on_terminal(line, text):
    return (line + "\n" + text).replace("\n", "\r\n").encode()


def log_bytes(path):
    # As bytes: reading as text would turn a raw CR into a line feed and hide it.
    files = sorted(path.parent.glob(path.name + "-*"))
    return b"".join(f.read_bytes() for f in files if "_lock" not in f.name)


def wait_log(path, needle):
    """Waits until `needle` (bytes) is in the log; returns the whole log."""
    deadline = time.monotonic() + LOG_TIMEOUT
    while True:
        data = log_bytes(path)
        if needle in data or time.monotonic() > deadline:
            assert needle in data, (f"{needle!r} not in {path.name}:\n"
                                    f"{data.decode(errors='replace')[-4000:]}")
            return data
        time.sleep(0.05)


def test_ordinary_answer_renders_as_before(gw, api):
    api.route("GET", LIST_PATH, body={"boards": BOARDS})
    assert run(gw, "LST BOARD") == on_terminal("LST BOARD", BOARD_TABLE)
    wait_log(gw.mmllog_path, f"[ret]: {BOARD_TABLE}".encode())


HOSTILE_ANSWERS = [
    pytest.param(
        "table", "LST BOARD", LIST_PATH, {"raw": f"<html>{hostile('page')}</html>"},
        f"RetCode = -1 operation failed: <html>{shown('page')}</html>\n\n",
        f"Body: <html>{shown('page')}</html>",
        id="non-JSON body"),
    # Opening with ESC: the JSON reader's error entry in the system log quotes that byte too.
    pytest.param(
        "table", "LST BOARD", LIST_PATH,
        {"status": 502, "raw": f"{hostile('proxy')}Bad Gateway"},
        f"RetCode = -1 operation failed: {shown('proxy')}Bad Gateway\n\n",
        f"Body: {shown('proxy')}Bad Gateway",
        id="non-JSON error page opening with ESC"),
    pytest.param(
        "table", "LST BOARD", LIST_PATH,
        {"status": 500, "body": {"code": 500, "msg": hostile("msg")}},
        f"RetCode = 500  {shown('msg')}\n\n",
        shown("msg"),
        id="decoded failure message"),
    # A cell is padded to the width of its visible form: the short one still ends where its
    # column does, so the next columns stay under their headings.
    pytest.param(
        "table", "LST BOARD", LIST_PATH,
        {"body": {"boards": [board(hostile("cell")),
                             board("S\x07U", board_id=2, slot=1, state=0, temperature=44)]}},
        "RetCode = 0  operation succeeded\n\nBoard List\n----------\n"
        "Board ID  Slot  Type    State   Temp(C)\n\n"
        f"1         0     {shown('cell')}  UP      41     \n"
        "2         1     S^GU    DOWN    44     \n\n"
        "(Number of results = 2)\n",
        shown("cell"),
        id="decoded table cell"),
    pytest.param(
        "table", "DSP BOARD:ID=1", ONE_PATH, {"body": {"boards": [board(hostile("list"))]}},
        "RetCode = 0  operation succeeded\n\nBoard\n-----\n"
        "Board ID:  1       \n    Slot:  0   \n"
        f"    Type:  {shown('list')}\n"
        "   State:  1     \n Temp(C):  41     \n\n"
        "(Number of results = 1)\n",
        shown("list"),
        id="single-record list value"),
    # The reason phrase is shown in JSON mode only, and logged nowhere.
    pytest.param(
        "json", "LST BOARD", LIST_PATH, {"reason": hostile("reason"), "body": {"boards": []}},
        f"StatusCode = 200  status 200 {shown('reason')}\n\n"
        "Board List\n----------\n{\n    \"boards\": []\n}\n",
        None,
        id="status reason phrase"),
    pytest.param(
        "json", "LST BOARD", LIST_PATH, {"reason": "OK\rFORGED", "body": {"boards": []}},
        "StatusCode = 200  status 200 OK^MFORGED\n\n"
        "Board List\n----------\n{\n    \"boards\": []\n}\n",
        None,
        id="status reason phrase with CR"),
]


@pytest.mark.parametrize("mode,line,path,answer,expected,in_system_log", HOSTILE_ANSWERS)
def test_escape_sequences_of_an_answer_are_shown_not_sent(gw, api, mode, line, path, answer,
                                                          expected, in_system_log):
    api.route("GET", path, **answer)

    out = run(gw, line, mode)

    assert not [raw for raw in RAW if raw in out], out
    assert out == on_terminal(line, expected)
    # A result keeps its line feeds in the MML log, and is made safe there as on the terminal.
    mml_log = wait_log(gw.mmllog_path, f"[ret]: {expected}".encode())
    if in_system_log is not None:
        system_log = wait_log(gw.syslog_path, in_system_log.encode())
    else:
        system_log = log_bytes(gw.syslog_path)
    for raw in RAW:
        assert raw not in mml_log
        assert raw not in system_log


# A decoded failure message, one kind of character at a time, behind a tag that finds its log
# entries. The last rows are kept as they are: TAB, and UTF-8 text whose continuation bytes lie
# in 0x80-0x9F, as those of C1 characters do.
CONTROLS = [
    ("CR", "ok\rFORGED", "ok^MFORGED"),
    ("NUL", "a\x00b", "a^@b"),
    ("backspace", "a\bb", "a^Hb"),
    ("last-C0", "\x1f ", "^_ "),
    ("DEL", "~\x7f", "~^?"),
    ("C1-CSI", "\u009b2J", "\\u009B2J"),
    ("C1-bounds", "\u0080\u009f\u00a0", "\\u0080\\u009F\u00a0"),
    ("TAB", "a\tb", "a\tb"),
    ("UTF-8", "€ ą Ā", "€ ą Ā"),
]


@pytest.mark.parametrize("tag,value,expected", CONTROLS, ids=[c[0] for c in CONTROLS])
def test_each_control_character_has_its_visible_form(gw, api, tag, value, expected):
    api.route("GET", LIST_PATH, status=500, body={"code": 7, "msg": f"{tag}={value}"})

    out = run(gw, "LST BOARD")

    result = f"RetCode = 7  {tag}={expected}\n\n"
    assert out == on_terminal("LST BOARD", result)
    mml_log = wait_log(gw.mmllog_path, f"[ret]: {result}".encode())
    system_log = wait_log(gw.syslog_path, f"msg:{tag}=".encode())
    for char in value:
        if char != "\t" and (ord(char) < 0x20 or 0x7F <= ord(char) <= 0x9F):
            assert char.encode() not in mml_log
            assert char.encode() not in system_log


FORGED = "[zafel:mmlgw] [error] 2026/01/01 00:00:00.000000 auth.cc:1: forged"


# Each answer is looked for in the entry that logs it: the body as received, or the decoded message.
@pytest.mark.parametrize("answer,entry", [
    ({"status": 500, "raw": f"raw\r\n{FORGED}"}, f"Body: raw\\r\\n{FORGED}"),
    ({"status": 500, "body": {"code": 7, "msg": f"decoded\r\n{FORGED}"}},
     f"msg:decoded\\r\\n{FORGED}"),
], ids=["non-JSON body", "decoded failure message"])
def test_line_breaks_of_an_answer_cannot_forge_a_system_log_entry(gw, api, answer, entry):
    api.route("GET", LIST_PATH, **answer)
    run(gw, "LST BOARD")
    system_log = wait_log(gw.syslog_path, entry.encode())
    assert f"\n{FORGED}".encode() not in system_log
    assert f"\r{FORGED}".encode() not in system_log
