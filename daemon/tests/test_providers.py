"""Turns against a chat completions endpoint on loopback."""

import json
import os
import socket
import tempfile
import time

from quovarine import tools
from tests.fake_endpoint import (STALL_LIMIT, FakeEndpoint, Silent, Status,
                                 Stream, Whole, text, tool_call)
from tests.harness import WAIT, DaemonTestCase, of, text_of

KEY = "sk-test-7f3a9c1e5b2d4086aa"
KEY_VAR = "TEST_MODEL_KEY"


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class EndpointTestCase(DaemonTestCase):
    def endpoint(self, *script):
        fake = FakeEndpoint(script)
        self.addCleanup(fake.close)
        return fake

    def env(self, url, **extra):
        env = {"QUOVARINE_AGY_BASE_URL": url,
               "QUOVARINE_AGY_MODEL": "coder-1",
               "QUOVARINE_AGY_API_KEY_ENV": KEY_VAR, KEY_VAR: KEY}
        env.update(extra)
        return env

    def start_with(self, fake, env=None, **init):
        init.setdefault("agy", True)
        return self.start(self.env(fake.url, **(env or {})), **init)

    def tool_messages(self, body):
        return [m for m in body["messages"] if m["role"] == "tool"]


class Streaming(EndpointTestCase):
    def test_a_streamed_answer_reaches_the_front_end_piece_by_piece(self):
        fake = self.endpoint(Stream(text("Hal", "o, ", "dunia"),
                                    usage=(120, 7)))
        daemon = self.start_with(fake)
        result, events = daemon.run("sapa aku")
        self.assertEqual([e["method"] for e in events],
                         ["ui.on_model_start"] + ["ui.on_chunk"] * 3
                         + ["ui.on_model_end"])
        self.assertEqual([e["params"]["text"]
                          for e in of(events, "ui.on_chunk")],
                         ["Hal", "o, ", "dunia"])
        end = of(events, "ui.on_model_end")[0]["params"]
        self.assertEqual((end["model_id"], end["content"]),
                         ("coder-1", "Halo, dunia"))
        self.assertEqual(end["usage"]["total"], 127)
        self.assertEqual((result["status"], result["reply"]),
                         ("completed", "Halo, dunia"))
        [request] = fake.requests
        self.assertEqual(request["path"], "/v1/chat/completions")
        self.assertEqual(request["headers"]["Authorization"], "Bearer " + KEY)
        body = request["body"]
        self.assertEqual(body["model"], "coder-1")
        self.assertIs(body["stream"], True)
        self.assertEqual(body["messages"][0]["role"], "system")
        self.assertIn(self.root, body["messages"][0]["content"])
        self.assertEqual(body["messages"][1:],
                         [{"role": "user", "content": "sapa aku"}])
        self.assertEqual(sorted(t["function"]["name"] for t in body["tools"]),
                         sorted(s["name"] for s in tools.SCHEMAS))
        # The context is what the endpoint counted, not an estimate.
        status = daemon.result("agent.status")
        self.assertEqual(status["context_info"]["tokens"], 127)
        self.assertEqual(status["model_status"]["models"][0]["model_id"],
                         "coder-1")

    def test_endpoint_dialects_give_the_same_answer(self):
        split = (b": keep-alive\r\n\r\n"
                 b"event: message\r\n"
                 b'data: {"choices":[{"index":0,\r\n'
                 b'data: "delta":{"content":"halo "}}]}\r\n\r\n')
        cases = [
            ("comments, CRLF, data over two lines",
             Stream(text("dunia"), raw=split)),
            ("one completion object",
             Whole({"role": "assistant", "content": "halo dunia"})),
        ]
        fake = self.endpoint(*[reply for _, reply in cases])
        daemon = self.start_with(fake)
        for name, _ in cases:
            with self.subTest(name):
                result, events = daemon.run("hai")
                self.assertEqual(text_of(events), "halo dunia")
                self.assertEqual(result["status"], "completed")


