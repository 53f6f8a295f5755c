"""SSH session: connect, password login, exec; idle shell memory; vs OpenSSH's sshd and dropbear.

Both reference servers run as our children on free loopback ports with their own host keys and
log in the local account `mmlgwbench` with the same SHA-512 crypt hash as the gateway's
`sshd.password`; the OpenSSH client holds all three to the same algorithms.
"""
import contextlib
import os
import re
import subprocess
import time

from harness import (Child, close_shells, interleave, median, memory_kib, open_shells,
                     tcp_accepts)
from fixtures.gateway import free_port, make_host_key

NEEDS_ROOT = True
BENCH_USER = "mmlgwbench"
# Pinned so that every SSH server does the same key exchange, host key and cipher work.
SSH_ALGORITHMS = ["-o", "KexAlgorithms=curve25519-sha256", "-o", "HostKeyAlgorithms=ssh-ed25519",
                  "-o", "Ciphers=chacha20-poly1305@openssh.com"]


def ensure_bench_user(password_crypt):
    """The local account the reference servers log in; created once, its password hash set by
    every run."""
    if subprocess.run(["id", BENCH_USER], capture_output=True).returncode != 0:
        subprocess.run(["useradd", "-m", "-s", "/bin/bash", "-c", "mmlgw benchmark", BENCH_USER],
                       check=True)
    subprocess.run(["usermod", "-p", password_crypt, BENCH_USER], check=True)


def version(command, pattern, fallback):
    """The version a server prints of itself, as `pattern`'s first group; else `fallback`."""
    done = subprocess.run(command, capture_output=True, text=True)
    found = re.search(pattern, done.stdout + done.stderr)
    return found.group(1) if found else fallback


class Sshd(Child):
    """OpenSSH's sshd, password logins of the bench account only."""

    def __init__(self, bench):
        directory = bench.work / "sshd"
        directory.mkdir()
        key = make_host_key(directory / "host_key", "ed25519")
        self.port = free_port()
        conf = directory / "sshd_config"
        conf.write_text(
            f"Port {self.port}\nListenAddress 127.0.0.1\nHostKey {key}\n"
            f"PidFile {directory / 'sshd.pid'}\nUsePAM no\nPasswordAuthentication yes\n"
            "KbdInteractiveAuthentication no\nPubkeyAuthentication no\nPermitRootLogin no\n"
            f"AllowUsers {BENCH_USER}\nUseDNS no\nPrintMotd no\nPrintLastLog no\n"
            f"MaxStartups {bench.shells + 20}\nAuthorizedKeysFile none\n"
            "Subsystem sftp internal-sftp\n")
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege-separation directory
        self.title = "OpenSSH sshd " + version(["/usr/sbin/sshd", "-V"], r"OpenSSH_(\d+\.\d+)", "")
        super().__init__("sshd", ["/usr/sbin/sshd", "-D", "-f", str(conf), "-e"], directory,
                         lambda: tcp_accepts(self.port))


class Dropbear(Child):
    """dropbear in the foreground, logging to standard error. It has no configuration file: root
    logins are refused (-w) as sshd's PermitRootLogin no does, no message of the day (-m) as
    PrintMotd no, and its pid file is kept out of /run (-P)."""

    def __init__(self, bench):
        directory = bench.work / "dropbear"
        directory.mkdir()
        key = directory / "host_key_ed25519"
        subprocess.run(["dropbearkey", "-t", "ed25519", "-f", str(key)], check=True,
                       capture_output=True, timeout=60)
        self.port = free_port()
        self.title = "dropbear " + version(["/usr/sbin/dropbear", "-V"], r"v(\d+\.\d+)", "")
        super().__init__(
            "dropbear", ["/usr/sbin/dropbear", "-F", "-E", "-w", "-m", "-p",
                         f"127.0.0.1:{self.port}", "-r", str(key),
                         "-P", str(directory / "dropbear.pid")],
            directory, lambda: tcp_accepts(self.port))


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


def session_memory(bench, server):
    """(PSS, RSS, processes) of a reference server's per-session processes per session, with
    `bench.shells` interactive shells open."""
    shells = open_shells(bench.shells, server.port, BENCH_USER, bench.password, b"$ ")
    try:
        time.sleep(1)
        sessions = descendants(server.pid)
        sizes = [memory_kib(p) for p in sessions]
    finally:
        close_shells(shells)
    return (sum(pss for _, pss in sizes) / bench.shells,
            sum(rss for rss, _ in sizes) / bench.shells, len(sessions))


def run(bench):
    gw = bench.gateway()
    ensure_bench_user(bench.password_crypt)
    with contextlib.ExitStack() as stack:
        references = []
        for kind in (Sshd, Dropbear):
            server = kind(bench)
            stack.callback(server.stop)
            references.append(server)
        sides = {"mmlgw": lambda: ssh_exec_seconds(gw.ssh_port, "admin", bench.password)}
        for server in references:
            sides[server.name] = (
                lambda port=server.port: ssh_exec_seconds(port, BENCH_USER, bench.password))
        interleave(1, sides)  # warm-up
        times = interleave(bench.rounds, sides)
        ours = median(times["mmlgw"])
        for server in references:
            theirs = median(times[server.name])
            ratio = ours / theirs
            # The mark is OpenSSH's; dropbear is shown beside it as the small server.
            target, met = ("≤ 1.0×", ratio <= 1.0) if server.name == "sshd" else (
                "none (time ratio)", True)
            bench.results.add(
                "SSH session: connect + password login + exec `true` (OpenSSH client)",
                f"{ours * 1000:.1f}", server.title, f"{theirs * 1000:.1f}", "ms", ratio, target,
                met)

        # Resident memory of idle interactive shells: the gateway's growth against the sum of
        # each reference server's per-session processes (sshd: its two processes and the
        # user's bash; dropbear: its process and the user's bash).
        before_rss, before_pss = memory_kib(gw.proc.pid)
        shells = open_shells(bench.shells, gw.ssh_port, "admin", bench.password)
        try:
            time.sleep(1)
            after_rss, after_pss = memory_kib(gw.proc.pid)
        finally:
            close_shells(shells)
        ours_pss = (after_pss - before_pss) / bench.shells
        ours_rss = (after_rss - before_rss) / bench.shells
        notes = [f"the gateway grew by {ours_rss / 1024:.3f} MiB per shell"]
        for server in references:
            theirs_pss, theirs_rss, processes = session_memory(bench, server)
            bench.results.add(
                f"Memory per idle interactive shell, {bench.shells} shells open (PSS growth of "
                f"the gateway vs PSS of {server.name}'s per-session processes)",
                f"{ours_pss / 1024:.3f}",
                f"{server.title} ({processes / bench.shells:g} processes per session)",
                f"{theirs_pss / 1024:.3f}", "MiB", ours_pss / theirs_pss, "≤ 1 MiB per shell",
                ours_pss <= 1024)
            notes.append(f"{server.name}'s per-session processes ({processes} for "
                         f"{bench.shells} sessions) hold {theirs_rss / 1024:.3f} MiB RSS per "
                         "session")
        bench.results.notes.append(
            "Idle shells, resident set sizes: " + "; ".join(notes)
            + " (shared pages counted in every process; PSS shares them out).")
