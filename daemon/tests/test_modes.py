"""Permission modes and refusals that carry the user's words."""

import json
import os

from tests.fake_endpoint import Stream, text, tool_call
from tests.harness import of
from tests.test_providers import EndpointTestCase


def tool_errors(events):
    return [e["params"]["result"].get("error")
            for e in of(events, "ui.on_tool_end")]


def asked_tools(daemon):
    return [q["params"]["tool_name"] for q in daemon.questions
            if q["method"] == "ui.confirm_permission"]


class Modes(EndpointTestCase):
    def test_each_mode_asks_for_what_it_should(self):
        # (mode, request, asked, the file it names)
        cases = [
            ("ask", "tulis a.txt: x", ["write_file"], "a.txt"),
            ("auto-edit", "tulis a.txt: x", [], "a.txt"),
            ("auto-edit", "tulis sub/b.txt: x", [], "sub/b.txt"),
            # What runs later outside the sandbox is asked in every mode.
            ("auto-edit", "tulis .git/hooks/pre-commit: x", ["write_file"],
             ".git/hooks/pre-commit"),
            ("auto-edit", "tulis lib/.git/hooks/post-merge: x",
             ["write_file"], "lib/.git/hooks/post-merge"),
            ("auto-edit", "tulis .venv/bin/python: x", ["write_file"],
             ".venv/bin/python"),
            ("auto-edit", "tulis quovarine-cli: x", ["write_file"],
             "quovarine-cli"),
            ("auto-edit", "jalankan touch c", ["run_command"], "c"),
            ("plan", "tulis p.txt: x", [], "p.txt"),
        ]
        for mode, request, asked, made in cases:
            with self.subTest(mode=mode, request=request):
                daemon = self.start(mode=mode)
                daemon.permission = True
                daemon.run(request)
                self.assertEqual(asked_tools(daemon), asked)
                self.assertEqual(
                    os.path.exists(os.path.join(self.root, made)),
                    mode != "plan")
                self.assertEqual(daemon.result("agent.status")["mode"], mode)
                self.stop(daemon)

    def test_a_switch_applies_to_the_next_question(self):
        daemon = self.start()
        daemon.permission = False
        daemon.run("tulis a.txt: x")
        self.assertEqual(asked_tools(daemon), ["write_file"])
        self.assertEqual(daemon.result("agent.set_mode", {"mode": "auto-edit"}),
                         {"mode": "auto-edit"})
        daemon.run("tulis a.txt: y")
        self.assertEqual(self.read("a.txt"), "y\n")
        self.assertEqual(asked_tools(daemon), ["write_file"])
        daemon.result("agent.set_mode", {"mode": "plan"})
        status = daemon.result("agent.status")
        self.assertEqual((status["mode"], status["plan_mode"]), ("plan", True))

    def test_an_unknown_mode_is_refused_and_changes_nothing(self):
        daemon = self.start(mode="auto-edit")
        reply = daemon.call("agent.set_mode", {"mode": "yolo"})
        self.assertEqual(reply["error"]["code"], -32602)
        self.assertIn("yolo", reply["error"]["message"])
        self.assertEqual(daemon.result("agent.status")["mode"], "auto-edit")
        other = self.start(init=False)
        reply = other.call("agent.init", {"project_root": self.root,
                                          "mode": "Plan"})
        self.assertIn("error", reply)

    def test_the_older_plan_flag_still_means_plan(self):
        daemon = self.start(plan=True)
        self.assertEqual(daemon.result("agent.status")["mode"], "plan")


class RefusalWithWords(EndpointTestCase):
    def test_the_model_gets_the_users_words_with_the_refusal(self):
        fake = self.endpoint(
            Stream(tool_call("c1", "write_file",
                             {"path": "a.txt", "content": "x"})),
            Stream(text("baik")))
        daemon = self.start_with(fake)
        daemon.permission = {"allowed": False,
                             "reason": "pakai b.txt\x1b[31m saja\n"}
        result, events = daemon.run("tulis")
        want = "izin ditolak oleh pengguna; pesan pengguna: pakai b.txt [31m saja"
        self.assertEqual(tool_errors(events), [want])
        [sent] = self.tool_messages(fake.bodies()[1])
        self.assertEqual(json.loads(sent["content"])["error"], want)
        self.assertFalse(os.path.exists(os.path.join(self.root, "a.txt")))
        self.assertEqual(result["status"], "completed")

    def test_words_never_turn_a_refusal_into_a_yes(self):
        daemon = self.start()
        for answer, error in [
                ({"allowed": False, "reason": "ya, jalankan"},
                 "izin ditolak oleh pengguna; pesan pengguna: ya, jalankan"),
                ({"reason": "boleh"},
                 "izin ditolak oleh pengguna; pesan pengguna: boleh"),
                ({"allowed": False, "reason": 7},
                 "izin ditolak oleh pengguna"),
                ({"allowed": False, "reason": "x" * 5000},
                 "izin ditolak oleh pengguna; pesan pengguna: " + "x" * 2000),
                (False, "izin ditolak oleh pengguna")]:
            with self.subTest(answer=str(answer)[:40]):
                daemon.permission = answer
                _, events = daemon.run("jalankan touch c")
                self.assertEqual(tool_errors(events), [error])
        self.assertFalse(os.path.exists(os.path.join(self.root, "c")))