class ToolCalls(EndpointTestCase):
    def test_a_streamed_tool_call_runs_after_the_user_answers(self):
        cases = [
            (True, "dibolehkan.txt", {"ok": True}),
            (False, "ditolak.txt",
             {"ok": False, "error": "izin ditolak oleh pengguna"}),
        ]
        script = []
        for _, name, _ in cases:
            script += [Stream(text("Menulis. ") + tool_call(
                           "call_w", "write_file",
                           {"path": "src/" + name, "content": "satu\n"})),
                       Stream(text("Selesai."))]
        fake = self.endpoint(*script)
        daemon = self.start_with(fake)
        for number, (allowed, name, outcome) in enumerate(cases):
            with self.subTest(allowed=allowed):
                arguments = {"path": "src/" + name, "content": "satu\n"}
                daemon.permission = allowed
                result, events = daemon.run("tulis file")
                question = daemon.questions[number]
                self.assertEqual(question["params"]["tool_name"], "write_file")
                self.assertEqual(question["params"]["arguments"], arguments)
                self.assertEqual(
                    os.path.exists(os.path.join(self.root, "src", name)),
                    allowed)
                [start] = of(events, "ui.on_tool_start")
                self.assertEqual(start["params"], {"name": "write_file",
                                                   "arguments": arguments})
                # The call and its result go back to the model, paired.
                second = fake.bodies()[2 * number + 1]["messages"]
                call = second[-2]["tool_calls"][0]
                self.assertEqual((call["id"], call["function"]["name"]),
                                 ("call_w", "write_file"))
                self.assertEqual(json.loads(call["function"]["arguments"]),
                                 arguments)
                self.assertEqual(second[-1]["tool_call_id"], "call_w")
                sent = json.loads(second[-1]["content"])
                self.assertEqual({k: sent[k] for k in outcome}, outcome)
                self.assertEqual((result["status"], result["rounds"]),
                                 ("completed", 2))
                self.assertTrue(result["reply"].endswith("Selesai."))
        self.assertEqual(len(daemon.questions), len(cases))

    def test_arguments_that_are_not_an_object_go_back_as_an_error(self):
        broken = tool_call("c1", "write_file", {"path": "a.txt"})
        broken[-1]["tool_calls"][0]["function"]["arguments"] += "{"
        fake = self.endpoint(Stream(broken), Stream(text("maaf")))
        daemon = self.start_with(fake)
        result, events = daemon.run("tulis")
        self.assertEqual(daemon.questions, [])
        [start] = of(events, "ui.on_tool_start")
        self.assertEqual(start["params"]["arguments"], {})
        [sent] = self.tool_messages(fake.bodies()[1])
        self.assertIn("bukan objek JSON", json.loads(sent["content"])["error"])
        # The model's own text goes back unchanged, so it can see its slip.
        [call] = fake.bodies()[1]["messages"][-2]["tool_calls"]
        self.assertTrue(call["function"]["arguments"].endswith("}{"))
        self.assertEqual(result["status"], "completed")

    def test_plan_mode_offers_and_runs_no_changing_tool(self):
        fake = self.endpoint(
            Stream(tool_call("c1", "run_command", {"command": "touch x"})),
            Stream(text("Rencana: 1. ...")))
        daemon = self.start_with(fake, plan=True)
        result, events = daemon.run("rencanakan")
        offered = {t["function"]["name"] for t in fake.bodies()[0]["tools"]}
        self.assertFalse(offered & {"write_file", "patch_file", "edit_file",
                                    "multi_edit", "run_command"})
        self.assertTrue({"read_file", "search", "find_files"} <= offered)
        self.assertIn("Plan mode", fake.bodies()[0]["messages"][0]["content"])
        self.assertEqual(daemon.questions, [])
        self.assertFalse(os.path.exists(os.path.join(self.root, "x")))
        [sent] = self.tool_messages(fake.bodies()[1])
        self.assertIn("plan mode", json.loads(sent["content"])["error"])


