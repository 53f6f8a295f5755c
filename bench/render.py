"""Rendering: a 10,000-row getnf answer as a table vs jq -r.

render_bench renders the answer in-process and runs jq on the same JSON file as a process of its
own; each side's best round counts.
"""
import subprocess

ROWS = 10000


def run(bench):
    done = subprocess.run([bench.program("render_bench"), str(ROWS),
                           str(max(3, bench.rounds // 2))], capture_output=True, timeout=300)
    text = done.stdout.decode()
    # Exit status 1 is render_bench's own verdict against jq, which the ratio below shows too.
    if done.returncode not in (0, 1):
        raise RuntimeError("render_bench failed:\n" + text + done.stderr.decode())
    rates = {}
    for line in text.splitlines():
        if "rows/s" in line:
            rates["ours" if line.startswith("mmlgw") else "jq"] = float(
                line.split(":")[1].split()[0])
    if set(rates) != {"ours", "jq"}:
        raise RuntimeError("render_bench printed no rate of both sides:\n" + text)
    ratio = rates["ours"] / rates["jq"]
    bench.results.add(f"Rendering: {ROWS:,}-row x 10-column getnf answer as a table, rows/s "
                      "(best of rounds; jq run as a process on the same JSON file)",
                      f"{rates['ours']:.0f}", "`jq -r '.data[] | [...] | @tsv'`",
                      f"{rates['jq']:.0f}", "rows/s", ratio, "≥ 1.0×", ratio >= 1.0)
