"""Fixtures shared by every end-to-end suite, and the rule that no check is skipped by surprise."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

pytest_plugins = ["fixtures.mariadb", "fixtures.fake_api", "fixtures.gateway"]

# Skips that a healthy machine may take, by a phrase of their reason, with why they are fine.
# Any other skip fails the run: in CI a skipped check is a check that silently did not run.
EXPECTED_SKIPS = {
    "no IPv6 loopback": "the host (often a container) has no ::1, so there is nothing to bind",
    "no file system mounted from a /dev/ block device":
        "a root on overlay or tmpfs leaves the disk table nothing to show",
    "no way to make a folder read-only here":
        "tests run as root, which file modes do not stop; only a read-only bind mount in a "
        "mount namespace of its own does, and a container may not allow one",
    "no pids cgroup to limit threads with":
        "root ignores RLIMIT_NPROC, so a thread limit needs a pids cgroup, which a container "
        "may not offer",
}

_unexpected_skips = []


def pytest_configure(config):
    config.addinivalue_line("markers", "load: load and fault tests (pytest -m load / -m 'not load')")


def _skip_reason(report):
    if isinstance(report.longrepr, tuple) and len(report.longrepr) == 3:
        return str(report.longrepr[2])
    return str(report.longrepr)


def pytest_runtest_logreport(report):
    # Tests deselected with -m never get here; only skips that happened while running count.
    if report.skipped and not hasattr(report, "wasxfail"):
        reason = _skip_reason(report)
        if not any(phrase in reason for phrase in EXPECTED_SKIPS):
            _unexpected_skips.append(f"{report.nodeid}: {reason}")


def pytest_sessionfinish(session, exitstatus):
    if _unexpected_skips and session.exitstatus == 0:
        session.exitstatus = 1


def pytest_terminal_summary(terminalreporter):
    if _unexpected_skips:
        terminalreporter.write_line("skips not on the list of expected skips (conftest.py):",
                                    red=True)
        for line in _unexpected_skips:
            terminalreporter.write_line("  " + line, red=True)