class Failures(EndpointTestCase):
    def test_retryable_failures_are_retried_after_a_notice(self):
        cases = [
            ("429", Status(429, headers={"Retry-After": "0"}), "HTTP 429",
             0),
            ("503", Status(503, headers={"Retry-After": "0"}), "HTTP 503",
             0),
            ("timeout", Silent(), "waktu tunggu habis", 1.0),
        ]
        script = []
        for _, failure, _, _ in cases:
            script += [failure, Stream(text("berhasil"))]
        fake = self.endpoint(*script)
        daemon = self.start_with(fake, env={"QUOVARINE_AGY_TIMEOUT": "1"})
        for name, _, fragment, delay in cases:
            with self.subTest(name):
                asked = len(fake.requests)
                result, events = daemon.run("coba")
                [retry] = of(events, "ui.on_retry")
                self.assertEqual((retry["params"]["attempt"],
                                  retry["params"]["delay"]), (1, delay))
                self.assertIn(fragment, retry["params"]["message"])
                self.assertEqual(text_of(events), "berhasil")
                self.assertEqual(result["status"], "completed")
                self.assertEqual(len(fake.requests), asked + 2)
                self.assertEqual(of(events, "ui.error"), [])
                self.assertEqual(len(of(events, "ui.on_model_start")), 1)

    def test_other_failures_are_reported_once_and_end_the_turn(self):
        port = free_port()
        cases = [
            ("401", Status(401, {"error": {
                "message": "Invalid API key: " + KEY}}),
             ["kunci API ditolak (HTTP 401)", KEY_VAR, "Invalid API key"]),
            ("404", Status(404, {"error": {
                "message": "model coder-1 not found"}}),
             ["HTTP 404", "model coder-1 not found"]),
            ("429 for an hour", Status(429, headers={"Retry-After": "3600"}),
             ["HTTP 429", "setelah 3600 detik"]),
            ("a web page", Status(200, "<html>login</html>",
                                  content_type="text/html"),
             ["halaman web", "base_url"]),
            ("nobody listening", None, ["koneksi ditolak",
                                        "127.0.0.1:%d" % port]),
        ]
        script = []
        for _, failure, _ in cases:
            if failure is not None:
                script += [failure, Stream(text("pulih"))]
        fake = self.endpoint(*script)
        # A second backend whose port nobody listens on.
        path = self.write("qv.yaml", "gone:\n  base_url: http://127.0.0.1:"
                                     "%d/v1\n  model: gone-1\n" % port)
        daemon = self.start_with(fake, config_path=path)
        for name, failure, fragments in cases:
            with self.subTest(name):
                daemon.result("agent.switch_model", {
                    "model_id": "coder-1" if failure else "gone-1"})
                asked = len(fake.requests)
                result, events = daemon.run("coba")
                [error] = of(events, "ui.error")
                for fragment in fragments:
                    self.assertIn(fragment, error["params"]["message"])
                self.assertEqual(of(events, "ui.on_retry"), [])
                self.assertEqual(result["status"], "failed")
                self.assertEqual(events[-1]["method"], "ui.on_model_end")
                if failure is not None:
                    self.assertEqual(len(fake.requests), asked + 1)
                    # The failed turn leaves the daemon ready for the next.
                    result, events = daemon.run("lagi")
                    self.assertEqual(text_of(events), "pulih")


class Edits(EndpointTestCase):
    """edit_file and multi_edit: exact, all or nothing, endings and mode
    kept."""

    def result_of(self, fake, index):
        """The newest tool result sent with request `index`."""
        sent = self.tool_messages(fake.bodies()[index])[-1]
        return json.loads(sent["content"])

    def test_edit_file_changes_exactly_one_occurrence(self):
        cases = [
            ("missing", "a.txt", "satu\n", {"old_text": "tidak ada",
                                             "new_text": "x"},
             None, "tidak ada di a.txt"),
            ("once", "b.txt", "satu\ndua\n", {"old_text": "dua",
                                               "new_text": "DUA"},
             "satu\nDUA\n", None),
            ("three times", "c.txt", "x\nx\nx\n", {"old_text": "x",
                                                    "new_text": "y"},
             None, "muncul 3 kali"),
            ("three times, all", "d.txt", "x\nx\nx\n",
             {"old_text": "x", "new_text": "y", "replace_all": True},
             "y\ny\ny\n", None),
            ("CRLF kept", "e.txt", "satu\r\ndua\r\n",
             {"old_text": "satu\ndua", "new_text": "1\n2"},
             "1\r\n2\r\n", None),
        ]
        script = []
        for _, name, _, edit, _, _ in cases:
            script += [Stream(tool_call("c", "edit_file",
                                        dict({"path": name}, **edit))),
                       Stream(text("selesai"))]
        fake = self.endpoint(*script)
        daemon = self.start_with(fake)
        for number, (label, name, before, _, after, error) in enumerate(
                cases):
            with self.subTest(label):
                path = os.path.join(self.root, name)
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write(before)
                os.chmod(path, 0o751)
                asked = len(daemon.questions)
                result, events = daemon.run("ubah " + name)
                sent = self.result_of(fake, 2 * number + 1)
                with open(path, encoding="utf-8", newline="") as f:
                    now = f.read()
                if error:
                    self.assertIs(sent["ok"], False)
                    self.assertIn(error, sent["error"])
                    self.assertEqual(now, before)
                    self.assertEqual(len(daemon.questions), asked)
                else:
                    self.assertIs(sent["ok"], True, sent)
                    self.assertEqual(now, after)
                    self.assertEqual(len(daemon.questions), asked + 1)
                    self.assertEqual(os.stat(path).st_mode & 0o777, 0o751)

    def test_multi_edit_is_all_or_nothing(self):
        self.write("m.py", "a = 1\nb = 2\nc = 3\n")
        fake = self.endpoint(
            Stream(tool_call("c1", "multi_edit", {"path": "m.py", "edits": [
                {"old_text": "a = 1", "new_text": "a = 10"},
                {"old_text": "tidak ada", "new_text": "x"}]})),
            Stream(text("gagal")),
            Stream(tool_call("c2", "multi_edit", {"path": "m.py", "edits": [
                {"old_text": "a = 1", "new_text": "a = 10"},
                {"old_text": "c = 3", "new_text": "c = 30"}]})),
            Stream(text("berhasil")))
        daemon = self.start_with(fake)
        daemon.run("ubah dua baris")
        failed = self.result_of(fake, 1)
        self.assertIs(failed["ok"], False)
        self.assertIn("suntingan 2", failed["error"])
        self.assertEqual(self.read("m.py"), "a = 1\nb = 2\nc = 3\n")
        self.assertEqual(daemon.questions, [])
        daemon.run("ubah lagi")
        self.assertIs(self.result_of(fake, 3)["ok"], True)
        self.assertEqual(self.read("m.py"), "a = 10\nb = 2\nc = 30\n")
        [question] = daemon.questions
        self.assertEqual(question["params"]["tool_name"], "multi_edit")

    def test_a_model_cannot_call_a_tool_it_was_not_offered(self):
        self.write("p.txt", "x x\n")
        fake = self.endpoint(
            Stream(tool_call("c", "patch_file", {"path": "p.txt",
                                                 "old_text": "x",
                                                 "new_text": "y"})),
            Stream(text("ok")))
        daemon = self.start_with(fake)
        daemon.run("ubah")
        self.assertIn("tidak dikenal", self.result_of(fake, 1)["error"])
        self.assertEqual(self.read("p.txt"), "x x\n")


