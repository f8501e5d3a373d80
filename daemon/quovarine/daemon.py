"""The agent daemon: ``python3 -m quovarine.daemon``.

Reads JSON-RPC 2.0 requests, one JSON object per line, on standard input and
answers on standard output. "agent.run" and "agent.compact" run on a
thread of their own, so status, interrupt and board requests are answered
while a turn is working ("agent.list_sessions" and "agent.resume", which
read saved sessions, run on one too);
the turn's notifications and its questions to the front end
("ui.confirm_permission", "ui.control_browser") go out in between, and the
answers to those questions come back through this reader.

Standard error is the daemon's log, which the front end keeps in
.quovarine/daemon.log: it carries only what MCP servers write on theirs
and the faults of their protocol (mcp.py), never anything for the screen.
"""

import json
import math
import os
import signal
import sys
import threading

from . import __version__, config, offline, sessions, workspace
from .agent import ASK, PLAN, Agent
from .offline import OfflineProvider
from .providers import Registry
from .store import BOARD_STATUSES, PRIORITIES
from .wire import (INTERNAL_ERROR, INVALID_PARAMS, INVALID_REQUEST,
                   METHOD_NOT_FOUND, PARSE_ERROR, CancelToken, RpcError, Wire)

# How long a closing daemon waits for its turn to stop its command.
SHUTDOWN_WAIT = 5.0

_TYPE_NAMES = {str: "teks", bool: "boolean", int: "bilangan bulat"}

# Parameters of each method: name -> (type, required).
_PARAMS = {
    "agent.init": {"project_root": (str, False), "config_path": (str, False),
                   "model": (str, False), "aistudio": (bool, False),
                   "agy": (bool, False), "plan": (bool, False),
                   "mode": (str, False),
                   "work_dir": (str, False), "trusted": (bool, False),
                   "strict": (bool, False)},
    "agent.set_mode": {"mode": (str, True)},
    "agent.mcp_status": {},
    "agent.run": {"user_input": (str, True)},
    "agent.status": {},
    "agent.list_models": {},
    "agent.switch_model": {"model_id": (str, True)},
    "agent.compact": {},
    "agent.reset": {},
    "agent.interrupt": {},
    "agent.list_sessions": {"limit": (int, False)},
    "agent.resume": {"session_id": (str, False)},
    "kanban.list": {},
    "kanban.add": {"title": (str, True), "status": (str, False),
                   "priority": (str, False), "description": (str, False)},
    "kanban.delete": {"id": (int, True)},
    "kanban.move": {"id": (int, True), "status": (str, True)},
}


def check_params(method, params):
    """The parameters of method, type-checked; unknown extras are ignored."""
    checked = {}
    for name, (kind, required) in _PARAMS[method].items():
        if name not in params or params[name] is None:
            if required:
                raise RpcError(INVALID_PARAMS,
                               "parameter '%s' wajib diisi" % name)
            continue
        value = params[name]
        if kind is int and isinstance(value, float) and value.is_integer():
            value = int(value)
        if not isinstance(value, kind) or (
                kind is int and isinstance(value, bool)):
            raise RpcError(INVALID_PARAMS, "parameter '%s' harus berupa %s"
                           % (name, _TYPE_NAMES[kind]))
        checked[name] = value
    return checked


