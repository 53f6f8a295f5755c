"""What every benchmark area shares: the private stack (MariaDB, the fake API, the gateways),
reference servers run as our children, the clients that time the gateway, rounds taken in
turns, medians, and the results table written into bench/README.md.

Every figure is the median of several rounds and every ratio is taken against a reference
measured in the same run, rounds interleaved, because the machines are shared and noisy.

An area is a module of bench/ with a docstring (its first paragraph is what the run prints when
the area starts) and `run(bench)`, which adds its rows to `bench.results`; `NEEDS_ROOT = True` when
it cannot run otherwise. bench/run.py lists the areas.
"""
import argparse
import contextlib
import datetime
import json
import os
import pathlib
import platform
import secrets
import select
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import paramiko

BENCH = pathlib.Path(__file__).resolve().parent
SOURCE = BENCH.parent
# After bench/ itself, whose area modules must not be shadowed by the tests' files.
sys.path.insert(1, str(SOURCE / "tests"))

from fixtures.gateway import Gateway, free_port  # noqa: E402
from fixtures.mariadb import MariaDB  # noqa: E402

PROMPT = b"[admin@ne01]> "
TIMEOUT = 30
SNMP_COMMUNITY = "bench"
SNMP_USER, SNMP_AUTH, SNMP_PRIV = "benchuser", "authpass123", "privpass123"
MML_COLUMNS = ["neId", "neName", "neType", "ip", "port", "state", "load", "uptime", "vendor",
               "note"]
README = BENCH / "README.md"
RESULTS_BEGIN = "<!-- results:begin"
RESULTS_END = "<!-- results:end -->"


def log(text):
    print(text, file=sys.stderr, flush=True)


def median(values):
    return statistics.median(values)


def interleave(rounds, sides, alternate=False):
    """Calls every function of `sides` (name → function) once a round for `rounds` rounds, in
    turns, so that machine noise hits all sides alike; with `alternate` every other round takes
    them in the reverse order, since the second of a pair sometimes runs a few per cent faster.
    Returns name → the list of what its calls returned."""
    got = {name: [] for name in sides}
    order = list(sides.items())
    for number in range(rounds):
        for name, side in reversed(order) if alternate and number % 2 else order:
            got[name].append(side())
    return got


class Results:
    """Rows of the results table, each a comparison with its medians and ratio, and the notes
    printed under it."""

    def __init__(self):
        self.rows = []
        self.notes = []

    def add(self, comparison, ours, reference_name, theirs, unit, ratio, target, met):
        self.rows.append((comparison, ours, reference_name, theirs, unit, ratio, target, met))
        log(f"  {comparison}: mmlgw {ours} {unit}, {reference_name} {theirs} {unit}, "
            f"ratio {ratio:.2f} (target {target}: {'met' if met else 'MISSED'})")


# -- processes -----------------------------------------------------------------------------------

def tcp_accepts(port):
    """Whether something accepts TCP connections on the loopback `port`."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class Child:
    """A server run as our child in a folder of its own, its output in `log` there; `ready` is
    asked until it answers true. Stopped with SIGTERM (SIGKILL after 10 s) and waited for, as
    this machine's init reaps orphans slowly."""

    def __init__(self, name, command, directory, ready, env=None, timeout=10):
        self.name = name
        self.dir = pathlib.Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.log_path = self.dir / f"{name}.log"
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + timeout
        while not ready():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"{name} did not start:\n" + self.log_text())
            time.sleep(0.05)

    @property
    def pid(self):
        return self.proc.pid

    def log_text(self):
        return self.log_path.read_text(errors="replace")[-4000:]

    def stop(self):
        stop_process(self.proc)
        self._log.close()


def stop_process(proc):
    """SIGTERM, then SIGKILL if the process is still there 10 s later; waits for its end."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def memory_kib(pid):
    """(Rss, Pss) of one process in KiB, from smaps_rollup; (0, 0) once it has gone."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def reset_peak_rss(pid):
    """Sets the kernel's peak mark (VmHWM) of the process to its resident set of now."""
    pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")


# -- the stack: MariaDB, fake API, gateway -------------------------------------------------------

def mml_rows(count):
    return [{"neId": f"ne-{r:06}", "neName": f"element number {r}",
             "neType": "AMF" if r % 3 else "SMF", "ip": f"10.0.{r // 256}.{r % 256}",
             "port": 8000 + r, "state": r % 2, "load": round((r % 97) / 7.0, 3),
             "uptime": 1000000 + r * 37, "vendor": f"vendor-{r % 17}",
             "note": f"row {r} of the answer"} for r in range(count)]


