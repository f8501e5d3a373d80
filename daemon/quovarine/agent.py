"""The agent: conversation state, to-dos and the loop that runs a turn.

A turn asks the active model's provider for the next assistant message,
streams it to the front end, runs the tool calls it contains and repeats
until a message comes back without tool calls, the user interrupts, the
provider fails, or the round limit is reached. Turns run one at a time; a
second "agent.run" (or "agent.compact") waits for the first.

"agent.init" reads the model backends (config.py) and offers a model for
each usable one beside the offline agent, which stays the fallback. It
also reads the MCP servers, which start_mcp then starts in the background
(mcp.py); a model is offered their tools beside the built-in ones.
"""

import json
import os
import threading

# tools (with the search and diff code under it) and chat_api (the HTTP
# client) are imported where a turn or a usable backend first needs them:
# the front end waits for the answer to "agent.init", which needs neither.
from . import __version__, instructions, mcp, sandbox, sessions, workspace
from .config import ConfigError
from .providers import (CompletionRequest, ProviderError, Registry,
                        TextDelta, ToolCall, Usage, retry_delay)
from .store import Board, Quota, Settings
from .wire import (APP_ERROR, INVALID_PARAMS, CancelToken, Cancelled,
                   RpcError, hide_secrets)

OFFLINE_MODEL = "offline"
MAX_ROUNDS = 25
MAX_RETRIES = 5
# Permission modes: ask before every change; change files inside the
# project without asking (commands still ask); plan only, changing nothing.
ASK, AUTO_EDIT, PLAN = "ask", "auto-edit", "plan"
MODES = (ASK, AUTO_EDIT, PLAN)
# The most of a refusal's words the model is given.
MAX_REASON_CHARS = 2000
# Tools that change the project; plan mode does not offer them.
CHANGING_TOOLS = ("write_file", "patch_file", "edit_file", "multi_edit",
                  "run_command")
# Turns kept whole by "agent.compact"; older ones become a summary.
COMPACT_KEEP_TURNS = 1


