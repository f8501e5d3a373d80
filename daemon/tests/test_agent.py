"""The turn loop with scripted providers: retries, failures, tool rounds."""

import tempfile
import unittest

from quovarine import agent, providers
from quovarine.providers import (ModelInfo, Provider, ProviderError,
                                 Registry, TextDelta, ToolCall)
from quovarine.wire import CancelToken, RpcError


class RecordingWire:
    def __init__(self):
        self.sent = []

    def notify(self, method, params):
        self.sent.append((method, params))

    def request(self, method, params, token=None):
        raise AssertionError("no question expected: %s" % method)

    def methods(self):
        return [method for method, _ in self.sent]


class Scripted(Provider):
    """Plays back one entry of the script per call: events or an error."""

    name = "scripted"

    def __init__(self, script):
        self.script = list(script)
        self.requests = []

    def models(self):
        return [ModelInfo("scripted/m", "Scripted", self, window=1000)]

    def complete(self, request):
        self.requests.append(request)
        step = self.script.pop(0)
        if isinstance(step, ProviderError):
            raise step
        yield from step


class TurnLoop(unittest.TestCase):
    def make(self, script):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        provider = Scripted(script)
        registry = Registry()
        registry.register(provider)
        wire = RecordingWire()
        the_agent = agent.Agent(wire, registry, tmp.name)
        the_agent.switch_model("scripted/m")
        return the_agent, wire, provider

    def run_turn(self, the_agent, text="go"):
        token = CancelToken()
        the_agent.begin(token)
        return the_agent.run(text, token)

    def test_retryable_failures_are_reported_then_retried(self):
        the_agent, wire, provider = self.make([
            ProviderError("rate limited", retryable=True, delay=0),
            ProviderError("rate limited", retryable=True, delay=0),
            [TextDelta("ok")],
        ])
        result = self.run_turn(the_agent)
        self.assertEqual(result["reply"], "ok")
        retries = [p for m, p in wire.sent if m == "ui.on_retry"]
        self.assertEqual(retries, [
            {"attempt": 1, "delay": 0, "message": "rate limited"},
            {"attempt": 2, "delay": 0, "message": "rate limited"},
        ])
        self.assertEqual(wire.methods().count("ui.on_model_start"), 1)

    def test_failures_end_the_turn_normally_with_an_error(self):
        cases = [
            ([ProviderError("bad key")], 1),
            ([ProviderError("busy", retryable=True, delay=0)]
             * (agent.MAX_RETRIES + 1), agent.MAX_RETRIES + 1),
        ]
        for script, calls in cases:
            with self.subTest(error=str(script[0])):
                the_agent, wire, provider = self.make(script)
                result = self.run_turn(the_agent)
                self.assertEqual(result["status"], "failed")
                self.assertEqual(len(provider.requests), calls)
                self.assertEqual(
                    [p for m, p in wire.sent if m == "ui.error"],
                    [{"message": str(script[0])}])
                # The round still closes, so the interface stops waiting.
                self.assertEqual(wire.methods()[-1], "ui.on_model_end")

    def test_retry_pauses_grow_to_a_cap_unless_the_server_names_one(self):
        cap = providers.RETRY_CAP
        cases = [
            ((1, None), 1.0), ((2, None), 2.0), ((3, None), 4.0),
            ((20, None), cap), ((3, 0.5), 0.5), ((1, cap * 10), cap),
            ((1, -3), 0.0),
        ]
        for (attempt, hint), delay in cases:
            with self.subTest(attempt=attempt, hint=hint):
                self.assertEqual(providers.retry_delay(attempt, hint), delay)

    def test_tool_results_go_back_to_the_provider_paired_by_id(self):
        the_agent, wire, provider = self.make([
            [TextDelta("adding"),
             ToolCall("c1", "todo", {"action": "add", "content": "x"}),
             ToolCall("c2", "nonexistent", {})],
            [TextDelta("done")],
        ])
        result = self.run_turn(the_agent)
        self.assertEqual((result["rounds"], result["tool_calls"]), (2, 2))
        tool_messages = [m for m in provider.requests[1].messages
                         if m["role"] == "tool"]
        self.assertEqual([(m["tool_call_id"], m["result"]["ok"])
                          for m in tool_messages],
                         [("c1", True), ("c2", False)])
        self.assertEqual(the_agent.todos.items(),
                         [{"content": "x", "status": "pending"}])
        ends = [p for m, p in wire.sent if m == "ui.on_tool_end"]
        self.assertEqual(ends[1], {"name": "nonexistent", "result": {
            "ok": False, "error": "tool tidak dikenal: nonexistent"}})

    def test_a_provider_that_never_stops_is_cut_off(self):
        endless = [[ToolCall("c", "todo", {"action": "list"})]] * (
            agent.MAX_ROUNDS + 5)
        the_agent, wire, provider = self.make(endless)
        result = self.run_turn(the_agent)
        self.assertEqual(result["status"], "stopped")
        self.assertEqual(len(provider.requests), agent.MAX_ROUNDS)
        self.assertIn("ui.error", wire.methods())


class Summarizing(Scripted):
    summarizes = True

    def __init__(self, script, on_summary):
        super().__init__(script)
        self.on_summary = on_summary

    def summarize(self, model_id, messages, token):
        self.on_summary()
        return "ringkasan lama"


class ResetDuringATurn(unittest.TestCase):
    """A reset arrives on the reader thread while a turn runs; here it is
    made from inside the turn at the point where the turn is waiting."""

    def make(self, script):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.wire = RecordingWire()
        self.provider = Summarizing(script, lambda: self.agent.reset())
        registry = Registry()
        registry.register(self.provider)
        self.agent = agent.Agent(self.wire, registry, tmp.name)
        self.agent.switch_model("scripted/m")

    def run_turn(self, text):
        token = CancelToken()
        self.agent.begin(token)
        return self.agent.run(text, token)

    def streaming(self):
        self.agent.reset()
        yield ToolCall("c1", "todo", {"action": "add", "content": "x"})

    def asking(self, method, params, token=None):
        self.agent.reset()
        return True

    def test_the_turn_stops_and_adds_nothing_to_the_new_conversation(self):
        cases = [
            ("while the model streams", self.streaming(), None),
            ("while a tool waits for permission",
             [ToolCall("c1", "write_file", {"path": "a.txt", "content": "x"})],
             self.asking),
        ]
        for name, first_round, request in cases:
            with self.subTest(name):
                self.make([first_round, [TextDelta("baru")]])
                if request:
                    self.wire.request = request
                self.assertEqual(self.run_turn("lama")["status"],
                                 "interrupted")
                self.assertEqual(self.agent.history, [])
                self.assertEqual(self.agent.status()["context_info"]
                                 ["tokens"], 0)
                result = self.run_turn("lagi")
                self.assertEqual(result["reply"], "baru")
                self.assertEqual(self.provider.requests[-1].messages,
                                 [{"role": "user", "content": "lagi"}])

    def test_a_compact_keeps_the_conversation_a_reset_began(self):
        self.make([[TextDelta("satu")], [TextDelta("dua")]])
        self.run_turn("pertama")
        self.run_turn("kedua")
        reply = self.agent.compact()
        self.assertIn("direset", reply["message"])
        self.assertEqual(self.agent.history, [])
