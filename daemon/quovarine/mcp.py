"""Tools from MCP servers: a Model Context Protocol client over stdio.

Each server of the settings file's ``mcp`` section is a child process that
speaks JSON-RPC 2.0, one message per line, on its standard input and
output. At "agent.init" every enabled server starts on a thread of its own:
``initialize`` (offering PROTOCOL_VERSION, taking any revision of
SUPPORTED_VERSIONS the server answers with), ``notifications/initialized``,
then ``tools/list`` page by page. Until that is done the server is
"starting"; then "ready", and its tools are offered to the model as
``<server>__<tool>``. A server that cannot start, answers with a revision we
do not speak, stays silent past its time limit or dies is "failed" with the
reason: its tools are withdrawn and the user hears of it once.

Everything a server sends is untrusted: names are checked, descriptions and
schemas bounded, results cut, and its lines that are not JSON-RPC are
logged and ignored. A server starts with an environment made only of the
variables its settings name, in a process group of its own (an npx
launcher's node goes with it), and its standard error goes to the daemon's
log (the daemon's standard error, which the front end keeps in
.quovarine/daemon.log), never to the screen.
"""

import collections
import itertools
import json
import os
import re
import signal
import threading
import time

# What only a running server needs (subprocess, select, the keeper) is
# imported with the first server: "agent.init" configures the servers and
# is answered before any starts, and most sessions have none.
from . import __version__

PROTOCOL_VERSION = "2025-11-25"
SUPPORTED_VERSIONS = ("2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05")

STARTING = "starting"
READY = "ready"
FAILED = "failed"
DISABLED = "disabled"
# Replaced by a new "agent.init" or the daemon's end; never listed.
STOPPED = "stopped"

SEPARATOR = "__"
# What an OpenAI-compatible endpoint takes as a function name.
TOOL_NAME = re.compile(r"^[A-Za-z0-9_-]{1,64}\Z")
_NOT_NAME_CHAR = re.compile(r"[^A-Za-z0-9_-]")
# Bounds on what one server may put before the model and into memory.
MAX_TOOLS = 100
MAX_PAGES = 50
MAX_DESCRIPTION = 2000
MAX_SCHEMA_BYTES = 65536
MAX_RESULT_CHARS = 100000
MAX_ERROR_CHARS = 500
MAX_LINE_BYTES = 32 * 1024 * 1024
MAX_LOG_CHARS = 2000
# How long a stopped server may take to leave after its input closes.
STOP_GRACE = 1.0
# Bytes per write to a server, and how often a writer facing a full pipe
# looks again (and at whether it is being closed).
WRITE_CHUNK = 65536
WRITE_POLL = 0.05

# Errors we answer a server's requests with.
METHOD_NOT_FOUND = -32601
# Kept from text for the model (line breaks and tabs stay), and escaped in
# one-line texts for the log and the front end.
_CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f\u2028\u2029]")
_UNPRINTABLE = re.compile(
    r"[\x00-\x1f\x7f-\x9f\u200e\u200f\u202a-\u202e\u2066-\u2069"
    r"\u2028\u2029]")


class McpError(Exception):
    """A request that did not get its result; kind says why."""

    GONE = "gone"
    TIMEOUT = "timeout"
    CANCELLED = "cancelled"
    REMOTE = "remote"
    INVALID = "invalid"

    def __init__(self, kind, message):
        super().__init__(message)
        self.kind = kind
        self.message = message


def log_to_stderr(line):
    """The daemon's log: its standard error, which the front end keeps."""
    data = (line + "\n").encode("utf-8", "replace")
    with _log_lock:
        try:
            os.write(2, data)
        except OSError:
            pass


_log_lock = threading.Lock()


def printable(text, limit=MAX_LOG_CHARS):
    """text on one line, control characters escaped, cut at limit."""
    text = _UNPRINTABLE.sub(lambda m: "\\x%02x" % ord(m.group()) if ord(
        m.group()) < 0x100 else "\\u%04x" % ord(m.group()), text)
    return text if len(text) <= limit else text[:limit - 1] + "…"


def _clean(text, limit=None):
    """Untrusted text for the model: no control characters but line
    breaks and tabs, at most limit characters."""
    text = _CONTROL.sub(lambda m: "\n" if m.group() in "\r\u2028\u2029"
                        else "", text.replace("\r\n", "\n"))
    if limit is None or len(text) <= limit:
        return text
    return text[:limit - 1] + "…"


