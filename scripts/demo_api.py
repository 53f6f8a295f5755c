#!/usr/bin/env python3
"""The demo management API: a small stateful stand-in for the ZAFEL HTTP API.

It serves the answers that the demo dictionary (db/demo.sql) expects, and keeps the cells in
memory so that ADD, MOD and RMV show up in the next LST. Python standard library only.

    scripts/demo_api.py --port 18080 [--host 127.0.0.1]

Routes (all answers are JSON):
    GET    /api/v1/boards              {"boards": [...]}
    GET    /api/v1/boards/<id>         {"boards": [board]}, or 404 {"code": 404, "msg": ...}
    GET    /api/v1/db?SQL=select+*+from+<table>[+where+a=1+and+b='x']
                                       {"data": [{"<table>": [rows]}]}
    POST   /api/v1/cells               body {"data": {cell}}      -> {"data": {"cell_id": ...}}
    PUT    /api/v1/cells/<id>          body {"data": [{changes}]} -> {"data": {"cell_id": ...}}
    DELETE /api/v1/cells/<id>                                     -> {"data": {"cell_id": ...}}
    PATCH  /api/v1/cells/<id>/reset                               -> {"data": {"result": ...}}
    GET    /api/v1/links, /api/v1/alarms, /api/v1/system
    GET    /api/v1/license             503 {"error": {"errorCode": 503, "errorInfo": ...}}
"""
import argparse
import json
import re
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BOARDS = [
    {"boardId": 1, "slot": 0, "type": "MPU", "state": 1, "temperature": 41},
    {"boardId": 2, "slot": 1, "type": "SPU", "state": 1, "temperature": 44},
    {"boardId": 3, "slot": 2, "type": "SPU", "state": 0, "temperature": 25},
    {"boardId": 4, "slot": 7, "type": "LPU", "state": 1, "temperature": 39},
]
LINKS = [
    {"linkId": 1, "peer": "MSC-EAST-01", "protocol": "MAP/SIGTRAN", "state": 1},
    {"linkId": 2, "peer": "MSC-WEST-02", "protocol": "MAP/SIGTRAN", "state": 1},
    {"linkId": 3, "peer": "DRA-01", "protocol": "Diameter", "state": 0},
]
ALARMS = [
    {"alarmId": 1001, "severity": 1, "object": "LINK=3", "text": "Diameter peer unreachable",
     "raised": "2026-12-15 08:14:02"},
    {"alarmId": 1002, "severity": 3, "object": "BOARD=3", "text": "Board powered off",
     "raised": "2026-12-15 09:30:45"},
]
SYSTEM = {"neName": "HLR01", "neType": "HLR", "version": "V500R021C10", "uptime": "41d 06:12",
          "subscribers": "1250000"}


class State:
    """The cells table, the one thing the demo changes."""

    def __init__(self):
        self.lock = threading.Lock()
        self.cells = {
            "101": {"cell_id": "101", "name": "Central Station", "tac": "4401", "power": "43",
                    "state": "1"},
            "102": {"cell_id": "102", "name": "Harbour", "tac": "4401", "power": "40",
                    "state": "1"},
            "205": {"cell_id": "205", "name": "Airport T1", "tac": "4402", "power": "46",
                    "state": "0"},
        }


