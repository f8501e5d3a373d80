"""A scripted stand-in for the agent daemon, used by the front end's tests.

It speaks the daemon's wire protocol (one JSON object per line on stdin and
stdout) and lets a test drive it:

- QV_INIT_DELAY (seconds) delays the answer to "agent.init".
- QV_SCENARIO picks how "agent.init" and "agent.run" behave (see SCENARIOS).
- QV_DAEMON_VERSION is the version "agent.status" reports; by default the
  version of the real daemon beside these tests, which the front end is
  built as.
- QV_RECORD names a file that receives one JSON line for the launch (argv,
  interpreter, working directory, selected environment) and one for every
  line read from stdin, as received.
- Test methods, answered in every scenario:
    test.echo      answers params.result, or params.error as an error member,
                   or no result member at all when params.no_result is true
    test.emit      writes params.lines (raw texts) verbatim, one per line, then
                   answers "emitted"
    test.big       writes one line of params.size bytes (a chunk notification)
    test.hold      held until params.count calls are held, which are then
                   answered in reverse order of arrival
    test.exit      exits at once, answering nothing
    test.ask       asks "ui.confirm_permission" with params as its parameters
                   and answers with the front end's answer; other requests
                   are served while it waits
    test.stderr    writes params.count numbered lines of params.width bytes
                   to stderr, then answers "written"
    test.responses answers the responses the front end sent so far
In the "interactive" scenario the daemon also serves what the full-screen
interface asks for: "agent.status" (a fixed status with a board that the
kanban methods change), "agent.list_models", "agent.switch_model",
"agent.interrupt" and the kanban methods; "agent.run" streams a reply with a
tool tree, asks permission twice for the same tool when the prompt mentions
"izin", waits for "agent.interrupt" when it mentions "tunggu", and when it
mentions "tahan" stays open, serving requests, until a file named "lepas"
appears in the working directory.
Unknown methods are answered with a JSON-RPC error.
"""

import json
import os
import select
import sys
import time

SCENARIO = os.environ.get("QV_SCENARIO", "default")


def _source_version():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                        "daemon", "quovarine", "__init__.py")
    with open(path, encoding="utf-8") as source:
        for line in source:
            if line.startswith("__version__ = "):
                return line.split('"')[1]
    return ""


VERSION = os.environ.get("QV_DAEMON_VERSION") or _source_version()
RECORD = os.environ.get("QV_RECORD")

responses = []
held = []
next_request_id = 1000


def record(obj):
    if RECORD:
        with open(RECORD, "a", encoding="utf-8") as f:
            f.write(json.dumps(obj, ensure_ascii=False) + "\n")


