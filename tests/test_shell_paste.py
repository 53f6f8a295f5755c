"""Values with "?", Tab, quotes and braces, typed and pasted at a real terminal: the OpenSSH client
in a tmux pane, where tmux's paste-buffer sends bracketed paste once the shell has asked for it.
What the fake API receives must be what was typed or pasted, byte for byte; "?" still helps
where no value is being typed."""
import re
import shlex
import shutil
import subprocess
import tempfile
import time

import pytest

from fixtures.gateway import ssh_command
from fixtures.ssh_shell import TIMEOUT

OUTPUT = {"retFmt": "", "retMsg": "RetCode = %d  operation succeeded\n\n",
          "errMsg": "RetCode = %d  %s\n\n"}
PARAMS = [{"name": "CELLID", "alias": "cell_id", "type": "int"},
          {"name": "NAME", "alias": "name", "type": "string"}]
PROMPT = "[admin@ne01]>"


class Terminal:
    """An OpenSSH client logged in to the gateway, in a detached 160 x 50 tmux pane of a tmux
    server of its own. Its socket is in a folder of its own (tmux leaves the file behind), short
    enough for a socket's path."""

    def __init__(self, port):
        self.folder = tempfile.mkdtemp(prefix="mmlgw-tmux-")
        self.socket = f"{self.folder}/socket"
        client = ssh_command(port)
        client.insert(client.index("ssh") + 1, "-tt")
        self.tmux("new-session", "-d", "-x", "160", "-y", "50", "-s", "gw", shlex.join(client))
        self.wait_for(lambda s: self.prompt_line(s) == PROMPT, "the first prompt")

    def tmux(self, *args, data=None):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *args], input=data,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                              timeout=TIMEOUT)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "gw").stdout.decode()

    @staticmethod
    def prompt_line(screen):
        """The last line that begins with the prompt (trailing blanks dropped by tmux)."""
        lines = [line for line in screen.splitlines() if line.startswith(PROMPT)]
        return lines[-1] if lines else None

    def wait_for(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        while not condition(screen := self.screen()):
            assert time.monotonic() < deadline, f"no {what} on the screen:\n{screen}"
            time.sleep(0.05)
        return screen

    def type(self, text):
        """Keys as typed, one after another."""
        self.tmux("send-keys", "-t", "gw", "-l", text)

    def key(self, name):
        self.tmux("send-keys", "-t", "gw", name)

    def paste(self, text):
        """Pasted as a terminal pastes: one block, between the bracketed-paste marks."""
        self.tmux("load-buffer", "-b", "paste", "-", data=text.encode())
        self.tmux("paste-buffer", "-p", "-d", "-b", "paste", "-t", "gw")

    def clear(self):
        self.key("C-u")
        self.wait_for(lambda s: self.prompt_line(s) == PROMPT, "empty prompt line")

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=TIMEOUT)
        shutil.rmtree(self.folder, ignore_errors=True)


@pytest.fixture
def paste_gateway(gateway, db, fake_api):
    db.add_command("LST", "CELL", PARAMS, mml_display="List cells")
    db.add_http_map("LST", "CELL", "get", "/api/cells", output=OUTPUT, params="?")
    db.add_command("MOD", "CELL", PARAMS, mml_display="Modify a cell")
    db.add_http_map("MOD", "CELL", "put", "/api/cells", input={"bodyKey": "data"}, output=OUTPUT)
    fake_api.route("GET", "/api/cells", body={"data": []})
    fake_api.route("PUT", "/api/cells", body={"data": {}})
    return gateway(database=db.yaml_database_section(), zafel={"httpUri": fake_api.url})


@pytest.fixture
def term(paste_gateway):
    t = Terminal(paste_gateway.ssh_port)
    yield t
    t.close()


def names_sent(fake_api, count):
    """The NAME values of the first `count` PUTs the API has received, once it has them."""
    deadline = time.monotonic() + TIMEOUT
    while len(puts := [r for r in fake_api.requests if r.method == "PUT"]) < count:
        assert time.monotonic() < deadline, [r.as_dict() for r in fake_api.requests]
        time.sleep(0.05)
    return [r.json()["data"][0]["name"] for r in puts]


# Values the grammar allows, each with "?" inside it and, where it may hold one, a Tab.
VALUES = ["a?b", "Why?", "{a?b}", "{x,?\ty}", '"c?\td"', "'e?f'", "Tab\there"]


def test_typed_values_reach_the_api_as_typed(term, fake_api):
    # A typed Tab inside a value completes nothing and is not inserted: the value goes without it.
    for value in VALUES:
        term.type(f"MOD CELL:CELLID=301,NAME={value}")
        term.key("Enter")
    assert names_sent(fake_api, len(VALUES)) == [v.replace("\t", "") for v in VALUES]
    screen = term.screen()
    assert "Parameters:" not in screen and "Parameter:" not in screen, screen


def test_pasted_values_reach_the_api_byte_for_byte(term, fake_api):
    for value in VALUES:
        term.paste(f"MOD CELL:CELLID=301,NAME={value}")
        # The Tab shows as ^I on the line, which keeps the Tab itself.
        echo = f"{PROMPT} MOD CELL:CELLID=301,NAME={value.replace(chr(9), '^I')}"
        term.wait_for(lambda s: term.prompt_line(s) == echo, f"echo {echo!r}")
        term.key("Enter")
    assert names_sent(fake_api, len(VALUES)) == VALUES
    screen = term.screen()
    assert "Parameters:" not in screen and "Parameter:" not in screen, screen


def test_a_pasted_block_of_lines_runs_line_by_line(term, fake_api):
    term.paste("".join(f"MOD CELL:CELLID=301,NAME={value}\n" for value in VALUES))
    assert names_sent(fake_api, len(VALUES)) == VALUES


def test_a_pasted_question_mark_never_helps(term, fake_api):
    # Right after ":" a typed "?" would show the parameters; pasted, it is the line's text.
    term.paste("LST CELL:?")
    term.wait_for(lambda s: term.prompt_line(s) == f"{PROMPT} LST CELL:?", "the pasted ?")
    assert "Parameters:" not in term.screen()
    term.clear()
    assert fake_api.requests == []


def test_question_mark_where_no_value_is_typed_still_helps(term, fake_api):
    term.type("LST CELL:?")
    screen = term.wait_for(lambda s: "  NAME (name)  string" in s, "the parameters")
    assert "LST CELL: List cells\nParameters:\n  CELLID (cell_id)  int\n  NAME (name)  string\n" \
        in screen, screen
    term.wait_for(lambda s: term.prompt_line(s) == f"{PROMPT} LST CELL:", "the line drawn again")
    term.type("NAME=?")
    screen = term.wait_for(lambda s: "Parameter:\n" in s, "the help on NAME")
    assert re.search(r"^LST CELL: List cells\nParameter:\n  NAME \(name\)  string\n", screen,
                     re.M), screen
    term.wait_for(lambda s: term.prompt_line(s) == f"{PROMPT} LST CELL:NAME=",
                  "the line drawn again")
    assert fake_api.requests == []  # help runs nothing
    term.type("x?")  # in the value now
    term.key("Enter")
    deadline = time.monotonic() + TIMEOUT
    while not fake_api.requests:
        assert time.monotonic() < deadline, term.screen()
        time.sleep(0.05)
    assert [r.uri for r in fake_api.requests] == ["/api/cells?name=x%3F"]