class SearchReadEdit(EndpointTestCase):
    def test_a_model_searches_reads_a_range_and_edits(self):
        lines = ["# baris %d" % n for n in range(1, 31)]
        lines[19] = "def hitung(a):"
        lines[20] = "    return a * 2"
        self.write("src/hitung.py", "\n".join(lines) + "\n")
        self.write("src/lain.py", "from hitung import hitung\n")
        self.write(".gitignore", "dist/\n")
        self.write("dist/hitung.py", "def hitung(a): pass\n")
        fake = self.endpoint(
            Stream(tool_call("c1", "search", {"pattern": r"def hitung\(",
                                              "glob": "*.py"})),
            Stream(tool_call("c2", "read_file", {"path": "src/hitung.py",
                                                 "offset": 20,
                                                 "limit": 2})),
            Stream(tool_call("c3", "edit_file", {
                "path": "src/hitung.py", "old_text": "return a * 2",
                "new_text": "return a * 3"})),
            Stream(text("Selesai.")))
        daemon = self.start_with(fake)
        result, events = daemon.run("ubah hitung agar mengali tiga")
        self.assertEqual(result["status"], "completed")
        found, read, edited = [json.loads(m["content"]) for m in
                               self.tool_messages(fake.bodies()[3])]
        self.assertEqual(
            {k: found[k] for k in ("ok", "matches", "files", "omitted",
                                   "results")},
            {"ok": True, "matches": 1, "files": 1, "omitted": 0,
             "results": "src/hitung.py:20:def hitung(a):"})
        self.assertEqual(read["content"], "    20\tdef hitung(a):\n"
                                          "    21\t    return a * 2")
        self.assertEqual((read["lines"], read.get("truncated")), (30, None))
        self.assertEqual((edited["ok"], edited["replacements"]), (True, 1))
        self.assertIn("    return a * 3\n", self.read("src/hitung.py"))
        # Only the edit asked; the front end saw the search's counts only.
        [question] = daemon.questions
        self.assertEqual(question["params"]["tool_name"], "edit_file")
        first_end = of(events, "ui.on_tool_end")[0]["params"]["result"]
        self.assertNotIn("results", first_end)
        self.assertEqual(first_end["matches"], 1)


