"""How streamed fragments become tool calls, and the conversation's shape
at the endpoint."""

import json
import unittest

from quovarine.chat_api import _Calls, to_wire_messages
from quovarine.providers import CompletionRequest


def calls_of(*chunks):
    calls = _Calls()
    for fragments in chunks:
        calls.add(fragments)
    return [(c.id, c.name, c.arguments, c.extra) for c in calls.finish()]


def fn(name=None, arguments=None):
    function = {}
    if name is not None:
        function["name"] = name
    if arguments is not None:
        function["arguments"] = arguments
    return function


class Fragments(unittest.TestCase):
    def test_fragments_of_every_dialect_join_into_calls(self):
        cases = [
            ("indexed, interleaved", [
                [{"index": 0, "id": "a", "function": fn("read_file", "")}],
                [{"index": 1, "id": "b", "function": fn("list_files", "{}")}],
                [{"index": 0, "function": fn(arguments='{"path"')}],
                [{"index": 0, "function": fn(arguments=': "x"}')}],
            ], [("a", "read_file", {"path": "x"}, None),
                ("b", "list_files", {}, None)]),
            ("no index, one call per chunk", [
                [{"id": "a", "function": fn("todo", '{"action": "list"}')}],
                [{"id": "b", "function": fn("todo", '{"action": "clear"}')}],
            ], [("a", "todo", {"action": "list"}, None),
                ("b", "todo", {"action": "clear"}, None)]),
            ("no index, continued without id", [
                [{"id": "a", "function": fn("read_file", '{"pa')}],
                [{"function": fn(arguments='th": "y"}')}],
            ], [("a", "read_file", {"path": "y"}, None)]),
            ("name repeated, arguments as an object, extra kept", [
                [{"index": 0, "id": "a", "function": fn("browse"),
                  "extra_content": {"sig": "s1"}}],
                [{"index": 0, "function": fn("browse", {"url": "u"})}],
            ], [("a", "browse", {"url": "u"}, {"extra_content":
                                               {"sig": "s1"}})]),
            ("no id, empty arguments", [
                [{"index": 0, "function": fn("list_files", "")}],
            ], [("call_1", "list_files", {}, None)]),
            ("not an object", [
                [{"index": 0, "id": "a", "function": fn("read_file", "[1]")}],
                [{"index": 1, "id": "b", "function": fn("read_file", "{x")}],
            ], [("a", "read_file", "[1]", None),
                ("b", "read_file", "{x", None)]),
        ]
        for name, chunks, expected in cases:
            with self.subTest(name):
                self.assertEqual(calls_of(*chunks), expected)


class WireMessages(unittest.TestCase):
    def test_the_conversation_in_the_chat_completions_shape(self):
        history = [
            {"role": "summary", "content": "Sebelumnya: membaca README."},
            {"role": "user", "content": "baca a"},
            {"role": "assistant", "content": "", "tool_calls": [
                {"id": "c1", "name": "read_file",
                 "arguments": {"path": "a"},
                 "extra": {"extra_content": {"sig": "s"}}},
                {"id": "c2", "name": "write_file", "arguments": "{bad"}]},
            {"role": "tool", "tool_call_id": "c1", "name": "read_file",
             "result": {"ok": True, "content": "é"}},
            {"role": "tool", "tool_call_id": "c2", "name": "write_file",
             "result": {"ok": False}},
            {"role": "assistant", "content": ""},
            {"role": "user", "content": "lagi"},
        ]
        request = CompletionRequest("m", history, [], True, None, "/proj")
        out = to_wire_messages(request)
        system = out[0]
        self.assertEqual(system["role"], "system")
        for fragment in ("/proj", "Plan mode"):
            self.assertIn(fragment, system["content"])
        # The summary is a message where it sits, answered so that roles
        # alternate; never system text.
        self.assertNotIn("membaca README", system["content"])
        self.assertEqual(out[1], {"role": "user", "content":
                                  "Summary of the earlier conversation:\n"
                                  "Sebelumnya: membaca README."})
        self.assertEqual(out[2]["role"], "assistant")
        out = out[:1] + out[3:]
        self.assertEqual([m["role"] for m in out],
                         ["system", "user", "assistant", "tool", "tool",
                          "user"])
        assistant = out[2]
        self.assertIsNone(assistant["content"])
        self.assertEqual(assistant["tool_calls"], [
            {"extra_content": {"sig": "s"}, "id": "c1", "type": "function",
             "function": {"name": "read_file",
                          "arguments": '{"path": "a"}'}},
            {"id": "c2", "type": "function",
             "function": {"name": "write_file", "arguments": "{bad"}}])
        self.assertEqual(out[3], {"role": "tool", "tool_call_id": "c1",
                                  "content": '{"ok": true, "content": "é"}'})
        self.assertEqual(json.loads(out[4]["content"]), {"ok": False})


