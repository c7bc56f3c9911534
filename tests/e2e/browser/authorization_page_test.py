#!/usr/bin/env python3
"""The device-authorization page in a real browser (headless Chromium through chromedriver).

The user opens the link and presses 确认授权: the runtime reports the device as authorized.
A page of another origin that knows the link and submits the same form must not authorize it.
Usage: authorization_page_test.py <path to brimlo-runtime>
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

RUNTIME = sys.argv[1] if len(sys.argv) > 1 else ""
SKIP = 77
WAIT_S = 20


def browser_tools_missing():
    missing = [tool for tool in ("chromium", "chromedriver") if not shutil.which(tool)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    return missing


class Runtime:
    """brimlo-runtime over its standard streams, with a profile that requires authorization."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        profile = os.path.join(self.dir.name, "profile.json")
        with open(profile, "w", encoding="utf-8") as out:
            json.dump({"access": {"state": "required", "retry_after_seconds": 3}}, out)
        env = dict(os.environ, BRIMLO_RUNTIME_PROFILE=profile, BRIMLO_RUNTIME_PROXY_PORTS="0,0")
        self.process = subprocess.Popen([RUNTIME, "--runtime"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env)
        self.next_id = 0

    def call(self, method, params=None):
        self.next_id += 1
        request = {"id": self.next_id, "method": method}
        if params is not None:
            request["params"] = params
        self.process.stdin.write(json.dumps(request, ensure_ascii=False).encode() + b"\n")
        self.process.stdin.flush()
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("brimlo-runtime ended before answering " + method)
            reply = json.loads(line)
            if reply.get("id") == self.next_id:
                if "result" not in reply:
                    raise RuntimeError(f"{method} failed: {reply}")
                return reply["result"]

    def initialize(self):
        return self.call("initialize", {
            "client_id": "browser-test-client", "platform": "linux", "app_version": "1.4.0",
            "device_private_seed": "c2VlZC1mb3ItdGVzdHM", "runtime_cache_directory": self.dir.name,
            "ech_config": None})

    def access_state(self):
        return self.call("sync")["bootstrap"]["access"]["state"]

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.dir.cleanup()


class AttackerSite:
    """A page on another loopback port that submits the confirmation form on load."""

    def __init__(self, confirm_url):
        page = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>free prizes</title></head><body>"
                f"<form id='f' method='post' action='{confirm_url}'><button>go</button></form>"
                "<script>document.getElementById('f').submit()</script></body></html>").encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            timeout = 5  # a connection the browser opens ahead and leaves idle

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        # Threads, so an idle speculative connection of the browser holds up neither the page
        # nor shutdown().
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_port}/"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class AuthorizationPageInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage"):
            options.add_argument(flag)
        cls.profile_dir = tempfile.TemporaryDirectory()
        options.add_argument("--user-data-dir=" + cls.profile_dir.name)
        cls.driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")), options=options)
        cls.driver.set_page_load_timeout(WAIT_S)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.profile_dir.cleanup()

    def setUp(self):
        self.runtime = Runtime()
        self.addCleanup(self.runtime.close)
        access = self.runtime.initialize()["bootstrap"]["access"]
        self.assertEqual(access["state"], "required")
        self.link = access["authorization_url"]

    def wait_for_title(self, title):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, WAIT_S).until(lambda driver: driver.title == title,
                                                 f"page title stayed {self.driver.title!r}")

    def test_pressing_confirm_authorizes_the_device(self):
        from selenium.webdriver.common.by import By
        self.driver.get(self.link)
        self.assertEqual(self.driver.title, "授权 Brimlo 设备")
        self.driver.find_element(By.ID, "confirm").click()
        self.wait_for_title("设备已授权")
        self.assertEqual(self.runtime.access_state(), "ready")

    def test_confirm_submitted_by_another_origin_is_refused(self):
        attacker = AttackerSite(self.link + "/confirm")
        self.addCleanup(attacker.close)
        self.driver.get(attacker.url)
        self.wait_for_title("确认未被接受")
        self.assertEqual(self.runtime.access_state(), "required")
        # The link itself still works for the user afterwards.
        self.driver.get(self.link)
        self.assertEqual(self.driver.title, "授权 Brimlo 设备")


if __name__ == "__main__":
    missing = browser_tools_missing()
    if missing:
        print("missing: " + ", ".join(missing), file=sys.stderr)
        # Under CI a missing tool is a failure, never a quiet skip.
        sys.exit(1 if os.environ.get("CI") == "true" else SKIP)
    if not os.access(RUNTIME, os.X_OK):
        sys.exit("usage: authorization_page_test.py <brimlo-runtime>")
    unittest.main(argv=sys.argv[:1], verbosity=2)