class ProjectInstructions(EndpointTestCase):
    def test_instructions_reach_the_system_message_nearest_last(self):
        self.write("AGENTS.md", "Selalu pakai tab.\n")
        self.write("lib/AGENTS.md", "Di lib: tulis tes dulu.\n")
        self.write("lib/core/QUOVARINE.md", "Di core: jangan ubah API.\n")
        self.write("lib/core/AGENTS.md", "x" * (40 * 1024))
        self.write("other/AGENTS.md", "Bukan jalurnya.\n")
        with tempfile.TemporaryDirectory() as outside:
            secret = os.path.join(outside, "secret.md")
            with open(secret, "w", encoding="utf-8") as handle:
                handle.write("RAHASIA DI LUAR")
            os.symlink(secret, os.path.join(self.root, "lib", "QUOVARINE.md"))
            fake = self.endpoint(Stream(text("siap")), Stream(text("lagi")))
            daemon = self.start_with(
                fake, work_dir=os.path.join(self.root, "lib", "core"))
            daemon.run("halo")
        system = fake.bodies()[0]["messages"][0]
        self.assertEqual(system["role"], "system")
        content = system["content"]
        order = [content.find("Project instructions from AGENTS.md:\n"
                              "Selalu pakai tab."),
                 content.find("Project instructions from lib/AGENTS.md:\n"
                              "Di lib: tulis tes dulu."),
                 content.find("Project instructions from lib/core/AGENTS.md"
                              " (dipotong pada 32 KiB"),
                 content.find("Project instructions from "
                              "lib/core/QUOVARINE.md:\nDi core: jangan ubah")]
        self.assertTrue(all(i >= 0 for i in order), content[:2000])
        self.assertEqual(order, sorted(order))
        self.assertEqual(content.count("x" * 1024), 32)
        self.assertNotIn("RAHASIA", content)   # a link out is not followed
        self.assertNotIn("Bukan jalurnya", content)

    def test_without_instructions_the_prompt_is_as_before(self):
        fake = self.endpoint(Stream(text("siap")))
        daemon = self.start_with(fake)
        daemon.run("halo")
        self.assertNotIn("Project instructions",
                         fake.bodies()[0]["messages"][0]["content"])


class CutStreams(EndpointTestCase):
    """A stream that ends before its end is a failure, never an answer."""

    def test_a_stream_cut_before_any_text_is_tried_again(self):
        # Only the role came before the hang-up: nothing was shown yet.
        fake = self.endpoint(Stream([{"role": "assistant"}], cut=True),
                             Stream(text("utuh")))
        daemon = self.start_with(fake)
        result, events = daemon.run("coba")
        [retry] = of(events, "ui.on_retry")
        self.assertIn("terpotong", retry["params"]["message"])
        self.assertEqual(text_of(events), "utuh")
        self.assertEqual(result["status"], "completed")
        self.assertEqual(of(events, "ui.error"), [])
        self.assertEqual(len(fake.requests), 2)

    def test_a_stream_cut_after_some_text_fails_the_turn(self):
        fake = self.endpoint(Stream(text("Setengah ", "kalimat"), cut=True),
                             Stream(text("pulih")))
        daemon = self.start_with(fake)
        result, events = daemon.run("coba")
        self.assertEqual(text_of(events), "Setengah kalimat")
        [error] = of(events, "ui.error")
        self.assertIn("terpotong", error["params"]["message"])
        self.assertEqual(of(events, "ui.on_retry"), [])
        self.assertEqual(result["status"], "failed")
        self.assertEqual(len(fake.requests), 1)
        result, events = daemon.run("lagi")
        self.assertEqual(text_of(events), "pulih")

    def test_a_tool_call_whose_arguments_were_cut_never_runs(self):
        marker = os.path.join(self.root, "tidak-boleh-ada.txt")
        call = tool_call("c1", "write_file",
                         {"path": "tidak-boleh-ada.txt", "content": "x"},
                         parts=4)
        fake = self.endpoint(Stream(text("Menulis") + call[:3], cut=True),
                             Stream(text("pulih")))
        daemon = self.start_with(fake)
        result, events = daemon.run("tulis berkas")
        self.assertEqual(of(events, "ui.on_tool_start"), [])
        self.assertEqual(of(events, "ui.confirm_permission"), [])
        self.assertEqual(result["status"], "failed")
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(len(fake.requests), 1)

    def test_a_stream_ended_by_finish_reason_alone_is_whole(self):
        # Some servers send no [DONE]: the finish_reason is the end.
        event = (b'data: {"choices":[{"index":0,"delta":{"content":"ok"},'
                 b'"finish_reason":"stop"}]}\n\n')
        fake = self.endpoint(Stream([], raw=event, cut=True))
        daemon = self.start_with(fake)
        result, events = daemon.run("coba")
        self.assertEqual(text_of(events), "ok")
        self.assertEqual(result["status"], "completed")
        self.assertEqual(of(events, "ui.error"), [])


