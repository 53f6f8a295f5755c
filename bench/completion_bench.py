"""Tab completion with 10,000 dictionary rows: starts a private MariaDB server, fills mml_command
with 10,000 commands (100 operations of 100 objects, each with five parameters) and runs
completion_bench against it.

    /usr/bin/python3 bench/completion_bench.py --build BUILD_DIR [--rounds N]

The target: a Tab answers within 5 ms (median), the refresh query included: `due_ms`, the Tab
that finds the rows older than a minute and starts their refresh.
"""
import argparse
import json
import pathlib
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests"))

from fixtures.mariadb import DEFAULT_CONN_PARAM, MariaDB  # noqa: E402

TARGET_MS = 5.0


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(SOURCE / "build"))
    parser.add_argument("--rounds", type=int, default=51)
    args = parser.parse_args()
    db = MariaDB()
    try:
        db.create()
        fill(db)
        done = subprocess.run(
            [str(pathlib.Path(args.build) / "bench" / "completion_bench"), db.host, str(db.port),
             db.user, db.password, db.database, DEFAULT_CONN_PARAM, str(args.rounds)],
            capture_output=True, text=True, timeout=600, check=True)
        result = json.loads(done.stdout)
        result["target_ms"] = TARGET_MS
        result["met"] = result["due_ms"] <= TARGET_MS
        print(json.dumps(result))
    finally:
        db.stop()


if __name__ == "__main__":
    main()