class Tool:
    """One tool of a server as the model is offered it."""

    __slots__ = ("name", "remote", "description", "schema")

    def __init__(self, name, remote, description, schema):
        self.name = name
        self.remote = remote
        self.description = description
        self.schema = schema


class _Pending:
    def __init__(self):
        self.event = threading.Event()
        self.message = None
        self.cancelled = False
        self.gone = False

    def resolve(self, message):
        self.message = message
        self.event.set()

    def cancel(self):
        self.cancelled = True
        self.event.set()

    def drop(self):
        self.gone = True
        self.event.set()


class _Queued:
    """One message on its way to a server."""

    __slots__ = ("data", "started", "done")

    def __init__(self, data):
        self.data = data
        self.started = False
        self.done = threading.Event()


class _Writer:
    """A server's standard input, written by a thread of its own.

    A server that stops reading fills the pipe, and a plain write to it then
    blocks for as long as the server likes: the caller (a turn, the reader
    answering a ping) would hang with it, deaf to its time limit and to the
    user's interrupt. Here callers only queue; the writer thread writes
    without blocking and, when no byte has gone for stall_limit() seconds
    while something waits, calls on_stalled(seconds) once. The thread alone
    closes the descriptor, so a close never races a write to a reused
    descriptor number.
    """

    def __init__(self, fd, name, stall_limit, on_stalled):
        self._fd = fd
        self._stall_limit = stall_limit
        self._on_stalled = on_stalled
        self._cond = threading.Condition()
        self._queue = collections.deque()
        self._closing = False
        # When the writer last made progress while something waited.
        self._since = None
        os.set_blocking(fd, False)
        threading.Thread(target=self._run, daemon=True,
                         name="mcp-%s-write" % name).start()

    def put(self, data):
        """Queues data; its entry tells when it has been written whole."""
        entry = _Queued(data)
        with self._cond:
            if self._closing:
                return None
            if not self._queue:
                self._since = time.monotonic()
            self._queue.append(entry)
            self._cond.notify()
        return entry

    def withdraw(self, entry):
        """Takes back an entry no byte of which was written; True if so."""
        with self._cond:
            if entry.started or entry not in self._queue:
                return False
            self._queue.remove(entry)
            return True

    def close(self):
        """Drops what is queued and closes the server's input (the server
        reads its end) within WRITE_POLL seconds."""
        with self._cond:
            self._closing = True
            self._queue.clear()
            self._cond.notify()

    def _run(self):
        try:
            while True:
                with self._cond:
                    while not self._queue and not self._closing:
                        self._cond.wait()
                    if self._closing:
                        return
                    entry = self._queue[0]
                    entry.started = True
                if not self._write(memoryview(entry.data)):
                    with self._cond:
                        # Nothing more is taken: a request queued now is
                        # ended by the reader, which sees the server go.
                        self._closing = True
                        self._queue.clear()
                    return
                with self._cond:
                    if self._queue and self._queue[0] is entry:
                        self._queue.popleft()
                    self._since = time.monotonic() if self._queue else None
                entry.done.set()
        finally:
            try:
                os.close(self._fd)
            except OSError:
                pass

    def _write(self, view):
        """False when the writer is to stop: closed, or the pipe broken
        (the reader sees the server's end and reports it)."""
        import select
        poller = select.poll()
        poller.register(self._fd, select.POLLOUT)
        stalled = False
        while view:
            if self._closing:
                return False
            try:
                written = os.write(self._fd, view[:WRITE_CHUNK])
            except BlockingIOError:
                written = 0
            except OSError:
                return False
            if written:
                view = view[written:]
                with self._cond:
                    self._since = time.monotonic()
                continue
            with self._cond:
                since = self._since
            limit = self._stall_limit()
            waited = time.monotonic() - since if since is not None else 0
            if not stalled and waited >= limit:
                stalled = True
                self._on_stalled(limit)
                continue
            poller.poll(WRITE_POLL * 1000)
        return True


