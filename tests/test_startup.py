"""The command line and the configuration file, checked by running the built binary."""
import os
import subprocess

import pytest

BINARY = os.path.join(os.environ.get("MMLGW_BUILD_DIR", "build"), "mmlgw", "mmlgw")


def run(args, cwd=None):
    return subprocess.run([BINARY, *args], cwd=cwd, capture_output=True, text=True, timeout=30)


@pytest.mark.parametrize("args", [["-v"], ["-version"], ["--version"], ["-v", "-h"], ["-h", "-v"]])
def test_version_wins_and_reads_no_configuration(args, tmp_path):
    done = run(args, cwd=tmp_path)  # no ./etc/mmlgw.yaml here
    assert done.returncode == 0
    lines = done.stdout.split("\n")
    assert lines[0] == "ZAFEL mmlgw version: 2.2410.2"
    assert done.stdout.endswith("\n\n") and len(lines) == 5
    assert done.stderr == ""


@pytest.mark.parametrize("args", [["-h"], ["--help"]])
def test_usage_goes_to_stderr(args):
    done = run(args)
    assert done.returncode == 0
    assert done.stdout == ""
    assert done.stderr.startswith("Usage of ")
    assert "config file (default \"./etc/mmlgw.yaml\")" in done.stderr


@pytest.mark.parametrize("args,message", [
    (["-x"], "flag provided but not defined: -x"),
    (["-c"], "flag needs an argument: -c"),
])
def test_bad_options_exit_2_with_usage(args, message):
    done = run(args)
    assert done.returncode == 2
    assert done.stderr.startswith(message + "\n")
    assert "Usage of " in done.stderr


def test_missing_default_file(tmp_path):
    done = run([], cwd=tmp_path)
    assert done.returncode == 2
    assert done.stdout == ("Read yaml config file error: open ./etc/mmlgw.yaml: "
                           "No such file or directory\n")


def test_unreadable_named_file():
    done = run(["-c", "/nonexistent"])
    assert done.returncode == 2
    assert done.stdout.startswith("Read yaml config file error: ")


def test_directory_as_configuration_file(tmp_path):
    done = run(["-c", str(tmp_path)])
    assert done.returncode == 2
    assert done.stdout == f"Read yaml config file error: read {tmp_path}: Is a directory\n"


@pytest.mark.parametrize("yaml", [
    "sshd:\n  listenPort: 70000\n",
    "snmpServer:\n  trapBool: perhaps\n",
    "logger: [1, 2]\n",
])
def test_undecodable_file_exit_3(tmp_path, yaml):
    path = tmp_path / "bad.yaml"
    path.write_text(yaml)
    done = run(["-c", str(path)])
    assert done.returncode == 3
    assert done.stdout.startswith("Unmarshal error: ")


def test_unknown_database_kind_exits_1_before_the_mml_log(tmp_path):
    path = tmp_path / "c.yaml"
    path.write_text(f"logger: {{file: {tmp_path}/sys.log, level: info}}\n"
                    f"logmml: {{file: {tmp_path}/mml.log}}\n"
                    "database: {type: oracle}\n")
    done = run(["-c", str(path)])
    assert done.returncode == 1
    lines = done.stdout.splitlines()
    assert lines[0].startswith(f"logFile={tmp_path}/sys.log, period=0, count=0, "
                               "prefix=zafel:mmlgw, logLevel=info")
    assert lines[1] == "ZAFEL mmlgw version: 2.2410.2"
    assert lines[2].startswith("dborm.initDbClient err: ")
    assert len(lines) == 3  # the MML log was never opened
    log = (tmp_path / "sys.log").read_text()
    assert "========================= ZAFEL mmlgw startup =========================" in log
    assert "Failed to connet database:" in log
