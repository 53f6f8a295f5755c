"""How a command ended, told the same way by every path it can come in by: the exit status of
an exec request (where there is one), the audit trail's `outcome`, and the
`mmlgw_mml_commands_total` label on /metrics. One table of typed input against four ways in:
an exec request in `command` and in `mml` mode, `ssh -T` batch input, and a terminal shell."""
import subprocess
import time

import pytest

from fixtures.gateway import free_port, ssh_command
from fixtures.ssh_shell import TIMEOUT, Shell
from test_audit_metrics import audit_lines, get, moved, samples
from test_local_commands import CMD_SCRIPT

OUTPUT = {"retFmt": "", "retMsg": "RetCode = %d  operation succeeded\n\n",
          "errMsg": "RetCode = %d  %s\n\n"}

MODES = ["exec-command", "exec-mml", "batch", "terminal"]
MML_MODES = {"exec-mml", "batch", "terminal"}

# Each row: the lines typed, then per way in the outcomes of the commands recorded (one a
# non-empty line; in `command` mode the whole text is one host command) and the exit status
# (None where there is none).
ROWS = [
    ("an answered command", ["dsp item"],
     {"mml": (["ok"], 0), "exec-command": (["failed"], 127)}),
    ("a failure earlier on the line", ["dsp bad;dsp item"],
     {"mml": (["failed"], 1), "exec-command": (["failed"], 127)}),
    ("a failure later on the line", ["dsp item;dsp bad"],
     {"mml": (["failed"], 1), "exec-command": (["failed"], 127)}),
    ("a failed line, then an answered one", ["dsp bad", "dsp item"],
     {"mml": (["failed", "ok"], 1), "exec-command": (["failed"], 127)}),
    ("a failure followed by an empty line", ["dsp bad", ""],
     {"mml": (["failed"], 1), "exec-command": (["failed"], 127)}),
    ("a parse error", ["dsp"],
     {"mml": (["failed"], 1), "exec-command": (["failed"], 127)}),
    ("a built-in word", ["hello"],
     {"mml": (["ok"], 0), "exec-command": (["failed"], 127)}),
    ("a host command's exit status", ["exit 3"],
     {"mml": (["failed"], 1), "exec-command": (["failed"], 3)}),
    ("a host command that succeeds", ["true"],
     {"mml": (["failed"], 1), "exec-command": (["ok"], 0)}),
]


@pytest.fixture
def outcome_gateway(gateway, db, fake_api, tmp_path):
    db.add_command("dsp", "item", [])
    db.add_http_map("dsp", "item", "get", "/api/items", output=OUTPUT)
    db.add_command("dsp", "bad", [])
    db.add_http_map("dsp", "bad", "get", "/api/bad", output=OUTPUT)
    fake_api.route("GET", "/api/items", body={"data": []})
    fake_api.route("GET", "/api/bad", status=500,
                   body={"error": {"errorCode": 5, "errorInfo": "no such item"}})
    bindir = tmp_path / "bin"
    bindir.mkdir()
    (bindir / "cmd").write_text(CMD_SCRIPT)
    (bindir / "cmd").chmod(0o755)

    def start(exec_mode):
        port = free_port()
        gw = gateway(database=db.yaml_database_section(), zafel={"httpUri": fake_api.url},
                     sshd={"execMode": exec_mode}, metrics={"listenPort": port},
                     audit={"file": "log/audit.log", "duration": 24, "count": 3},
                     env={"PATH": f"{bindir}:/usr/bin:/bin"})
        return gw, port
    return start


def run_lines(gw, mode, lines):
    """Runs the lines one way in; the exit status, or None for the terminal."""
    if mode != "terminal":
        args, stdin = ["-T"], "".join(line + "\n" for line in lines)
        if mode.startswith("exec-"):
            args, stdin = ["\n".join(lines)], ""
        return subprocess.run(ssh_command(gw.ssh_port, "admin", "secret", *args),
                              input=stdin.encode(), capture_output=True,
                              timeout=TIMEOUT).returncode
    shell = Shell(gw.ssh_port)
    try:
        for line in lines:
            shell.line(line)
    finally:
        shell.close()
    return None


def command_outcomes(gw, after, count):
    """The outcomes of the command events past the first `after` lines of the audit trail, once
    there are `count` of them (or what there is after TIMEOUT). A late extra event shows up in
    the next row's count."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        found = [e["outcome"] for e in audit_lines(gw)[after:] if e["event"] == "command"]
        if len(found) >= count or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


def commands_counted(port):
    return {labels: value for (name, labels), value in samples(get(port, "/metrics")[1]).items()
            if name == "mmlgw_mml_commands_total"}


@pytest.mark.parametrize("mode", MODES)
def test_every_way_in_tells_the_same_outcome(outcome_gateway, mode):
    gw, port = outcome_gateway("command" if mode == "exec-command" else "mml")
    wrong = []
    for name, lines, expected in ROWS:
        outcomes, status = expected["mml" if mode in MML_MODES else mode]
        if mode == "terminal":
            status = None
        before_lines = len(audit_lines(gw))
        before = commands_counted(port)
        got_status = run_lines(gw, mode, lines)
        got = command_outcomes(gw, before_lines, len(outcomes))
        counted = {dict(labels)["outcome"]: int(n)
                   for labels, n in moved(before, commands_counted(port)).items()}
        want_counted = {o: outcomes.count(o) for o in set(outcomes)}
        if (got_status, got, counted) != (status, outcomes, want_counted):
            wrong.append(f"{name} {lines!r}: exit status {got_status} (want {status}), "
                         f"audit {got} (want {outcomes}), counted {counted} "
                         f"(want {want_counted})")
    assert not wrong, "\n".join(wrong)
