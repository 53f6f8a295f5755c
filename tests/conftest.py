"""Fixtures shared by every end-to-end suite, and the rule that no check is skipped by surprise."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

pytest_plugins = ["fixtures.mariadb", "fixtures.fake_api", "fixtures.gateway"]


def _expected_skip_phrases(path):
    """The phrases of expected-skips.txt: its lines that are neither blank, a comment nor an
    indented explanation."""
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f
                if line.strip() and not line[0].isspace() and not line.startswith("#")]


# Any skip whose reason holds none of these fails the run (the file says why each is fine). The
# GoogleTest programs are held to the same list by scripts/run-gtest.
EXPECTED_SKIPS = _expected_skip_phrases(os.path.join(os.path.dirname(__file__),
                                                     "expected-skips.txt"))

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
        terminalreporter.write_line(
            "skips not on the list of expected skips (tests/expected-skips.txt):", red=True)
        for line in _unexpected_skips:
            terminalreporter.write_line("  " + line, red=True)
