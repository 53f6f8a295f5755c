"""No configured password or pass phrase may reach a log, standard output or standard error.

One gateway runs with the system log at trace and the MML log at ret, with every component
active and used: an SSH login and an MML command carried out over the (fake) API with the
dictionary in the private MariaDB server, a Telnet login checked against the database's account
table, an SNMPv3 authPriv GET, the database stopped for a while, the notification sender and receiver (heartbeat to itself), plus
failed logins. Then every file the gateway wrote and everything it printed is searched for each
secret, also in the forms a careless log line would use (hex, MD5 of an account password).
"""
import hashlib
import os
import re
import socket
import subprocess
import time

import paramiko

from fixtures.gateway import ssh_command

TIMEOUT = 20
SSH_PASSWORD = "Ssh-Pass.19xq"
TELNET_PASSWORD = "Telnet-Pass.42zr"
ACCOUNT_PASSWORD = "Oper-Pass.77kw"  # a database account, typed at the Telnet login
AUTH_PASS = "Auth-Phrase.31mv"
PRIV_PASS = "Priv-Phrase.58tn"
SYS_UPTIME = ".1.3.6.1.2.1.1.3.0"
# The heartbeat sender's line and the receiver's, both on standard error.
HEARTBEAT_SENT = re.compile(r"^\S+ \S+ trap sent successfully$", re.M)
HEARTBEAT_RECEIVED = re.compile(r"^\S+ \S+ got trapdata from 127\.0\.0\.1$", re.M)

IAC, WILL, DO, ECHO = 255, 251, 253, 1


def telnet_login(port, user, password):
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        data = b""
        while b"Username: " not in data:
            chunk = s.recv(4096)
            assert chunk, data
            data += chunk
        s.sendall(user + b"\r\n")
        while b"Password: " not in data:
            data += s.recv(4096)
        s.sendall(bytes([IAC, DO, ECHO]) + password + b"\r\n")
        while b"> " not in data and b"failed" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        if b"> " in data:
            s.sendall(b"hello\r\nquit\r\n")
            while chunk := s.recv(4096):
                data += chunk
        return data


def ssh_shell(port, password, lines):
    client = paramiko.SSHClient()
    client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    client.connect("127.0.0.1", port=port, username="admin", password=password,
                   look_for_keys=False, allow_agent=False, timeout=TIMEOUT,
                   banner_timeout=TIMEOUT, auth_timeout=TIMEOUT)
    try:
        channel = client.invoke_shell(width=120, height=40)
        channel.settimeout(TIMEOUT)
        out = b""
        for count, line in enumerate(lines + [b"exit"], start=1):
            while out.count(b"]> ") < count:
                chunk = channel.recv(65536)
                assert chunk, out
                out += chunk
            channel.send(line + b"\r")
        while chunk := channel.recv(65536):
            out += chunk
        return out
    finally:
        client.close()


def snmp_env(tmp_path):
    conf = tmp_path / "netsnmp"
    conf.mkdir()
    (conf / "snmp.conf").write_text("[snmp] mibs :\n")
    return dict(os.environ, MIBS="", SNMPCONFPATH=str(conf), SNMP_PERSISTENT_DIR=str(conf / "p"),
                HOME=str(conf))


def wait_heartbeats(gw, count):
    """Waits until `count` more heartbeats than now have gone out and come back through the
    receiver; the whole pass through the notification code is what may leak."""
    def seen():
        text = gw.stdout_text()
        return len(HEARTBEAT_SENT.findall(text)), len(HEARTBEAT_RECEIVED.findall(text))

    sent, received = seen()
    deadline = time.monotonic() + TIMEOUT
    while True:
        now_sent, now_received = seen()
        if now_sent >= sent + count and now_received >= received + count:
            return
        assert time.monotonic() < deadline, gw.stdout_text()
        time.sleep(0.05)


def forms(secret):
    """The secret as it might leak: as is, hexadecimal, and its MD5 (the account table's form)."""
    raw = secret.encode()
    return {secret: raw, secret + " (hex)": raw.hex().encode(),
            secret + " (HEX)": raw.hex().upper().encode(),
            secret + " (md5)": hashlib.md5(raw).hexdigest().encode()}