class Server:
    """One server process and the protocol with it.

    on_failed(server) is called once when a server that was starting or
    ready fails; log(line) takes the lines for the daemon's log.
    """

    def __init__(self, config, cwd, log, on_failed):
        self.config = config
        self.name = config.name
        self._cwd = cwd
        self._log = log
        self._on_failed = on_failed
        self._lock = threading.Lock()
        self._ids = itertools.count(1)
        self._pending = {}
        self._proc = None
        self._writer = None
        # Set once the server is no longer starting; the first turn waits
        # for it until the deadline (see Manager.wait_for_start).
        self.settled = threading.Event()
        if not config.enabled:
            self.settled.set()
        self._on_settled = lambda: None
        self.deadline = time.monotonic() + config.start_timeout
        self._listing = False
        self._again = False
        self.state = STARTING if config.enabled else DISABLED
        self.reason = "" if config.enabled else "dimatikan di config"
        self.version = None
        self.info = {}
        self.tools = []
        self.skipped = []

    # The server's life.

    def block(self, reason):
        """Marks a server that may not be started at all."""
        with self._lock:
            self.state, self.reason = FAILED, reason
        self.settled.set()

    def _settle(self):
        self.settled.set()
        self._on_settled()

    def start(self):
        """Starts the process and runs the handshake; on its own thread."""
        self.deadline = time.monotonic() + self.config.start_timeout
        try:
            self._spawn()
            self._handshake()
        except McpError as err:
            self._fail(err.message)
        except Exception as err:  # a fault of ours must not kill the thread
            self._fail("kesalahan internal: %s" % err)

    def _spawn(self):
        import subprocess

        from . import keeper
        env = {name: os.environ[name] for name in self.config.env
               if name in os.environ}
        executable = find_command(self.config.command, env.get("PATH"),
                                  self.config.base_dir)
        if executable is None:
            raise McpError(McpError.GONE, "perintah tidak ditemukan: %s"
                           % printable(self.config.command, 200))
        with self._lock:
            if self.state != STARTING:
                return
            try:
                self._proc = subprocess.Popen(
                    [self.config.command] + self.config.args,
                    executable=executable, cwd=self._cwd, env=env,
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, start_new_session=True)
            except OSError as err:
                raise McpError(McpError.GONE, "gagal menjalankan %s: %s" % (
                    printable(self.config.command, 200),
                    err.strerror or err)) from None
            keeper.started(self._proc.pid)
            # The writer thread owns the descriptor: nothing else closes or
            # writes it (see _Writer).
            fd = os.dup(self._proc.stdin.fileno())
            self._proc.stdin.close()
            self._writer = _Writer(fd, self.name, self._stall_limit,
                                   self._stalled)
        proc = self._proc
        threading.Thread(target=self._read, args=(proc,), daemon=True,
                         name="mcp-%s" % self.name).start()
        threading.Thread(target=self._drain, args=(proc,), daemon=True,
                         name="mcp-%s-log" % self.name).start()

    def _handshake(self):
        if self._proc is None:
            return
        limit = self.config.start_timeout
        try:
            result = self._request("initialize", {
                "protocolVersion": PROTOCOL_VERSION,
                "capabilities": {},
                "clientInfo": {"name": "quovarine", "version": __version__},
            }, limit, starting=True)
        except McpError as err:
            if err.kind == McpError.TIMEOUT:
                raise McpError(err.kind, "tidak menjawab initialize dalam "
                                         "%g detik" % limit) from None
            raise McpError(err.kind, "initialize gagal: %s" % err.message
                           ) from None
        if not isinstance(result, dict):
            raise McpError(McpError.INVALID, "jawaban initialize tidak valid")
        version = result.get("protocolVersion")
        if version not in SUPPORTED_VERSIONS:
            shown = printable(version, 40) if isinstance(
                version, str) else "tidak ada"
            raise McpError(McpError.INVALID, "revisi protokol %s tidak "
                           "didukung (didukung: %s)"
                           % (shown, ", ".join(SUPPORTED_VERSIONS)))
        info = result.get("serverInfo")
        info = info if isinstance(info, dict) else {}
        capabilities = result.get("capabilities")
        has_tools = isinstance(capabilities, dict) and isinstance(
            capabilities.get("tools"), dict)
        with self._lock:
            self.version = version
            self.info = {k: printable(info[k], 100) for k in (
                "name", "version") if isinstance(info.get(k), str)}
            if has_tools:
                self._listing = True
        self._notify("notifications/initialized")
        if has_tools:
            self._list_loop()
        with self._lock:
            ready = self.state == STARTING
            if ready:
                self.state = READY
        if ready:
            self._settle()
            self._log_line("siap: protokol %s, %d tool"
                           % (version, len(self.tools)))

    def stop(self):
        """Ends the server and everything it started; bounded in time."""
        with self._lock:
            self.state = STOPPED
            proc, writer = self._proc, self._writer
            pending, self._pending = list(self._pending.values()), {}
        for waiter in pending:
            waiter.drop()
        self._settle()
        if proc is not None:
            _end(proc, writer, STOP_GRACE)

    def _fail(self, reason):
        with self._lock:
            if self.state not in (STARTING, READY):
                return
            self.state, self.reason = FAILED, reason
            self.tools = []
            proc, writer = self._proc, self._writer
            pending, self._pending = list(self._pending.values()), {}
        for waiter in pending:
            waiter.drop()
        self._settle()
        self._log_line("gagal: %s" % reason)
        if proc is not None:
            # Whatever is left of it: a launcher that exited may leave its
            # children behind in the group.
            _end(proc, writer, 0)
        self._on_failed(self)

    def _stall_limit(self):
        # A server may take as long to read a request as to answer it.
        return (self.config.timeout if self.state == READY
                else self.config.start_timeout)

    def _stalled(self, limit):
        self._fail("server tidak membaca masukannya selama %g detik" % limit)

    # Reading.

    def _read(self, proc):
        import subprocess
        stream = proc.stdout
        try:
            while True:
                raw = stream.readline(MAX_LINE_BYTES + 1)
                if not raw:
                    break
                if len(raw) > MAX_LINE_BYTES and not raw.endswith(b"\n"):
                    while raw and not raw.endswith(b"\n"):
                        raw = stream.readline(MAX_LINE_BYTES)
                    self._log_line("baris lebih dari %d MiB diabaikan"
                                   % (MAX_LINE_BYTES >> 20))
                    continue
                self._take(raw)
        except (OSError, ValueError):
            pass
        try:
            code = proc.wait(STOP_GRACE)
        except subprocess.TimeoutExpired:
            code = None
        if code is None:
            reason = "server menutup keluarannya"
        elif code < 0:
            reason = "server berhenti oleh sinyal %d" % -code
        else:
            reason = "server berhenti (kode keluar %d)" % code
        self._fail(reason)

    def _drain(self, proc):
        try:
            for raw in iter(lambda: proc.stderr.readline(65536), b""):
                text = raw.decode("utf-8", "replace").rstrip("\r\n")
                if text.strip():
                    self._log_line(text)
        except (OSError, ValueError):
            pass

    def _take(self, raw):
        if not raw.strip():
            return
        try:
            message = json.loads(raw.decode("utf-8"),
                                 parse_constant=_reject_constant)
        except (UnicodeDecodeError, ValueError, RecursionError):
            self._log_line("baris bukan JSON diabaikan: %s" % printable(
                raw.decode("utf-8", "replace").strip(), 200))
            return
        # Batches were allowed by one revision; each member is taken alone.
        for item in message if isinstance(message, list) else [message]:
            self._one(item)

    def _one(self, message):
        if not isinstance(message, dict):
            self._log_line("pesan bukan objek diabaikan")
            return
        method = message.get("method")
        request_id = message.get("id")
        if isinstance(method, str):
            if request_id is None:
                self._notification(method, message.get("params"))
            elif isinstance(request_id, (str, int)) and not isinstance(
                    request_id, bool):
                self._answer(method, request_id)
            else:
                self._log_line("permintaan dengan id tidak valid diabaikan")
            return
        if "result" not in message and "error" not in message:
            self._log_line("pesan tanpa method atau hasil diabaikan")
            return
        if isinstance(request_id, float) and request_id.is_integer():
            request_id = int(request_id)
        with self._lock:
            waiter = (self._pending.pop(request_id, None)
                      if isinstance(request_id, int)
                      and not isinstance(request_id, bool) else None)
        if waiter is None:
            self._log_line("jawaban untuk permintaan yang tidak ada "
                           "diabaikan")
            return
        waiter.resolve(message)

    def _answer(self, method, request_id):
        if method == "ping":
            self._send({"jsonrpc": "2.0", "id": request_id, "result": {}})
            return
        # Sampling, elicitation, roots: nothing of that is offered.
        self._log_line("permintaan %s ditolak (tidak didukung)"
                       % printable(method, 100))
        self._send({"jsonrpc": "2.0", "id": request_id, "error": {
            "code": METHOD_NOT_FOUND, "message": "Method not found"}})

    def _notification(self, method, params):
        if method == "notifications/tools/list_changed":
            self._tools_changed()
        elif method == "notifications/message" and isinstance(params, dict):
            data = params.get("data")
            if not isinstance(data, str):
                data = json.dumps(data, ensure_ascii=False)
            self._log_line("[%s] %s" % (printable(str(params.get(
                "level", "")), 20), data))

    # Writing and waiting.

    def _send(self, message):
        """Queues message for the server; its _Queued entry, or None when
        there is no server to write to. Never blocks."""
        data = (json.dumps(message, separators=(",", ":"),
                           ensure_ascii=False) + "\n").encode(
                               "utf-8", "surrogatepass")
        with self._lock:
            writer = self._writer
        return writer.put(data) if writer is not None else None

    def _notify(self, method, params=None):
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        return self._send(message)

    def _request(self, method, params, timeout, token=None, starting=False):
        """The result of one request; McpError when there is none."""
        waiter = _Pending()
        with self._lock:
            allowed = (STARTING, READY) if starting else (READY,)
            if self.state not in allowed:
                raise McpError(McpError.GONE, self._unready())
            request_id = next(self._ids)
            self._pending[request_id] = waiter
        forget = token.on_cancel(waiter.cancel) if token else (lambda: None)
        try:
            # A write that fails means the server is going: the reader
            # sees its end and drops the wait with the reason.
            sent = self._send({"jsonrpc": "2.0", "id": request_id,
                               "method": method, "params": params})
            answered = waiter.event.wait(timeout)
        finally:
            forget()
            with self._lock:
                self._pending.pop(request_id, None)
        if not waiter.gone and not answered and sent is not None and (
                not sent.done.is_set()):
            # The request is not even read: the server's input is stuck,
            # and so is everything after it. Its time is up.
            self._stalled(timeout)
            with self._lock:
                raise McpError(McpError.GONE, self._unready())
        if waiter.gone:
            with self._lock:
                raise McpError(McpError.GONE, self._unready())
        if waiter.cancelled or not answered:
            unseen = sent is not None and self._writer.withdraw(sent)
            # initialize is never cancelled: a server that does not answer
            # it is simply stopped. Nor is a request it never got a byte of.
            if method != "initialize" and not unseen:
                self._notify("notifications/cancelled", {
                    "requestId": request_id,
                    "reason": "dihentikan oleh pengguna" if waiter.cancelled
                    else "waktu habis"})
            if waiter.cancelled:
                raise McpError(McpError.CANCELLED, "dihentikan")
            raise McpError(McpError.TIMEOUT, "waktu habis setelah %g detik"
                           % timeout)
        error = waiter.message.get("error")
        if error is not None:
            text = error.get("message") if isinstance(error, dict) else error
            raise McpError(McpError.REMOTE, printable(str(text),
                                                      MAX_ERROR_CHARS))
        return waiter.message.get("result")

    def unready_reason(self):
        """Why the server's tools cannot be called; None when ready."""
        with self._lock:
            return None if self.state == READY else self._unready()

    def _unready(self):
        # Callers hold the lock.
        if self.state == FAILED:
            return "server MCP %s gagal: %s" % (self.name, self.reason)
        if self.state == STARTING:
            return "server MCP %s belum siap" % self.name
        return "server MCP %s tidak berjalan" % self.name

    # Tools.

    def _tools_changed(self):
        with self._lock:
            if self.state != READY or self._listing:
                # The listing under way, or the first one, reads it again.
                self._again = True
                return
            self._listing = True
        threading.Thread(target=self._relist, daemon=True,
                         name="mcp-%s-list" % self.name).start()

    def _relist(self):
        try:
            self._list_loop()
        except McpError as err:
            if err.kind != McpError.GONE:
                self._log_line("daftar tool tidak diperbarui: %s"
                               % err.message)
        except Exception as err:
            self._log_line("daftar tool tidak diperbarui: %s" % err)
        else:
            self._log_line("daftar tool diperbarui: %d tool"
                           % len(self.tools))

    def _list_loop(self):
        """Lists the tools until no change was announced meanwhile; the
        caller has set _listing."""
        while True:
            with self._lock:
                self._again = False
            try:
                tools, skipped = self._list_all()
            except BaseException:
                with self._lock:
                    self._listing = False
                raise
            with self._lock:
                if self.state not in (STARTING, READY):
                    self._listing = False
                    return
                self.tools, self.skipped = tools, skipped
                if not self._again:
                    self._listing = False
                    return

    def _list_all(self):
        tools, skipped, seen, cursors = [], [], set(), set()
        cursor = None
        for _ in range(MAX_PAGES):
            result = self._request("tools/list",
                                   {"cursor": cursor} if cursor else {},
                                   self.config.start_timeout, starting=True)
            if not isinstance(result, dict) or not isinstance(
                    result.get("tools"), list):
                raise McpError(McpError.INVALID,
                               "jawaban tools/list tidak valid")
            for entry in result["tools"]:
                self._take_tool(entry, tools, skipped, seen)
            cursor = result.get("nextCursor")
            if not isinstance(cursor, str) or not cursor:
                break
            if cursor in cursors:
                self._log_line("tools/list mengulang kursornya; berhenti")
                break
            cursors.add(cursor)
        else:
            self._log_line("tools/list lebih dari %d halaman; sisanya "
                           "diabaikan" % MAX_PAGES)
        return tools, skipped

    def _take_tool(self, entry, tools, skipped, seen):
        remote = entry.get("name") if isinstance(entry, dict) else None
        if not isinstance(remote, str) or not remote:
            skipped.append({"tool": "", "reason": "nama tool tidak valid"})
            return
        shown = printable(remote, 100)
        local = _NOT_NAME_CHAR.sub("_", remote)
        name = self.name + SEPARATOR + local
        reason = None
        if len(tools) >= MAX_TOOLS:
            reason = "lebih dari %d tool" % MAX_TOOLS
        elif not TOOL_NAME.match(name):
            reason = "nama %s lebih dari 64 karakter" % name[:64]
        elif name in seen:
            reason = "nama %s sudah dipakai tool lain" % name
        schema = entry.get("inputSchema")
        if reason is None:
            schema, reason = _schema(schema)
        if reason is not None:
            skipped.append({"tool": shown, "reason": reason})
            self._log_line("tool %s dilewati: %s" % (shown, reason))
            return
        if local != remote:
            self._log_line("tool %s ditawarkan sebagai %s" % (shown, name))
        description = entry.get("description")
        description = _clean(description, MAX_DESCRIPTION) if isinstance(
            description, str) else ""
        seen.add(name)
        tools.append(Tool(name, remote, description, schema))

    def call(self, tool, arguments, token):
        """The tool's result as the agent's tools return it."""
        result = {"ok": False, "server": self.name, "tool": tool.remote}
        try:
            answer = self._request("tools/call", {
                "name": tool.remote, "arguments": arguments},
                self.config.timeout, token)
        except McpError as err:
            result["error"] = err.message
            return result
        if not isinstance(answer, dict):
            result["error"] = "jawaban tools/call tidak valid"
            return result
        text = result_text(answer)
        if answer.get("isError") is True:
            result["error"] = "tool MCP gagal: %s" % (
                printable(text, MAX_ERROR_CHARS) if text else "tanpa pesan")
        else:
            result["ok"] = True
        result["content"] = text
        return result

    # Views.

    def view(self):
        with self._lock:
            view = {"name": self.name, "state": self.state,
                    "reason": self.reason, "trusted": self.config.trusted,
                    "protocol_version": self.version,
                    "server_info": dict(self.info),
                    "tools": [{"name": t.name, "tool": printable(t.remote,
                                                                 100),
                               "description": printable(
                                   t.description.split("\n", 1)[0], 200)}
                              for t in self.tools],
                    "skipped": [dict(s) for s in self.skipped]}
        return view

    def ready_tools(self):
        with self._lock:
            return list(self.tools) if self.state == READY else []

    def _log_line(self, text):
        self._log("mcp %s: %s" % (self.name, printable(text)))


