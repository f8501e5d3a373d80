"""The agent: conversation state, to-dos and the loop that runs a turn.

A turn asks the active model's provider for the next assistant message,
streams it to the front end, runs the tool calls it contains and repeats
until a message comes back without tool calls, the user interrupts, or the
round limit is reached. Turns run one at a time; a second "agent.run"
waits for the first.
"""

import json
import os
import threading

from . import __version__, tools
from .providers import CompletionRequest, ProviderError, TextDelta, ToolCall
from .store import Board, Quota, Settings
from .wire import APP_ERROR, Cancelled, RpcError

OFFLINE_MODEL = "offline"
MAX_ROUNDS = 25
MAX_RETRIES = 3
# Turns kept whole by "agent.compact"; older ones become a summary.
COMPACT_KEEP_TURNS = 1


def estimate_tokens(text):
    """About four bytes of UTF-8 per token, as common tokenizers average."""
    return -(-len(text.encode("utf-8")) // 4)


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

    def confirm(self, name, description, arguments):
        try:
            answer = self._agent.wire.request("ui.confirm_permission", {
                "tool_name": name,
                "description": description,
                "arguments": arguments,
            }, self.token)
        except RpcError:
            return False
        return answer is True

    def output(self, name, line):
        self._agent.wire.notify("ui.on_tool_output",
                                {"name": name, "line": line})

    def browser(self, action, args):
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
    def __init__(self, wire, registry, project_root):
        self.wire = wire
        self.registry = registry
        self._lock = threading.RLock()
        self._turn_lock = threading.Lock()
        self._tokens = set()
        self.history = []
        self.todos = Todos()
        self.plan_mode = False
        self.config_path = ""
        self.model_id = OFFLINE_MODEL
        self.set_root(project_root)

    def set_root(self, project_root):
        with self._lock:
            self.project_root = os.path.abspath(project_root)
            self.board = Board(self.project_root)
            self.quota = Quota(self.project_root)
            self.settings = Settings(self.project_root)

    # Methods of the front end's catalogue.

    def init(self, project_root, config_path="", model=None, plan=False,
             backends=()):
        if not os.path.isdir(project_root):
            raise RpcError(APP_ERROR,
                           "project root bukan folder: %s" % project_root)
        notes = []
        with self._lock:
            self.set_root(project_root)
            self.config_path = config_path
            self.plan_mode = plan
            self.history = []
            self.todos.clear()
            wanted = model or self.settings.get("model")
            self.model_id = OFFLINE_MODEL
            if isinstance(wanted, str) and wanted:
                if self.registry.find(wanted):
                    self.model_id = wanted
                elif model:
                    notes.append("model %s tidak tersedia" % model)
            for backend in backends:
                notes.append("backend %s belum dikonfigurasi" % backend)
        reply = "quovarine daemon %s siap: model %s" % (
            __version__, self.model_id)
        if plan:
            reply += ", plan mode"
        if notes:
            reply += " (%s; memakai agen offline)" % "; ".join(notes)
        return reply

    def status(self):
        with self._lock:
            model = self._model()
            tokens = self._context_tokens()
            messages = len(self.history)
            running = bool(self._tokens)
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
            "kanban_tasks": self.board.tasks(),
            "running": running,
            "plan_mode": self.plan_mode,
            "project_root": self.project_root,
        }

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
        self.settings.set("model", model.id)
        return "model aktif: %s" % model.id

    def compact(self):
        with self._lock:
            before_count = len(self.history)
            before = self._context_tokens()
            starts = [i for i, m in enumerate(self.history)
                      if m["role"] == "user"]
            if len(starts) <= COMPACT_KEEP_TURNS:
                return {"message": "Konteks sudah ringkas: %d pesan, %d token."
                        % (before_count, before),
                        "messages": before_count, "tokens": before}
            cut = starts[-COMPACT_KEEP_TURNS]
            self.history = ([_summary(self.history[:cut])]
                            + self.history[cut:])
            after = self._context_tokens()
            count = len(self.history)
        return {"message": "Konteks diringkas: %d pesan menjadi %d, "
                           "%d token menjadi %d." % (before_count, count,
                                                     before, after),
                "messages": count, "tokens": after}

    def reset(self):
        with self._lock:
            self.history = []
            self.todos.clear()
        return "Sesi direset: riwayat percakapan dan to-do dikosongkan."

    def interrupt(self):
        with self._lock:
            tokens = list(self._tokens)
        for token in tokens:
            token.cancel()
        if tokens:
            return "dihentikan"
        return "tidak ada yang berjalan"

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
        summary = {"status": "completed", "reply": "", "rounds": 0,
                   "tool_calls": 0, "usage": {"total": 0}}
        if token.cancelled:
            summary["status"] = "interrupted"
            return summary
        with self._lock:
            self.history.append({"role": "user", "content": user_input})
            before = self._context_tokens() - message_tokens(
                self.history[-1])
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
                request = CompletionRequest(
                    model.id, [dict(m) for m in self.history], tools.SPECS,
                    self.plan_mode, token)
            self.wire.notify("ui.on_model_start", {})
            text, calls = self._stream(model, request, token)
            summary["rounds"] += 1
            message = {"role": "assistant", "content": text}
            if calls:
                message["tool_calls"] = [
                    {"id": c.id, "name": c.name, "arguments": c.arguments}
                    for c in calls]
            with self._lock:
                self.history.append(message)
                after = self._context_tokens()
            total = max(0, after - before)
            before = after
            output = message_tokens(message) - 4
            usage = {"input_tokens": max(0, total - output),
                     "output_tokens": output, "total": total,
                     "context_tokens": after,
                     "neurons": self.quota.charge(total)}
            summary["usage"]["total"] += total
            self.wire.notify("ui.on_model_end", {
                "content": text, "model_id": model.id, "usage": usage})
            if text:
                replies.append(text)
            if not calls:
                if token.cancelled:
                    summary["status"] = "interrupted"
                break
            for call in calls:
                if token.cancelled:
                    result = {"ok": False, "error": "dihentikan"}
                else:
                    result = self._run_tool(call, token)
                    summary["tool_calls"] += 1
                with self._lock:
                    self.history.append({
                        "role": "tool", "tool_call_id": call.id,
                        "name": call.name, "result": result})
        summary["reply"] = "\n\n".join(replies)
        return summary

    def _stream(self, model, request, token):
        attempt = 0
        while True:
            pieces, calls = [], []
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
                finally:
                    close = getattr(stream, "close", None)
                    if close:
                        close()
                return "".join(pieces), calls
            except ProviderError as err:
                attempt += 1
                if not err.retryable or attempt > MAX_RETRIES or pieces:
                    self.wire.notify("ui.error", {"message": str(err)})
                    raise RpcError(APP_ERROR, str(err)) from None
                self.wire.notify("ui.on_retry", {
                    "attempt": attempt, "delay": err.delay,
                    "message": str(err)})
                if token.wait(err.delay):
                    return "", []

    def _run_tool(self, call, token):
        self.wire.notify("ui.on_tool_start",
                         {"name": call.name, "arguments": call.arguments})
        try:
            result = tools.execute(_TurnHost(self, token), call.name,
                                   call.arguments)
        except Cancelled:
            result = {"ok": False, "error": "dihentikan"}
        self.wire.notify("ui.on_tool_end", {
            "name": call.name, "result": tools.front_end_view(result)})
        return result

    # Helpers; callers hold the lock.

    def _model(self):
        model = self.registry.find(self.model_id)
        if model is None:
            model = self.registry.find(OFFLINE_MODEL)
        return model

    def _context_tokens(self):
        return sum(message_tokens(m) for m in self.history)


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
