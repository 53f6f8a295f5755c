"""MML round trip: getnf of 100 rows through the SSH shell vs the bare backend work.

`lst ne` typed by mml_shell_client into an open shell of each shared gateway (default settings,
and `database.maxIdleConns: 4`), against mml_baseline doing the two dictionary queries and the
HTTP GET on fresh connections and on kept ones.
"""
import contextlib

from harness import interleave, median

CHUNKS = 5


def run(bench):
    gw, gw_kept = bench.gateway(), bench.gateway(kept=True)
    per_chunk = bench.rounds * 2
    # The two gateways and the baseline take turns. Each gateway has one shell open throughout,
    # as an operator's is, whose first command is not timed (a session's first commands are
    # slower, see bench/README.md); the client checks every answer for the "(Number of results
    # = 100)" line and the prompt at its end.
    with contextlib.ExitStack() as stack:
        shells = [stack.enter_context(bench.open_shell(g, per_chunk)) for g in (gw, gw_kept)]
        got = interleave(CHUNKS, {"default": shells[0].turn, "kept": shells[1].turn,
                                        "baseline": lambda: bench.baseline(per_chunk)})
    times = [t for turn in got["default"] for t in turn]
    kept_times = [t for turn in got["kept"] for t in turn]
    base = {}
    for chunk in got["baseline"]:
        for key, values in chunk.items():
            if isinstance(values, list):
                base.setdefault(key, []).extend(values)
    ours, fresh, pooled = median(times), median(base["fresh_us"]), median(base["pooled_us"])
    ours_kept, kept = median(kept_times), median(base["kept_us"])
    results = bench.results
    ratio = ours / fresh
    results.add("MML round trip, default settings: `lst ne` (getnf, 100 rows) in an open SSH "
                "shell (libssh client), keystroke to last byte", f"{ours / 1000:.2f}",
                "minimal C++ client: 2 queries on fresh connections + HTTP GET",
                f"{fresh / 1000:.2f}", "ms", ratio, "≤ 1.2×", ratio <= 1.2)
    ratio_kept = ours_kept / kept
    results.add("MML round trip, `database.maxIdleConns: 4`: the same command",
                f"{ours_kept / 1000:.2f}", "the same client keeping its database and HTTP "
                "connections open", f"{kept / 1000:.2f}", "ms", ratio_kept, "≤ 1.5×",
                ratio_kept <= 1.5)
    results.notes.append(
        f"MML round trip, {len(times)} commands on each gateway and {len(base['fresh_us'])} "
        f"baseline rounds, interleaved. Baseline parts (medians): `mml_command` query on a fresh "
        f"connection {median(base['command_query_us']) / 1000:.2f} ms, `mml_http_map` query on a "
        f"fresh connection {median(base['http_map_query_us']) / 1000:.2f} ms, HTTP GET of the 100 "
        f"rows on a new handle {median(base['http_get_us']) / 1000:.2f} ms; both queries on one "
        f"kept connection with a new HTTP handle: {pooled / 1000:.2f} ms; everything kept: "
        f"{kept / 1000:.2f} ms.")