def _reject_constant(name):
    raise ValueError("%s bukan nilai JSON" % name)


def _schema(schema):
    """The input schema offered to the model, or why the tool is left out."""
    if schema is None:
        schema = {"type": "object"}
    if not isinstance(schema, dict):
        return None, "inputSchema bukan objek"
    schema = {k: v for k, v in schema.items() if k != "$schema"}
    schema.setdefault("type", "object")
    if schema["type"] != "object":
        return None, "inputSchema bukan skema objek"
    schema.setdefault("properties", {})
    try:
        size = len(json.dumps(schema, ensure_ascii=False).encode(
            "utf-8", "surrogatepass"))
    except (TypeError, ValueError, RecursionError):
        return None, "inputSchema tidak valid"
    if size > MAX_SCHEMA_BYTES:
        return None, "inputSchema lebih dari %d KiB" % (
            MAX_SCHEMA_BYTES >> 10)
    return schema, None


def result_text(answer):
    """The text of a tools/call result: text parts as they are, the other
    kinds described, such as "[image/png, 12 KB]"; at most
    MAX_RESULT_CHARS."""
    parts = []
    content = answer.get("content")
    for item in content if isinstance(content, list) else ():
        if not isinstance(item, dict):
            continue
        kind = item.get("type")
        if kind == "text" and isinstance(item.get("text"), str):
            parts.append(item["text"])
        elif kind in ("image", "audio"):
            parts.append(_described(item.get("mimeType") or kind,
                                    item.get("data")))
        elif kind == "resource" and isinstance(item.get("resource"), dict):
            resource = item["resource"]
            uri = printable(str(resource.get("uri", "")), 300)
            if isinstance(resource.get("text"), str):
                parts.append("[resource %s]\n%s" % (uri, resource["text"]))
            else:
                parts.append(_described(resource.get("mimeType")
                                        or "resource", resource.get("blob"),
                                        uri))
        elif kind == "resource_link":
            parts.append("[resource link %s]" % printable(
                str(item.get("uri", "")), 300))
        else:
            parts.append("[%s]" % printable(str(kind), 40))
    if not parts and answer.get("structuredContent") is not None:
        parts.append(json.dumps(answer["structuredContent"],
                                ensure_ascii=False))
    text = _clean("\n".join(parts))
    if len(text) > MAX_RESULT_CHARS:
        text = "%s\n… (%d karakter lagi dipotong)" % (
            text[:MAX_RESULT_CHARS], len(text) - MAX_RESULT_CHARS)
    return text


