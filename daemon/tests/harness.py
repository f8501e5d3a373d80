"""Runs the daemon as a child process and speaks JSON lines with it."""

import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import unittest

DAEMON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Bound on every wait for the daemon; answers normally take milliseconds.
WAIT = 15.0
# Settings of the machine running the tests that would reach a real model.
ISOLATED = ("CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN", "GEMINI_API_KEY")


class ErrorReply:
    """An answer sent back as a JSON-RPC error object instead of a result."""

    def __init__(self, message, code=-32000):
        self.message = message
        self.code = code


def browser_unavailable(action, args):
    return {"ok": False, "output": None, "error": "browser belum tersedia"}


class Daemon:
    """One daemon process in a project folder.

    Requests the daemon sends are answered automatically while ``call``
    waits: permission questions with ``self.permission`` (a bool, or a
    function of the request's params) and browser actions with
    ``self.browser(action, args)``.
    """

    def __init__(self, root, env=None, argv=None):
        """argv: the command in place of ``python3 -m quovarine.daemon``."""
        full_env = {k: v for k, v in os.environ.items()
                    if k not in ISOLATED and not k.startswith("QUOVARINE_")}
        full_env.update(env or {})
        full_env["PYTHONPATH"] = DAEMON_DIR
        self.proc = subprocess.Popen(
            argv or [sys.executable, "-m", "quovarine.daemon"], cwd=root,
            env=full_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        self.root = root
        self.permission = True
        self.browser = browser_unavailable
        self.questions = []
        self.lines = []
        self._inbox = queue.Queue()
        # Responses that arrived while another one was awaited.
        self._early = {}
        self._stderr = []
        self._next_id = 1000
        threading.Thread(target=self._read_out, daemon=True).start()
        self._err_thread = threading.Thread(target=self._read_err,
                                            daemon=True)
        self._err_thread.start()

    def _read_out(self):
        for raw in self.proc.stdout:
            self.lines.append(raw)
            self._inbox.put(json.loads(raw))
        self._inbox.put(None)

    def _read_err(self):
        self._stderr.append(self.proc.stderr.read())

    def send(self, message):
        self.send_raw(json.dumps(message).encode() + b"\n")

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def next(self):
        """The daemon's next message; fails the test after WAIT seconds."""
        try:
            message = self._inbox.get(timeout=WAIT)
        except queue.Empty:
            raise AssertionError("the daemon sent nothing for %gs" % WAIT)
        if message is None:
            raise AssertionError("the daemon closed its output")
        return message

    def request(self, method, params=None):
        """Sends a request without waiting; returns its id."""
        self._next_id += 1
        message = {"jsonrpc": "2.0", "method": method, "id": self._next_id}
        if params is not None:
            message["params"] = params
        self.send(message)
        return self._next_id

    def wait_for(self, request_id, events=None):
        """Reads until the response to request_id, answering questions.

        Notifications and questions met on the way are appended to events;
        responses to other requests are kept for their own wait.
        """
        if request_id in self._early:
            return self._early.pop(request_id)
        while True:
            message = self.next()
            if "method" not in message:
                if message.get("id") == request_id:
                    return message
                self._early[message.get("id")] = message
                continue
            if events is not None:
                events.append(message)
            if message.get("id") is not None:
                self.answer(message)

    def answer(self, message):
        self.questions.append(message)
        params = message.get("params") or {}
        if message["method"] == "ui.confirm_permission":
            allowed = self.permission
            # Sent as given: the daemon must read only true as consent.
            result = allowed(params) if callable(allowed) else allowed
        elif message["method"] == "ui.control_browser":
            result = self.browser(params.get("action"), params.get("args"))
        else:
            raise AssertionError("unexpected request %r" % message)
        if isinstance(result, ErrorReply):
            self.send({"jsonrpc": "2.0", "id": message["id"], "error": {
                "code": result.code, "message": result.message}})
        else:
            self.send({"jsonrpc": "2.0", "result": result,
                       "id": message["id"]})

    def until(self, predicate, events=None):
        """Reads (without answering) until a message matches predicate."""
        while True:
            message = self.next()
            if events is not None:
                events.append(message)
            if predicate(message):
                return message

    def call(self, method, params=None, events=None):
        """The response to one request (the whole message)."""
        return self.wait_for(self.request(method, params), events)

    def result(self, method, params=None, events=None):
        response = self.call(method, params, events)
        if "error" in response:
            raise AssertionError("%s failed: %r" % (method, response))
        return response["result"]

    def run(self, text):
        """Runs a turn; returns (result, notifications and questions)."""
        events = []
        return self.result("agent.run", {"user_input": text}, events), events

    def close(self):
        """Closes the daemon's input; returns its exit code and stderr."""
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            code = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the daemon did not exit on end of input")
        self._err_thread.join(WAIT)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code, b"".join(self._stderr)


def alive(pid):
    """Whether the process runs; a zombie waiting for its reaper does not."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        # Gone before its file was opened, or between open and read.
        return False


def host_pid(pid, text):
    """The pid the tests see for the process that a command knows as pid.

    A sandboxed command has a process namespace of its own, so what `$$`
    prints there is not a pid out here; the process is found by its pid in
    the innermost namespace and by text in its command line.
    """
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/status" % entry, encoding="utf-8") as status:
                fields = [line.split()[1:] for line in status
                          if line.startswith("NSpid:")]
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                argv = cmdline.read()
        except OSError:
            continue
        if fields and fields[0][-1] == str(pid) and text.encode() in argv:
            return int(entry)
    raise AssertionError("no process %d running %r" % (pid, text))


def of(events, method):
    return [e for e in events if e.get("method") == method]


def text_of(events):
    return "".join(e["params"]["text"] for e in of(events, "ui.on_chunk"))


class DaemonTestCase(unittest.TestCase):
    """A fresh project folder per test; every daemon started here must end
    cleanly with an empty standard error when its input closes."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self._tmp.name)
        self._daemons = []

    def tearDown(self):
        try:
            for daemon in self._daemons:
                code, err = daemon.close()
                self.check_stderr(err)
                self.assertEqual(code, 0)
        finally:
            self._tmp.cleanup()

    def check_stderr(self, err):
        """What a daemon wrote on its standard error (its log)."""
        self.assertEqual(err, b"", "the daemon wrote to stderr")

    def start(self, env=None, init=True, argv=None, **init_params):
        daemon = Daemon(self.root, env, argv)
        self._daemons.append(daemon)
        if init:
            params = {"project_root": self.root}
            params.update(init_params)
            daemon.result("agent.init", params)
        return daemon

    def stop(self, daemon):
        self._daemons.remove(daemon)
        code, err = daemon.close()
        self.check_stderr(err)
        self.assertEqual(code, 0)

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
        return path

    def read(self, name):
        with open(os.path.join(self.root, name), encoding="utf-8") as handle:
            return handle.read()
