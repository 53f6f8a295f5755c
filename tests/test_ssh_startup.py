"""Start-up of the SSH service by running the gateway binary: host key formats, the exit codes
of an unusable key file (2, 3) and of a listener that cannot be opened (4)."""
import os
import pty
import select
import socket
import subprocess
import time

import paramiko
import pytest

from fixtures.gateway import Gateway, free_port, ssh_command

TIMEOUT = 20


def keygen(path, *args):
    subprocess.run(["ssh-keygen", "-q", "-f", str(path), *args], check=True,
                   stdin=subprocess.DEVNULL, timeout=60)
    return path


def shell_works(port):
    result = subprocess.run(ssh_command(port, "admin", "secret", "-tt"), input=b"quit\r",
                            capture_output=True, timeout=TIMEOUT)
    return b"[admin@ne01]> " in result.stdout


@pytest.mark.parametrize("kind", [
    ["-t", "ed25519", "-N", ""],
    ["-t", "ecdsa", "-N", ""],
    ["-t", "rsa", "-b", "2048", "-N", ""],
    ["-t", "rsa", "-b", "2048", "-m", "PEM", "-N", ""],      # BEGIN RSA PRIVATE KEY
    ["-t", "ecdsa", "-m", "PEM", "-N", ""],                  # BEGIN EC PRIVATE KEY
    ["-t", "rsa", "-b", "2048", "-m", "PKCS8", "-N", ""],    # BEGIN PRIVATE KEY
    ["-t", "ecdsa", "-m", "PKCS8", "-N", ""],
], ids=["ed25519", "ecdsa", "rsa", "rsa-pem", "ecdsa-pem", "rsa-pkcs8", "ecdsa-pkcs8"])
def test_host_key_formats(gateway, tmp_path, kind):
    key = keygen(tmp_path / "key", *kind)
    gw = gateway(host_key=str(key))
    assert shell_works(gw.ssh_port)


def test_ed25519_pkcs8_host_key(gateway, tmp_path):
    key = tmp_path / "key"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(key)], check=True)
    gw = gateway(host_key=str(key))
    assert shell_works(gw.ssh_port)


def start_failing(tmp_path, **kwargs):
    gw = Gateway(tmp_path, wait=False, **kwargs)
    code = gw.wait_exit(TIMEOUT)
    return gw, code


def test_missing_host_key_file_is_exit_2(tmp_path):
    gw, code = start_failing(tmp_path, host_key=str(tmp_path / "absent"))
    assert code == 2
    assert (f"Failed to load private key: open {tmp_path / 'absent'}: No such file or directory\n"
            in gw.syslog_text())
    assert "Telnet server started" not in gw.stdout_text()


def test_host_key_directory_is_exit_2(tmp_path):
    gw, code = start_failing(tmp_path, host_key=str(tmp_path))
    assert code == 2
    assert "Failed to load private key: read" in gw.syslog_text()


def run_on_a_terminal(gw, timeout=TIMEOUT):
    """Runs the gateway with a controlling terminal, where OpenSSL would ask for a pass phrase;
    returns its exit code, or None when it was still running at the timeout."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(gw.tmp_path)
            os.execve(gw.command()[0], gw.command(), gw.env)
        finally:
            os._exit(127)
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            if select.select([fd], [], [], 0.1)[0]:
                try:
                    os.read(fd, 4096)
                except OSError:
                    pass
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        return None
    finally:
        os.close(fd)


@pytest.mark.parametrize("kind", [
    ["-t", "ed25519"],
    ["-t", "rsa", "-b", "2048", "-m", "PEM"],
    ["-t", "ecdsa", "-m", "PKCS8"],
], ids=["openssh", "pem", "pkcs8"])
def test_pass_phrase_protected_key_is_exit_3_at_once(tmp_path, kind):
    key = keygen(tmp_path / "key", *kind, "-N", "a pass phrase")
    gw = Gateway(tmp_path, host_key=str(key), start=False)
    assert run_on_a_terminal(gw) == 3
    assert "Failed to parse private key:" in gw.syslog_text()


@pytest.mark.parametrize("content", [
    "not a key\n",
    "",
    "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
], ids=["text", "empty", "broken"])
def test_unusable_host_key_is_exit_3(tmp_path, content):
    key = tmp_path / "key"
    key.write_text(content)
    gw, code = start_failing(tmp_path, host_key=str(key))
    assert code == 3
    assert "Failed to parse private key:" in gw.syslog_text()


def test_public_key_file_is_exit_3(tmp_path):
    keygen(tmp_path / "key", "-t", "ed25519", "-N", "")
    gw, code = start_failing(tmp_path, host_key=str(tmp_path / "key.pub"))
    assert code == 3


def test_port_in_use_is_exit_4(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        gw, code = start_failing(tmp_path, sshd={"listenPort": port})
    assert code == 4
    assert (f"Failed to Listen:  listen tcp 127.0.0.1:{port}: bind: address already in use\n"
            in gw.syslog_text())
    assert "Telnet server started" not in gw.stdout_text()


def test_ipv6_address_needs_brackets(tmp_path):
    gw, code = start_failing(tmp_path, sshd={"listenAddr": "::1"})
    assert code == 4
    assert "Failed to Listen: " in gw.syslog_text()


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.skipif(not ipv6_loopback(), reason="no IPv6 loopback here")
def test_ipv6_address_in_brackets(gateway):
    gw = gateway(sshd={"listenAddr": "[::1]"}, wait=False)
    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            socket.create_connection(("::1", gw.ssh_port), timeout=1).close()
            break
        except OSError:
            assert gw.proc.poll() is None and time.monotonic() < deadline
            time.sleep(0.05)
    client = paramiko.SSHClient()
    client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    client.connect("::1", port=gw.ssh_port, username="admin", password="secret",
                   look_for_keys=False, allow_agent=False, timeout=TIMEOUT)
    client.close()


def test_empty_listen_address_listens_everywhere(gateway):
    gw = gateway(sshd={"listenAddr": ""})
    assert shell_works(gw.ssh_port)