def _described(kind, data, where=""):
    size = _decoded_size(data)
    fields = [printable(str(kind), 80)]
    if size is not None:
        fields.append("%d B" % size if size < 1024
                      else "%d KB" % round(size / 1024))
    if where:
        fields.append(where)
    return "[%s]" % ", ".join(fields)


def _decoded_size(data):
    # Counted, not decoded: an image may be megabytes of base64.
    if not isinstance(data, str):
        return None
    data = data.strip()
    return max(0, len(data) * 3 // 4 - data[-2:].count("="))


def find_command(command, path, base_dir):
    """The program a server's command names, or None.

    A name with a slash is taken relative to the settings file's folder; a
    bare name is looked up in the PATH passed to the server (the system's
    default without one), skipping relative entries, which would find
    programs of the project folder the daemon works in.
    """
    if "/" in command:
        full = os.path.normpath(os.path.join(base_dir or os.getcwd(),
                                             os.path.expanduser(command)))
        return full if os.path.isfile(full) and os.access(
            full, os.X_OK) else None
    for folder in (path if path is not None else os.defpath).split(
            os.pathsep):
        if not os.path.isabs(folder):
            continue
        full = os.path.join(folder, command)
        if os.path.isfile(full) and os.access(full, os.X_OK):
            return full
    return None


def _end(proc, writer, grace):
    """Closes the server's input, gives it grace seconds, then kills its
    whole group."""
    import subprocess

    from . import keeper
    if writer is not None:
        writer.close()
    if grace:
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        proc.wait(STOP_GRACE)
    except subprocess.TimeoutExpired:
        pass
    keeper.ended(proc.pid)


class Manager:
    """The servers of the current "agent.init" and their tools.

    note(text) tells the user something (a "ui.error"); log(line) writes to
    the daemon's log.
    """

    def __init__(self, note, log=log_to_stderr):
        self._note = note
        self._log = log
        self._lock = threading.Lock()
        # Woken when a server settles, so that a turn waiting for the
        # servers still starting goes on at once.
        self._settled = threading.Condition(self._lock)
        self._servers = []
        self._waiting = []

    def configure(self, configs, cwd, blocked=None):
        """Replaces the servers by those of configs, to be started by
        start(). blocked: why none of them may start, if so."""
        servers = [Server(c, cwd, self._log, self._failed) for c in configs]
        for server in servers:
            server._on_settled = self._wake
            if blocked and server.state == STARTING:
                server.block(blocked)
        with self._lock:
            old, self._servers = self._servers, servers
            self._waiting = [s for s in servers if s.state == STARTING]
        if old:
            # Not waited for: an "agent.init" answers at once.
            threading.Thread(target=_stop_all, args=(old,), daemon=True,
                             name="mcp-stop").start()

    def start(self):
        """Starts the configured servers, each on a thread of its own."""
        with self._lock:
            waiting, self._waiting = self._waiting, []
        for server in waiting:
            threading.Thread(target=server.start, daemon=True,
                             name="mcp-%s-start" % server.name).start()

    def stop(self):
        with self._lock:
            servers, self._servers, self._waiting = self._servers, [], []
        _stop_all(servers)

    def wake(self):
        """Has wait_for_start look at its stop condition again."""
        self._wake()

    def _wake(self):
        with self._settled:
            self._settled.notify_all()

    def starting(self):
        """The servers still starting and within their start limit."""
        now = time.monotonic()
        with self._lock:
            return [s for s in self._servers
                    if not s.settled.is_set() and s.deadline > now]

    def wait_for_start(self, stop):
        """Waits until no server is starting within its start limit, or
        stop() is true; stop is asked again whenever wake() is called."""
        with self._settled:
            while not stop():
                now = time.monotonic()
                left = [s.deadline - now for s in self._servers
                        if not s.settled.is_set() and s.deadline > now]
                if not left:
                    return
                self._settled.wait(min(left))

    def _failed(self, server):
        with self._lock:
            current = server in self._servers
        if current:
            self._note("server MCP %s gagal: %s; tool-nya tidak tersedia"
                       % (server.name, server.reason))

    def schemas(self):
        """The tools of the ready servers, as the model is offered them."""
        with self._lock:
            servers = list(self._servers)
        return [{"name": t.name,
                 "description": ("[MCP %s] %s" % (s.name, t.description)
                                 ).rstrip(),
                 "parameters": t.schema}
                for s in servers for t in s.ready_tools()]

    def find(self, name):
        """(server, tool) of an offered name, or None."""
        if SEPARATOR not in name:
            return None
        with self._lock:
            servers = list(self._servers)
        for server in servers:
            if name.startswith(server.name + SEPARATOR):
                for tool in server.ready_tools():
                    if tool.name == name:
                        return server, tool
                return server, None
        return None

    def call(self, host, name, arguments):
        """Runs a server's tool for the turn host: asks first unless the
        server is trusted; the result is a tool's result dict."""
        found = self.find(name)
        if found is None:
            return {"ok": False, "error": "tool tidak dikenal: %s" % name}
        if found[1] is None:
            return {"ok": False, "error": found[0].unready_reason()
                    or "tool tidak dikenal: %s" % name}
        server, tool = found
        if not server.config.trusted and not host.confirm(
                name, "Jalankan tool MCP %s dari server %s" % (
                    printable(tool.remote, 100), server.name),
                arguments, extra={"mcp_server": server.name,
                                  "mcp_tool": printable(tool.remote, 100)}):
            refusal = getattr(host, "refusal", None)
            return {"ok": False, "server": server.name, "tool": tool.remote,
                    "error": refusal() if refusal
                    else "izin ditolak oleh pengguna"}
        return server.call(tool, arguments, host.token)

    def status(self):
        with self._lock:
            servers = list(self._servers)
        return [s.view() for s in servers]

    def counts(self):
        """(ready, listed): the servers ready and those enabled."""
        with self._lock:
            servers = list(self._servers)
        states = [s.state for s in servers]
        return states.count(READY), len(states) - states.count(DISABLED)


def _stop_all(servers):
    threads = [threading.Thread(target=s.stop, daemon=True) for s in servers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(STOP_GRACE * 3)