def parse_where(sql):
    """Conditions of "... where a=1 and b='x y'" as a dict; quotes removed, '' read as '."""
    match = re.search(r"\swhere\s(.*)$", sql, re.IGNORECASE)
    if not match:
        return {}
    conditions = {}
    for part in re.split(r"\s+and\s+", match.group(1), flags=re.IGNORECASE):
        name, _, value = part.partition("=")
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] == "'":
            value = value[1:-1].replace("''", "'")
        conditions[name.strip()] = value
    return conditions


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An answer leaves in one write (see end_headers), and small writes are not held back:
    # written apart on a kept connection, the body would wait for the client's delayed ACK of
    # the head (Nagle's algorithm), and every command after the first would take 40 ms more.
    disable_nagle_algorithm = True
    state = State()

    def log_message(self, fmt, *args):  # one line per request on standard output
        print(f"{self.command} {self.path} -> {args[1] if len(args) > 1 else ''}", flush=True)

    def reply(self, status, body):
        payload = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json;charset=UTF-8")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers(payload)

    def end_headers(self, body=b""):
        # The head is gathered by the standard class; the body joins it in the same write.
        self._headers_buffer.append(b"\r\n" + body)
        self.flush_headers()

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            return json.loads(self.rfile.read(length) or b"null")
        except ValueError:
            return None

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/api/v1/boards":
            return self.reply(200, {"boards": BOARDS})
        if m := re.fullmatch(r"/api/v1/boards/([^/]+)", path):
            board = [b for b in BOARDS if str(b["boardId"]) == urllib.parse.unquote(m.group(1))]
            if not board:
                return self.reply(404, {"code": 404, "msg": f"board {m.group(1)} not found"})
            return self.reply(200, {"boards": board})
        if path == "/api/v1/db":
            return self.select(query)
        if path == "/api/v1/links":
            return self.reply(200, {"links": LINKS})
        if path == "/api/v1/alarms":
            return self.reply(200, {"alarms": ALARMS})
        if path == "/api/v1/system":
            return self.reply(200, {"system": [SYSTEM]})
        if path == "/api/v1/license":
            return self.reply(503, {"error": {"errorCode": 503,
                                              "errorInfo": "license server unreachable"}})
        return self.reply(404, {"code": 404, "msg": f"no resource {path}"})

    def select(self, query):
        sql = urllib.parse.unquote_plus(query.partition("SQL=")[2])
        table = (re.search(r"\sfrom\s+(\w+)", sql) or [None, ""])[1]
        if table != "cell":
            return self.reply(400, {"code": 400, "msg": f"unknown table {table!r}"})
        where = parse_where(sql)
        with self.state.lock:
            rows = [c for c in self.state.cells.values()
                    if all(str(c.get(k)) == v for k, v in where.items())]
        return self.reply(200, {"data": [{"cell": rows}]})

    def do_POST(self):
        if self.path != "/api/v1/cells":
            return self.reply(404, {"code": 404, "msg": f"no resource {self.path}"})
        data = (self.body() or {}).get("data")
        if not isinstance(data, dict) or not data.get("cell_id"):
            return self.reply(400, {"error": {"errorCode": 400, "errorInfo": "CELLID missing"}})
        with self.state.lock:
            if data["cell_id"] in self.state.cells:
                return self.reply(409, {"error": {"errorCode": 409,
                                                  "errorInfo": f"cell {data['cell_id']} exists"}})
            self.state.cells[data["cell_id"]] = {k: str(v) for k, v in data.items()}
        return self.reply(201, {"data": {"cell_id": data["cell_id"]}})

    def cell_id(self, suffix=""):
        m = re.fullmatch(r"/api/v1/cells/([^/]+)" + suffix, self.path)
        return urllib.parse.unquote(m.group(1)) if m else None

    def do_PUT(self):
        cell_id = self.cell_id()
        changes = (self.body() or {}).get("data") or [{}]
        with self.state.lock:
            cell = self.state.cells.get(cell_id)
            if cell is None:
                return self.reply(404, {"code": 404, "msg": f"cell {cell_id} not found"})
            cell.update({k: str(v) for k, v in changes[0].items() if k != "cell_id"})
        return self.reply(200, {"data": {"cell_id": cell_id}})

    def do_DELETE(self):
        cell_id = self.cell_id()
        with self.state.lock:
            if self.state.cells.pop(cell_id or "", None) is None:
                return self.reply(404, {"code": 404, "msg": f"cell {cell_id} not found"})
        return self.reply(200, {"data": {"cell_id": cell_id}})

    def do_PATCH(self):
        cell_id = self.cell_id("/reset")
        with self.state.lock:
            if cell_id not in self.state.cells:
                return self.reply(404, {"code": 404, "msg": f"cell {cell_id} not found"})
        return self.reply(200, {"data": {"result": f"cell {cell_id} reset"}})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=18080)
    args = parser.parse_args()
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    print(f"demo API listening on http://{args.host}:{args.port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
