"""The private MariaDB server that every end-to-end suite uses: values survive the trip through
the command-line client, the gateway's account can log in over TCP, and stop/start keep data."""
import subprocess

import pytest


def test_values_round_trip(db):
    values = ["it's", 'dq"', "back\\slash", "tab\there", "line\nfeed", "NULL", "%s", "Größe ☃",
              ""]
    for v in values:
        db.execute("INSERT INTO session (name, shake_time) VALUES (%s, %s)", [v, None])
    rows = db.query("SELECT name, host, shake_time FROM session ORDER BY id")
    assert rows == [(v, "", None) for v in values]
    assert db.query("SELECT 100 %% 7, %s", [5]) == [("2", "5")]
    with pytest.raises(ValueError):
        db.execute("SELECT %s, %s", [1])


def test_rows_helpers_and_reset(db):
    db.add_user("admin", "secret")
    db.add_command("LST", "NE", [{"name": "id"}], ne_type="OMC")
    db.add_http_map("LST", "NE", "GET", "/api/ne", output={"retFmt": "table"})
    assert db.query("SELECT COUNT(*) FROM ZAFEL_PUB.sysUser WHERE password = MD5('secret')") == \
        [("1",)]
    assert db.query("SELECT ne_type, param_json FROM mml_command") == [("OMC", '[{"name": "id"}]')]
    assert db.query("SELECT input, output FROM mml_http_map") == [(None, '{"retFmt": "table"}')]
    db.reset()
    for table in ("mml_command", "mml_http_map", "session", "ZAFEL_PUB.sysUser"):
        assert db.query(f"SELECT COUNT(*) FROM {table}") == [("0",)]


def test_gateway_account_over_tcp_and_restart(db):
    db.add_user("admin", "secret")

    def as_gateway(sql):
        return subprocess.run(
            ["mariadb", "--no-defaults", "--protocol=TCP", "-h", db.host, "-P", str(db.port),
             "-u", db.user, f"-p{db.password}", "--batch", "--skip-column-names", db.database,
             "-e", sql], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)

    done = as_gateway("SELECT userName FROM ZAFEL_PUB.sysUser")
    assert done.returncode == 0, done.stderr
    assert done.stdout == b"admin\n"
    # Reading and the logout update are all the gateway may do.
    assert as_gateway("DELETE FROM mml_command").returncode != 0

    db.stop()
    assert not db.running
    assert as_gateway("SELECT 1").returncode != 0
    db.start()
    assert db.query("SELECT userName FROM ZAFEL_PUB.sysUser") == [("admin",)]
    assert db.yaml_database_section()["port"] == str(db.port)
    assert db.yaml_database_text().startswith("database:\n  type: \"mysql\"\n")
