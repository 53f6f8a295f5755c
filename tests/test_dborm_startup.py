"""The gateway's database client at start-up: the refused kind (exit code 1), the masked data
source line, a server that is down, and the statement echo at trace level."""
import socket
import time

import pytest

TIMEOUT = 10


def start_failing(gateway, **database):
    gw = gateway(database=database, wait=False)
    code = gw.wait_exit()
    return gw, code


@pytest.mark.parametrize("database, error", [
    ({"type": "oracle"}, 'unknown database type "oracle"'),
    ({"type": ""}, 'unknown database type ""'),
    ({"port": "db-port"}, "invalid DSN: invalid port in address 127.0.0.1:db-port"),
    ({"connParam": "parseTime=maybe"}, "invalid DSN: invalid bool value for parseTime: maybe"),
    ({"connParam": "x=a/b"}, "invalid DSN: did you forget to escape a param value?"),
    # Client options are checked at the start, not sent to the server at the first query.
    ({"connParam": "charset=utf8mb4&timeout=abc"}, "invalid DSN: invalid duration for timeout: abc"),
    ({"connParam": "tls=bogus"},
     "invalid DSN: tls=bogus is not supported: connections to the database are never encrypted"),
])
def test_client_that_cannot_be_created_ends_the_start(gateway, database, error):
    gw, code = start_failing(gateway, password="pw-never-shown", **database)
    assert code == 1
    out = gw.stdout_text().splitlines()
    # The version line comes first; the MML log is never opened.
    assert any(l.startswith("ZAFEL mmlgw version: ") for l in out), out
    assert out[-1] == "dborm.initDbClient err: " + error, out
    assert not any("prefix=zafel," in l for l in out), out
    assert gw.mmllog_text() == ""
    log = gw.syslog_text()
    assert "Failed to connet database: " + error in log, log
    assert "pw-never-shown" not in log + gw.stdout_text()


def test_masked_data_source_and_server_down(gateway):
    # Nothing listens on the configured port: the start goes on regardless.
    gw = gateway(database={"user": "gw", "password": "p@ss:w/rd", "port": "1",
                           "name": "omc_db"})
    log = gw.wait_syslog("dbType:mysql dbUrl:")
    assert ("dbType:mysql dbUrl:gw:******@tcp(127.0.0.1:1)/omc_db?charset=utf8mb4&"
            "collation=utf8mb4_general_ci&parseTime=True&interpolateParams=True:") in log
    assert "p@ss:w/rd" not in log + gw.stdout_text()
    assert gw.proc.poll() is None


def telnet_login(port, user, password):
    """Logs in through the Telnet service; returns what followed the password, up to the prompt
    or the server's close (the account test has run by then either way)."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        received = b""
        for answer in (user, password):
            marker = b"Username: " if answer is user else b"Password: "
            while marker not in received:
                chunk = s.recv(4096)
                assert chunk, received
                received += chunk
            received = b""
            s.sendall(answer + b"\r\n")
        while b"]> " not in received and (chunk := s.recv(4096)):
            received += chunk
        return received


def test_trace_level_echoes_statements_without_the_password(gateway, db):
    db.add_user("oper", "Pa55-word")
    gw = gateway(logger={"level": "trace"},
                 telnetServer={"authType": "zafel"},
                 database=db.yaml_database_section())
    assert b"[oper@ne01]> " in telnet_login(gw.telnet_port, b"oper", b"Pa55-word")
    deadline = time.monotonic() + TIMEOUT
    while "`sysUser`" not in gw.stdout_text() and time.monotonic() < deadline:
        time.sleep(0.05)
    out = gw.stdout_text()
    assert "[SQL] SELECT 1 FROM `ZAFEL_PUB`.`sysUser` WHERE `userName` = :user" in out, out
    for secret in ("Pa55-word", db.password):
        assert secret not in out
        assert secret not in gw.syslog_text()
