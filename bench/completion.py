"""Tab completion: `LST OBJ1` then Tab Tab against 10,002 dictionary rows.

completion_bench runs the shell's line editor with the dictionary helper on a private MariaDB
of its own, whose mml_command holds 100 operations × 100 objects with five parameters each. The
figure held to the mark is `due_ms`: the Tab that finds the rows older than a minute and starts
their refresh.
"""
import json
import subprocess

from fixtures.mariadb import DEFAULT_CONN_PARAM, MariaDB

TARGET_MS = 5.0
ROUNDS = 51


def fill(db, operations=100, objects=100):
    params = json.dumps([{"name": f"PARAM{i}", "alias": f"param_{i}", "type": "string",
                          "optional": "true", "apostr": "true", "loc": "true", "filter": "",
                          "display": f"Parameter {i}", "comment": ""} for i in range(5)])
    values = []
    for op in range(operations):
        for obj in range(objects):
            values.append(f"('HLR', 'Bench', 'Bench', 'OP{op}', 'OBJ{obj}', "
                          f"'Operation {op} on object {obj}', '{params}')")
    for start in range(0, len(values), 1000):
        db.execute("INSERT INTO mml_command (ne_type, category, cat_display, operation, object, "
                   "mml_display, param_json) VALUES " + ",\n".join(values[start:start + 1000]))
    db.execute("INSERT INTO mml_command (ne_type, category, cat_display, operation, object, "
               "mml_display, param_json) VALUES ('HLR', 'Bench', 'Bench', 'LST', 'OBJ1', "
               "'List', '[]'), ('HLR', 'Bench', 'Bench', 'LST', 'OBJ10', 'List', '[]')")


def run(bench):
    # A server of its own: 10,000 rows in the shared one would be read by every gateway's Tab.
    db = MariaDB()
    try:
        db.create()
        fill(db)
        done = subprocess.run(
            [bench.program("completion_bench"), db.host, str(db.port), db.user, db.password,
             db.database, DEFAULT_CONN_PARAM, str(ROUNDS)],
            capture_output=True, text=True, timeout=600)
    finally:
        db.destroy()
    if done.returncode != 0:
        raise RuntimeError(f"completion_bench failed ({done.returncode}): {done.stderr}")
    got = json.loads(done.stdout)
    bench.results.add(
        f"Tab completion: `LST OBJ1` then Tab Tab, {got['rows']:,} dictionary rows, the Tab that "
        f"finds them due and starts their refresh (median of {got['rounds']})",
        f"{got['due_ms']:.3f}", "a fixed mark", f"{TARGET_MS:g}", "ms", got["due_ms"] / TARGET_MS,
        "≤ 1×", got["due_ms"] <= TARGET_MS)
    bench.results.notes.append(
        f"Tab completion, medians of {got['rounds']} rounds: a Tab waiting for the read of the "
        f"rows (the gateway's first) {got['reread_ms']:.1f} ms, from rows already read "
        f"{got['cached_ms']:.3f} ms; the read alone {got['read_new_connection_ms']:.1f} ms on a "
        f"new connection and {got['read_kept_connection_ms']:.1f} ms on a kept one, the index "
        f"built from the rows {got['index_build_ms']:.1f} ms.")