def mml_output():
    # Widths that fit every value: a value wider than its column costs a warning line in the
    # system log per cell, which is the dictionary's fault and not what is measured here.
    cols = [{"name": c, "display": c, "length": 20} for c in MML_COLUMNS]
    cols[5]["Alias"] = ["offline", "online"]
    return {"retFmt": "getnf", "retMsg": "RetCode = %d  operation succeeded\n\n",
            "errMsg": "RetCode = %d  %s\n\n", "title": "Network elements", "sepSpaceNum": 2,
            "cols": cols, "end": "(Number of results = %d)\n"}


def password_hash(password):
    return subprocess.run(["mkpasswd", "-m", "sha-512", "--stdin"], input=password.encode(),
                          capture_output=True, check=True).stdout.decode().strip()


class ApiProcess:
    """The fake management API in a process of its own, so that it shares no interpreter lock
    with the benchmark's SSH clients (the bare client has it to itself as well)."""

    def __init__(self, work, routes):
        data = pathlib.Path(work) / f"api-routes-{free_port()}.json"
        data.write_text(json.dumps(routes))
        port = free_port()
        self.url = f"http://127.0.0.1:{port}"
        self.proc = subprocess.Popen(
            [sys.executable, str(SOURCE / "tests" / "fixtures" / "fake_api.py"), "--port",
             str(port), "--data", str(data), "--quiet"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + TIMEOUT
        while not tcp_accepts(port):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the fake API did not start")
            time.sleep(0.05)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(TIMEOUT)


class Bench:
    """One run: its settings, its temporary folder, the results so far, and the shared stack,
    started the first time an area asks for it and stopped by `close`: a private MariaDB with
    the `lst ne` dictionary rows, the fake API answering it with 100 rows, and two gateways on
    them, one with default settings and one keeping database connections."""

    def __init__(self, args):
        self.build = args.build
        self.rounds, self.shells, self.snmp_seconds = args.rounds, args.shells, args.snmp_seconds
        self.results = Results()
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="mmlgw-bench-"))
        self.password = secrets.token_urlsafe(12)
        self.password_crypt = password_hash(self.password)
        self.cmd_dir = self.work / "bin"
        self.cmd_dir.mkdir()
        # The gateway runs an exec request as "cmd /C TEXT"; here that is the POSIX shell.
        (self.cmd_dir / "cmd").write_text('#!/bin/sh\nshift\nexec /bin/sh -c "$1"\n')
        (self.cmd_dir / "cmd").chmod(0o755)
        self._stack = contextlib.ExitStack()
        self._db = self._api = None
        self._gateways = {}

    def close(self):
        self._stack.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def program(self, name):
        """The path of one of the benchmark's programs (bench/CMakeLists.txt) in the build."""
        return str(self.build / "bench" / name)

    def tool(self, name):
        return str(self.build / "tools" / name)

    def cleanup(self, callback, *args):
        """Calls `callback(*args)` when the run ends, after what was registered later."""
        self._stack.callback(callback, *args)

    def database(self):
        if self._db is None:
            db = MariaDB()
            self._stack.callback(db.destroy)
            db.create()
            db.add_command("lst", "ne", [])
            db.add_http_map("lst", "ne", "GET", "/api/ne", input={}, output=mml_output())
            self._db = db
        return self._db

    def api(self):
        if self._api is None:
            self._api = self.start_api([{"method": "GET", "path": "/api/ne",
                                         "body": {"data": mml_rows(100)}}])
        return self._api

    def start_api(self, routes):
        api = ApiProcess(self.work, routes)
        self._stack.callback(api.stop)
        return api

    def gateway(self, kept=False):
        """The shared gateway: default settings, or with `kept` `database.maxIdleConns: 4`."""
        if kept not in self._gateways:
            self._gateways[kept] = self.start_gateway(**({"maxIdleConns": 4} if kept else {}))
        return self._gateways[kept]

    def start_gateway(self, api=None, shells=None, sections=None, **database):
        """A new gateway on the private MariaDB and `api` (the shared fake API by default),
        stopped at the end of the run unless stopped before; `database` keys go into its
        `database` section."""
        api = api or self.api()
        env = {"PATH": f"{self.cmd_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"}
        gw = Gateway(
            self.work, env=env,
            logger={"level": "info"}, logmml={"level": "cmd"},
            sshd={"maxConnNum": (shells or self.shells) + 20,
                  "password": "{CRYPT}" + self.password_crypt},
            snmpServer={"community": [SNMP_COMMUNITY, SNMP_COMMUNITY + "-rw"],
                        "userName": SNMP_USER, "authProto": "SHA", "authPass": SNMP_AUTH,
                        "privProto": "AES", "privPass": SNMP_PRIV},
            database=self.database().yaml_database_section(**database),
            zafel={"httpUri": api.url}, **(sections or {}))
        self._stack.callback(gw.stop)
        return gw

    # -- the timing clients ----------------------------------------------------------------------

    def baseline(self, *extra):
        """bench/mml_baseline doing the backend work of `lst ne` on the shared stack: its JSON."""
        db = self.database()
        command = [self.program("mml_baseline"), db.host, str(db.port), db.user, db.password,
                   db.database, "lst", "ne", self.api().url + "/api/ne", *map(str, extra)]
        done = subprocess.run(command, capture_output=True, check=True, timeout=600)
        return json.loads(done.stdout)

    def shell_client_command(self, gw, *extra):
        return [self.program("mml_shell_client"), "127.0.0.1", str(gw.ssh_port), "admin",
                self.password, PROMPT.decode(), "lst ne", *map(str, extra)]

    def shell_client(self, gw, *extra):
        """bench/mml_shell_client (libssh, C++) typing `lst ne` into a shell of `gw`: its JSON.

        The MML comparisons time the gateway through this client rather than paramiko, whose own
        decryption and reading of the answer (about 0.5 ms a command) was counted as the
        gateway's, and whose threads shared the cores and one interpreter lock with the gateway
        under load."""
        done = subprocess.run(self.shell_client_command(gw, *extra), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=600)
        if done.returncode != 0:
            raise RuntimeError(f"mml_shell_client failed ({done.returncode}): "
                               f"{done.stderr.decode(errors='replace')}")
        return json.loads(done.stdout)

    def open_shell(self, gw, rounds):
        """A shell of `gw` kept open by mml_shell_client, typing `lst ne` `rounds` times a
        turn (see `OpenShell`)."""
        return OpenShell(self.shell_client_command(gw, rounds, "turns"))


