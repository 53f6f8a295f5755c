"""Runs every benchmark comparison of the gateway against the tool an operator would otherwise
use, on this machine, in one go, and writes the results table into bench/README.md.

Started by bench/run.sh (which builds the binaries first); see bench/README.md. Needs root: it
creates the local account `mmlgwbench` for OpenSSH's sshd and runs sshd as a child.

    /usr/bin/python3 bench/run.py --build BUILD_DIR [--rounds N] [--shells N] [--no-write]

Every figure is the median of several rounds and every ratio is taken against a reference
measured in the same run, rounds interleaved, because the machines are shared and noisy.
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
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import paramiko

SOURCE = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests"))

from fixtures.gateway import (Gateway, free_port, free_udp_port, make_host_key,  # noqa: E402
                              yaml_text)
from fixtures.mariadb import MariaDB  # noqa: E402

BENCH_USER = "mmlgwbench"
PROMPT = b"[admin@ne01]> "
TIMEOUT = 30
SNMP_COMMUNITY = "bench"
SNMP_USER, SNMP_AUTH, SNMP_PRIV = "benchuser", "authpass123", "privpass123"
# Pinned so that both SSH servers do the same key exchange, host key and cipher work.
SSH_ALGORITHMS = ["-o", "KexAlgorithms=curve25519-sha256", "-o", "HostKeyAlgorithms=ssh-ed25519",
                  "-o", "Ciphers=chacha20-poly1305@openssh.com"]
# The host-statistics groups the agent serves; walked one after the other on both agents.
HOST_GROUPS = ["1.3.6.1.2.1.1.3", "1.3.6.1.2.1.2.2", "1.3.6.1.4.1.2021.4", "1.3.6.1.4.1.2021.9",
               "1.3.6.1.4.1.2021.10", "1.3.6.1.4.1.2021.11"]
MML_COLUMNS = ["neId", "neName", "neType", "ip", "port", "state", "load", "uptime", "vendor",
               "note"]


def log(text):
    print(text, file=sys.stderr, flush=True)


def median(values):
    return statistics.median(values)


class Results:
    """Rows of the results table, each a comparison with its medians and ratio."""

    def __init__(self):
        self.rows = []
        self.notes = []

    def add(self, comparison, ours, reference_name, theirs, unit, ratio, target, met):
        self.rows.append((comparison, ours, reference_name, theirs, unit, ratio, target, met))
        log(f"  {comparison}: mmlgw {ours} {unit}, {reference_name} {theirs} {unit}, "
            f"ratio {ratio:.2f} (target {target}: {'met' if met else 'MISSED'})")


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


def start_gateway(work, db, api, password_crypt, cmd_dir, shells, sections=None, **database):
    env = {"PATH": f"{cmd_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"}
    return Gateway(
        work, env=env,
        logger={"level": "info"}, logmml={"level": "cmd"},
        sshd={"maxConnNum": shells + 20, "password": "{CRYPT}" + password_crypt},
        snmpServer={"community": [SNMP_COMMUNITY, SNMP_COMMUNITY + "-rw"],
                    "userName": SNMP_USER, "authProto": "SHA", "authPass": SNMP_AUTH,
                    "privProto": "AES", "privPass": SNMP_PRIV},
        database=db.yaml_database_section(**database), zafel={"httpUri": api.url},
        **(sections or {}))


class ApiProcess:
    """The fake management API in a process of its own, so that it shares no interpreter lock
    with the benchmark's SSH clients (the bare client has it to itself as well)."""

    def __init__(self, work, routes):
        data = pathlib.Path(work) / "api-routes.json"
        data.write_text(json.dumps(routes))
        port = free_port()
        self.url = f"http://127.0.0.1:{port}"
        self.proc = subprocess.Popen(
            [sys.executable, str(SOURCE / "tests" / "fixtures" / "fake_api.py"), "--port",
             str(port), "--data", str(data), "--quiet"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the fake API did not start")
                time.sleep(0.05)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(TIMEOUT)


# -- 1. MML round trip ---------------------------------------------------------------------------

class Shell:
    def __init__(self, port, user, password, prompt):
        self.client = paramiko.SSHClient()
        self.client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
        # TCP_NODELAY as the OpenSSH client sets it for interactive sessions: without it a
        # window adjustment still unacknowledged holds the next keystroke for the peer's delayed
        # ACK (40 ms), which would be measured as the gateway's time.
        sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.client.connect("127.0.0.1", port=port, username=user, password=password, sock=sock,
                            look_for_keys=False, allow_agent=False, timeout=TIMEOUT,
                            banner_timeout=TIMEOUT, auth_timeout=TIMEOUT)
        self.channel = self.client.invoke_shell()
        self.channel.settimeout(TIMEOUT)
        self.prompt = prompt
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


def baseline(args, db, api, *extra):
    command = [str(args.build / "bench" / "mml_baseline"), db.host, str(db.port), db.user,
               db.password, db.database, "lst", "ne", api.url + "/api/ne", *map(str, extra)]
    done = subprocess.run(command, capture_output=True, check=True, timeout=600)
    return json.loads(done.stdout)


def shell_client_command(args, gw, *extra):
    return [str(args.build / "bench" / "mml_shell_client"), "127.0.0.1", str(gw.ssh_port),
            "admin", args.password, PROMPT.decode(), "lst ne", *map(str, extra)]


def shell_client(args, gw, *extra):
    """bench/mml_shell_client (libssh, C++) typing `lst ne` into a shell of `gw`: its JSON.

    The MML comparisons time the gateway through this client rather than paramiko, whose own
    decryption and reading of the answer (about 0.5 ms a command) was counted as the gateway's,
    and whose threads shared the cores and one interpreter lock with the gateway under load."""
    done = subprocess.run(shell_client_command(args, gw, *extra), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600)
    if done.returncode != 0:
        raise RuntimeError(f"mml_shell_client failed ({done.returncode}): "
                           f"{done.stderr.decode(errors='replace')}")
    return json.loads(done.stdout)


class OpenShell:
    """A shell of `gw` that mml_shell_client keeps open, typing `lst ne` `rounds` times a turn.
    A context manager: leaving it ends the client, and checks that it ended cleanly unless an
    error is already on its way."""

    def __init__(self, args, gw, rounds):
        self.proc = subprocess.Popen(shell_client_command(args, gw, rounds, "turns"),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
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


def bench_mml(args, results, gw, gw_kept, db, api):
    log("1. MML round trip: getnf of 100 rows through the SSH shell vs the bare backend work")
    chunks, per_chunk = 5, args.rounds * 2
    times, kept_times, base = [], [], {}
    # The two gateways and the baseline take turns, so that machine noise hits all alike. Each
    # gateway has one shell open throughout, as an operator's is, whose first command is not
    # timed (a session's first commands are slower, see bench/README.md); the client checks
    # every answer for the "(Number of results = 100)" line and the prompt at its end.
    with contextlib.ExitStack() as stack:
        shells = [stack.enter_context(OpenShell(args, g, per_chunk)) for g in (gw, gw_kept)]
        for _ in range(chunks):
            times += shells[0].turn()
            kept_times += shells[1].turn()
            for key, values in baseline(args, db, api, per_chunk).items():
                if isinstance(values, list):
                    base.setdefault(key, []).extend(values)
    ours, fresh, pooled = median(times), median(base["fresh_us"]), median(base["pooled_us"])
    ours_kept, kept = median(kept_times), median(base["kept_us"])
    ratio = ours / fresh
    results.add("MML round trip, default settings: `lst ne` (getnf, 100 rows) in an open SSH "
                "shell (libssh client), keystroke to last byte", f"{ours / 1000:.2f}",
                "minimal C++ client: 2 queries on fresh connections + HTTP GET",
                f"{fresh / 1000:.2f}", "ms", ratio, "≤ 1.2×", ratio <= 1.2)
    ratio_kept = ours_kept / kept
    results.add("MML round trip, `database.maxIdleConns: 4`: the same command",
                f"{ours_kept / 1000:.2f}", "the same client keeping its database and HTTP "
                "connections open", f"{kept / 1000:.2f}", "ms", ratio_kept, "≤ 1.5×",
                ratio_kept <= 1.5)
    results.notes.append(
        f"MML round trip, {len(times)} commands on each gateway and {len(base['fresh_us'])} "
        f"baseline rounds, interleaved. Baseline parts (medians): `mml_command` query on a fresh "
        f"connection {median(base['command_query_us']) / 1000:.2f} ms, `mml_http_map` query on a "
        f"fresh connection {median(base['http_map_query_us']) / 1000:.2f} ms, HTTP GET of the 100 "
        f"rows on a new handle {median(base['http_get_us']) / 1000:.2f} ms; both queries on one "
        f"kept connection with a new HTTP handle: {pooled / 1000:.2f} ms; everything kept: "
        f"{kept / 1000:.2f} ms.")
    return ours


def bench_observe(args, results, work, db, api):
    log("MML round trip with the audit trail and the metrics endpoint on vs both off")
    # Both keep their database connections: a new connection per query costs 0.4 to 1 ms and
    # varies more than the difference measured here.
    plain = start_gateway(work, db, api, args.password_crypt, pathlib.Path(work) / "bin",
                          args.shells, maxIdleConns=4)
    observed = start_gateway(work, db, api, args.password_crypt, pathlib.Path(work) / "bin",
                             args.shells, sections={
                                 "audit": {"file": str(pathlib.Path(work) / "audit.log")},
                                 "metrics": {"listenPort": free_port()}}, maxIdleConns=4)
    chunks, per_chunk = 10, args.rounds * 2
    plain_times, observed_times = [], []
    try:
        # Interleaved, so that machine noise hits both alike, and each going first in turn (the
        # second of a pair ran a few per cent faster); typed by the same C++ client as the round
        # trips, whose own cost is small and steady.
        for chunk in range(chunks):
            pair = [(plain, plain_times), (observed, observed_times)]
            for gateway, times in pair if chunk % 2 == 0 else reversed(pair):
                times += shell_client(args, gateway, per_chunk)["round_trip_us"]
    finally:
        plain.stop()
        observed.stop()
    ours, off = median(observed_times), median(plain_times)
    ratio = ours / off
    results.add("MML round trip with `audit.file` and `metrics.listenPort` set: `lst ne` in an "
                "open SSH shell (`database.maxIdleConns: 4`)", f"{ours / 1000:.2f}",
                "the same gateway with both off",
                f"{off / 1000:.2f}", "ms", ratio, "≤ 1.03×", ratio <= 1.03)


def shell_throughput(args, gw, count, seconds):
    """Commands per second of `count` shells typing `lst ne` at once for `seconds`, counted once
    every shell has had two answers."""
    return shell_client(args, gw, 2, count, seconds)["commands_per_s"]


def bench_mml_load(args, results, gw_kept, db, api):
    count, seconds = 50, 5
    log(f"1b. MML throughput: {count} shells at once vs the bare client with {count} threads")
    ours, theirs = [], []
    for _ in range(3):
        ours.append(shell_throughput(args, gw_kept, count, seconds))
        theirs.append(baseline(args, db, api, seconds, count)["commands_per_s"])
    ratio = median(ours) / median(theirs)
    results.add(f"MML throughput: {count} shells typing `lst ne` at once "
                "(`database.maxIdleConns: 4`), commands/s", f"{median(ours):.0f}",
                f"the minimal client, {count} threads on kept connections",
                f"{median(theirs):.0f}", "cmd/s", ratio, "≥ 0.8×", ratio >= 0.8)


# -- 2. SSH session and memory -------------------------------------------------------------------

def ensure_bench_user(password_crypt):
    """The local account sshd logs in; created once, its password hash set by every run."""
    try:
        subprocess.run(["id", BENCH_USER], check=True, capture_output=True)
    except subprocess.CalledProcessError:
        subprocess.run(["useradd", "-m", "-s", "/bin/bash", "-c", "mmlgw benchmark", BENCH_USER],
                       check=True)
    subprocess.run(["usermod", "-p", password_crypt, BENCH_USER], check=True)


class Sshd:
    """OpenSSH's sshd as our child on a loopback port, with its own configuration and host key."""

    def __init__(self, work, shells):
        self.dir = pathlib.Path(work) / "sshd"
        self.dir.mkdir()
        key = make_host_key(self.dir / "host_key", "ed25519")
        self.port = free_port()
        conf = self.dir / "sshd_config"
        conf.write_text(
            f"Port {self.port}\nListenAddress 127.0.0.1\nHostKey {key}\n"
            f"PidFile {self.dir / 'sshd.pid'}\nUsePAM no\nPasswordAuthentication yes\n"
            "KbdInteractiveAuthentication no\nPubkeyAuthentication no\nPermitRootLogin no\n"
            f"AllowUsers {BENCH_USER}\nUseDNS no\nPrintMotd no\nPrintLastLog no\n"
            f"MaxStartups {shells + 20}\nAuthorizedKeysFile none\nSubsystem sftp internal-sftp\n")
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege-separation directory
        self.log = open(self.dir / "sshd.log", "wb")
        self.proc = subprocess.Popen(["/usr/sbin/sshd", "-D", "-f", str(conf), "-e"],
                                     stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                import socket
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
        raise RuntimeError("sshd did not start:\n" + (self.dir / "sshd.log").read_text())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def ssh_exec_seconds(port, user, password):
    command = ["sshpass", "-p", password, "ssh", "-o", "StrictHostKeyChecking=no",
               "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
               "-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password",
               "-o", "NumberOfPasswordPrompts=1", *SSH_ALGORITHMS, "-p", str(port),
               f"{user}@127.0.0.1", "true"]
    start = time.perf_counter()
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"ssh to port {port} failed ({done.returncode}): {done.stderr!r}")
    return elapsed


def memory_kib(pid):
    """(Rss, Pss) of one process in KiB, from smaps_rollup."""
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


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def open_shells(count, port, user, password, prompt):
    shells = []
    for _ in range(count):
        shells.append(Shell(port, user, password, prompt))
    return shells


def bench_ssh(args, results, gw, work):
    log("2. SSH session: connect, password login, exec; idle shell memory; vs OpenSSH sshd")
    ensure_bench_user(args.password_crypt)
    sshd = Sshd(work, args.shells)
    try:
        ssh_exec_seconds(gw.ssh_port, "admin", args.password)  # warm-up
        ssh_exec_seconds(sshd.port, BENCH_USER, args.password)
        ours, theirs = [], []
        for _ in range(args.rounds):
            ours.append(ssh_exec_seconds(gw.ssh_port, "admin", args.password))
            theirs.append(ssh_exec_seconds(sshd.port, BENCH_USER, args.password))
        ratio = median(ours) / median(theirs)
        results.add("SSH session: connect + password login + exec `true` (OpenSSH client)",
                    f"{median(ours) * 1000:.1f}", "OpenSSH sshd 9.2",
                    f"{median(theirs) * 1000:.1f}", "ms", ratio, "≤ 1.0×", ratio <= 1.0)

        # Resident memory of idle interactive shells: the gateway's growth against the sum of
        # sshd's per-session processes (its two sshd processes and the user's bash).
        before_rss, before_pss = memory_kib(gw.proc.pid)
        shells = open_shells(args.shells, gw.ssh_port, "admin", args.password, PROMPT)
        time.sleep(1)
        after_rss, after_pss = memory_kib(gw.proc.pid)
        for s in shells:
            s.close()
        ours_pss = (after_pss - before_pss) / args.shells
        ours_rss = (after_rss - before_rss) / args.shells

        shells = open_shells(args.shells, sshd.port, BENCH_USER, args.password, b"$ ")
        time.sleep(1)
        sessions = descendants(sshd.proc.pid)
        theirs_rss = sum(memory_kib(p)[0] for p in sessions) / args.shells
        theirs_pss = sum(memory_kib(p)[1] for p in sessions) / args.shells
        for s in shells:
            s.close()
        ratio = ours_pss / theirs_pss
        results.add(f"Memory per idle interactive shell, {args.shells} shells open "
                    "(PSS growth of the gateway vs PSS of sshd's per-session processes)",
                    f"{ours_pss / 1024:.3f}", "OpenSSH sshd (2 sshd processes + bash)",
                    f"{theirs_pss / 1024:.3f}", "MiB", ratio, "≤ 1 MiB per shell",
                    ours_pss <= 1024)
        results.notes.append(
            f"Idle shells, resident set sizes: the gateway grew by {ours_rss / 1024:.3f} MiB "
            f"per shell; sshd's per-session processes ({len(sessions)} for "
            f"{args.shells} sessions) hold {theirs_rss / 1024:.3f} MiB RSS per session (shared "
            f"pages counted in every process; PSS shares them out).")
    finally:
        sshd.stop()


# -- 3. SNMP agent -------------------------------------------------------------------------------

class Snmpd:
    def __init__(self, work):
        self.dir = pathlib.Path(work) / "snmpd"
        (self.dir / "persist").mkdir(parents=True)
        self.port = free_udp_port()
        conf = self.dir / "snmpd.conf"
        conf.write_text(
            f"[snmp] mibs :\nagentaddress udp:127.0.0.1:{self.port}\n"
            f"rocommunity {SNMP_COMMUNITY} 127.0.0.1\n"
            f"createUser {SNMP_USER} SHA {SNMP_AUTH} AES {SNMP_PRIV}\nrouser {SNMP_USER} priv\n"
            "sysName HLR-0\nincludeAllDisks 10%\n")
        self.log = open(self.dir / "snmpd.log", "wb")
        env = {**os.environ, "SNMP_PERSISTENT_DIR": str(self.dir / "persist"), "MIBS": ""}
        self.proc = subprocess.Popen(
            ["snmpd", "-f", "-Lo", "-C", "-c", str(conf), "-p", str(self.dir / "snmpd.pid")],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if snmp_get(self.port, "1.3.6.1.2.1.1.5.0"):
                return
            time.sleep(0.1)
        raise RuntimeError("snmpd did not answer:\n" + (self.dir / "snmpd.log").read_text())

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def snmp_env():
    return {**os.environ, "MIBS": ""}


def snmp_get(port, oid):
    done = subprocess.run(["snmpget", "-v2c", "-c", SNMP_COMMUNITY, "-t", "0.5", "-r", "0",
                           f"127.0.0.1:{port}", oid], capture_output=True, env=snmp_env())
    return done.returncode == 0


def get_rate(args, port, version, oid):
    client = str(args.build / "bench" / "snmp_bench")
    target = f"127.0.0.1:{port}"
    if version == "v2c":
        command = [client, target, "v2c", SNMP_COMMUNITY, oid, str(args.snmp_seconds)]
    else:
        command = [client, target, "v3", SNMP_USER, SNMP_AUTH, SNMP_PRIV, oid,
                   str(args.snmp_seconds)]
    done = subprocess.run(command, capture_output=True, check=True, timeout=120)
    return float(done.stdout)


def walk(port):
    """One snmpbulkwalk per host group; returns (seconds, variable bindings)."""
    start = time.perf_counter()
    bindings = 0
    for group in HOST_GROUPS:
        done = subprocess.run(["snmpbulkwalk", "-v2c", "-c", SNMP_COMMUNITY, "-On", "-Oq",
                               "-t", "2", "-r", "1", f"127.0.0.1:{port}", group],
                              capture_output=True, env=snmp_env(), timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"snmpbulkwalk of {group} on {port}: {done.stderr!r}")
        bindings += sum(1 for line in done.stdout.splitlines()
                        if line and b"No Such" not in line and b"No more" not in line)
    return time.perf_counter() - start, bindings


def bench_snmp(args, results, gw, work):
    log("3. SNMP agent: GET rates v2c and v3 SHA/AES, bulk walk of the host groups; vs snmpd")
    snmpd = Snmpd(work)
    ours_oid = ".1.3.6.1.4.1.32473.2.3.3.3.1.1.1.0"  # the private SysName, an OCTET STRING
    theirs_oid = ".1.3.6.1.2.1.1.5.0"                 # sysName.0, an OCTET STRING
    try:
        deadline = time.monotonic() + 10
        while not snmp_get(gw.snmp_port, ours_oid):
            if time.monotonic() > deadline:
                raise RuntimeError("the gateway's SNMP agent does not answer")
            time.sleep(0.1)
        rounds = max(1, args.rounds // 4)
        for version, target in (("v2c", 2.0), ("v3", 1.5)):
            ours, theirs = [], []
            for _ in range(rounds):
                ours.append(get_rate(args, gw.snmp_port, version, ours_oid))
                theirs.append(get_rate(args, snmpd.port, version, theirs_oid))
            ratio = median(ours) / median(theirs)
            name = "v2c GET" if version == "v2c" else "v3 GET (authPriv, HMAC-SHA-96 / AES-128)"
            results.add(f"SNMP {name}, requests/s (8 in flight, {args.snmp_seconds} s per round)",
                        f"{median(ours):.0f}", "net-snmp snmpd 5.9.3", f"{median(theirs):.0f}",
                        "req/s", ratio, f"≥ {target:.1f}×", ratio >= target)
        ours, theirs, ours_vb, theirs_vb = [], [], 0, 0
        for _ in range(rounds + 2):
            seconds, ours_vb = walk(gw.snmp_port)
            ours.append(seconds)
            seconds, theirs_vb = walk(snmpd.port)
            theirs.append(seconds)
        ratio = median(ours) / median(theirs)
        results.add("SNMP: `snmpbulkwalk -v2c` of the six host groups, one walk per group "
                    f"(bindings: mmlgw {ours_vb}, snmpd {theirs_vb})",
                    f"{median(ours) * 1000:.1f}", "net-snmp snmpd 5.9.3",
                    f"{median(theirs) * 1000:.1f}", "ms", ratio, "none (time ratio)", True)
    finally:
        snmpd.stop()


# -- 4. Rendering --------------------------------------------------------------------------------

def bench_render(args, results):
    log("4. Rendering: 10,000-row getnf table vs jq -r")
    done = subprocess.run([str(args.build / "bench" / "render_bench"), "10000",
                           str(max(3, args.rounds // 2))], capture_output=True, timeout=300)
    text = done.stdout.decode()
    if done.returncode == 2:
        raise RuntimeError("render_bench failed:\n" + text + done.stderr.decode())
    rates = {}
    for line in text.splitlines():
        if "rows/s" in line:
            rates["ours" if line.startswith("mmlgw") else "jq"] = float(line.split(":")[1].split()[0])
    ratio = rates["ours"] / rates["jq"]
    results.add("Rendering: 10,000-row x 10-column getnf answer as a table, rows/s (best of "
                "rounds; jq run as a process on the same JSON file)", f"{rates['ours']:.0f}",
                "`jq -r '.data[] | [...] | @tsv'`", f"{rates['jq']:.0f}", "rows/s", ratio,
                "≥ 1.0×", ratio >= 1.0)


# -- 5. Memory given back after a load -----------------------------------------------------------

def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def bench_memory(args, results, gw):
    log("5. Memory given back: RSS kept once a load of shells running `lst ne` has ended")
    pid = gw.proc.pid
    threads = thread_count(pid)
    before = memory_kib(pid)[0]
    shells = open_shells(args.shells, gw.ssh_port, "admin", args.password, PROMPT)
    try:
        def commands(shell):
            for _ in range(4):
                shell.channel.send(b"lst ne\r")
                shell.read_until(PROMPT)

        # All shells at once, so that their answers are in memory together as under real load.
        workers = [threading.Thread(target=commands, args=(s,)) for s in shells]
        for w in workers:
            w.start()
        for w in workers:
            w.join(TIMEOUT * 10)
        peak = memory_kib(pid)[0]
    finally:
        for s in shells:
            s.close()
    deadline = time.monotonic() + TIMEOUT
    while thread_count(pid) > threads:
        if time.monotonic() > deadline:
            raise RuntimeError("the shells' threads did not end")
        time.sleep(0.05)
    kept, grown = memory_kib(pid)[0] - before, peak - before
    # The allocator may keep some of what it got back cached; the mark is half the peak's growth
    # or 64 MiB, whichever is more (a small load's growth is mostly such cache).
    mark = max(64 * 1024, grown / 2)
    results.add(f"Memory given back: RSS growth kept once {args.shells} shells, each having run "
                "`lst ne` 4 times at once with the others, have closed", f"{kept / 1024:.1f}",
                "the gateway's own growth with the shells open", f"{grown / 1024:.1f}", "MiB",
                kept / grown if grown > 0 else 0.0, "≤ 0.5× (or < 64 MiB)", kept < mark)


# -- 6. answer budgets -------------------------------------------------------------------------

class StreamingApi:
    """Answers a GET of /deep with a small, deeply nested body and of /huge with a body of
    `huge` bytes sent without a length, in chunks, until the client stops reading; the fake API
    would hold such a body whole in memory."""

    def __init__(self, huge):
        self.huge = huge
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            try:
                if head.startswith(b"GET /deep"):
                    body = (b"[" + b"1," * 20) * 999 + b"1" + b"]" * 999
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body)
                                 + body)
                    return
                conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                chunk = b'{"data":[' + b"1," * (1 << 19)
                sent = 0
                while sent < self.huge:
                    conn.sendall(chunk)
                    sent += len(chunk)
            except OSError:
                pass  # the client stopped reading: what is measured

    def stop(self):
        self.listener.close()


def bench_budgets(args, results, work, db):
    log("6. Answer budgets: RSS growth for a deeply nested answer in JSON mode and a 200 MiB answer")
    api = StreamingApi(200 << 20)
    db.add_command("dsp", "deep", [])
    db.add_http_map("dsp", "deep", "GET", "/deep", input={}, output=mml_output())
    db.add_command("dsp", "huge", [])
    db.add_http_map("dsp", "huge", "GET", "/huge", input={}, output=mml_output())
    gw = start_gateway(work, db, api, args.password_crypt, pathlib.Path(work) / "bin", 1)
    try:
        pid = gw.proc.pid
        shell = Shell(gw.ssh_port, "admin", args.password, PROMPT)
        try:
            shell.channel.send(b"set mml output=json\r")
            shell.read_until(PROMPT)
            for word, target in (("deep", 50), ("huge", 100)):
                # Resets the kernel's peak mark to the RSS of now.
                pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")
                before = memory_kib(pid)[0]
                shell.channel.send(f"dsp {word}\r".encode())
                text = shell.read_until(PROMPT)
                grown = peak_rss_kib(pid) - before
                if b"exceeds the limit of" not in text:
                    raise RuntimeError(f"dsp {word}: no failure line: {text[-300:]!r}")
                what = ("a 42 KB answer nested 999 levels deep, in JSON mode" if word == "deep"
                        else "an answer of 200 MiB without a length")
                results.add(f"Answer budget: peak RSS growth for {what}", f"{grown / 1024:.1f}",
                            "the limit", f"{target}", "MiB", grown / 1024 / target,
                            "≤ 1×", grown / 1024 <= target)
        finally:
            shell.close()
    finally:
        gw.stop()
        api.stop()


def bench_local(args, results, work, db):
    log("7. Local command: RSS growth while a command writes 1 GiB (cut at 64 MiB on the way)")
    db.add_command("run", "shell", [])
    db.add_http_map("run", "shell", "put", "/api/shell", input={"callFunc": "RunShellCommand"},
                    output=mml_output())
    api = ApiProcess(work, [])
    gw = start_gateway(work, db, api, args.password_crypt, pathlib.Path(work) / "bin", 1)
    try:
        pid = gw.proc.pid
        shell = Shell(gw.ssh_port, "admin", args.password, PROMPT)
        try:
            # Resets the kernel's peak mark to the RSS of now.
            pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")
            before = memory_kib(pid)[0]
            shell.channel.send(b"run shell:cmd=head -c 1073741824 /dev/zero\r")
            size = 0
            tail = b""
            while not tail.endswith(PROMPT):
                chunk = shell.channel.recv(1 << 20)
                if not chunk:
                    raise RuntimeError("the channel closed during the command")
                size += len(chunk)
                tail = (tail + chunk)[-256:]
            grown = peak_rss_kib(pid) - before
            if b"output cut at" not in tail:
                raise RuntimeError(f"no cut line: {tail!r}")
            # What the gateway must hold at most: a read buffer, the part kept for the MML log
            # and the SSH channel's buffers; never the output itself.
            target = 16
            results.add("Local command: peak RSS growth while it writes 1 GiB (64 MiB shown, "
                        f"{size / 1024 / 1024:.0f} MiB received)", f"{grown / 1024:.1f}",
                        "a fixed mark", f"{target}", "MiB", grown / 1024 / target, "≤ 1×",
                        grown / 1024 <= target)
        finally:
            shell.close()
    finally:
        gw.stop()
        api.stop()


# -- 8. Notification flood -----------------------------------------------------------------------

FLOOD_SIZE = 2000
FLOOD_BACKLOG = 64  # datagrams sent ahead of the receiver, well inside a default socket buffer


def ber(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        size = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(size)]) + size
    return bytes([tag]) + head + content


def ber_int(value):
    return ber(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big"))


def forged_notification(user, number):
    """An SNMPv3 authPriv message of `user` whose authoritative engine ID is new each time, with
    random authentication and privacy parameters and a random encrypted PDU: what anyone who
    knows the user name can send without its pass phrases."""
    engine_id = bytes.fromhex("80001f8804") + secrets.token_bytes(12)
    usm = ber(0x30, ber(0x04, engine_id) + ber_int(1) + ber_int(number % 1000)
              + ber(0x04, user.encode()) + ber(0x04, secrets.token_bytes(12))
              + ber(0x04, secrets.token_bytes(8)))
    header = ber(0x30, ber_int(number + 1) + ber_int(65507) + ber(0x04, b"\x03") + ber_int(3))
    return ber(0x30, ber_int(3) + header + ber(0x04, usm)
               + ber(0x04, secrets.token_bytes(96)))


def cpu_seconds(pid):
    """User plus system CPU time of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Receiver:
    """snmp_probe with only the notification receiver of use: the agent's port is never asked."""

    def __init__(self, args, work):
        self.dir = pathlib.Path(work) / "notify-flood"
        self.dir.mkdir()
        self.port = free_udp_port()
        config = self.dir / "mmlgw.yaml"
        config.write_text(yaml_text({"snmpServer": {
            "listenAddr": "127.0.0.1", "listenPort": free_udp_port(), "community": [],
            "userName": SNMP_USER, "authProto": "SHA", "authPass": SNMP_AUTH,
            "privProto": "AES", "privPass": SNMP_PRIV, "engineID": "mmlgw-bench",
            "trapPort": self.port, "trapListen": True, "trapBool": False, "trapTick": 60,
            "timeOut": 2, "trapTarget": "127.0.0.1"}}))
        self.stdout_path = self.dir / "stdout"
        self.stdout = open(self.stdout_path, "wb")
        self.proc = subprocess.Popen(
            [str(args.build / "tools" / "snmp_probe"), str(config)],
            stdin=subprocess.DEVNULL, stdout=self.stdout, stderr=subprocess.STDOUT,
            env={**os.environ, "TZ": "UTC"})
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def dropped(self):
        """Datagrams the receiver has dropped so far, from its lines on standard output."""
        return self.stdout_path.read_bytes().count(b"trap listener: dropped datagram")

    def wait_dropped(self, count, seconds=30):
        deadline = time.monotonic() + seconds
        while self.dropped() < count:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"the receiver dropped {self.dropped()} of {count} datagrams:\n"
                                   + self.stdout_path.read_text(errors="replace")[-2000:])
            time.sleep(0.005)

    def send(self, datagram):
        self.sock.sendto(datagram, ("127.0.0.1", self.port))

    def stop(self):
        self.sock.close()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.stdout.close()


def bench_notify_flood(args, results, work):
    log(f"8. Notification receiver: {FLOOD_SIZE:,} forged v3 notifications, each from a new "
        "engine ID, naming the configured user")
    receiver = Receiver(args, work)
    try:
        # Until the receiver is bound, the first datagrams go nowhere; the one it drops also makes
        # the user's keys from the pass phrases, which happens once and is not measured.
        deadline = time.monotonic() + 10
        while receiver.dropped() == 0:
            if receiver.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the receiver does not answer:\n"
                                   + receiver.stdout_path.read_text(errors="replace"))
            receiver.send(forged_notification(SNMP_USER, 0))
            time.sleep(0.05)
        # utime and stime count in clock ticks (10 ms): one flood costs a few ticks, so the figure
        # is the CPU of all rounds over all their datagrams rather than a median of rounds.
        rounds, cpu = max(3, args.rounds // 2), 0.0
        for _ in range(rounds):
            datagrams = [forged_notification(SNMP_USER, n) for n in range(FLOOD_SIZE)]
            done = receiver.dropped()
            before = cpu_seconds(receiver.proc.pid)
            for n, datagram in enumerate(datagrams):
                if n >= FLOOD_BACKLOG and n % FLOOD_BACKLOG == 0:
                    receiver.wait_dropped(done + n - FLOOD_BACKLOG)
                receiver.send(datagram)
            receiver.wait_dropped(done + FLOOD_SIZE)
            cpu += cpu_seconds(receiver.proc.pid) - before
        ours = cpu / (rounds * FLOOD_SIZE) * 1000
        target = 0.1
        results.add(f"Notification receiver: CPU per forged v3 notification ({rounds} floods of "
                    f"{FLOOD_SIZE:,}, each datagram from a new engine ID, the configured user, "
                    "authPriv with random parameters; utime + stime)", f"{ours:.4f}",
                    "a fixed mark", f"{target}", "ms", ours / target, "≤ 1×", ours <= target)
    finally:
        receiver.stop()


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
    return (f"{cpu}, {os.cpu_count()} cores, {mem_kib / 1024 / 1024:.1f} GiB RAM, "
            f"Linux {platform.release()}, {platform.freedesktop_os_release().get('PRETTY_NAME', '')}")


def noise_text():
    load = " / ".join(f"{x:.2f}" for x in os.getloadavg())
    compilers = subprocess.run(["pgrep", "-c", "cc1plus"], capture_output=True).stdout.decode()
    return f"load average {load}, {compilers.strip() or '0'} compiler processes running"


def write_table(results, args, started, noise_before, noise_after, seconds):
    lines = [
        "<!-- results:begin (written by bench/run.py; the text outside the markers is kept) -->",
        f"Run of {started:%Y-%m-%d %H:%M} UTC, {seconds:.0f} s in all.",
        "",
        f"- Machine: {machine_text()}",
        f"- Command: `{args.command}` (rounds: {args.rounds} SSH logins per server, "
        f"{args.rounds * 10} MML commands, {max(1, args.rounds // 4)} × {args.snmp_seconds} s "
        f"per SNMP rate, {max(1, args.rounds // 4) + 2} walks, {args.shells} idle shells)",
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
    lines.append("<!-- results:end -->")
    block = "\n".join(lines) + "\n"
    readme = SOURCE / "bench" / "README.md"
    text = readme.read_text() if readme.exists() else "# Benchmarks\n\n"
    begin, end = text.find("<!-- results:begin"), text.find("<!-- results:end -->")
    if begin >= 0 and end >= 0:
        text = text[:begin] + block + text[end + len("<!-- results:end -->\n"):]
    else:
        text += "\n## Results\n\n" + block
    readme.write_text(text)
    log(f"results written to {readme}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--shells", type=int, default=100)
    parser.add_argument("--snmp-seconds", type=int, default=3)
    parser.add_argument("--only",
                        default="mml,ssh,snmp,render,memory,budgets,local,notify_flood,observe",
                        help="comma-separated subset of mml, ssh, snmp, render, memory, budgets, "
                             "local, notify_flood, observe")
    parser.add_argument("--no-write", action="store_true", help="print only, leave README.md")
    parser.add_argument("--command", default="bench/run.sh", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.build = args.build.resolve()
    os.environ["MMLGW_BUILD_DIR"] = str(args.build)
    if os.geteuid() != 0:
        sys.exit("bench/run.py must run as root (it creates the sshd test account)")
    only = set(args.only.split(","))
    args.password = secrets.token_urlsafe(12)
    args.password_crypt = password_hash(args.password)

    started = datetime.datetime.now(datetime.timezone.utc)
    clock = time.monotonic()
    noise_before = noise_text()
    results = Results()
    work = tempfile.mkdtemp(prefix="mmlgw-bench-")
    cmd_dir = pathlib.Path(work) / "bin"
    cmd_dir.mkdir()
    # The gateway runs an exec request as "cmd /C TEXT"; here that is the POSIX shell.
    (cmd_dir / "cmd").write_text('#!/bin/sh\nshift\nexec /bin/sh -c "$1"\n')
    (cmd_dir / "cmd").chmod(0o755)
    db = MariaDB()
    api = None
    gw = None
    try:
        if only & {"mml", "ssh", "snmp", "memory", "budgets", "local", "observe"}:
            db.create()
            db.add_command("lst", "ne", [])
            db.add_http_map("lst", "ne", "GET", "/api/ne", input={}, output=mml_output())
            api = ApiProcess(work, [{"method": "GET", "path": "/api/ne",
                                     "body": {"data": mml_rows(100)}}])
            gw = start_gateway(work, db, api, args.password_crypt, cmd_dir, args.shells)
        if "mml" in only:
            gw_kept = start_gateway(work, db, api, args.password_crypt, cmd_dir,
                                    args.shells, maxIdleConns=4)
            try:
                bench_mml(args, results, gw, gw_kept, db, api)
                bench_mml_load(args, results, gw_kept, db, api)
            finally:
                gw_kept.stop()
        if "ssh" in only:
            bench_ssh(args, results, gw, work)
        if "snmp" in only:
            bench_snmp(args, results, gw, work)
        if "render" in only:
            bench_render(args, results)
        if "memory" in only:
            bench_memory(args, results, gw)
        if "budgets" in only:
            bench_budgets(args, results, work, db)
        if "local" in only:
            bench_local(args, results, work, db)
        if "notify_flood" in only:
            bench_notify_flood(args, results, work)
        if "observe" in only:
            bench_observe(args, results, work, db, api)
    finally:
        if gw:
            gw.stop()
        if api:
            api.stop()
        db.destroy()
        shutil.rmtree(work, ignore_errors=True)
    seconds = time.monotonic() - clock
    if not args.no_write:
        write_table(results, args, started, noise_before, noise_text(), seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
