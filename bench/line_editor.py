"""Line editor: a 32 MiB paste, cursor keys on a full line, pastes into the middle of a line.

line_editor_bench feeds the shell's line editor as an SSH channel feeds it and prints the time
of each and the growth of its peak resident set; no other tool does this work, so each figure
is held to a mark of its own.
"""
import re
import subprocess

PEAK_MIB = 64


def number(pattern, text):
    found = re.search(pattern, text)
    if not found:
        raise RuntimeError(f"line_editor_bench printed no {pattern!r}:\n{text}")
    return float(found.group(1))


def run(bench):
    done = subprocess.run([bench.program("line_editor_bench")], capture_output=True, text=True,
                          timeout=600)
    # Exit status 1 is the program's own verdict on the marks below, which the rows show.
    if done.returncode not in (0, 1):
        raise RuntimeError(f"line_editor_bench failed ({done.returncode}): {done.stderr}")
    text = done.stdout
    paste_s = number(r"paste of 32 MiB at the end: ([\d.]+) s", text)
    grown_mib = number(r"peak RSS \+(\d+) KiB", text) / 1024
    one, two = (number(rf"{size} MiB ([\d.]+) s", text) for size in (1, 2))
    short = number(r"line of 80 ([\d.]+) s", text)
    full = number(r"full line ([\d.]+) s \(x", text)
    results = bench.results
    # The program holds the paste before it reads its peak, so this is what the editor adds.
    results.add("Line editor: peak RSS growth for a paste of 32 MiB at the end of the line",
                f"{grown_mib:.2f}", "a fixed mark", f"{PEAK_MIB}", "MiB",
                grown_mib / PEAK_MIB, "≤ 1×", grown_mib <= PEAK_MIB)
    # The same slack as the program's own checks, for times too short to compare.
    results.add("Line editor: a 2 MiB paste into the middle of a line against a 1 MiB one "
                "(work growing with the input, not its square)", f"{two:.3f}", "the 1 MiB paste",
                f"{one:.3f}", "s", two / one, "≤ 3×", two <= 3 * one + 0.01)
    results.add("Line editor: 100,000 cursor keys one to a read in the middle of a full line",
                f"{full:.3f}", "the same on a line of 80", f"{short:.3f}", "s", full / short,
                "≤ 4×", full <= 4 * short + 0.01)
    results.notes.append(f"Line editor, in reads of 4 KiB as the SSH channel gives them: the "
                         f"paste of 32 MiB took {paste_s:.3f} s.")