class OpenShell:
    """mml_shell_client keeping one shell open and typing a turn of commands for each line on
    its standard input. A context manager: leaving it ends the client, and checks that it ended
    cleanly unless an error is already on its way."""

    def __init__(self, command):
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, traceback):
        if exc_type is not None:
            self.proc.kill()
            self.proc.wait(TIMEOUT)
            return
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self._fail("did not end")
        if self.proc.returncode != 0:
            self._fail("failed")

    def turn(self):
        """The microseconds of each command of one turn."""
        try:
            self.proc.stdin.write(b"\n")
            self.proc.stdin.flush()
            ready, _, _ = select.select([self.proc.stdout], [], [], 600)
            line = self.proc.stdout.readline() if ready else b""
        except OSError:  # the client has gone; its message tells why
            line = b""
        if not line:
            self._fail("gave no turn")
        return json.loads(line)["round_trip_us"]

    def _fail(self, what):
        self.proc.kill()
        self.proc.wait(TIMEOUT)
        raise RuntimeError(f"mml_shell_client {what} ({self.proc.returncode}): "
                           f"{self.proc.stderr.read().decode(errors='replace')}")


class Shell:
    """An interactive shell through paramiko, for the areas that hold many shells open or watch
    the gateway's memory while one command runs; nothing is timed through it."""

    def __init__(self, port, user, password, prompt=PROMPT):
        self.client = paramiko.SSHClient()
        self.client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
        # TCP_NODELAY as the OpenSSH client sets it for interactive sessions: without it a
        # window adjustment still unacknowledged holds the next keystroke for the peer's delayed
        # ACK (40 ms).
        sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.client.connect("127.0.0.1", port=port, username=user, password=password, sock=sock,
                            look_for_keys=False, allow_agent=False, timeout=TIMEOUT,
                            banner_timeout=TIMEOUT, auth_timeout=TIMEOUT)
        self.channel = self.client.invoke_shell()
        self.channel.settimeout(TIMEOUT)
        self.read_until(prompt)

    def read_until(self, marker):
        data = b""
        while True:
            chunk = self.channel.recv(1 << 20)
            if not chunk:
                raise RuntimeError(f"channel closed before {marker!r}: {data[-300:]!r}")
            data += chunk
            if marker in data[-(len(chunk) + len(marker)):]:
                return data

    def close(self):
        self.client.close()


def open_shells(count, port, user, password, prompt=PROMPT):
    """`count` shells opened one after the other; if one fails, those open are closed."""
    shells = []
    try:
        for _ in range(count):
            shells.append(Shell(port, user, password, prompt))
    except BaseException:
        close_shells(shells)
        raise
    return shells


def close_shells(shells):
    for shell in shells:
        shell.close()


# -- the table -----------------------------------------------------------------------------------

def machine_text():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    system = platform.freedesktop_os_release().get("PRETTY_NAME", "")
    return (f"{cpu}, {os.cpu_count()} cores, {mem_kib / 1024 / 1024:.1f} GiB RAM, "
            f"Linux {platform.release()}, {system}")


