"""JSON-RPC 2.0 framing over a pair of byte streams, one object per line.

Writes from every thread go through one lock so that lines never interleave.
Requests sent to the front end wait for the response carrying their id; the
daemon's reader thread hands those responses over with ``deliver``.
"""

import itertools
import json
import os
import re
import threading

PARSE_ERROR = -32700
INVALID_REQUEST = -32600
METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602
INTERNAL_ERROR = -32603
# Failures of the daemon's own work (a missing card, a full disk).
APP_ERROR = -32000


class RpcError(Exception):
    """A failure that goes back to the caller as a JSON-RPC error object."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


class Cancelled(Exception):
    """The work was interrupted, or the front end went away."""


class CancelToken:
    """A one-way flag with callbacks, so blocked waits can be woken at once."""

    def __init__(self):
        self._lock = threading.Lock()
        self._event = threading.Event()
        self._callbacks = []

    @property
    def cancelled(self):
        return self._event.is_set()

    def cancel(self):
        with self._lock:
            if self._event.is_set():
                return
            self._event.set()
            callbacks, self._callbacks = self._callbacks, []
        for callback in callbacks:
            callback()

    def on_cancel(self, callback):
        """Runs callback on cancellation (at once if already cancelled).

        Returns a function that forgets the callback again.
        """
        with self._lock:
            if not self._event.is_set():
                self._callbacks.append(callback)
                return lambda: self._forget(callback)
        callback()
        return lambda: None

    def _forget(self, callback):
        with self._lock:
            if callback in self._callbacks:
                self._callbacks.remove(callback)

    def raise_if_cancelled(self):
        if self._event.is_set():
            raise Cancelled()

    def wait(self, seconds):
        """Sleeps up to seconds; True when cancelled meanwhile."""
        return self._event.wait(seconds)


class _Waiter:
    def __init__(self):
        self._event = threading.Event()
        self.message = None
        self.cancelled = False

    def resolve(self, message):
        self.message = message
        self._event.set()

    def cancel(self):
        self.cancelled = True
        self._event.set()

    def wait(self):
        self._event.wait()


def hide_secrets(value, secrets):
    """value (a text, or JSON-like data) with every secret replaced."""
    if isinstance(value, str):
        for secret in secrets:
            value = value.replace(secret, "***")
        return value
    if isinstance(value, dict):
        return {hide_secrets(k, secrets): hide_secrets(v, secrets)
                for k, v in value.items()}
    if isinstance(value, list):
        return [hide_secrets(v, secrets) for v in value]
    return value


def encode(message):
    """One compact JSON line (UTF-8, line breaks inside texts escaped)."""
    text = json.dumps(message, separators=(",", ":"), ensure_ascii=False)
    try:
        return (text + "\n").encode("utf-8")
    except UnicodeEncodeError:
        # File names that are not UTF-8 reach Python as lone surrogates, which
        # no UTF-8 line may carry: they are shown as replacement characters.
        return (_LONE_SURROGATE.sub("\ufffd", text) + "\n").encode("utf-8")


_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


class Wire:
    def __init__(self, out_fd):
        self._fd = out_fd
        self._write_lock = threading.Lock()
        self._waiters = {}
        self._waiters_lock = threading.Lock()
        self._ids = itertools.count(1)
        self._closed = False
        self._secrets = ()

    @property
    def closed(self):
        return self._closed

    def set_secrets(self, secrets):
        """Texts (API keys) that no line may carry; each becomes ***."""
        self._secrets = tuple(secrets)

    def send(self, message):
        if self._secrets:
            message = hide_secrets(message, self._secrets)
        data = encode(message)
        with self._write_lock:
            if self._closed:
                return False
            try:
                view = memoryview(data)
                while view:
                    written = os.write(self._fd, view)
                    view = view[written:]
            except OSError:
                # The front end is gone; the reader sees end of input soon.
                self._closed = True
                return False
        return True

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def respond(self, request_id, result):
        self.send({"jsonrpc": "2.0", "result": result, "id": request_id})

    def respond_error(self, request_id, code, message):
        self.send({
            "jsonrpc": "2.0",
            "error": {"code": code, "message": message},
            "id": request_id,
        })

    def request(self, method, params, token=None):
        """Sends a request and returns its result.

        Raises RpcError for an error response and Cancelled when the token
        fires or the wire closes before the answer arrives.
        """
        request_id = next(self._ids)
        waiter = _Waiter()
        with self._waiters_lock:
            if self._closed:
                raise Cancelled()
            self._waiters[request_id] = waiter
        forget = token.on_cancel(waiter.cancel) if token else (lambda: None)
        try:
            if not self.send({"jsonrpc": "2.0", "method": method,
                              "params": params, "id": request_id}):
                raise Cancelled()
            waiter.wait()
        finally:
            forget()
            with self._waiters_lock:
                self._waiters.pop(request_id, None)
        if waiter.cancelled:
            raise Cancelled()
        message = waiter.message
        error = message.get("error")
        if error is not None:
            if isinstance(error, dict):
                raise RpcError(error.get("code", INTERNAL_ERROR),
                               str(error.get("message", "")))
            raise RpcError(INTERNAL_ERROR, str(error))
        return message.get("result")

    def deliver(self, message):
        """Routes a response to the request waiting for it; others drop."""
        request_id = message.get("id")
        if isinstance(request_id, float) and request_id.is_integer():
            request_id = int(request_id)
        if isinstance(request_id, bool) or not isinstance(request_id, int):
            return
        with self._waiters_lock:
            waiter = self._waiters.get(request_id)
        if waiter is not None:
            waiter.resolve(message)

    def close(self):
        """Ends every wait: the front end will never answer now."""
        with self._waiters_lock:
            self._closed = True
            waiters = list(self._waiters.values())
            self._waiters.clear()
        for waiter in waiters:
            waiter.cancel()
