"""The demo stack comes up from its script and answers an operator over the OpenSSH client."""
import os
import signal
import socket
import subprocess
import time

import pytest

SOURCE = os.environ.get("MMLGW_SOURCE_DIR", os.path.dirname(os.path.dirname(__file__)))
BUILD = os.environ.get("MMLGW_BUILD_DIR", os.path.join(SOURCE, "build"))

BOARD_TABLE = (
    "RetCode = 0  operation succeeded\n"
    "\n"
    "Board List\n"
    "----------\n"
    "Board ID  Slot  Type    State   Temp(C)\n"
    "\n"
    "1         0     MPU     UP      41     \n"
    "2         1     SPU     UP      44     \n"
    "3         2     SPU     DOWN    25     \n"
    "4         7     LPU     UP      39     \n"
    "\n"
    "(Number of results = 4)\n"
)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, seconds=90):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError(f"demo ended early with {proc.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.2)
    raise AssertionError(f"port {port} never opened")


def demo_env(tmp_path):
    """The demo's ports (free ones) and the environment that gives them to it."""
    ports = {name: free_port() for name in ("SSH", "TELNET", "API", "DB")}
    env = dict(os.environ, MMLGW_DEMO_DIR=str(tmp_path), MMLGW_DEMO_NO_BUILD="1",
               MMLGW_BUILD_DIR=BUILD, MMLGW_DEMO_SNMP_PORT=str(free_port()),
               MMLGW_DEMO_TRAP_PORT=str(free_port()),
               **{f"MMLGW_DEMO_{k}_PORT": str(v) for k, v in ports.items()})
    return ports, env


@pytest.fixture
def demo(tmp_path):
    ports, env = demo_env(tmp_path)
    log = open(tmp_path / "demo.out", "w")
    proc = subprocess.Popen([os.path.join(SOURCE, "scripts", "demo")], env=env, stdout=log,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        wait_for_port(ports["SSH"], proc)
        yield ports
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        log.close()


def test_demo_answers_a_board_listing_over_openssh(demo):
    done = subprocess.run(
        ["sshpass", "-p", "admin", "ssh", "-tt", "-o", "StrictHostKeyChecking=no",
         "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-p", str(demo["SSH"]),
         "admin@127.0.0.1"],
        input=b"LST BOARD\rquit\r", capture_output=True, timeout=60)
    output = done.stdout.decode(errors="replace").replace("\r\n", "\n")
    assert "Welcome to the HLR01 server!" in output
    assert BOARD_TABLE in output, output


def test_demo_runs_mml_from_a_script(demo):
    # The demo runs exec requests as MML: the table comes back without greeting or prompt.
    base = ["sshpass", "-p", "admin", "ssh", "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-p", str(demo["SSH"]),
            "admin@127.0.0.1"]
    done = subprocess.run(base + ["LST BOARD"], capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
    output = done.stdout.decode(errors="replace")
    assert BOARD_TABLE in output, output
    assert "Welcome" not in output
    done = subprocess.run(base + ["-T"], input=b"LST BOARD\nLST BORD\n", capture_output=True,
                          timeout=60)
    assert done.returncode == 1
    assert BOARD_TABLE in done.stdout.decode(errors="replace")


# The port is held by a socket that is bound but not listening: the demo's check that the port
# is free (a connection attempt) passes, and the service itself then cannot bind it.
@pytest.mark.parametrize("service, status, heading, cause", [
    ("DB", 1, "demo: MariaDB did not start; the last lines of",
     "Can't start server: Bind on TCP/IP port. Got error: 98: Address already in use"),
    ("API", 1, "demo: The demo API did not start; the last lines of",
     "OSError: [Errno 98] Address already in use"),
    ("SSH", 4, "demo: the last lines of", "Failed to Listen:"),
], ids=["mariadb", "api", "gateway"])
def test_demo_shows_the_log_of_a_service_that_does_not_start(tmp_path, service, status, heading,
                                                             cause):
    ports, env = demo_env(tmp_path)
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", ports[service]))
        proc = subprocess.Popen([os.path.join(SOURCE, "scripts", "demo")], env=env, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        try:
            out, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            # A demo that went on regardless: stop it with everything it started.
            os.killpg(proc.pid, signal.SIGTERM)
            out, err = proc.communicate()
            raise AssertionError(f"the demo did not stop:\n{out}{err}")
    assert proc.returncode == status, out + err
    assert heading in err, err
    assert cause in err.split(heading, 1)[1], err
