"""MML throughput: 50 shells at once vs the bare client with 50 threads.

mml_shell_client opens 50 shells of the gateway keeping database connections, one after the
other, and has each type `lst ne` again and again from a thread of its own; mml_baseline runs 50
threads doing the backend work on kept connections. Three rounds of each, in turns.
"""
from harness import interleave, median

SHELLS = 50
SECONDS = 5
ROUNDS = 3


def run(bench):
    gw = bench.gateway(kept=True)
    # Counted once every shell has had two answers.
    got = interleave(ROUNDS, {
        "ours": lambda: bench.shell_client(gw, 2, SHELLS, SECONDS)["commands_per_s"],
        "theirs": lambda: bench.baseline(SECONDS, SHELLS)["commands_per_s"]})
    ours, theirs = median(got["ours"]), median(got["theirs"])
    ratio = ours / theirs
    bench.results.add(f"MML throughput: {SHELLS} shells typing `lst ne` at once "
                      "(`database.maxIdleConns: 4`), commands/s", f"{ours:.0f}",
                      f"the minimal client, {SHELLS} threads on kept connections",
                      f"{theirs:.0f}", "cmd/s", ratio, "≥ 0.8×", ratio >= 0.8)