class Interrupt(EndpointTestCase):
    def test_an_interrupt_abandons_a_summary_being_written(self):
        fake = self.endpoint(Stream(text("satu")), Stream(text("dua")),
                             Stream(text("Ringkas"), stall=True))
        daemon = self.start_with(fake)
        daemon.run("permintaan satu")
        daemon.run("permintaan dua")
        before = daemon.result("agent.status")["context_info"]
        compact_id = daemon.request("agent.compact")
        deadline = time.monotonic() + WAIT
        while len(fake.requests) < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
        # The reader still answers while the model writes.
        self.assertTrue(daemon.result("agent.status")["running"])
        daemon.result("agent.interrupt")
        reply = daemon.wait_for(compact_id)["result"]
        self.assertIn("dihentikan", reply["message"])
        self.assertTrue(fake.closed.wait(WAIT))
        self.assertEqual(daemon.result("agent.status")["context_info"],
                         before)

    def test_an_interrupt_closes_the_stream_at_once(self):
        fake = self.endpoint(Stream(text("mulai ", "menulis"), stall=True),
                             Stream(text("berikutnya")))
        daemon = self.start_with(fake)
        run_id = daemon.request("agent.run", {"user_input": "tulis esai"})
        daemon.until(lambda m: m.get("method") == "ui.on_chunk")
        started = time.monotonic()
        daemon.result("agent.interrupt")
        response = daemon.wait_for(run_id)
        # Without the socket shut down, the read would last until the
        # endpoint gives up on its own.
        self.assertLess(time.monotonic() - started, STALL_LIMIT / 2)
        self.assertEqual(response["result"]["status"], "interrupted")
        self.assertTrue(fake.closed.wait(WAIT),
                        "the daemon kept the HTTP response open")
        result, events = daemon.run("lanjut")
        self.assertEqual(text_of(events), "berikutnya")


class Secrets(EndpointTestCase):
    def test_the_key_never_leaves_the_daemon(self):
        # Commands do not inherit the key's variable; a key they find
        # elsewhere is still masked in what they print.
        # In the project: commands see nothing of the machine's /tmp.
        with tempfile.NamedTemporaryFile("w", suffix=".txt",
                                         dir=self.root) as elsewhere:
            elsewhere.write(KEY)
            elsewhere.flush()
            fake = self.endpoint(
                Stream(tool_call("c1", "run_command", {
                    "command": "echo kunci=$(cat %s) var=[$%s]"
                               % (elsewhere.name, KEY_VAR)})),
                Stream(text("sudah")),
                Status(401, {"error": {"message": "bad key " + KEY}}))
            daemon = self.start_with(fake)
            result, events = daemon.run("tampilkan kuncinya")
        [line] = of(events, "ui.on_tool_output")
        self.assertEqual(line["params"]["line"], "kunci=*** var=[]")
        daemon.run("lagi")
        daemon.result("agent.status")
        daemon.result("agent.list_models")
        self._daemons.remove(daemon)
        code, stderr = daemon.close()
        self.assertEqual(code, 0)
        # The key was in use, yet nothing the daemon wrote carries it.
        self.assertEqual(fake.requests[0]["headers"]["Authorization"],
                         "Bearer " + KEY)
        self.assertNotIn(KEY, json.dumps(fake.bodies()))
        written = b"".join(daemon.lines) + stderr
        self.assertNotIn(KEY.encode(), written)
        self.assertIn(b"bad key ***", written)
        for folder, _, names in os.walk(self.root):
            for name in names:
                with open(os.path.join(folder, name), "rb") as handle:
                    self.assertNotIn(KEY.encode(), handle.read(), name)


