"""Fixtures shared by every end-to-end suite."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

pytest_plugins = ["fixtures.mariadb", "fixtures.fake_api", "fixtures.gateway"]


def pytest_configure(config):
    config.addinivalue_line("markers", "load: load and fault tests (pytest -m load / -m 'not load')")
