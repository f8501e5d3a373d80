"""The daemon's first answer loads only what it needs.

The front end waits for the answer to "agent.init" before the session is
usable, so the HTTP client, the tools with their search and diff code, the
process machinery of commands and MCP servers, and the offline agent's
request patterns load with their first use. Each case starts the daemon
the way the front end does (isolated mode, the package folder put first on
the module path), sends its requests, closes the input once they are
answered, and reads the modules the process had loaded when it ended. A
later eager import of any of them lands here.
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

from tests.harness import DAEMON_DIR, ISOLATED, WAIT

# As src/ipc/process.cpp starts it, then, once the daemon has ended (its
# input closed), one line on standard error with what it loaded: what the
# interpreter loads by itself (a version manager's start-up files may load
# a lot) is left out.
PROBE = """
import json, runpy, sys
before = set(sys.modules)
sys.path.insert(0, sys.argv.pop(1))
try:
    runpy.run_module("quovarine.daemon", run_name="__main__", alter_sys=True)
except SystemExit:
    pass
offline = sys.modules.get("quovarine.offline")
sys.stderr.write("LOADED " + json.dumps({
    "modules": sorted(set(sys.modules) - before),
    "patterns": offline is not None and offline._compiled is not None}) + "\\n")
"""

# Needed by no "agent.init", whatever the backends.
NEVER_AT_INIT = (
    "ssl", "http.client",
    "subprocess", "queue", "quovarine.keeper",
    "quovarine.tools", "quovarine.search", "quovarine.diffs", "difflib",
    "quovarine.checkout",
    # OpenSSL's hashing, through secrets; datetime and shutil for writing.
    "secrets", "hashlib", "datetime", "shutil",
)
# Needed only once a backend other than the offline agent is usable.
MODEL_CLIENT = ("quovarine.chat_api", "socket")


def session(requests, env=None, package=DAEMON_DIR):
    """Runs the daemon of the folder package (which holds quovarine/)
    through requests, each answered before the next is sent; returns the
    answers and what the process had loaded."""
    with tempfile.TemporaryDirectory() as root:
        full_env = {k: v for k, v in os.environ.items()
                    if k not in ISOLATED and not k.startswith("QUOVARINE_")}
        full_env.update(env or {}, HOME=root)
        proc = subprocess.Popen(
            [sys.executable, "-I", "-u", "-c", PROBE, package], cwd=root,
            env=full_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        # A daemon that never answers fails the case instead of hanging it.
        timer = threading.Timer(WAIT, proc.kill)
        timer.start()
        answers = []
        try:
            for number, (method, params) in enumerate(requests, 1):
                params = dict(params, project_root=root) if (
                    method == "agent.init") else params
                proc.stdin.write(json.dumps({
                    "jsonrpc": "2.0", "id": number, "method": method,
                    "params": params}).encode() + b"\n")
                proc.stdin.flush()
                while True:
                    line = proc.stdout.readline()
                    if not line:
                        raise AssertionError("the daemon ended early: %s"
                                             % proc.stderr.read().decode())
                    message = json.loads(line)
                    if message.get("id") == number and "method" not in message:
                        answers.append(message)
                        break
            proc.stdin.close()
            proc.stdout.read()  # to the end: the daemon has exited
            err = proc.stderr.read()
        finally:
            timer.cancel()
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                stream.close()
        report = [line for line in err.decode().splitlines()
                  if line.startswith("LOADED ")]
        if not report:
            raise AssertionError("no report from the probe: %s" % err.decode())
        return answers, json.loads(report[-1][len("LOADED "):])


class FirstAnswer(unittest.TestCase):
    def test_init_loads_only_what_it_needs(self):
        # (case, environment, modules that must not be loaded)
        cases = (
            ("offline agent", {}, NEVER_AT_INIT + MODEL_CLIENT),
            # A usable backend brings its provider, yet no connection (and
            # no TLS) is made before the first prompt.
            ("model backend", {"QUOVARINE_AGY_BASE_URL":
                               "https://127.0.0.1:9/v1",
                               "QUOVARINE_AGY_MODEL": "m"}, NEVER_AT_INIT),
        )
        for name, env, absent in cases:
            with self.subTest(name):
                answers, loaded = session(
                    [("agent.init", {"agy": bool(env)}),
                     ("agent.status", {})], env)
                self.assertIn("result", answers[0], answers[0])
                self.assertIn("result", answers[1], answers[1])
                self.assertEqual(
                    [m for m in absent if m in loaded["modules"]], [])
                self.assertFalse(loaded["patterns"])
                if env:
                    self.assertIn("model m", answers[0]["result"])
                    self.assertIn("quovarine.chat_api", loaded["modules"])

    def test_a_first_request_loads_the_rest(self):
        # The probe does see what loads after the answer: the offline
        # agent's first request brings the tools and its patterns.
        answers, loaded = session([("agent.init", {}),
                                   ("agent.run", {"user_input": "ls"})])
        self.assertIn("result", answers[1], answers[1])
        self.assertEqual(answers[1]["result"]["tool_calls"], 1)
        self.assertIn("quovarine.tools", loaded["modules"])
        self.assertTrue(loaded["patterns"])


if __name__ == "__main__":
    unittest.main()
