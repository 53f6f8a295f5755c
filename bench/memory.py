"""Memory given back: RSS kept once a load of shells running `lst ne` has ended.

`--shells` shells of the shared gateway (paramiko) run `lst ne` 4 times each, all at once, then
close; what is left of the gateway's resident set growth once their threads have ended is held
against the growth with them open.
"""
import os
import threading
import time

from harness import PROMPT, TIMEOUT, close_shells, memory_kib, open_shells

COMMANDS = 4


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def run(bench):
    gw = bench.gateway()
    pid = gw.proc.pid
    threads = thread_count(pid)
    before = memory_kib(pid)[0]
    shells = open_shells(bench.shells, gw.ssh_port, "admin", bench.password)
    try:
        def commands(shell):
            for _ in range(COMMANDS):
                shell.channel.send(b"lst ne\r")
                shell.read_until(PROMPT)

        # All shells at once, so that their answers are in memory together as under real load.
        workers = [threading.Thread(target=commands, args=(s,)) for s in shells]
        for w in workers:
            w.start()
        for w in workers:
            w.join(TIMEOUT * 10)
        peak = memory_kib(pid)[0]
    finally:
        close_shells(shells)
    deadline = time.monotonic() + TIMEOUT
    while thread_count(pid) > threads:
        if time.monotonic() > deadline:
            raise RuntimeError("the shells' threads did not end")
        time.sleep(0.05)
    kept, grown = memory_kib(pid)[0] - before, peak - before
    # The allocator may keep some of what it got back cached; the mark is half the peak's growth
    # or 64 MiB, whichever is more (a small load's growth is mostly such cache).
    mark = max(64 * 1024, grown / 2)
    bench.results.add(
        f"Memory given back: RSS growth kept once {bench.shells} shells, each having run "
        f"`lst ne` {COMMANDS} times at once with the others, have closed", f"{kept / 1024:.1f}",
        "the gateway's own growth with the shells open", f"{grown / 1024:.1f}", "MiB",
        kept / grown if grown > 0 else 0.0, "≤ 0.5× (or < 64 MiB)", kept < mark)
