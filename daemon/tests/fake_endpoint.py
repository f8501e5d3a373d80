"""A chat completions endpoint on loopback that plays back a script.

Each POST takes the next reply of the script and records the request's
headers and JSON body. Streams are sent as server-sent events in chunked
transfer encoding, the way hosted endpoints send them.
"""

import json
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Bound on how long a stalled stream waits for the client to hang up.
STALL_LIMIT = 10.0


def text(*pieces):
    return [{"content": piece} for piece in pieces]


def tool_call(call_id, name, arguments, index=0, parts=3):
    """Deltas of one tool call whose arguments arrive in parts."""
    raw = json.dumps(arguments)
    step = max(1, -(-len(raw) // parts))
    deltas = [{"tool_calls": [{"index": index, "id": call_id,
                               "type": "function",
                               "function": {"name": name, "arguments": ""}}]}]
    for start in range(0, len(raw), step):
        deltas.append({"tool_calls": [{"index": index, "function": {
            "arguments": raw[start:start + step]}}]})
    return deltas


class Stream:
    """A streamed reply: deltas, then usage, then [DONE] (unless stall).

    With cut, the server hangs up after the deltas: no finish_reason, no
    [DONE], and no last chunk of the chunked encoding."""

    def __init__(self, deltas, usage=(50, 10), stall=False, raw=None,
                 cut=False):
        self.deltas = deltas
        self.usage = usage
        self.stall = stall
        self.raw = raw
        self.cut = cut


class Status:
    """A failed reply: status, JSON body, extra headers."""

    def __init__(self, code, body=None, headers=None,
                 content_type="application/json"):
        self.code = code
        self.content_type = content_type
        self.body = body if body is not None else {
            "error": {"message": "status %d" % code}}
        self.headers = headers or {}


class Silent:
    """Sends nothing until the client hangs up."""


class Whole:
    """One completion object, as a server that does not stream sends it."""

    def __init__(self, message, usage=(40, 5)):
        self.message = message
        self.usage = usage


class FakeEndpoint:
    def __init__(self, script):
        self.script = list(script)
        self.requests = []
        # Set when a client hung up on a stalled reply.
        self.closed = threading.Event()
        self._lock = threading.Lock()
        endpoint = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = json.loads(self.rfile.read(length) or b"null")
                with endpoint._lock:
                    endpoint.requests.append(
                        {"path": self.path, "headers": dict(self.headers),
                         "body": body})
                    reply = (endpoint.script.pop(0) if endpoint.script
                             else Status(500, {"error": "script is empty"}))
                endpoint._reply(self, reply)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        # A short poll keeps shutdown, and so every test, quick.
        self._thread = threading.Thread(target=self.server.serve_forever,
                                        args=(0.02,), daemon=True)
        self._thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d/v1" % self.server.server_address[1]

    def bodies(self):
        return [r["body"] for r in self.requests]

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def _reply(self, handler, reply):
        if isinstance(reply, Status):
            data = json.dumps(reply.body).encode()
            handler.send_response(reply.code)
            handler.send_header("Content-Type", reply.content_type)
            handler.send_header("Content-Length", str(len(data)))
            for name, value in reply.headers.items():
                handler.send_header(name, value)
            handler.end_headers()
            handler.wfile.write(data)
            return
        if isinstance(reply, Silent):
            self._wait_for_hang_up(handler.connection)
            handler.close_connection = True
            return
        if isinstance(reply, Whole):
            data = json.dumps({
                "id": "c", "object": "chat.completion",
                "choices": [{"index": 0, "message": reply.message,
                             "finish_reason": "stop"}],
                "usage": _usage(reply.usage)}).encode()
            handler.send_response(200)
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(data)))
            handler.end_headers()
            handler.wfile.write(data)
            return
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.send_header("Transfer-Encoding", "chunked")
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.close_connection = True

        def send(data):
            handler.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            handler.wfile.flush()

        if reply.raw is not None:
            send(reply.raw)
        for delta in reply.deltas:
            send(_event({"choices": [{"index": 0, "delta": delta,
                                      "finish_reason": None}]}))
        if reply.stall:
            self._wait_for_hang_up(handler.connection)
            return
        if reply.cut:
            handler.connection.shutdown(socket.SHUT_RDWR)
            return
        send(_event({"choices": [{"index": 0, "delta": {},
                                  "finish_reason": "stop"}]}))
        if reply.usage:
            send(_event({"choices": [], "usage": _usage(reply.usage)}))
        send(b"data: [DONE]\n\n")
        handler.wfile.write(b"0\r\n\r\n")

    def _wait_for_hang_up(self, connection):
        connection.settimeout(STALL_LIMIT)
        try:
            while connection.recv(4096):
                pass
            self.closed.set()
        except ConnectionResetError:
            self.closed.set()
        except (socket.timeout, OSError):
            pass


def _usage(pair):
    prompt, completion = pair
    return {"prompt_tokens": prompt, "completion_tokens": completion,
            "total_tokens": prompt + completion}


def _event(data):
    payload = dict({"id": "chunk", "object": "chat.completion.chunk"}, **data)
    return b"data: " + json.dumps(payload).encode() + b"\n\n"
