"""The wire protocol and the method catalogue, against a real daemon."""

import json
import os
import subprocess
import sys
import unittest

import quovarine

from tests.harness import DaemonTestCase


class MethodShapes(DaemonTestCase):
    def test_every_method_answers_in_the_shape_the_front_end_accepts(self):
        daemon = self.start()
        cases = [
            ("agent.status", {}, dict),
            ("agent.list_models", {}, list),
            ("agent.switch_model", {"model_id": "offline"}, str),
            ("agent.compact", {}, dict),
            ("agent.reset", {}, str),
            ("agent.interrupt", {}, str),
            ("kanban.add", {"title": "Tulis tes", "status": "todo",
                            "priority": "medium"}, dict),
            ("kanban.move", {"id": 1, "status": "in_progress"}, dict),
            ("kanban.list", {}, dict),
            ("kanban.delete", {"id": 1}, dict),
            ("agent.run", {"user_input": "bantuan"}, dict),
        ]
        for method, params, kind in cases:
            with self.subTest(method=method):
                self.assertIsInstance(daemon.result(method, params), kind)

    def test_init_answers_a_text_and_takes_the_flags(self):
        daemon = self.start(init=False)
        cases = [
            ({"project_root": self.root}, "model offline"),
            ({"project_root": self.root, "plan": True}, "plan mode"),
            ({"project_root": self.root, "model": "nope/x"},
             "model nope/x tidak tersedia"),
            ({"project_root": self.root, "aistudio": True, "agy": True},
             "backend Google AI Studio belum dikonfigurasi: variabel "
             "GEMINI_API_KEY kosong"),
        ]
        for params, fragment in cases:
            with self.subTest(params=params):
                reply = daemon.result("agent.init", params)
                self.assertIsInstance(reply, str)
                self.assertIn(fragment, reply)
        status = daemon.result("agent.status")
        self.assertEqual(status["model_status"]["models"][0]["model_id"],
                         "offline")

    def test_init_refuses_a_project_root_that_is_not_a_folder(self):
        daemon = self.start(init=False)
        response = daemon.call("agent.init", {
            "project_root": os.path.join(self.root, "missing")})
        self.assertIn("bukan folder", response["error"]["message"])

    def test_models_list_and_switch(self):
        daemon = self.start()
        models = daemon.result("agent.list_models")
        self.assertEqual(models, [{"id": "offline", "name": models[0]["name"],
                                   "active": True}])
        self.assertTrue(models[0]["name"])
        response = daemon.call("agent.switch_model", {"model_id": "gpt-x"})
        self.assertIn("model tidak dikenal: gpt-x",
                      response["error"]["message"])
        self.assertEqual(daemon.result("agent.list_models"), models)


class Status(DaemonTestCase):
    def test_status_carries_every_key_the_interface_reads(self):
        daemon = self.start()
        daemon.run("tambah todo tulis dokumentasi")
        daemon.result("kanban.add", {"title": "Rilis", "status": "todo",
                                     "priority": "high"})
        status = daemon.result("agent.status")
        self.assertEqual(status["version"], quovarine.__version__)
        self.assertEqual(status["model_status"]["models"][0]["model_id"],
                         "offline")
        context = status["context_info"]
        self.assertGreater(context["tokens"], 0)
        self.assertEqual(context["window"], 32768)
        self.assertAlmostEqual(context["pct"],
                               100.0 * context["tokens"] / 32768, places=1)
        quota = status["status_bar_info"]
        self.assertEqual(quota["neurons_quota"], 10000)
        self.assertLess(quota["neurons_remaining"], 10000)
        self.assertEqual(status["todos"],
                         [{"content": "tulis dokumentasi",
                           "status": "pending"}])
        [card] = status["kanban_tasks"]
        for key in ("id", "title", "description", "status", "priority",
                    "created_at", "updated_at"):
            self.assertIn(key, card)
        self.assertFalse(status["running"])

    def test_usage_totals_add_up_to_the_context(self):
        daemon = self.start()
        result, events = daemon.run("baca nothing.txt")
        ends = [e["params"] for e in events
                if e["method"] == "ui.on_model_end"]
        self.assertEqual(len(ends), 2)
        total = sum(end["usage"]["total"] for end in ends)
        self.assertEqual(result["usage"]["total"], total)
        status = daemon.result("agent.status")
        self.assertEqual(status["context_info"]["tokens"], total)
        self.assertEqual(ends[-1]["usage"]["context_tokens"], total)
        self.assertEqual(ends[-1]["model_id"], "offline")

    def test_compact_shrinks_and_reset_empties_the_history(self):
        daemon = self.start()
        self.write("a.txt", "isi panjang\n" * 200)
        for _ in range(3):
            daemon.run("baca a.txt")
        before = daemon.result("agent.status")["context_info"]["tokens"]
        reply = daemon.result("agent.compact")
        self.assertIn("Konteks diringkas", reply["message"])
        after = daemon.result("agent.status")["context_info"]["tokens"]
        self.assertLess(after, before)
        self.assertEqual(reply["tokens"], after)
        self.assertIn("sudah ringkas",
                      daemon.result("agent.compact")["message"])
        daemon.run("tambah todo satu")
        daemon.result("agent.reset")
        status = daemon.result("agent.status")
        self.assertEqual(status["context_info"]["tokens"], 0)
        self.assertEqual(status["todos"], [])


