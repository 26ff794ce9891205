"""What the browser suites share: headless Chromium as the machine has it, and a test runner
whose closing line counts the tests ("NAME: N passed, N failed") for scripts/test.sh."""

import os
import sys
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = os.environ.get("QRV_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("QRV_CHROMEDRIVER", "/usr/bin/chromedriver")


def start_chromium(arguments, script_timeout):
    """A driver of Chromium with `arguments` besides the ones every suite needs: no background
    connections (the machine has no network but the page's server), no first-run pages, and
    the sandbox off only for root, where Chromium refuses to start with it."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    common = ["--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        common.append("--no-sandbox")
    for argument in common + list(arguments):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_script_timeout(script_timeout)
    return driver


class CountingResult(unittest.TextTestResult):
    """Counts each test and each failed subtest case."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0
        self.failed = 0
        self._failed_ids = set()

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self._failed_ids:
            self.passed += 1

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.failed += 1

    def addError(self, test, err):
        super().addError(test, err)
        self.failed += 1

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._failed_ids.add(test.id())
            self.failed += 1


def run_counted(label):
    """Runs the calling module's tests and ends with "LABEL: N passed, N failed"."""
    runner = unittest.TextTestRunner(resultclass=CountingResult, verbosity=2)
    program = unittest.main(module="__main__", testRunner=runner, exit=False)
    result = program.result
    failed = result.failed
    if not result.wasSuccessful() and failed == 0:
        failed = 1  # a failure outside any test (the module's set-up)
    print(f"{label}: {result.passed} passed, {failed} failed")
    sys.exit(0 if result.wasSuccessful() else 1)