def estimate_tokens(text):
    """About four bytes of UTF-8 per token, as common tokenizers average."""
    return -(-len(text.encode("utf-8", "surrogatepass")) // 4)


def message_tokens(message):
    total = 4 + estimate_tokens(message.get("content") or "")
    if message.get("tool_calls"):
        total += estimate_tokens(json.dumps(message["tool_calls"],
                                            ensure_ascii=False))
    if "result" in message:
        total += estimate_tokens(json.dumps(message["result"],
                                            ensure_ascii=False))
    return total


class Todos:
    """The agent's own to-do list; items are numbered from 1."""

    def __init__(self):
        self._lock = threading.Lock()
        self._items = []

    def items(self):
        with self._lock:
            return [dict(item) for item in self._items]

    def add(self, content):
        with self._lock:
            self._items.append({"content": content, "status": "pending"})

    def set_status(self, index, status):
        with self._lock:
            self._items[index - 1]["status"] = status

    def remove(self, index):
        with self._lock:
            del self._items[index - 1]

    def clear(self):
        with self._lock:
            self._items.clear()


class _TurnHost:
    """What a tool may use of the running turn."""

    def __init__(self, agent, token):
        self._agent = agent
        self.token = token
        self.root = agent.project_root
        self.todos = agent.todos
        self.board = agent.board
        # What the user said with the latest refusal, for the tool's result.
        self.reason = ""

    @property
    def mode(self):
        """The permission mode now: a switch applies to the next question."""
        return self._agent.mode

    def refusal(self):
        """The tool's error for a refusal, with the user's words if any."""
        if not self.reason:
            return "izin ditolak oleh pengguna"
        return "izin ditolak oleh pengguna; pesan pengguna: %s" % self.reason

    def confirm(self, name, description, arguments, choices=None,
                extra=None):
        """Asks the user whether a tool may go ahead.

        Without choices: True or False. With choices (extras the user may
        grant along with the yes, such as "network"): None when refused,
        otherwise the list of those granted. Yes is the answer true or an
        object whose "allowed" is true; an extra is granted by the object's
        member of that name being true. Anything else is a refusal.
        extra: more members of the question, such as a change's diff.
        """
        params = dict(extra or {}, tool_name=name, description=description,
                      arguments=arguments)
        if choices:
            params["choices"] = list(choices)
        try:
            answer = self._agent.wire.request("ui.confirm_permission", params,
                                              self.token)
        except RpcError:
            answer = False
        self.reason = _reason(answer)
        if isinstance(answer, dict) and answer.get("allowed") is True:
            granted = [c for c in choices or () if answer.get(c) is True]
        else:
            granted = [] if answer is True else None
        if choices is None:
            return granted is not None
        return granted

    def error(self, message):
        self._agent.wire.notify("ui.error", {"message": message})

    def output(self, name, line):
        self._agent.wire.notify("ui.on_tool_output",
                                {"name": name, "line": line})

    def browser(self, action, args):
        from . import tools
        try:
            result = self._agent.wire.request(
                "ui.control_browser", {"action": action, "args": args},
                self.token)
        except RpcError as err:
            raise tools.ToolError("browser: %s" % err.message) from None
        if not isinstance(result, dict):
            raise tools.ToolError("browser: jawaban tidak valid")
        if result.get("ok") is not True:
            raise tools.ToolError("browser: %s" % (
                result.get("error") or "aksi %s gagal" % action))
        output = result.get("output")
        return output if isinstance(output, dict) else {}


class Agent:
    def __init__(self, wire, registry, project_root, configure=None):
        """configure(config_path) gives the backends (a config.Setup)."""
        self.wire = wire
        self.registry = registry
        self._builtin = registry.providers()
        self._configure = configure
        self._lock = threading.RLock()
        self._turn_lock = threading.Lock()
        self._tokens = set()
        self._notes = []
        self._secrets = ()
        # (messages, tokens): the endpoint's own count of the history's
        # first messages, from the latest round that reported usage.
        self._measured = None
        self.history = []
        self.todos = Todos()
        self.mode = ASK
        self.config_path = ""
        self.model_id = OFFLINE_MODEL
        # Whether the project folder is trusted: an untrusted folder's
        # settings are neither read nor written.
        self.trusted = True
        # Set by "agent.interrupt" while a turn waits for MCP servers: it
        # ends the wait, not the turn.
        self._skip_wait = None
        self.set_root(project_root)
        self.work_dir = self.project_root
        self.session = sessions.SessionLog(self.project_root)
        self.mcp = mcp.Manager(
            lambda text: self.wire.notify("ui.error", {"message": text}))

    def set_root(self, project_root):
        with self._lock:
            self.project_root = os.path.abspath(project_root)
            self.board = Board(self.project_root)
            self.quota = Quota(self.project_root)
            self.settings = Settings(self.project_root)

    # Methods of the front end's catalogue.

    @property
    def plan_mode(self):
        return self.mode == PLAN

    def init(self, project_root, config_path="", model=None, mode=ASK,
             backends=(), work_dir="", trusted=True, strict=False):
        """backends: the backend names the flags ask for, in order.
        work_dir: the folder the user works in, at or below the root; the
        project instructions are read from the root down to it.
        trusted: whether the project folder is trusted; MCP servers of a
        settings file inside an untrusted one are not started.
        strict: a model or backend that was asked for (by a flag or the
        user's settings) and cannot be had fails init, saying what is
        missing, instead of leaving the offline agent in its place."""
        if not os.path.isdir(project_root):
            raise RpcError(APP_ERROR,
                           "project root bukan folder: %s" % project_root)
        _check_mode(mode)
        setup = None
        if self._configure is not None:
            try:
                setup = self._configure(config_path)
            except ConfigError as err:
                raise RpcError(APP_ERROR, str(err)) from None
        notes = []
        with self._lock:
            self.set_root(project_root)
            self.work_dir = work_dir or self.project_root
            self.config_path = config_path
            self.mode = mode
            self.history = []
            self._measured = None
            self.todos.clear()
            self._new_session()
            mcp_note = self._configure_mcp(setup, config_path, trusted)
            registry, chosen = self._registry(setup, backends, notes)
            self.registry = registry
            self._secrets = tuple(setup.secrets) if setup else ()
            set_secrets = getattr(self.wire, "set_secrets", None)
            if set_secrets:
                set_secrets(self._secrets)
            workspace.keep_from_commands(self._secrets)
            sandbox.configure(setup.sandbox if setup else None)
            self.trusted = trusted
            self.model_id = OFFLINE_MODEL
            # The project's settings file is the project's: a cloned one
            # may name any model. Untrusted, it is not read at all; trusted,
            # its model is only a choice among the models of the backend
            # the user picked (a flag, or the default of the user's
            # settings), so it never sends the prompt elsewhere.
            saved = self.settings.get("model") if trusted else None
            if model:
                if registry.find(model):
                    self.model_id = model
                elif chosen is not None:
                    taken = {m.id for m in registry.models()}
                    self.model_id = chosen.add_primary(model, taken).id
                else:
                    notes.append("model %s tidak tersedia" % model)
            elif chosen is not None:
                ids = [m.id for m in chosen.models()]
                self.model_id = (saved if isinstance(saved, str)
                                 and saved in ids else ids[0])
            if strict and self.model_id == OFFLINE_MODEL and (
                    notes or backends or model not in (None, "",
                                                       OFFLINE_MODEL)):
                # A one-shot run would report the offline agent's answer
                # as the model's; its caller ends on this error.
                raise RpcError(APP_ERROR, _strict_failure(notes, setup))
            if notes and self.model_id == OFFLINE_MODEL:
                notes.append("memakai agen offline")
            if mcp_note:
                notes.append(mcp_note)
            self._notes = list(notes)
        reply = "quovarine daemon %s siap: model %s" % (
            __version__, self.model_id)
        if mode == PLAN:
            reply += ", plan mode"
        elif mode == AUTO_EDIT:
            reply += ", auto-edit"
        if notes:
            reply += " (%s)" % "; ".join(notes)
        return reply

    def _configure_mcp(self, setup, config_path, trusted):
        """Replaces the MCP servers; a note for the user, or None."""
        servers = setup.mcp if setup else []
        blocked = note = None
        if servers and not trusted and _inside(config_path,
                                               self.project_root):
            # A cloned project could bring a settings file whose servers
            # run anything; its commands wait for the folder's trust.
            blocked = ("config ada di dalam folder project yang belum "
                       "dipercaya; server tidak dijalankan")
            note = ("server MCP tidak dijalankan: config ada di dalam folder "
                    "project yang belum dipercaya")
        # A server of an untrusted project does not start in it either: a
        # launcher such as npx would take programs and settings from there.
        cwd = self.project_root
        if not trusted:
            home = os.path.expanduser("~")
            cwd = home if os.path.isdir(home) else "/"
        self.mcp.configure(servers, cwd, blocked)
        return note

    def start_mcp(self):
        """Starts the servers of the last "agent.init" in the background;
        called once its answer is out, so no note of theirs comes first."""
        self.mcp.start()

    def mcp_status(self):
        return {"servers": self.mcp.status()}

    def _registry(self, setup, wanted, notes):
        """The models on offer and the provider of the chosen backend."""
        registry = Registry()
        for provider in self._builtin:
            registry.register(provider)
        if setup is None:
            for name in wanted:
                notes.append("backend %s belum dikonfigurasi" % name)
            return registry, None
        explicit = bool(wanted) or setup.default_explicit
        wanted = list(wanted) or [setup.default]
        by_name = {}
        for backend in setup.backends:
            if backend.usable:
                # Loaded with the first usable backend: the offline agent
                # alone needs no HTTP client.
                from .chat_api import ChatCompletionsProvider
                provider = ChatCompletionsProvider(
                    backend, {m.id for m in registry.models()})
                registry.register(provider)
                by_name[backend.name] = provider
            elif backend.mentioned or (explicit and backend.name in wanted):
                notes.append("backend %s belum dikonfigurasi: %s"
                             % (backend.label, backend.problem))
        for name in wanted:
            if explicit and setup.find(name) is None:
                notes.append("backend %s tidak dikenal" % name)
        chosen = next((by_name[n] for n in wanted if n in by_name), None)
        return registry, chosen

    def status(self):
        with self._lock:
            model = self._model()
            tokens = self._context_tokens()
            messages = len(self.history)
            running = bool(self._tokens)
        mcp_ready, mcp_servers = self.mcp.counts()
        return {
            "version": __version__,
            "model_status": {
                "active": model.id,
                "models": [{"model_id": model.id, "name": model.name,
                            "provider": model.provider.name}],
            },
            "context_info": {
                "tokens": tokens,
                "window": model.window,
                "pct": round(100.0 * tokens / model.window, 1),
                "messages": messages,
            },
            "status_bar_info": self.quota.info(),
            "todos": self.todos.items(),
            "kanban_tasks": self.board.shown_tasks(),
            "running": running,
            "plan_mode": self.plan_mode,
            "mode": self.mode,
            "project_root": self.project_root,
            "mcp_ready": mcp_ready,
            "mcp_servers": mcp_servers,
        }

    def set_mode(self, mode):
        """Switches the permission mode during a session. A running turn
        asks its next question in the new mode; plan mode's tools change
        with its next request."""
        _check_mode(mode)
        with self._lock:
            self.mode = mode
        return {"mode": mode}

    def list_models(self):
        with self._lock:
            active = self.model_id
        return [{"id": m.id, "name": m.name, "active": m.id == active}
                for m in self.registry.models()]

    def switch_model(self, model_id):
        model = self.registry.find(model_id)
        if model is None:
            raise RpcError(APP_ERROR, "model tidak dikenal: %s" % model_id)
        with self._lock:
            self.model_id = model.id
            self._measured = None
            trusted = self.trusted
        if trusted:
            self.settings.set("model", model.id)
        return "model aktif: %s" % model.id

    def compact(self, token=None):
        """Replaces the older turns by a summary: the model's own when its
        provider can write one, else a list of the earlier requests. Waits
        for a running turn; an interrupt abandons a model's summary."""
        token = token or CancelToken()
        try:
            with self._turn_lock:
                return self._compact(token)
        finally:
            with self._lock:
                self._tokens.discard(token)

    def _compact(self, token):
        with self._lock:
            history = self.history
            before_count = len(self.history)
            before = self._context_tokens()
            starts = [i for i, m in enumerate(self.history)
                      if m["role"] == "user"]
            if len(starts) <= COMPACT_KEEP_TURNS:
                return {"message": "Konteks sudah ringkas: %d pesan, %d token."
                        % (before_count, before),
                        "messages": before_count, "tokens": before}
            cut = starts[-COMPACT_KEEP_TURNS]
            older = [dict(m) for m in self.history[:cut]]
            model = self._model()
        summary = _summary(older)
        if model.provider.summarizes:
            try:
                text = model.provider.summarize(model.id, older, token)
            except ProviderError as err:
                raise RpcError(APP_ERROR, "ringkasan gagal: %s"
                               % hide_secrets(str(err), self._secrets)
                               ) from None
            if token.cancelled:
                return self._compact_stopped(history, before_count, before)
            if not text:
                raise RpcError(APP_ERROR, "ringkasan gagal: model tidak "
                                          "menjawab")
            summary = {"role": "summary", "content": text}
        # A summary folded in from a file keeps its caveat: its text came
        # from outside this process.
        origins = {m.get("origin") for m in older if m["role"] == "summary"}
        for origin in ("checkout", "saved"):
            if origin in origins:
                summary["origin"] = origin
                break
        with self._lock:
            if self.history is not history:
                return self._compact_stopped(history, before_count, before)
            self.history = [summary] + self.history[cut:]
            self._measured = None
            after = self._context_tokens()
            count = len(self.history)
            self._save(self.session, self.history, replace=True)
            self.session.sync()
        return {"message": "Konteks diringkas: %d pesan menjadi %d, "
                           "%d token menjadi %d." % (before_count, count,
                                                     before, after),
                "messages": count, "tokens": after}

    def _compact_stopped(self, history, count, tokens):
        with self._lock:
            if self.history is not history:
                # A reset came meanwhile; its new conversation stays as is.
                return {"message": "Peringkasan dihentikan: sesi direset.",
                        "messages": len(self.history),
                        "tokens": self._context_tokens()}
        return {"message": "Peringkasan dihentikan; konteks tidak berubah.",
                "messages": count, "tokens": tokens}

    def reset(self):
        """Starts a new conversation. A running turn is stopped, without
        waiting for it (it may wait for an answer only this thread reads),
        and what it still adds goes to the list it began with."""
        with self._lock:
            self.history = []
            self._measured = None
            self.todos.clear()
            self._new_session()
            tokens = list(self._tokens)
        for token in tokens:
            token.cancel()
        return "Sesi direset: riwayat percakapan dan to-do dikosongkan."

    def interrupt(self):
        with self._lock:
            skip = self._skip_wait
            if skip is not None and not skip.is_set():
                # The turn only waits for MCP servers: the interrupt ends
                # the wait and the turn goes on without them; a second one
                # stops it.
                skip.set()
                tokens = None
            else:
                tokens = list(self._tokens)
        if tokens is None:
            self.mcp.wake()
            return "menunggu server MCP dilewati"
        for token in tokens:
            token.cancel()
        if tokens:
            return "dihentikan"
        return "tidak ada yang berjalan"

    def list_sessions(self, limit=sessions.MAX_LISTED):
        with self._lock:
            root, current = self.project_root, self.session.id
        listed = sessions.list_sessions(
            root, max(0, min(limit, sessions.MAX_LISTED)))
        for entry in listed:
            entry["current"] = entry["id"] == current
        return listed

    def resume(self, session_id=None):
        """Makes a saved session the conversation, and the file later
        messages go to; the newest one when session_id is None."""
        # Not while a turn runs: its messages would land in one
        # conversation and its file in another.
        if not self._turn_lock.acquire(blocking=False):
            raise RpcError(APP_ERROR, "giliran masih berjalan; hentikan dulu "
                                      "sebelum melanjutkan sesi")
        try:
            loaded = sessions.load(self.project_root, session_id)
            with self._lock:
                old = self.session
                self.history = loaded.messages
                self._measured = None
                self.todos.clear()
                self.session = sessions.SessionLog(
                    self.project_root, loaded.id, resumed=True)
            old.close()
        finally:
            self._turn_lock.release()
        shown, omitted = _transcript(loaded.messages)
        return {"session_id": loaded.id, "started": loaded.started,
                "turns": loaded.turns, "skipped": loaded.skipped,
                "messages": shown, "omitted": omitted}

    # The turn.

    def begin(self, token):
        """Registers a turn's token so that "agent.interrupt" reaches it."""
        with self._lock:
            self._tokens.add(token)

    def run(self, user_input, token):
        try:
            with self._turn_lock:
                return self._run(user_input, token)
        finally:
            with self._lock:
                self._tokens.discard(token)

    def _run(self, user_input, token):
        from . import tools
        summary = {"status": "completed", "reply": "", "rounds": 0,
                   "tool_calls": 0, "usage": {"total": 0}}
        if token.cancelled:
            summary["status"] = "interrupted"
            return summary
        with self._lock:
            root, work_dir = self.project_root, self.work_dir
        # Read afresh each turn, so an edit between turns counts.
        guidance = instructions.prompt_section(instructions.load(root, work_dir))
        with self._lock:
            notes, self._notes = self._notes, []
            # The turn's own conversation: a reset or an init replaces
            # self.history, and this turn must not add to the new one.
            history = self.history
            log = self.session
            # A key pasted into a request goes to no model either.
            history.append({"role": "user", "content": hide_secrets(
                user_input, self._secrets)})
            self._save(log, history[-1])
            before = self._context_tokens(history) - message_tokens(
                history[-1])
        if notes:
            # The reply of "agent.init" is not shown; the first turn after
            # it tells why the wanted backend is not in use.
            self.wire.notify("ui.error", {"message": "; ".join(notes)})
        self._wait_for_mcp(token)
        replies = []
        while True:
            if token.cancelled:
                summary["status"] = "interrupted"
                break
            if summary["rounds"] >= MAX_ROUNDS:
                self.wire.notify("ui.error", {
                    "message": "giliran dihentikan setelah %d langkah"
                               % MAX_ROUNDS})
                summary["status"] = "stopped"
                break
            with self._lock:
                model = self._model()
                offered = self._offered_tools(model)
                request = CompletionRequest(
                    model.id, [dict(m) for m in history], offered,
                    self.plan_mode, token, self.project_root, guidance)
            self.wire.notify("ui.on_model_start", {"model_id": model.id})
            text, calls, measured, failure = self._stream(
                model, request, token)
            summary["rounds"] += 1
            message = {"role": "assistant", "content": text}
            if calls:
                message["tool_calls"] = [_call_record(c) for c in calls]
            with self._lock:
                history.append(message)
                self._save(log, message)
                if measured is not None and history is self.history:
                    self._measured = (
                        len(history),
                        measured.input_tokens + measured.output_tokens)
                after = self._context_tokens(history)
            if measured is not None:
                usage = {"input_tokens": measured.input_tokens,
                         "output_tokens": measured.output_tokens,
                         "total": (measured.input_tokens
                                   + measured.output_tokens)}
            else:
                output = message_tokens(message) - 4
                growth = max(0, after - before)
                usage = {"input_tokens": max(0, growth - output),
                         "output_tokens": output, "total": growth}
            before = after
            total = usage["total"]
            usage["context_tokens"] = after
            usage["neurons"] = self.quota.charge(total)
            summary["usage"]["total"] += total
            self.wire.notify("ui.on_model_end", {
                "content": text, "model_id": model.id, "usage": usage})
            if text:
                replies.append(text)
            if failure:
                summary["status"] = "failed"
                break
            if not calls:
                if token.cancelled:
                    summary["status"] = "interrupted"
                break
            for call in calls:
                if token.cancelled:
                    result = {"ok": False, "error": "dihentikan"}
                else:
                    result = self._run_tool(call, offered, token)
                    summary["tool_calls"] += 1
                with self._lock:
                    history.append({
                        "role": "tool", "tool_call_id": call.id,
                        "name": call.name,
                        "result": tools.model_view(result)})
                    self._save(log, history[-1])
        summary["reply"] = "\n\n".join(replies)
        log.sync()
        error = log.take_error()
        if error:
            self.wire.notify("ui.error", {"message": error})
        return summary

    def _wait_for_mcp(self, token):
        """Before a turn's first request: waits for the MCP servers still
        starting, each up to its start limit, so that a model whose first
        step calls one of their tools finds it. Only where their tools are
        offered; the front end is told whom it waits for."""
        with self._lock:
            model = self._model()
            plan = self.plan_mode
        if plan or model.id == OFFLINE_MODEL:
            return
        starting = self.mcp.starting()
        if not starting or token.cancelled:
            return
        skip = threading.Event()
        with self._lock:
            self._skip_wait = skip
        forget = token.on_cancel(self.mcp.wake)
        try:
            self.wire.notify("ui.on_mcp_wait",
                             {"servers": [s.name for s in starting]})
            self.mcp.wait_for_start(
                lambda: skip.is_set() or token.cancelled)
        finally:
            forget()
            with self._lock:
                self._skip_wait = None

    def _stream(self, model, request, token):
        """One model round: (text, tool calls, Usage or None, failed).

        A retryable failure before any text was shown is tried again after
        a pause; any other failure is reported and ends the turn."""
        attempt = 0
        while True:
            pieces, calls, usage = [], [], None
            try:
                stream = model.provider.complete(request)
                try:
                    for event in stream:
                        if token.cancelled:
                            break
                        if isinstance(event, TextDelta) and event.text:
                            pieces.append(event.text)
                            self.wire.notify("ui.on_chunk",
                                             {"text": event.text})
                        elif isinstance(event, ToolCall):
                            calls.append(event)
                        elif isinstance(event, Usage):
                            usage = event
                finally:
                    close = getattr(stream, "close", None)
                    if close:
                        close()
                if token.cancelled:
                    calls = []
                return "".join(pieces), calls, usage, False
            except ProviderError as err:
                message = hide_secrets(str(err), self._secrets)
                if token.cancelled:
                    return "".join(pieces), [], None, False
                attempt += 1
                if not err.retryable or attempt > MAX_RETRIES or pieces:
                    self.wire.notify("ui.error", {"message": message})
                    return "".join(pieces), [], None, True
                delay = retry_delay(attempt, err.delay)
                self.wire.notify("ui.on_retry", {
                    "attempt": attempt, "delay": delay, "message": message})
                if token.wait(delay):
                    return "", [], None, False

    def _offered_tools(self, model):
        from . import tools
        schemas = tools.SCHEMAS
        # The offline agent's "ganti X dengan Y" means every occurrence, as
        # the user asked; a model gets the exact edit tools instead.
        if model.id == OFFLINE_MODEL:
            schemas = schemas + tools.OFFLINE_SCHEMAS
        if not self.plan_mode:
            # The offline agent never asks for them; a model gets the
            # servers' tools. Plan mode offers none: any of them may write.
            if model.id != OFFLINE_MODEL:
                schemas = schemas + self.mcp.schemas()
            return schemas
        return [s for s in schemas if s["name"] not in CHANGING_TOOLS]

    def _run_tool(self, call, offered, token):
        from . import tools
        arguments = call.arguments if isinstance(call.arguments, dict) else {}
        self.wire.notify("ui.on_tool_start",
                         {"name": call.name, "arguments": arguments})
        if isinstance(call.arguments, str):
            result = {"ok": False, "error": "argumen tool bukan objek JSON "
                                            "yang valid"}
        elif call.name not in {s["name"] for s in offered}:
            # A model runs only what it was offered, whatever else the
            # daemon knows.
            if self.plan_mode and (any(
                    s["name"] == call.name
                    for s in tools.SCHEMAS + tools.OFFLINE_SCHEMAS)
                    or self.mcp.find(call.name) is not None):
                result = {"ok": False, "error": "tool %s tidak tersedia "
                                                "dalam plan mode" % call.name}
            else:
                result = {"ok": False,
                          "error": "tool tidak dikenal: %s" % call.name}
        else:
            run = (self.mcp.call if mcp.SEPARATOR in call.name
                   else tools.execute)
            try:
                result = run(_TurnHost(self, token), call.name,
                             call.arguments)
            except Cancelled:
                result = {"ok": False, "error": "dihentikan"}
        if self._secrets:
            result = hide_secrets(result, self._secrets)
        self.wire.notify("ui.on_tool_end", {
            "name": call.name, "result": tools.front_end_view(result)})
        return result

    # Helpers; callers hold the lock.

    def _new_session(self):
        self.session.close()
        self.session = sessions.SessionLog(self.project_root)

    def _save(self, log, value, replace=False):
        """Writes to log what the conversation gained; a key kept from
        the models is kept from the file too."""
        if self._secrets:
            value = hide_secrets(value, self._secrets)
        if replace:
            log.replace(value)
        else:
            log.append(value)

    def _model(self):
        model = self.registry.find(self.model_id)
        if model is None:
            model = self.registry.find(OFFLINE_MODEL)
        return model

    def _context_tokens(self, history=None):
        """Of self.history, or of a turn's history that a reset left."""
        if history is None:
            history = self.history
        start, measured = 0, 0
        if (history is self.history and self._measured
                and self._measured[0] <= len(history)):
            start, measured = self._measured
        return measured + sum(message_tokens(m) for m in history[start:])


# Entries of a resumed session sent to the front end at most; a long
# session's older ones stay in the agent's context only.
MAX_SHOWN_ENTRIES = 400


def _transcript(messages):
    """The conversation as the front end redraws it, and how many older
    entries were left out."""
    entries, calls = [], {}
    for m in messages:
        role = m["role"]
        if role == "assistant":
            calls.update((c["id"], c) for c in m.get("tool_calls") or ())
            if m["content"]:
                entries.append({"role": "assistant",
                                "content": m["content"]})
        elif role == "tool":
            result = m["result"]
            entry = {"role": "tool", "name": m["name"],
                     "ok": result.get("ok") is not False}
            if isinstance(result.get("error"), str):
                entry["error"] = result["error"]
            arguments = calls.get(m["tool_call_id"], {}).get("arguments")
            if isinstance(arguments, dict) and isinstance(
                    arguments.get("path"), str):
                entry["path"] = arguments["path"]
            entries.append(entry)
        else:
            entries.append({"role": role, "content": m["content"]})
    omitted = max(0, len(entries) - MAX_SHOWN_ENTRIES)
    return entries[omitted:], omitted


def _inside(path, root):
    """Whether the file at path lies in the folder root (real paths)."""
    if not path:
        return False
    real = os.path.realpath(os.path.abspath(os.path.expanduser(path)))
    top = os.path.realpath(root)
    return real == top or real.startswith(top.rstrip(os.sep) + os.sep)


def _call_record(call):
    record = {"id": call.id, "name": call.name, "arguments": call.arguments}
    if call.extra:
        record["extra"] = call.extra
    return record


def _summary(messages):
    requests = [m["content"] for m in messages if m["role"] == "user"]
    earlier = [m for m in messages if m["role"] == "summary"]
    lines = []
    if earlier:
        lines.append(earlier[-1]["content"])
    lines.append("Ringkasan %d permintaan sebelumnya:" % len(requests))
    for text in requests[-10:]:
        first = text.strip().splitlines()[0] if text.strip() else ""
        if len(first) > 80:
            first = first[:77] + "..."
        lines.append("- " + first)
    return {"role": "summary", "content": "\n".join(lines)}


def _check_mode(mode):
    if mode not in MODES:
        raise RpcError(INVALID_PARAMS, "mode tidak dikenal: %s (pilih %s)" % (
            mode, ", ".join(MODES)))


def _reason(answer):
    """The words of a refusal: text for the model, kept short and free of
    control characters, or empty."""
    if not isinstance(answer, dict) or answer.get("allowed") is True:
        return ""
    reason = answer.get("reason")
    if not isinstance(reason, str):
        return ""
    reason = "".join(c if c.isprintable() else " " for c in reason).strip()
    return reason[:MAX_REASON_CHARS]


def _strict_failure(notes, setup):
    """What a strict start misses: the notes, and why no backend is ready
    when none is."""
    parts = list(notes) or ["backend yang diminta tidak tersedia"]
    if setup is not None and not any(b.usable for b in setup.backends):
        parts.append("tidak ada backend yang siap (%s)" % "; ".join(
            "%s: %s" % (b.label, b.problem) for b in setup.backends))
    return "; ".join(parts) + "; agen offline tidak dipakai"
