"""A small MCP server over stdio that plays the part a test gives it.

Run as ``python3 mcp_scripted_server.py BEHAVIOUR`` where BEHAVIOUR is a
JSON object:

  version     the protocolVersion it answers with (default: the one offered)
  initialize  "answer" (default), "silent" (never answers) or "error"
  delay       seconds it sleeps before reading anything
  exit        exits at once with this code, before reading anything
  garbage     raw lines it writes before answering initialize
  ask         requests it sends once initialized; the answers are recorded
  stderr      lines it writes on its standard error at start
  tools       the tools it lists (default: TOOLS below)
  page_size   tools per tools/list page (default: all in one)
  list_delay  seconds it sleeps before answering each tools/list
  child       starts a long sleep as a child process (its pid is recorded)
  deaf        stops reading its input once it has listed its tools (and
              sleeps this many seconds): a write to it fills the pipe
  record      a file that gets one JSON line per message received, after a
              first line {"pid", "pgid", "cwd", "env"} about the process

Tools: echo (text), slow (sleeps "seconds", default 30, unless cancelled),
fail (isError), error (a JSON-RPC error), image (an image, a resource
link, an embedded text resource), crash (exits with code 3 during the
call), grow (adds the tool "extra" and announces the change).
"""

import base64
import json
import os
import subprocess
import sys
import threading
import time

TOOLS = [
    {"name": "echo", "description": "Echoes its message",
     "inputSchema": {"type": "object",
                     "properties": {"message": {"type": "string"}},
                     "required": ["message"]}},
    {"name": "slow", "description": "Waits",
     "inputSchema": {"type": "object",
                     "properties": {"seconds": {"type": "number"}}}},
    {"name": "fail", "inputSchema": {"type": "object"}},
    {"name": "error", "inputSchema": {"type": "object"}},
    {"name": "image", "inputSchema": {"type": "object"}},
    {"name": "crash", "inputSchema": {"type": "object"}},
    {"name": "grow", "inputSchema": {"type": "object"}},
]
# 12 KiB of image data.
IMAGE = base64.b64encode(b"\x89PNG" + b"\0" * (12 * 1024 - 4)).decode()

behaviour = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
tools = list(behaviour.get("tools", TOOLS))
write_lock = threading.Lock()
cancelled = set()


def record(entry):
    path = behaviour.get("record")
    if path:
        with open(path, "a", encoding="utf-8") as handle:
            handle.write(json.dumps(entry) + "\n")


def send(message):
    write_raw(json.dumps(message))


def write_raw(line):
    with write_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def text(value):
    return {"content": [{"type": "text", "text": value}]}


def call(request_id, name, arguments):
    if name == "echo":
        result = text("echo: %s" % arguments.get("message"))
    elif name == "slow":
        deadline = time.monotonic() + float(arguments.get("seconds", 30))
        while time.monotonic() < deadline:
            if request_id in cancelled:
                return  # a cancelled request is not answered
            time.sleep(0.02)
        result = text("slept")
    elif name == "fail":
        result = dict(text("disk is full"), isError=True)
    elif name == "error":
        send({"jsonrpc": "2.0", "id": request_id,
              "error": {"code": -32000, "message": "broken tool"}})
        return
    elif name == "image":
        result = {"content": [
            {"type": "text", "text": "here:"},
            {"type": "image", "mimeType": "image/png", "data": IMAGE},
            {"type": "resource_link", "uri": "file:///x.txt", "name": "x"},
            {"type": "resource", "resource": {"uri": "mem://note",
                                              "text": "inside"}}]}
    elif name == "crash":
        time.sleep(float(arguments.get("after", 0.2)))
        os._exit(3)
    elif name == "grow":
        tools.append({"name": "extra", "inputSchema": {"type": "object"}})
        send({"jsonrpc": "2.0", "method": "notifications/tools/list_changed"})
        result = text("grown")
    else:
        result = dict(text("unknown tool %s" % name), isError=True)
    send({"jsonrpc": "2.0", "id": request_id, "result": result})


def list_page(request_id, params):
    time.sleep(behaviour.get("list_delay", 0))
    size = behaviour.get("page_size") or max(1, len(tools))
    start = int(params.get("cursor") or 0)
    result = {"tools": tools[start:start + size]}
    if start + size < len(tools):
        result["nextCursor"] = str(start + size)
    send({"jsonrpc": "2.0", "id": request_id, "result": result})


def main():
    child = None
    if behaviour.get("child"):
        child = subprocess.Popen(["sleep", "60"])
    record({"pid": os.getpid(), "pgid": os.getpgid(0), "cwd": os.getcwd(),
            "env": sorted(os.environ), "child": child and child.pid})
    for line in behaviour.get("stderr", []):
        sys.stderr.write(line + "\n")
        sys.stderr.flush()
    if "exit" in behaviour:
        sys.exit(behaviour["exit"])
    time.sleep(behaviour.get("delay", 0))
    for raw in sys.stdin:
        message = json.loads(raw)
        record(message)
        method = message.get("method")
        request_id = message.get("id")
        params = message.get("params") or {}
        if method == "initialize":
            mode = behaviour.get("initialize", "answer")
            if mode == "silent":
                continue
            for line in behaviour.get("garbage", []):
                write_raw(line)
            if mode == "error":
                send({"jsonrpc": "2.0", "id": request_id, "error": {
                    "code": -32602, "message": "no"}})
                continue
            send({"jsonrpc": "2.0", "id": request_id, "result": {
                "protocolVersion": behaviour.get(
                    "version", params.get("protocolVersion")),
                "capabilities": {"tools": {"listChanged": True}},
                "serverInfo": {"name": "scripted", "version": "1.0"}}})
        elif method == "notifications/initialized":
            for request in behaviour.get("ask", []):
                send(dict(request, jsonrpc="2.0"))
        elif method == "notifications/cancelled":
            cancelled.add(params.get("requestId"))
        elif method == "tools/list":
            list_page(request_id, params)
            if behaviour.get("deaf"):
                time.sleep(behaviour["deaf"])
                return
        elif method == "tools/call":
            threading.Thread(target=call, args=(
                request_id, params.get("name"),
                params.get("arguments") or {}), daemon=True).start()
        elif method == "ping":
            send({"jsonrpc": "2.0", "id": request_id, "result": {}})
        elif request_id is not None and method is None:
            pass  # an answer to one of our requests: recorded above


if __name__ == "__main__":
    main()