class Models(EndpointTestCase):
    def test_the_builtin_backends_need_only_their_key(self):
        cases = [
            ("cloudflare, no flag", {"QUOVARINE_CLOUDFLARE_BASE_URL": None,
                                     "CLOUDFLARE_API_TOKEN": KEY}, {},
             "@cf/meta/llama-4-scout-17b-16e-instruct"),
            ("aistudio", {"QUOVARINE_AISTUDIO_BASE_URL": None,
                          "GEMINI_API_KEY": KEY}, {"aistudio": True},
             "gemini-2.5-flash"),
        ]
        for name, env, flags, model in cases:
            with self.subTest(name):
                fake = self.endpoint(Stream(text("siap")))
                env = {k: v or fake.url for k, v in env.items()}
                daemon = self.start(env, **flags)
                result, events = daemon.run("hai")
                self.assertEqual(text_of(events), "siap")
                [request] = fake.requests
                self.assertEqual(request["body"]["model"], model)
                self.assertEqual(request["headers"]["Authorization"],
                                 "Bearer " + KEY)
                self.stop(daemon)

    def test_init_flags_pick_the_backend_and_model(self):
        fake = self.endpoint()
        path = self.write("qv.yaml", (
            "backend: local\n"
            "agy:\n"
            "  models: [coder-1, coder-2]\n"
            "local:\n"
            "  base_url: %s\n"
            "  model: tiny\n" % fake.url))
        env = self.env(fake.url)
        del env["QUOVARINE_AGY_MODEL"]
        daemon = self.start(env, init=False)
        cases = [
            ({}, "tiny", None),
            ({"agy": True}, "coder-1", None),
            ({"agy": True, "model": "big-1"}, "big-1", None),
            ({"model": "coder-2"}, "coder-2", None),
            ({"model": "offline", "agy": True}, "offline", None),
            ({"aistudio": True}, "offline",
             "backend Google AI Studio belum dikonfigurasi: variabel "
             "GEMINI_API_KEY kosong"),
        ]
        for params, active, note in cases:
            with self.subTest(params=params):
                params = dict(params, project_root=self.root,
                              config_path=path)
                reply = daemon.result("agent.init", params)
                models = daemon.result("agent.list_models")
                self.assertEqual([m["id"] for m in models if m["active"]],
                                 [active])
                if note:
                    self.assertIn(note, reply)
                    # The reply is not shown; the next turn says it.
                    result, events = daemon.run("bantuan")
                    [error] = of(events, "ui.error")
                    self.assertEqual(error["params"]["message"],
                                     note + "; memakai agen offline")
        ids = [m["id"] for m in daemon.result("agent.list_models")]
        self.assertEqual(ids, ["offline", "coder-1", "coder-2", "tiny"])

    def test_a_settings_file_that_cannot_be_read_fails_init(self):
        path = self.write("qv.yaml", "agy:\n  models: [a, %s\n" % KEY)
        daemon = self.start(init=False)
        response = daemon.call("agent.init", {"project_root": self.root,
                                              "config_path": path})
        self.assertEqual(response["error"]["code"], -32000)
        self.assertIn("qv.yaml: baris 2", response["error"]["message"])
        self.assertNotIn(KEY, response["error"]["message"])

    def test_a_switched_model_is_used_and_remembered(self):
        fake = self.endpoint(Stream(text("dua")), Stream(text("lagi")))
        env = self.env(fake.url, QUOVARINE_AGY_MODEL="coder-1,coder-2")
        daemon = self.start(env, agy=True)
        daemon.result("agent.switch_model", {"model_id": "coder-2"})
        self.assertEqual([m["id"] for m in daemon.result("agent.list_models")
                          if m["active"]], ["coder-2"])
        result, events = daemon.run("hai")
        self.assertEqual(of(events, "ui.on_model_end")[0]["params"]
                         ["model_id"], "coder-2")
        self.stop(daemon)
        # Remembered within the backend the user picks; the project's file
        # never picks the backend itself.
        again = self.start(env, agy=True)
        again.run("hai")
        self.assertEqual([b["model"] for b in fake.bodies()],
                         ["coder-2", "coder-2"])


class Compact(EndpointTestCase):
    def test_compact_asks_the_model_for_a_summary(self):
        fake = self.endpoint(Stream(text("jawaban satu")),
                             Stream(text("jawaban dua")),
                             Stream(text("Pengguna menyapa dua kali.")),
                             Stream(text("jawaban tiga")))
        daemon = self.start_with(fake)
        daemon.run("permintaan satu")
        daemon.run("permintaan dua")
        reply = daemon.result("agent.compact")
        self.assertIn("Konteks diringkas", reply["message"])
        asked = fake.bodies()[2]
        self.assertNotIn("tools", asked)
        self.assertIn("permintaan satu", json.dumps(asked["messages"]))
        self.assertIn("Summarize", asked["messages"][-1]["content"])
        daemon.run("permintaan tiga")
        after = fake.bodies()[3]["messages"]
        # The summary is the conversation's first message, not system text.
        self.assertNotIn("Pengguna menyapa", after[0]["content"])
        self.assertEqual(after[1]["content"],
                         "Summary of the earlier conversation:\n"
                         "Pengguna menyapa dua kali.")
        users = [m["content"] for m in after[2:] if m["role"] == "user"]
        self.assertEqual(users, ["permintaan dua", "permintaan tiga"])


