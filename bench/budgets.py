"""Answer budgets: RSS growth for a deeply nested answer in JSON mode and a 200 MiB answer.

A small HTTP server beside the gateway answers `dsp deep` with 42 KB nested 999 levels and
`dsp huge` with 200 MiB sent without a length; the gateway's peak RSS growth for each is held to
a fixed mark.
"""
import socket
import threading

from harness import PROMPT, Shell, memory_kib, mml_output, peak_rss_kib, reset_peak_rss

HUGE = 200 << 20


class StreamingApi:
    """Answers a GET of /deep with a small, deeply nested body and of /huge with a body of
    `huge` bytes sent without a length, in chunks, until the client stops reading; the fake API
    would hold such a body whole in memory."""

    def __init__(self, huge):
        self.huge = huge
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            try:
                if head.startswith(b"GET /deep"):
                    body = (b"[" + b"1," * 20) * 999 + b"1" + b"]" * 999
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body)
                                 + body)
                    return
                conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                chunk = b'{"data":[' + b"1," * (1 << 19)
                sent = 0
                while sent < self.huge:
                    conn.sendall(chunk)
                    sent += len(chunk)
            except OSError:
                pass  # the client stopped reading: what is measured

    def stop(self):
        self.listener.close()


def run(bench):
    api = StreamingApi(HUGE)
    bench.cleanup(api.stop)
    db = bench.database()
    for word in ("deep", "huge"):
        db.add_command("dsp", word, [])
        db.add_http_map("dsp", word, "GET", f"/{word}", input={}, output=mml_output())
    gw = bench.start_gateway(api=api, shells=1)
    try:
        pid = gw.proc.pid
        shell = Shell(gw.ssh_port, "admin", bench.password)
        try:
            shell.channel.send(b"set mml output=json\r")
            shell.read_until(PROMPT)
            for word, target in (("deep", 50), ("huge", 100)):
                reset_peak_rss(pid)
                before = memory_kib(pid)[0]
                shell.channel.send(f"dsp {word}\r".encode())
                text = shell.read_until(PROMPT)
                grown = peak_rss_kib(pid) - before
                if b"exceeds the limit of" not in text:
                    raise RuntimeError(f"dsp {word}: no failure line: {text[-300:]!r}")
                what = ("a 42 KB answer nested 999 levels deep, in JSON mode" if word == "deep"
                        else "an answer of 200 MiB without a length")
                bench.results.add(f"Answer budget: peak RSS growth for {what}",
                                  f"{grown / 1024:.1f}", "the limit", f"{target}", "MiB",
                                  grown / 1024 / target, "≤ 1×", grown / 1024 <= target)
        finally:
            shell.close()
    finally:
        gw.stop()
