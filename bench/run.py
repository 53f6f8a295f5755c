"""Runs the benchmark areas, the gateway side by side with the tools an operator would
otherwise use, and writes the results into bench/README.md. Started by bench/run.sh, which
builds the programs first:

    /usr/bin/python3 bench/run.py --build BUILD_DIR [--rounds N] [--shells N]
                                  [--snmp-seconds N] [--only AREA,...] [--no-write]

The ssh area needs root: it creates the local account `mmlgwbench` for the reference SSH
servers and runs them as its children.
"""
import sys

import budgets
import completion
import harness
import line_editor
import local
import memory
import mml
import notify_flood
import observe
import render
import snmp
import ssh
import throughput

# In the order they run.
AREAS = {"mml": mml, "throughput": throughput, "ssh": ssh, "snmp": snmp, "render": render,
         "memory": memory, "budgets": budgets, "local": local, "notify_flood": notify_flood,
         "observe": observe, "completion": completion, "line_editor": line_editor}

if __name__ == "__main__":
    sys.exit(harness.main(AREAS))