def noise_text():
    load = " / ".join(f"{x:.2f}" for x in os.getloadavg())
    compilers = subprocess.run(["pgrep", "-c", "cc1plus"], capture_output=True).stdout.decode()
    return f"load average {load}, {compilers.strip() or '0'} compiler processes running"


def table_text(results, args, started, noise_before, noise_after, seconds):
    """The run's block of the results: its heading, machine, command and noise, the table and
    the notes."""
    lines = [
        f"### Run of {started:%Y-%m-%d %H:%M} UTC, {seconds:.0f} s in all",
        "",
        f"- Machine: {machine_text()}",
        f"- Command: `{args.command}` (areas: {', '.join(args.areas)}; rounds: {args.rounds} SSH "
        f"logins per server, {args.rounds * 10} MML commands, {max(1, args.rounds // 4)} × "
        f"{args.snmp_seconds} s per SNMP rate, {max(1, args.rounds // 4) + 2} walks, "
        f"{args.shells} idle shells)",
        f"- Noise: at the start {noise_before}; at the end {noise_after}",
        "",
        "| comparison | mmlgw | reference | reference value | unit | ratio mmlgw / reference "
        "| target | met |",
        "|---|---:|---|---:|---|---:|---|---|",
    ]
    for comparison, ours, name, theirs, unit, ratio, target, met in results.rows:
        cells = [comparison, ours, name, theirs, unit, f"{ratio:.2f}", target,
                 "yes" if met else "**no**"]
        lines.append("| " + " | ".join(str(c).replace("|", "\\|") for c in cells) + " |")
    lines.append("")
    lines += [f"- {note}" for note in results.notes]
    return "\n".join(lines) + "\n"


def write_table(block):
    """Puts the run's block first between the results markers of bench/README.md, the runs
    before it kept below; without markers a Results section is added at the end."""
    text = README.read_text() if README.exists() else "# Benchmarks\n"
    begin, end = text.find(RESULTS_BEGIN), text.find(RESULTS_END)
    if begin >= 0 and end > begin:
        after_marker = text.index("\n", begin) + 1
        text = text[:after_marker] + block + "\n" + text[after_marker:]
    else:
        text += ("\n## Results\n\n" + RESULTS_BEGIN + " (written by bench/run.py, newest run "
                 "first; the text outside the markers is kept) -->\n" + block + RESULTS_END + "\n")
    README.write_text(text)
    log(f"results written to {README}")


# -- the run -------------------------------------------------------------------------------------

def summary(module):
    """The first paragraph of an area's docstring, on one line."""
    return " ".join(module.__doc__.strip().split("\n\n")[0].split())


def main(areas):
    """Runs the areas (name → module, in the order they run) that --only picks."""
    parser = argparse.ArgumentParser(
        description="The gateway side by side with the tools an operator would otherwise use.")
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--shells", type=int, default=100)
    parser.add_argument("--snmp-seconds", type=int, default=3)
    parser.add_argument("--only", default=",".join(areas),
                        help="comma-separated subset of " + ", ".join(areas)
                             + " (default: all); mml stands for mml,throughput")
    parser.add_argument("--no-write", action="store_true", help="print only, leave README.md")
    # What the table says was run: bench/run.sh names itself, a direct start shows its own line.
    parser.add_argument("--command", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.command is None:
        args.command = shlex.join(["bench/run.py", *sys.argv[1:]])
    args.build = args.build.resolve()
    # The fixtures start $MMLGW_BUILD_DIR/mmlgw/mmlgw.
    os.environ["MMLGW_BUILD_DIR"] = str(args.build)
    wanted = set(args.only.split(","))
    if "mml" in wanted:
        # The 50-shell throughput ran as part of the MML area before it had its own.
        wanted.add("throughput")
    unknown = wanted - set(areas)
    if unknown:
        parser.error(f"unknown areas: {', '.join(sorted(unknown))}")
    args.areas = [name for name in areas if name in wanted]
    needs_root = [name for name in args.areas if getattr(areas[name], "NEEDS_ROOT", False)]
    if needs_root and os.geteuid() != 0:
        sys.exit(f"bench: {', '.join(needs_root)} must run as root "
                 "(the reference SSH servers log in a local account the run creates)")

    started = datetime.datetime.now(datetime.timezone.utc)
    clock = time.monotonic()
    noise_before = noise_text()
    bench = Bench(args)
    try:
        for name in args.areas:
            module = areas[name]
            log(f"{name}: {summary(module)}")
            module.run(bench)
    finally:
        bench.close()
    seconds = time.monotonic() - clock
    block = table_text(bench.results, args, started, noise_before, noise_text(), seconds)
    if args.no_write:
        print(block)
    else:
        write_table(block)
    return 0