class BadInput(DaemonTestCase):
    def test_bad_lines_get_errors_and_the_daemon_goes_on(self):
        daemon = self.start()
        cases = [
            (b"this is not json\n", None, -32700),
            (b"\xff\xfe{}\n", None, -32700),
            (b"[1, 2]\n", None, -32600),
            (b'{"jsonrpc":"2.0","method":"agent.status","id":NaN}\n', None,
             -32700),
            (b'{"jsonrpc":"2.0","method":"agent.status","id":1e999}\n', None,
             -32600),
            (b'{"jsonrpc":"2.0","method":"agent.status","id":[1]}\n', None,
             -32600),
            (b'{"jsonrpc":"2.0","id":7}\n', 7, -32600),
            (b'{"jsonrpc":"2.0","method":5,"id":8}\n', 8, -32600),
            (b'{"jsonrpc":"2.0","method":"agent.fly","id":9}\n', 9, -32601),
            (b'{"jsonrpc":"2.0","method":"agent.run","params":[],"id":10}\n',
             10, -32602),
            (b'{"jsonrpc":"2.0","method":"agent.run","params":{},"id":11}\n',
             11, -32602),
            (b'{"jsonrpc":"2.0","method":"agent.run",'
             b'"params":{"user_input":5},"id":12}\n', 12, -32602),
            (b'{"jsonrpc":"2.0","method":"kanban.delete",'
             b'"params":{"id":"1"},"id":"s"}\n', "s", -32602),
            (b'{"jsonrpc":"2.0","method":"kanban.delete",'
             b'"params":{"id":true},"id":13}\n', 13, -32602),
            (b'{"jsonrpc":"2.0","method":"kanban.move",'
             b'"params":{"id":1,"status":"later"},"id":14}\n', 14, -32602),
            (b'{"jsonrpc":"2.0","method":"kanban.add",'
             b'"params":{"title":"  "},"id":15}\n', 15, -32602),
            (b'{"jsonrpc":"2.0","method":"agent.init",'
             b'"params":{"project_root":3},"id":16}\n', 16, -32602),
        ]
        for line, request_id, code in cases:
            with self.subTest(line=line):
                daemon.send_raw(line)
                response = daemon.next()
                self.assertEqual(response["id"], request_id)
                self.assertEqual(response["error"]["code"], code)
                self.assertTrue(response["error"]["message"])
        self.assertIsInstance(daemon.result("agent.status"), dict)

    def test_notifications_and_stray_responses_get_no_answer(self):
        daemon = self.start()
        daemon.send({"jsonrpc": "2.0", "method": "agent.fly"})
        daemon.send({"jsonrpc": "2.0", "result": True, "id": 424242})
        daemon.send_raw(b"\n   \n")
        # The next line out answers this request: nothing came before it.
        request_id = daemon.request("agent.interrupt", {})
        self.assertEqual(daemon.next(), {
            "jsonrpc": "2.0", "result": "tidak ada yang berjalan",
            "id": request_id})

    def test_every_line_is_one_compact_object(self):
        daemon = self.start()
        self.write("notes.txt", "baris satu\nbaris \"dua\"\n")
        daemon.run("baca notes.txt")
        daemon.result("agent.status")
        for raw in daemon.lines:
            with self.subTest(line=raw[:60]):
                self.assertTrue(raw.endswith(b"\n"))
                self.assertEqual(raw.count(b"\n"), 1)
                message = json.loads(raw)
                self.assertEqual(message["jsonrpc"], "2.0")
                self.assertEqual(
                    raw.decode().rstrip("\n"),
                    json.dumps(message, separators=(",", ":"),
                               ensure_ascii=False))


class CommandLine(unittest.TestCase):
    def test_help_lists_the_requests_in_both_languages(self):
        env = dict(os.environ, PYTHONPATH=os.path.dirname(
            os.path.dirname(os.path.abspath(__file__))))
        done = subprocess.run(
            [sys.executable, "-m", "quovarine.daemon", "--help"], env=env,
            capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0)
        for phrase in ("baca <file>", "read <file>", "jalankan <perintah>",
                       "run <command>", "tambah kartu <judul>"):
            self.assertIn(phrase, done.stdout)


class Encoding(unittest.TestCase):
    def test_lone_surrogates_never_break_a_line(self):
        from quovarine import wire
        line = wire.encode({"text": "caf\udce9 \u00e9"})
        self.assertEqual(json.loads(line), {"text": "caf\ufffd \u00e9"})
        self.assertTrue(line.endswith(b"\n"))
