"""Notification receiver: 2,000 forged v3 notifications, each from a new engine ID, naming the
configured user.

snmp_probe with only the notification receiver of use gets floods of SNMPv3 authPriv messages
that anyone who knows the user name can send without its pass phrases; its user and system CPU
per datagram is held to a fixed mark.
"""
import os
import secrets
import socket
import subprocess
import time

from pyasn1.codec.ber import encoder
from pysnmp.proto.mpmod.rfc3412 import SNMPv3Message
from pysnmp.proto.secmod.rfc3414.service import UsmSecurityParameters

from harness import SNMP_AUTH, SNMP_PRIV, SNMP_USER, stop_process
from fixtures.gateway import free_udp_port, yaml_text

FLOOD_SIZE = 2000
FLOOD_BACKLOG = 64  # datagrams sent ahead of the receiver, well inside a default socket buffer
TARGET_MS = 0.1


def forged_notification(user, number):
    """An SNMPv3 authPriv message of `user` whose authoritative engine ID is new each time, with
    random authentication and privacy parameters and a random encrypted PDU."""
    usm = UsmSecurityParameters()
    usm["msgAuthoritativeEngineId"] = bytes.fromhex("80001f8804") + secrets.token_bytes(12)
    usm["msgAuthoritativeEngineBoots"] = 1
    usm["msgAuthoritativeEngineTime"] = number % 1000
    usm["msgUserName"] = user
    usm["msgAuthenticationParameters"] = secrets.token_bytes(12)
    usm["msgPrivacyParameters"] = secrets.token_bytes(8)
    message = SNMPv3Message()
    message["msgVersion"] = 3
    header = message["msgGlobalData"]
    header["msgID"] = number + 1
    header["msgMaxSize"] = 65507
    header["msgFlags"] = b"\x03"  # authPriv, no report asked for
    header["msgSecurityModel"] = 3  # the USM
    message["msgSecurityParameters"] = encoder.encode(usm)
    message["msgData"]["encryptedPDU"] = secrets.token_bytes(96)
    return encoder.encode(message)


def cpu_seconds(pid):
    """User plus system CPU time of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Receiver:
    """snmp_probe with only the notification receiver of use: the agent's port is never asked."""

    def __init__(self, bench):
        self.dir = bench.work / "notify-flood"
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
            [bench.tool("snmp_probe"), str(config)],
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
        stop_process(self.proc)
        self.stdout.close()


def run(bench):
    receiver = Receiver(bench)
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
        rounds, cpu = max(3, bench.rounds // 2), 0.0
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
        bench.results.add(
            f"Notification receiver: CPU per forged v3 notification ({rounds} floods of "
            f"{FLOOD_SIZE:,}, each datagram from a new engine ID, the configured user, authPriv "
            "with random parameters; utime + stime)", f"{ours:.4f}", "a fixed mark",
            f"{TARGET_MS}", "ms", ours / TARGET_MS, "≤ 1×", ours <= TARGET_MS)
    finally:
        receiver.stop()
