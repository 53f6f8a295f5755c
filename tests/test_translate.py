"""MML commands carried out over HTTP and by the local shell handler, end to end.

Every test runs `mml_probe` (the shell's MML path without SSH) against the private MariaDB
server holding the dictionary rows and the fake management API, and asserts on exactly what
the API received and what the operator would see.
"""
import json
import os
import re
import socket
import subprocess
import time

import pytest

BUILD_DIR = os.environ.get("MMLGW_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))
PROBE = os.path.join(BUILD_DIR, "tools", "mml_probe")
JSON_TYPE = "application/json;charset=UTF-8"
NOT_FOUND_COMMAND = "RetCode = -1 operation failed: not found mml command\n\n"
FAILED = "RetCode = -1 operation failed: "

# Output description of the HTTP rows: the success line alone, and failures by code and message.
OUTPUT = {"retFmt": "", "retMsg": "RetCode = %d  operation succeeded\n\n",
          "errMsg": "RetCode = %d  %s\n\n"}
OK_TEXT = "RetCode = 0  operation succeeded\n\n"

# The item command: `id` goes to the URI as itemId, `label` quoted into the URI, `note` only
# into the body.
ITEM_PARAMS = [
    {"name": "id", "alias": "itemId", "loc": "true"},
    {"name": "label", "apostr": "true", "loc": "true"},
    {"name": "note", "loc": "false"},
]


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Probe:
    def __init__(self, db, api, tmp_path):
        self.db = db
        self.api = api
        self.tmp_path = tmp_path
        self.home = tmp_path / "home"
        self.home.mkdir()

    def run(self, *lines, http_uri=None, output="table", authorization=None, home=None,
            connect_timeout=10, request_timeout=30, timeout=60, zafel=None):
        """Feeds the lines to mml_probe; returns (stdout text, system log text)."""
        config = self.tmp_path / "mmlgw.yaml"
        uri = self.api.url if http_uri is None else http_uri
        config.write_text(
            self.db.yaml_database_text()
            + "sshd:\n"
            + f"  mmlHome: {json.dumps(str(self.home if home is None else home))}\n"
            + "zafel:\n"
            + f"  httpUri: {json.dumps(uri)}\n"
            + f"  connectTimeout: {connect_timeout}\n"
            + f"  requestTimeout: {request_timeout}\n"
            + "".join(f"  {key}: {value}\n" for key, value in (zafel or {}).items()))
        args = [PROBE, "-c", str(config), "--output", output, "--log", "trace"]
        if authorization is not None:
            args += ["--authorization", authorization]
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        done = subprocess.run(args, input="".join(line + "\n" for line in lines).encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              timeout=timeout)
        assert done.returncode == 0, done.stderr.decode(errors="replace")
        return done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")

    def only_request(self):
        requests = self.api.requests
        assert len(requests) == 1, [r.as_dict() for r in requests]
        return requests[0]


@pytest.fixture
def probe(db, fake_api, tmp_path):
    if not os.path.exists(PROBE):
        pytest.fail(f"{PROBE} is not built")
    return Probe(db, fake_api, tmp_path)


def item_map(db, operation, method, ext_uri="", params="", param_tag="", uri="/api/items",
             input=None, output=OUTPUT, object="item"):
    db.add_command(operation, object, ITEM_PARAMS)
    db.add_http_map(operation, object, method, uri, input=input, output=output, ext_uri=ext_uri,
                    params=params, param_tag=param_tag)


# --- the five methods -----------------------------------------------------------------------

METHOD_CASES = [
    # method word as stored, request method, body sent
    ("get", "GET", None),
    ("PUT", "PUT", b'{"data":[{"itemId":"7","label":"x y","note":"n"}]}'),
    ("Post", "POST", b'{"data":[{"itemId":"7","label":"x y","note":"n"}]}'),
    ("patch", "PATCH", None),
    ("DELETE", "DELETE", None),
]


@pytest.mark.parametrize("word,method,body", METHOD_CASES)
def test_each_method_sends_exactly_this_request(probe, word, method, body):
    item_map(probe.db, "op", word, ext_uri="/%s", params="?",
             input={"bodyKey": "data"})
    probe.api.route(method, "/api/items/7/'x%20y'", body={"data": {}})

    text, _ = probe.run("op item:id=7,label=x y,note=n")

    assert text == OK_TEXT
    request = probe.only_request()
    assert request.method == method
    assert request.uri == "/api/items/7/'x%20y'?itemId=7+and+label='x+y'"
    assert request.header("Authorization") == ""
    assert re.fullmatch(r"ZAFEL-mmlgw/\S+", request.header("User-Agent"))
    assert request.header("Content-Type") == JSON_TYPE
    assert request.header("Accept") == JSON_TYPE
    expected_names = {"Host", "Authorization", "User-Agent", "Content-Type", "Accept"}
    if body is not None:
        expected_names.add("Content-Length")
    assert set(request.header_names()) == expected_names
    assert request.body == (body or b"")


def test_authorization_value_and_status_text_from_the_status_line(probe):
    item_map(probe.db, "dsp", "get")
    probe.api.route("GET", "/api/items", reason="All Fine", body={"data": []})

    text, _ = probe.run("dsp item", output="json", authorization="Bearer abc")

    assert probe.only_request().header("Authorization") == "Bearer abc"
    assert text.startswith("StatusCode = 200  status 200 All Fine\n\n")
    assert text.endswith('{\n    "data": []\n}\n')


def test_put_and_post_bodies_in_object_form(probe):
    item_map(probe.db, "set", "put",
             input={"bodyFmt": "PutDB", "bodyKey": "rec", "cols": [{"name": "state", "value": 1}]})
    probe.api.route("PUT", "/api/items", body={"rec": {}})

    probe.run("set item:note=<a&b>")

    assert probe.only_request().body == b'{"rec":{"note":"\\u003ca\\u0026b\\u003e","state":1}}'


# --- the request URI -----------------------------------------------------------------------

def test_the_worked_uri_example(probe):
    item_map(probe.db, "dsp", "get", ext_uri="/%s", params="?SQL=select+*+from+item",
             param_tag="SQL")
    probe.run("dsp item:id=7", "dsp item:id=7,label=a b", "dsp item")
    assert [r.uri for r in probe.api.requests] == [
        "/api/items/7?SQL=select+*+from+item+where+itemId=7",
        "/api/items/7/'a%20b'?SQL=select+*+from+item+where+itemId=7+and+label='a+b'",
        "/api/items?SQL=select+*+from+item",
    ]


# Typed values are percent-encoded: they can neither leave their path segment nor add fields.
@pytest.mark.parametrize("value,in_path,in_query", [
    ("a b", "a%20b", "a+b"),
    ("O'Brien", "O'Brien", "O'Brien"),
    ("'quoted'", "'quoted'", "'quoted'"),
    ("a&b", "a%26b", "a%26b"),
    ("x#y", "x%23y", "x%23y"),
    ("a/b", "a%2Fb", "a%2Fb"),
    ("..", "%2E%2E", "%2E%2E"),
    ("50%+1?", "50%25%2B1%3F", "50%25%2B1%3F"),
])
def test_typed_values_are_encoded(probe, value, in_path, in_query):
    probe.db.add_command("dsp", "thing", [{"name": "v", "alias": "name"}])
    probe.db.add_http_map("dsp", "thing", "get", "/api/things", output=OUTPUT, ext_uri="/%s",
                          params="?")
    probe.api.route("GET", f"/api/things/{in_path}", body={})

    text, _ = probe.run(f"dsp thing:v={value}")

    request = probe.only_request()
    assert request.uri == f"/api/things/{in_path}?name={in_query}"
    assert request.path == f"/api/things/{in_path}"
    assert text == OK_TEXT


def test_dictionary_texts_are_sent_as_stored(probe):
    # A quoted typed value keeps its quotes (doubled inside the apostrophes); row texts are
    # not encoded, dot segments of the row included.
    item_map(probe.db, "dsp", "get", uri="/api/../items/./all", ext_uri="/x-%s.json",
             params="?fields=a,b&where=")
    probe.run("dsp item:label='q'")
    assert probe.only_request().uri == "/api/../items/./all/x-'''q'''.json?fields=a,b&where=label='''q'''"


@pytest.mark.parametrize("ext_uri,params,param_tag,line,uri", [
    # ExtUri without any URI parameter: no extension, the placeholder never shows.
    ("/%s", "?q=", "", "dsp item:note=x", "/api/items?q="),
    ("/%s/state", "", "", "dsp item:id=3", "/api/items/3/state"),
    # No Params: no query part, however many URI parameters.
    ("", "", "SQL", "dsp item:id=3,label=z", "/api/items"),
    # ParamTag "sql" in small letters: no "+where+".
    ("", "?SQL=select+*", "sql", "dsp item:id=3", "/api/items?SQL=select+*itemId=3"),
    # ParamTag "SQL" and no URI parameter: the URI ends with Params.
    ("", "?SQL=select+*", "SQL", "dsp item:note=x", "/api/items?SQL=select+*"),
])
def test_uri_parts(probe, ext_uri, params, param_tag, line, uri):
    item_map(probe.db, "dsp", "get", ext_uri=ext_uri, params=params, param_tag=param_tag)
    probe.run(line)
    assert probe.only_request().uri == uri


# --- answers and failures -------------------------------------------------------------------

def test_status_500_is_rendered_not_a_failure(probe):
    item_map(probe.db, "dsp", "get")
    probe.api.route("GET", "/api/items", status=500, body={"code": 500, "msg": "boom"})
    text, log = probe.run("dsp item")
    assert text == "RetCode = 500  boom\n\n"
    assert "Failed to Get:" not in log


def test_redirect_is_not_followed(probe):
    item_map(probe.db, "dsp", "get")
    probe.api.route("GET", "/api/items", status=302, headers={"Location": "/elsewhere"},
                    body={"code": 302, "msg": "moved"})
    text, _ = probe.run("dsp item")
    assert text == "RetCode = 302  moved\n\n"
    assert [r.uri for r in probe.api.requests] == ["/api/items"]


def test_refused_connection_is_text_and_the_line_goes_on(probe):
    item_map(probe.db, "dsp", "get")
    item_map(probe.db, "rmv", "delete")
    base = f"http://127.0.0.1:{closed_port()}"

    text, log = probe.run("dsp item;rmv item", http_uri=base)

    first, second = text.split("\n\n")[:2]
    assert first.startswith(f"{FAILED}GET {base}/api/items: ")
    assert second.startswith(f"{FAILED}DELETE {base}/api/items: ")
    assert text.count(FAILED) == 2 and text.endswith("\n\n")
    assert "Failed to Get:" in log and "Failed to Delete:" in log


@pytest.mark.parametrize("answer", [
    {"close": "before"},
    {"close": "mid-body", "body": {"data": "x" * 64}},
])
def test_connection_closed_without_a_whole_answer(probe, answer):
    item_map(probe.db, "add", "post", input={"bodyKey": "d"})
    probe.api.route("POST", "/api/items", **answer)
    text, log = probe.run("add item:id=1")
    assert text.startswith(f"{FAILED}POST {probe.api.url}/api/items: ")
    assert "Failed to Post:" in log


def test_slow_api_hits_the_request_time_limit(probe):
    item_map(probe.db, "mod", "patch")
    delay = 10  # far past the limit, so that the margins below hold on a loaded machine
    probe.api.route("PATCH", "/api/items", delay=delay, body={})
    started = time.monotonic()
    text, log = probe.run("mod item", request_timeout=1)
    assert text.startswith(f"{FAILED}PATCH {probe.api.url}/api/items: ")
    assert "Failed to Patch:" in log
    # The client gave up at its limit, as its own clock says, long before the answer would have
    # come (an ignored limit shows the slow answer as a success), and nothing after that waited
    # for the answer either.
    waited = re.search(r"timed out after (\d+) milliseconds", text)
    assert waited and 1000 <= int(waited[1]) < delay * 1000, text
    assert time.monotonic() - started < delay


@pytest.mark.parametrize("status,raw,expected", [
    (204, None, OK_TEXT),  # no content: a success, however empty
    (500, None, f"{FAILED}\n\n"),
    (200, "{not json", f"{FAILED}{{not json\n\n"),
])
def test_empty_and_invalid_answer_bodies(probe, status, raw, expected):
    item_map(probe.db, "dsp", "get")
    probe.api.route("GET", "/api/items", status=status, raw=raw)
    text, _ = probe.run("dsp item")
    assert text == expected


def test_answer_beyond_the_body_limit_is_a_failure_line(probe):
    item_map(probe.db, "dsp", "get")
    body = b'{"data":[' + b"1," * 3000 + b"1]}"
    probe.api.route("GET", "/api/items", raw=body)
    text, log = probe.run("dsp item", zafel={"maxAnswerBytes": len(body) - 1})
    assert text == (f"{FAILED}GET {probe.api.url}/api/items: "
                    f"answer body exceeds the limit of {len(body) - 1} bytes\n\n")
    assert "Failed to Get:" in log
    # An answer of just the limit's size is rendered as ever.
    text, _ = probe.run("dsp item", zafel={"maxAnswerBytes": len(body)})
    assert text == OK_TEXT


def test_deep_answer_in_json_mode_stops_at_the_output_limit(probe):
    item_map(probe.db, "dsp", "get")
    # About 42 KB whose indentation would be some 40 MB: each of 999 levels holds 20 numbers,
    # each on a line indented four spaces per level.
    deep = "[" + "1," * 20
    probe.api.route("GET", "/api/items", raw=deep * 999 + "1" + "]" * 999)
    text, _ = probe.run("dsp item", output="json")
    assert text == f"{FAILED}JSON output exceeds the limit of 16777216 bytes\n\n"
    text, _ = probe.run("dsp item", output="json", zafel={"maxJsonOutputBytes": 0})
    assert text.startswith("StatusCode = 200  status 200 OK\n\n") and len(text) > 30_000_000


@pytest.mark.parametrize("method", ["head", "", "options"])
def test_other_methods_are_not_found(probe, method):
    item_map(probe.db, "dsp", method)
    text, log = probe.run("dsp item")
    assert text == NOT_FOUND_COMMAND
    assert probe.api.requests == []
    assert "not found mml command" in log


def test_untranslatable_commands_stop_the_line(probe):
    item_map(probe.db, "dsp", "get")
    probe.db.add_command("dsp", "nomap", [])
    probe.db.add_command("dsp", "broken", [])
    probe.db.add_http_map("dsp", "broken", "get", "/api/broken", output='{"retFmt": 5}')
    probe.api.route("GET", "/api/items", body={})

    text, _ = probe.run("dsp nomap;dsp item", "dsp broken;dsp item", "dsp item")

    lines = text.split("\n")
    assert lines[0] == "translate MML command error: Not found mml map"
    assert lines[1].startswith("translate MML command error: ")
    assert text.endswith("\n" + OK_TEXT)
    assert [r.uri for r in probe.api.requests] == ["/api/items"]


def test_empty_descriptions_behave_like_empty_objects(probe):
    probe.db.add_command("dsp", "bare", [{"name": "id"}])
    probe.db.add_http_map("dsp", "bare", "post", "/api/bare", input="", output="")
    probe.api.route("POST", "/api/bare", body={})
    probe.run("dsp bare:id=1")
    assert probe.only_request().body == b'{"":[{"id":"1"}]}'


# --- the local handler ------------------------------------------------------------------------

SHELL_INPUT = {"callFunc": "RunShellCommand"}


def shell_map(db, method="put", input=SHELL_INPUT):
    db.add_command("run", "shell", [])
    db.add_http_map("run", "shell", method, "/api/shell", input=input, output=OUTPUT)


def test_callfunc_only_under_put(probe):
    shell_map(probe.db, method="post")
    probe.api.route("POST", "/api/shell", body={})
    text, _ = probe.run("run shell:cmd=touch marker")
    assert text == OK_TEXT
    assert probe.only_request().body == b'{"":[{}]}'
    assert not (probe.home / "marker").exists()


def test_callfunc_letter_case_counts(probe):
    shell_map(probe.db, input={"callFunc": "runshellcommand"})
    probe.api.route("PUT", "/api/shell", body={})
    probe.run("run shell:cmd=touch marker")
    assert probe.only_request().method == "PUT"
    assert not (probe.home / "marker").exists()


@pytest.mark.parametrize("line,expected", [
    ("run shell", "Command:  output:\n\n\n"),
    ("run shell:cmd=echo one,cmd=echo two", "Command: echo two output:\n\ntwo\n\n"),
    ("run shell:cmd=echo a && echo b >&2 && echo c && echo d >&2",
     "Command: echo a && echo b >&2 && echo c && echo d >&2 output:\n\na\nb\nc\nd\n\n"),
    ("run shell:cmd=pwd && ls", "Command: pwd && ls output:\n\n{home}\nfile.txt\n\n"),
    ("run shell:cmd='echo' \"it's\"", "Command: 'echo' \"it's\" output:\n\nit's\n\n"),
    ("run shell:cmd=cat", "Command: cat output:\n\n\n"),  # standard input is the null device
])
def test_local_handler(probe, line, expected):
    shell_map(probe.db)
    (probe.home / "file.txt").write_text("x")
    text, _ = probe.run(line)
    assert text == expected.format(home=os.path.realpath(probe.home))
    assert probe.api.requests == []


def test_failing_local_command_shows_its_output_and_logs_the_error(probe):
    shell_map(probe.db)
    text, log = probe.run("run shell:cmd=echo before && ls /no/such/dir")
    assert text == ("Command: echo before && ls /no/such/dir output:\n\nbefore\n"
                    "ls: cannot access '/no/such/dir': No such file or directory\n\n")
    assert "exe cmd error: exit status 2" in log


def test_missing_working_directory_runs_nothing(probe):
    shell_map(probe.db)
    marker = probe.tmp_path / "ran"
    text, log = probe.run(f"run shell:cmd=touch {marker}", home=probe.tmp_path / "missing")
    assert text == f"Command: touch {marker} output:\n\n\n"
    assert not marker.exists()
    assert "exe cmd error: " in log


# --- the fake API as a standalone script (the demo's way to run it) ---------------------------

def test_fake_api_script_mode(probe, tmp_path):
    item_map(probe.db, "dsp", "get", ext_uri="/%s", params="?")
    data = tmp_path / "answers.json"
    data.write_text(json.dumps([
        {"method": "GET", "path": "/api/items/7", "status": 500, "body": {"code": 7, "msg": "m"}},
    ]))
    port = closed_port()
    script = os.path.join(os.path.dirname(__file__), "fixtures", "fake_api.py")
    server = subprocess.Popen(["/usr/bin/python3", script, "--port", str(port), "--data", str(data)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert server.stderr.readline().decode().startswith("fake API listening on ")
        text, _ = probe.run("dsp item:id=7", http_uri=f"http://127.0.0.1:{port}")
        assert text == "RetCode = 7  m\n\n"
        seen = json.loads(server.stdout.readline())
        assert (seen["method"], seen["uri"], seen["body"]) == ("GET", "/api/items/7?itemId=7", "")
        assert ["Authorization", ""] in seen["headers"]
    finally:
        server.terminate()
        server.wait(timeout=10)