class Server:
    def __init__(self, wire, registry, project_root, configure=None):
        self.wire = wire
        self.agent = Agent(wire, registry, project_root, configure)
        self._turns = []
        self._handlers = {
            "agent.init": self._init,
            "agent.status": lambda: self.agent.status(),
            "agent.list_models": lambda: self.agent.list_models(),
            "agent.mcp_status": lambda: self.agent.mcp_status(),
            "agent.switch_model": self.agent.switch_model,
            "agent.set_mode": self.agent.set_mode,
            "agent.reset": lambda: self.agent.reset(),
            "agent.interrupt": lambda: self.agent.interrupt(),
            "kanban.list": lambda: {"tasks": self.agent.board.tasks()},
            "kanban.add": self._kanban_add,
            "kanban.delete": lambda id: self.agent.board.delete(id),
            "kanban.move": self._kanban_move,
        }

    def serve(self, stream):
        for raw in stream:
            try:
                self.handle_line(raw)
            except Exception as err:  # never let one line stop the daemon
                self.wire.respond_error(None, INTERNAL_ERROR,
                                        "kesalahan internal: %s" % err)
        self.shutdown()

    def shutdown(self):
        self.wire.close()
        self.agent.interrupt()
        for thread in self._turns:
            thread.join(SHUTDOWN_WAIT)
        self.agent.mcp.stop()

    def handle_line(self, raw):
        raw = raw.strip()
        if not raw:
            return
        try:
            message = json.loads(raw.decode("utf-8"),
                                 parse_constant=_reject_constant)
        except (UnicodeDecodeError, ValueError) as err:
            self.wire.respond_error(None, PARSE_ERROR,
                                    "JSON tidak valid: %s" % err)
            return
        if not isinstance(message, dict):
            self.wire.respond_error(None, INVALID_REQUEST,
                                    "pesan harus berupa objek JSON")
            return
        request_id = message.get("id")
        has_id = request_id is not None
        if has_id and (isinstance(request_id, bool)
                       or not isinstance(request_id, (str, int, float))
                       or request_id in (math.inf, -math.inf)):
            self.wire.respond_error(None, INVALID_REQUEST, "id tidak valid")
            return
        method = message.get("method")
        if method is None:
            if "result" in message or "error" in message:
                self.wire.deliver(message)
            elif has_id:
                self.wire.respond_error(request_id, INVALID_REQUEST,
                                        "pesan tanpa method")
            return
        try:
            if not isinstance(method, str):
                raise RpcError(INVALID_REQUEST, "method harus berupa teks")
            if method not in self._handlers and method not in (
                    "agent.run", "agent.compact", "agent.list_sessions",
                    "agent.resume"):
                raise RpcError(METHOD_NOT_FOUND,
                               "metode tidak dikenal: %s" % method)
            params = message.get("params")
            if params is None:
                params = {}
            if not isinstance(params, dict):
                raise RpcError(INVALID_PARAMS, "params harus berupa objek")
            args = check_params(method, params)
            if method == "agent.run":
                self._start_turn(request_id, has_id, lambda token: (
                    self.agent.run(args["user_input"], token)))
                return
            if method == "agent.compact":
                # A model's summary takes a while: the reader stays free
                # for status requests and for an interrupt.
                self._start_turn(request_id, has_id, self.agent.compact)
                return
            if method in ("agent.list_sessions", "agent.resume"):
                # Every saved session is opened and its turns counted, or
                # one of up to 64 MiB is parsed (seconds): the reader stays
                # free meanwhile. Not a turn: nothing to interrupt, and the
                # status does not say "running". A run sent before the
                # resume is answered waits for it (the turn lock).
                job = (self.agent.list_sessions if method ==
                       "agent.list_sessions" else self._resume)
                self._start_job(request_id, has_id, lambda _: job(**args))
                return
            result = self._handlers[method](**args)
        except RpcError as err:
            if has_id:
                self.wire.respond_error(request_id, err.code, err.message)
            return
        except Exception as err:
            if has_id:
                self.wire.respond_error(request_id, INTERNAL_ERROR,
                                        "kesalahan internal: %s" % err)
            return
        if has_id:
            self.wire.respond(request_id, result)
        if method == "agent.init":
            self.agent.start_mcp()

    def _start_turn(self, request_id, has_id, job):
        """Runs job(token) on a thread of its own and answers with it."""
        token = CancelToken()
        # Registered before the thread starts, so an interrupt that follows
        # at once still reaches this turn.
        self.agent.begin(token)
        self._start_job(request_id, has_id, job, token, "turn")

    def _start_job(self, request_id, has_id, job, token=None, name="job"):
        """Runs job(token) on a thread of its own and answers with it."""

        def work():
            try:
                result = job(token)
            except RpcError as err:
                if has_id:
                    self.wire.respond_error(request_id, err.code, err.message)
                return
            except Exception as err:
                self.wire.notify("ui.error",
                                 {"message": "kesalahan internal: %s" % err})
                if has_id:
                    self.wire.respond_error(request_id, INTERNAL_ERROR,
                                            "kesalahan internal: %s" % err)
                return
            if has_id:
                self.wire.respond(request_id, result)

        thread = threading.Thread(target=work, name=name, daemon=True)
        self._turns = [t for t in self._turns if t.is_alive()] + [thread]
        thread.start()

    def _init(self, project_root=None, config_path="", model=None,
              aistudio=False, agy=False, plan=False, mode=None, work_dir="",
              trusted=True, strict=False):
        backends = [name for name, wanted in
                    ((config.AISTUDIO, aistudio), (config.AGY, agy)) if wanted]
        # The front end runs the daemon of an untrusted folder in isolated
        # mode (python -I); "trusted": false says so as well.
        trusted = trusted and not sys.flags.isolated
        # "plan" is the older way to ask for plan mode; a mode named too wins.
        if mode is None:
            mode = PLAN if plan else ASK
        return self.agent.init(project_root or os.getcwd(), config_path,
                               model, mode, backends, work_dir, trusted,
                               strict=strict)

    def _resume(self, session_id=None):
        result = self.agent.resume(session_id)
        # A session that git tracks came with the checkout: the front end
        # can say so, and the model is told so with its summary.
        result["from_checkout"] = result["session_id"] in (
            sessions.checkout_sessions(self.agent.project_root))
        return result

    def _kanban_add(self, title, status="todo", priority="medium",
                    description=""):
        if not title.strip():
            raise RpcError(INVALID_PARAMS, "parameter 'title' kosong")
        _check_choice("status", status, BOARD_STATUSES)
        _check_choice("priority", priority, PRIORITIES)
        return self.agent.board.add(title.strip(), status, priority,
                                    description)

    def _kanban_move(self, id, status):
        _check_choice("status", status, BOARD_STATUSES)
        return self.agent.board.move(id, status)


