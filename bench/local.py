"""Local command: RSS growth while a command writes 1 GiB (cut at 64 MiB on the way).

`run shell:cmd=head -c 1073741824 /dev/zero` typed into a shell, its dictionary row routed to
the local shell handler; the gateway's peak RSS growth while the output streams to the client
is held to a fixed mark.
"""
from harness import PROMPT, Shell, memory_kib, mml_output, peak_rss_kib, reset_peak_rss

# What the gateway must hold at most: a read buffer, the part kept for the MML log and the SSH
# channel's buffers; never the output itself.
TARGET_MIB = 16


def run(bench):
    db = bench.database()
    db.add_command("run", "shell", [])
    db.add_http_map("run", "shell", "put", "/api/shell", input={"callFunc": "RunShellCommand"},
                    output=mml_output())
    api = bench.start_api([])
    gw = bench.start_gateway(api=api, shells=1)
    try:
        pid = gw.proc.pid
        shell = Shell(gw.ssh_port, "admin", bench.password)
        try:
            reset_peak_rss(pid)
            before = memory_kib(pid)[0]
            shell.channel.send(b"run shell:cmd=head -c 1073741824 /dev/zero\r")
            size = 0
            tail = b""
            while not tail.endswith(PROMPT):
                chunk = shell.channel.recv(1 << 20)
                if not chunk:
                    raise RuntimeError("the channel closed during the command")
                size += len(chunk)
                tail = (tail + chunk)[-256:]
            grown = peak_rss_kib(pid) - before
            if b"output cut at" not in tail:
                raise RuntimeError(f"no cut line: {tail!r}")
            bench.results.add(
                "Local command: peak RSS growth while it writes 1 GiB (64 MiB shown, "
                f"{size / 1024 / 1024:.0f} MiB received)", f"{grown / 1024:.1f}", "a fixed mark",
                f"{TARGET_MIB}", "MiB", grown / 1024 / TARGET_MIB, "≤ 1×",
                grown / 1024 <= TARGET_MIB)
        finally:
            shell.close()
    finally:
        gw.stop()
        api.stop()