def test_no_secret_in_any_output(gateway, db, fake_api, tmp_path):
    db.add_user("oper", ACCOUNT_PASSWORD)
    db.add_command("dsp", "item", [{"name": "id", "alias": "itemId", "loc": "true"}])
    db.add_http_map("dsp", "item", "get", "/api/items", ext_uri="/%s",
                    output={"retFmt": "", "retMsg": "RetCode = %d  operation succeeded\n\n",
                            "errMsg": "RetCode = %d  %s\n\n"})
    fake_api.route("GET", "/api/items/7", body={"data": {}})
    gw = gateway(
        logger={"level": "trace"}, logmml={"level": "ret"},
        sshd={"password": SSH_PASSWORD},
        telnetServer={"authType": "zafel", "password": TELNET_PASSWORD},
        snmpServer={"authPass": AUTH_PASS, "privPass": PRIV_PASS, "authProto": "SHA",
                    "privProto": "AES", "community": ["public"], "trapListen": True,
                    "trapBool": True, "trapTick": 1},
        database=db.yaml_database_section(),
        zafel={"httpUri": fake_api.url, "requestTimeout": 5})

    # SSH: a failed login, then a shell with an MML command and a built-in word.
    refused = subprocess.run(ssh_command(gw.ssh_port, "admin", SSH_PASSWORD + "x", "true"),
                             capture_output=True, timeout=TIMEOUT)
    assert refused.returncode != 0
    out = ssh_shell(gw.ssh_port, SSH_PASSWORD, [b"dsp item:id=7", b"dsp item:id=8"])
    assert b"operation succeeded" in out, out
    assert any(r.path == "/api/items/7" for r in fake_api.requests)

    # Telnet: an account of the database, right and wrong.
    assert b"[admin@ne01]> " not in telnet_login(gw.telnet_port, b"oper", b"wrong")
    assert b"[oper@ne01]> " in telnet_login(gw.telnet_port, b"oper", ACCOUNT_PASSWORD.encode())

    # SNMP: a v3 authPriv GET, one with wrong pass phrases, a v2c GET.
    env = snmp_env(tmp_path)
    target = f"udp:127.0.0.1:{gw.snmp_port}"
    v3 = ["snmpget", "-On", "-t", "2", "-r", "1", "-v3", "-u", "snmpuser", "-l", "authPriv",
          "-a", "SHA", "-A", AUTH_PASS, "-x", "AES", "-X", PRIV_PASS, target, SYS_UPTIME]
    got = subprocess.run(v3, env=env, capture_output=True, text=True, timeout=60)
    assert got.returncode == 0 and SYS_UPTIME in got.stdout, got.stdout + got.stderr
    bad = v3.copy()
    bad[bad.index(AUTH_PASS)] = AUTH_PASS + "x"
    subprocess.run(bad, env=env, capture_output=True, timeout=60)
    v2 = ["snmpget", "-On", "-t", "2", "-r", "1", "-v2c", "-c", "public", target, SYS_UPTIME]
    assert subprocess.run(v2, env=env, capture_output=True, timeout=60).returncode == 0

    # The database down: its errors are logged, its connection settings must not be.
    db.stop()
    try:
        ssh_shell(gw.ssh_port, SSH_PASSWORD, [b"dsp item:id=7"])
        assert b"[oper@ne01]> " not in telnet_login(gw.telnet_port, b"oper",
                                                     ACCOUNT_PASSWORD.encode())
    finally:
        db.start()

    # The heartbeat goes out and comes back through the receiver a few times.
    wait_heartbeats(gw, 2)
    gw.stop()

    outputs = {"standard output and error": gw.stdout_text().encode()}
    for path in sorted(gw.tmp_path.rglob("*")):
        if path.is_file() and path.name != "host_key" and path != gw.config_path:
            outputs[str(path)] = path.read_bytes()
    assert b"[trace]" in gw.syslog_text().encode()  # the most detailed level really ran
    assert b"dsp item:id=7" in b"".join(outputs.values())  # the MML log was written

    secrets = {}
    for secret in (SSH_PASSWORD, TELNET_PASSWORD, ACCOUNT_PASSWORD, AUTH_PASS, PRIV_PASS,
                   db.password):
        secrets.update(forms(secret))
    leaks = [f"{name} in {where}" for where, text in outputs.items()
             for name, needle in secrets.items() if needle in text]
    assert not leaks, "\n".join(leaks)