def write_line(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def send(obj):
    write_line(json.dumps(obj, separators=(",", ":"), ensure_ascii=False))


def answer(msg_id, result):
    send({"jsonrpc": "2.0", "result": result, "id": msg_id})


def answer_error(msg_id, code, message):
    send({"jsonrpc": "2.0", "error": {"code": code, "message": message}, "id": msg_id})


def notify(method, params=None):
    msg = {"jsonrpc": "2.0", "method": method}
    if params is not None:
        msg["params"] = params
    send(msg)


# Bytes read from stdin but not yet taken as lines. Reading the descriptor
# directly, rather than through sys.stdin's buffer, lets a wait with a timeout
# see exactly what is unread.
pending_input = b""


def read_message(timeout=None):
    """The next message; None when `timeout` seconds pass before one is read."""
    global pending_input
    deadline = None if timeout is None else time.monotonic() + timeout
    while b"\n" not in pending_input:
        if deadline is not None:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([0], [], [], left)[0]:
                return None
        chunk = os.read(0, 65536)
        if not chunk:
            if not pending_input:
                sys.exit(0)
            chunk = b"\n"  # a last line without its end
        pending_input += chunk
    raw, _, pending_input = pending_input.partition(b"\n")
    line = raw.decode("utf-8", "surrogateescape")
    record({"received": line})
    return json.loads(line)


def ask(method, params):
    """Sends a request to the front end and waits for its response."""
    global next_request_id
    next_request_id += 1
    req_id = next_request_id
    send({"jsonrpc": "2.0", "method": method, "params": params, "id": req_id})
    while True:
        msg = read_message()
        if "method" not in msg and msg.get("id") == req_id:
            responses.append(msg)
            return msg.get("result")
        handle(msg)


# ---- the interactive scenario ----------------------------------------------

board = [{"id": 1, "title": "Tulis tes", "status": "todo", "priority": "high"},
         {"id": 2, "title": "Rilis", "status": "in_progress", "priority": "medium"}]
models = [{"id": "offline", "name": "Offline", "active": True},
          {"id": "big", "name": "Model Besar", "active": False}]


# The to-do the status shows; "minta izin lama" changes it while its
# questions wait, to show that status calls are served meanwhile.
todo = "baca kode"


# The permission mode: set by "agent.init" and "agent.set_mode".
mode = "ask"


def status():
    active = next(m for m in models if m["active"])
    return {"version": VERSION,
            "model_status": {"models": [{"model_id": "scripted/" + active["id"]}]},
            "context_info": {"tokens": 1500, "window": 10000, "pct": 15},
            "status_bar_info": {"neurons_remaining": 900, "neurons_quota": 1000},
            "todos": [{"content": todo, "status": "in_progress"}],
            "kanban_tasks": board, "mode": mode}


def wait_for(method):
    """Serves other messages until a request for `method` arrives."""
    while True:
        msg = read_message()
        if msg.get("method") == method:
            answer(msg["id"], "ok")
            return
        handle(msg)


def hold_until_released():
    """Serves other messages until the test creates "lepas" (bounded, so a
    failed test does not leave the daemon waiting for ever)."""
    deadline = time.monotonic() + 60
    while not os.path.exists("lepas") and time.monotonic() < deadline:
        msg = read_message(timeout=0.05)
        if msg is not None:
            handle(msg)


def run_interactive(params):
    text = str(params.get("user_input"))
    notify("ui.on_model_start", {})
    notify("ui.on_chunk", {"text": "Menjawab: "})
    notify("ui.on_chunk", {"text": text})
    notify("ui.on_tool_start", {"name": "run_command", "arguments": {"command": "ls"}})
    notify("ui.on_tool_output", {"name": "run_command", "line": "berkas.txt"})
    notify("ui.on_tool_end", {"name": "run_command", "result": {"ok": True}})
    if "izin" in text:
        global todo
        if "lama" in text:
            todo = "menunggu jawaban"
        answers = [ask("ui.confirm_permission", {
            "tool_name": "write_file", "description": "tulis berkas", "arguments": {}})
            for _ in range(2)]
        todo = "baca kode"
        notify("ui.on_chunk", {"text": " izin=" + json.dumps(answers)})
    if "tunggu" in text:
        wait_for("agent.interrupt")
        notify("ui.on_chunk", {"text": " [diinterupsi]"})
    if "tahan" in text:
        hold_until_released()
        notify("ui.on_chunk", {"text": " [dilepas]"})
    notify("ui.on_model_end", {"content": "", "model_id": "", "usage": {"total": 10}})
    return {"status": "done"}


def handle_interactive(method, params):
    """The interface's own methods; None when `method` is not one of them."""
    if method == "agent.status":
        return status()
    if method == "agent.list_models":
        return models
    if method == "agent.switch_model":
        for m in models:
            m["active"] = m["id"] == params.get("model_id")
        return "switched"
    if method == "agent.interrupt":
        return "no turn"
    if method == "agent.set_mode":
        global mode
        if params.get("mode") not in ("ask", "auto-edit", "plan"):
            raise RpcError(-32602, "mode tidak dikenal")
        mode = params["mode"]
        return {"mode": mode}
    if method == "kanban.add":
        card = {"id": max([c["id"] for c in board] + [0]) + 1, "title": params["title"],
                "status": params["status"], "priority": params["priority"]}
        board.append(card)
        return card
    if method == "kanban.move":
        for c in board:
            if c["id"] == params["id"]:
                c["status"] = params["status"]
        return {}
    if method == "kanban.delete":
        board[:] = [c for c in board if c["id"] != params["id"]]
        return {}
    return None


# ---- agent.run scenarios -------------------------------------------------


def run_default(params):
    notify("ui.on_model_start", {})
    notify("ui.on_chunk", {"text": "ok: " + str(params.get("user_input"))})
    notify("ui.on_model_end", {"content": "", "model_id": "scripted", "usage": {"total": 3}})
    # As the daemon answers a turn: "completed", or QV_RUN_STATUS.
    return {"status": os.environ.get("QV_RUN_STATUS", "completed")}


def run_console(params):
    """Every console event once, then as many permission questions as
    QV_PERMISSIONS asks for; the answers come back in a final chunk."""
    notify("ui.on_model_start")
    notify("ui.on_chunk", {"text": "Halo"})
    notify("ui.on_chunk", {"text": ", dunia"})
    notify("ui.on_retry", {"attempt": 1, "delay": 0.5, "message": "rate limited"})
    notify("ui.on_tool_start", {"name": "run_command", "arguments": {"command": "ls"}})
    notify("ui.on_tool_output", {"name": "run_command", "line": "a.txt"})
    notify("ui.on_tool_end", {"name": "run_command", "result": {"ok": True, "output": "a.txt"}})
    notify("ui.on_tool_start", {"name": "read_file", "arguments": {"path": "x"}})
    notify("ui.on_tool_end", {"name": "read_file", "result": {"ok": False, "error": "tidak ada"}})
    notify("ui.on_tool_start", {"name": "write_file", "arguments": {"path": "y"}})
    notify("ui.on_tool_end", {"name": "write_file", "result": {"ok": False}})
    notify("ui.on_tool_start", {"name": "list_files", "arguments": {}})
    notify("ui.on_tool_end", {"name": "list_files", "result": {"output": "-"}})
    notify("ui.error", {"message": "kuota hampir habis"})
    answers = []
    for i in range(int(os.environ.get("QV_PERMISSIONS", "0"))):
        answers.append(ask("ui.confirm_permission", {
            "tool_name": "run_command", "description": "jalankan ls", "arguments": {"n": i}}))
    if answers:
        notify("ui.on_chunk", {"text": "\nanswers=" + json.dumps(answers)})
    notify("ui.on_model_end", {"content": "Halo, dunia", "model_id": "m", "usage": {"total": 9}})
    return {"status": "completed"}


def run_error(params):
    raise RpcError(-32000, "model gagal")


def run_exit(params):
    notify("ui.on_chunk", {"text": "partial"})
    sys.stdout.flush()
    os._exit(3)


RUNS = {"default": run_default, "console": run_console, "run_error": run_error,
        "run_exit": run_exit, "interactive": run_interactive}

INIT_RESULTS = {"init_object": {"ready": True}, "init_null": None, "init_number": 7}


class RpcError(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


def handle(msg):
    method = msg.get("method")
    msg_id = msg.get("id")
    params = msg.get("params") or {}
    if method is None:
        responses.append(msg)
        return
    try:
        if method == "agent.init":
            time.sleep(float(os.environ.get("QV_INIT_DELAY", "0")))
            if SCENARIO == "init_error":
                raise RpcError(-32001, "config rusak")
            if SCENARIO == "init_exit":
                os._exit(2)
            global mode
            mode = params.get("mode") or ("plan" if params.get("plan") else "ask")
            answer(msg_id, INIT_RESULTS.get(SCENARIO, "ready"))
        elif method == "agent.run":
            answer(msg_id, RUNS.get(SCENARIO, run_default)(params))
        elif method == "test.echo":
            if "error" in params:
                raise RpcError(params["error"]["code"], params["error"]["message"])
            if params.get("no_result"):
                send({"jsonrpc": "2.0", "id": msg_id})
            else:
                answer(msg_id, params.get("result"))
        elif method == "test.emit":
            for line in params["lines"]:
                write_line(line)
            answer(msg_id, "emitted")
        elif method == "test.big":
            size = int(params["size"])
            prefix = '{"jsonrpc":"2.0","method":"ui.on_chunk","params":{"text":"'
            suffix = '"}}'
            sys.stdout.write(prefix)
            remaining = size - len(prefix) - len(suffix)
            block = "x" * (1 << 20)
            while remaining > 0:
                part = block[:remaining]
                sys.stdout.write(part)
                remaining -= len(part)
            write_line(suffix)
            answer(msg_id, "big")
        elif method == "test.hold":
            held.append(msg_id)
            if len(held) >= int(params.get("count", 1)):
                for held_id in reversed(held):
                    answer(held_id, "held %s" % held_id)
                held.clear()
        elif method == "test.exit":
            os._exit(0)
        elif method == "test.ask":
            answer(msg_id, ask("ui.confirm_permission", params))
        elif method == "test.stderr":
            width = int(params["width"])
            for i in range(int(params["count"])):
                sys.stderr.write(("%d " % i).ljust(width, "e") + "\n")
            sys.stderr.flush()
            answer(msg_id, "written")
        elif method == "test.responses":
            answer(msg_id, responses)
        elif SCENARIO == "interactive" and method.startswith(("agent.", "kanban.")):
            result = handle_interactive(method, params)
            if result is None:
                raise RpcError(-32601, "method not found: %s" % method)
            answer(msg_id, result)
        else:
            raise RpcError(-32601, "method not found: %s" % method)
    except RpcError as e:
        if msg_id is not None:
            answer_error(msg_id, e.code, e.message)


def main():
    record({"argv": sys.argv, "executable": sys.executable, "cwd": os.getcwd(),
            "pid": os.getpid(),
            "via": os.environ.get("QV_VIA", ""),
            "env": {k: os.environ.get(k) for k in ("PYTHONPATH", "PYTHONUNBUFFERED")}})
    while True:
        handle(read_message())


if __name__ == "__main__":
    main()
