"""Audit trail and metrics: the MML round trip with both on vs both off.

Two gateways keeping database connections (a new connection per query costs 0.4 to 1 ms and
varies more than the difference measured here), one with `audit.file` and
`metrics.listenPort` set; `lst ne` typed by mml_shell_client into each, in turns.
"""
from harness import interleave, median
from fixtures.gateway import free_port

CHUNKS = 10


def run(bench):
    plain = bench.start_gateway(maxIdleConns=4)
    observed = bench.start_gateway(sections={"audit": {"file": str(bench.work / "audit.log")},
                                             "metrics": {"listenPort": free_port()}},
                                   maxIdleConns=4)
    per_chunk = bench.rounds * 2
    try:
        # Each going first in every other pair: the second of a pair ran a few per cent faster.
        got = interleave(CHUNKS, {
            "plain": lambda: bench.shell_client(plain, per_chunk)["round_trip_us"],
            "observed": lambda: bench.shell_client(observed, per_chunk)["round_trip_us"]},
            alternate=True)
    finally:
        plain.stop()
        observed.stop()
    ours = median([t for chunk in got["observed"] for t in chunk])
    off = median([t for chunk in got["plain"] for t in chunk])
    ratio = ours / off
    bench.results.add("MML round trip with `audit.file` and `metrics.listenPort` set: `lst ne` in "
                      "an open SSH shell (`database.maxIdleConns: 4`)", f"{ours / 1000:.2f}",
                      "the same gateway with both off", f"{off / 1000:.2f}", "ms", ratio,
                      "≤ 1.03×", ratio <= 1.03)
