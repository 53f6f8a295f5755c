"""The Telnet service through the stock clients an operator uses: inetutils telnet, busybox telnet
and PuTTY's plink, each run in a terminal of its own (tmux), typed into with tmux's keys and read
back from its screen."""
import itertools
import os
import pathlib
import re
import subprocess
import time

import pytest

TIMEOUT = 10
PROMPT = "[admin@ne01]> "
CLIENTS = {
    "inetutils": lambda port: ["/usr/bin/telnet", "127.0.0.1", str(port)],
    "busybox": lambda port: ["busybox", "telnet", "127.0.0.1", str(port)],
    "plink": lambda port: ["plink", "-telnet", "-P", str(port), "127.0.0.1"],
}
# What the clients print of their own; busybox tells of each change of mode.
CLIENT_LINES = re.compile(r"Trying .*|Connected to .*|Escape character is .*|Entering .* mode")
_names = itertools.count()


class Screen:
    """One client in a tmux server of its own, reached through a private socket."""

    def __init__(self, tmp_path, argv):
        self.socket = f"mmlgw-telnet-{os.getpid()}-{next(_names)}"
        conf = tmp_path / f"{self.socket}.conf"
        # The pane stays when the client exits, so that its last screen can still be read.
        conf.write_text("set -g remain-on-exit on\n")
        self.tmux("-f", str(conf), "new-session", "-d", "-x", "120", "-y", "40", *argv)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=True,
                              capture_output=True, text=True, timeout=TIMEOUT).stdout

    def lines(self):
        return [line.rstrip() for line in self.tmux("capture-pane", "-p").splitlines()]

    def wait(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            lines = self.lines()
            if condition(lines):
                return lines
            if time.monotonic() > deadline:
                raise AssertionError(f"no {what} on the screen:\n" + "\n".join(lines))
            time.sleep(0.05)

    def wait_line(self, line):
        """Waits until the screen has a line that is `line` exactly (trailing blanks aside)."""
        return self.wait(lambda lines: line in lines, repr(line))

    def type(self, *keys):
        self.tmux("send-keys", *keys)

    def kill(self):
        path = subprocess.run(["tmux", "-L", self.socket, "display-message", "-p",
                               "#{socket_path}"], capture_output=True, text=True,
                              timeout=TIMEOUT).stdout.strip()
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True,
                       timeout=TIMEOUT)
        # The server leaves its socket file behind.
        if path:
            pathlib.Path(path).unlink(missing_ok=True)


@pytest.fixture
def screen(tmp_path):
    screens = []

    def open_screen(argv):
        screens.append(Screen(tmp_path, argv))
        return screens[-1]

    yield open_screen
    for s in screens:
        s.kill()


def transcript(lines):
    """The screen from the welcome on, without blank lines and the client's own lines."""
    start = lines.index("Welcome to the NE01 server!")
    return [line for line in lines[start:] if line and not CLIENT_LINES.fullmatch(line)]


@pytest.mark.parametrize("client", CLIENTS)
def test_every_character_shown_once(gateway, screen, client):
    gw = gateway()
    s = screen(CLIENTS[client](gw.telnet_port))
    s.wait_line("Username:")
    # Each line is typed with a mistake and mended with Backspace.
    s.type("admim", "BSpace", "n", "Enter")
    s.wait_line("Password:")
    s.type("secrex", "BSpace", "t", "Enter")
    s.wait_line(PROMPT.rstrip())
    s.type("hellp", "BSpace", "o", "Enter")
    s.wait_line("Hello, world!")
    # Character mode: the server's echo shows each key before Enter.
    s.type("tim")
    s.wait_line(PROMPT + "tim")
    s.type("e", "Enter")
    s.wait(lambda lines: any(line.startswith("Current time: ") for line in lines), "time")
    s.type("quit", "Enter")
    lines = s.wait_line("Goodbye!")
    shown = transcript(lines)
    shown = shown[:shown.index("Goodbye!") + 1]
    expected = [
        "Welcome to the NE01 server!",
        "Username: admin",
        "Password:",
        re.compile(r"Last login: .* from 127\.0\.0\.1:\d+"),
        PROMPT + "hello",
        "Hello, world!",
        PROMPT + "time",
        re.compile(r"Current time: .*"),
        PROMPT + "quit",
        "Goodbye!",
    ]
    assert len(shown) == len(expected), "\n".join(lines)
    for line, want in zip(shown, expected):
        assert want.fullmatch(line) if isinstance(want, re.Pattern) else line == want, \
            "\n".join(lines)
    assert not any("secre" in line for line in lines), "\n".join(lines)