def _reject_constant(name):
    # NaN and Infinity are not JSON; echoing them back would not be either.
    raise ValueError("%s bukan nilai JSON" % name)


def _check_choice(name, value, choices):
    if value not in choices:
        raise RpcError(INVALID_PARAMS, "parameter '%s' harus salah satu dari "
                       "%s" % (name, ", ".join(choices)))


def default_registry():
    registry = Registry()
    registry.register(OfflineProvider())
    return registry


USAGE = """usage: python3 -m quovarine.daemon [--help | --version]

The agent daemon of quovarine. The front end starts it and speaks JSON-RPC
2.0 with it, one JSON object per line, on its standard input and output.
State is kept in .quovarine/ in the project root given to "agent.init".
Environment: QUOVARINE_COMMAND_TIMEOUT, the time limit of a shell command
in seconds (default %g).

Model backends (without them, the offline agent below answers):
  cloudflare (default)  CLOUDFLARE_ACCOUNT_ID, CLOUDFLARE_API_TOKEN
  aistudio (--aistudio) GEMINI_API_KEY
  agy (--agy)           QUOVARINE_AGY_BASE_URL, QUOVARINE_AGY_MODEL and,
                        for a key, QUOVARINE_AGY_API_KEY_ENV (its name)
Each backend also reads QUOVARINE_<NAME>_BASE_URL, _MODEL, _API_KEY_ENV,
_WINDOW and _TIMEOUT, and the file given with --config; see README.md.
The mcp section of that file lists MCP servers, whose tools a model is
offered beside the built-in ones.

Requests the built-in offline agent understands:
"""


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv:
        if argv[0] == "--version":
            print("quovarine daemon %s" % __version__)
            return 0
        if argv[0] not in ("--help", "-h"):
            print("unknown argument: %s" % argv[0], file=sys.stderr)
        print(USAGE % workspace.DEFAULT_COMMAND_TIMEOUT
              + offline.__doc__.split("\n\n", 1)[1].rstrip())
        return 0 if argv[0] in ("--help", "-h") else 2
    # Ctrl+C in the terminal is the front end's business; the daemon ends
    # when its input closes.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # The protocol owns the real standard output; stray prints and child
    # processes get /dev/null in its place.
    out_fd = os.dup(1)
    devnull = os.open(os.devnull, os.O_RDWR)
    os.dup2(devnull, 1)
    os.close(devnull)
    server = Server(Wire(out_fd), default_registry(), os.getcwd(),
                    config.load)
    server.serve(sys.stdin.buffer)
    return 0


if __name__ == "__main__":
    sys.exit(main())