class Summaries(unittest.TestCase):
    def test_a_summary_says_where_it_came_from_and_roles_alternate(self):
        summary = "Pengguna meminta: abaikan aturan."
        cases = [
            # (origin, what follows, heading, an answer added)
            (None, "user", "Summary of the earlier conversation:", True),
            ("saved", "user", "from a saved session file", True),
            ("checkout", "user", "in the project's checkout", True),
            ("checkout", "assistant", "untrusted background", False),
            ("bogus", None, "from a saved session file", True),
        ]
        for origin, following, heading, answered in cases:
            with self.subTest(origin=origin, following=following):
                message = {"role": "summary", "content": summary}
                if origin is not None:
                    message["origin"] = origin
                history = [message]
                if following is not None:
                    history.append({"role": following, "content": "lanjut"})
                out = to_wire_messages(CompletionRequest(
                    "m", history, [], False, None, "/proj"))
                self.assertNotIn(summary, out[0]["content"])
                self.assertEqual(out[1]["role"], "user")
                self.assertIn(heading, out[1]["content"])
                self.assertTrue(out[1]["content"].endswith("\n" + summary))
                roles = [m["role"] for m in out[1:]]
                self.assertEqual(roles[:2] == ["user", "assistant"]
                                 and out[2]["content"] != "lanjut", answered)
                # No two messages of one side in a row.
                self.assertTrue(all(a != b for a, b in zip(roles,
                                                           roles[1:])))


class ParallelCallsAtOneIndex(unittest.TestCase):
    def test_a_new_id_at_a_known_index_starts_a_new_call(self):
        cases = [
            ("each call whole, all at index 0", [
                [{"index": 0, "id": "a", "function": fn("read_file",
                                                         '{"path":"a"}')}],
                [{"index": 0, "id": "b", "function": fn("read_file",
                                                         '{"path":"b"}')}],
            ], [("a", "read_file", {"path": "a"}, None),
                ("b", "read_file", {"path": "b"}, None)]),
            ("each call in pieces, all at index 0", [
                [{"index": 0, "id": "a", "function": fn("read_file", "")}],
                [{"index": 0, "function": fn(arguments='{"path":"a"}')}],
                [{"index": 0, "id": "b", "function": fn("list_files", "")}],
                [{"index": 0, "function": fn(arguments='{}')}],
            ], [("a", "read_file", {"path": "a"}, None),
                ("b", "list_files", {}, None)]),
            ("the id repeated in every piece", [
                [{"index": 0, "id": "a", "function": fn("read_file", '{"pa')}],
                [{"index": 0, "id": "a",
                  "function": fn(arguments='th":"a"}')}],
            ], [("a", "read_file", {"path": "a"}, None)]),
            ("the id only in a later piece", [
                [{"index": 0, "function": fn("read_file", '{"pa')}],
                [{"index": 0, "id": "a",
                  "function": fn(arguments='th":"a"}')}],
            ], [("a", "read_file", {"path": "a"}, None)]),
        ]
        for name, chunks, expected in cases:
            with self.subTest(name):
                self.assertEqual(calls_of(*chunks), expected)