class KeyAndAddressTrouble(EndpointTestCase):
    def test_a_key_with_stray_white_space_is_sent_trimmed_and_never_shown(
            self):
        cases = [KEY + "\n", KEY + "\r\n", KEY + "\r", "  " + KEY + " "]
        for raw in cases:
            with self.subTest(raw=raw):
                fake = self.endpoint(
                    Stream(tool_call("c1", "run_command",
                                     {"command": "echo kunci=$%s" % KEY_VAR})),
                    Stream(text("sudah")))
                daemon = self.start_with(fake, {KEY_VAR: raw})
                result, events = daemon.run("tampilkan kuncinya")
                self.assertEqual(result["status"], "completed")
                self.assertEqual(of(events, "ui.error"), [])
                self.assertEqual(text_of(events), "sudah")
                self.assertEqual(
                    [r["headers"]["Authorization"] for r in fake.requests],
                    ["Bearer " + KEY] * 2)
                self._daemons.remove(daemon)
                code, stderr = daemon.close()
                self.assertEqual((code, stderr), (0, b""))
                self.assertNotIn(KEY.encode(), b"".join(daemon.lines))

    def test_a_request_that_cannot_be_made_fails_the_turn_plainly(self):
        # A key with a line break inside cannot be trimmed into shape.
        broken_key = KEY[:10] + "\n" + KEY[10:]
        cases = [
            ("a host no resolver takes", {"QUOVARINE_AGY_BASE_URL":
                                          "http://a..b/v1"},
             "alamat a..b tidak valid"),
            ("a key no header takes", {KEY_VAR: broken_key},
             "kunci API di variabel %s berisi karakter" % KEY_VAR),
        ]
        for name, env, fragment in cases:
            with self.subTest(name):
                fake = self.endpoint(Stream(text("pulih")))
                daemon = self.start_with(fake, env)
                result, events = daemon.run("hai")
                [error] = of(events, "ui.error")
                self.assertIn(fragment, error["params"]["message"])
                self.assertEqual(of(events, "ui.on_retry"), [])
                self.assertEqual(result["status"], "failed")
                self.assertEqual(events[-1]["method"], "ui.on_model_end")
                self.assertEqual(fake.requests, [])
                self._daemons.remove(daemon)
                code, stderr = daemon.close()
                self.assertEqual((code, stderr), (0, b""))
                written = b"".join(daemon.lines)
                for part in (KEY[:10], KEY[10:]):
                    self.assertNotIn(part.encode(), written)


class ParallelToolCalls(EndpointTestCase):
    def test_calls_sent_one_by_one_at_index_0_run_separately(self):
        fake = self.endpoint(
            Stream(tool_call("c1", "read_file", {"path": "a.txt"})
                   + tool_call("c2", "read_file", {"path": "b.txt"})),
            Stream(text("dibaca")))
        self.write("a.txt", "isi a\n")
        self.write("b.txt", "isi b\n")
        daemon = self.start_with(fake)
        result, events = daemon.run("baca keduanya")
        self.assertEqual(
            [e["params"] for e in of(events, "ui.on_tool_start")],
            [{"name": "read_file", "arguments": {"path": "a.txt"}},
             {"name": "read_file", "arguments": {"path": "b.txt"}}])
        sent = self.tool_messages(fake.bodies()[1])
        self.assertEqual([m["tool_call_id"] for m in sent], ["c1", "c2"])
        self.assertEqual([json.loads(m["content"])["ok"] for m in sent],
                         [True, True])
        self.assertEqual(result["tool_calls"], 2)


class ResetDuringATurn(EndpointTestCase):
    def test_a_reset_while_a_tool_waits_leaves_a_clean_conversation(self):
        fake = self.endpoint(
            Stream(tool_call("c1", "run_command", {"command": "echo hai"})),
            Stream(text("baru")))
        daemon = self.start_with(fake)
        run_id = daemon.request("agent.run", {"user_input": "jalankan"})
        question = daemon.until(
            lambda m: m.get("method") == "ui.confirm_permission")
        # The reader answers while the turn waits for the permission.
        self.assertIn("direset", daemon.result("agent.reset"))
        daemon.answer(question)
        self.assertEqual(daemon.wait_for(run_id)["result"]["status"],
                         "interrupted")
        self.assertEqual(
            daemon.result("agent.status")["context_info"]["messages"], 0)
        result, events = daemon.run("mulai lagi")
        self.assertEqual(text_of(events), "baru")
        self.assertEqual([(m["role"], m.get("content"))
                          for m in fake.bodies()[-1]["messages"][1:]],
                         [("user", "mulai lagi")])
        self.assertEqual(
            daemon.result("agent.status")["context_info"]["messages"], 2)
