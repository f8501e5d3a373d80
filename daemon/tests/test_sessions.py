"""Conversations saved under .quovarine/sessions and taken up again."""

import json
import os
import stat
import tempfile
import unittest

from quovarine import sessions
from tests.fake_endpoint import Stream, text, tool_call
from tests.harness import DaemonTestCase, of
from tests.test_providers import EndpointTestCase

SESSIONS = os.path.join(".quovarine", "sessions")


def error_of(daemon, method, params=None):
    response = daemon.call(method, params)
    if "error" not in response:
        raise AssertionError("%s answered %.300r" % (method, response))
    return response["error"]["message"]


class SessionTestCase(DaemonTestCase):
    def session_files(self):
        folder = os.path.join(self.root, SESSIONS)
        if not os.path.isdir(folder):
            return []
        return sorted(os.path.join(folder, n) for n in os.listdir(folder))

    def records(self, path):
        with open(path, encoding="utf-8") as handle:
            return [json.loads(line) for line in handle]


class Saving(SessionTestCase):
    def test_each_message_is_appended_to_one_private_file(self):
        self.write("a.txt", "isi a\n")
        daemon = self.start()
        self.assertEqual(self.session_files(), [],
                         "a run that says nothing leaves no file")
        daemon.run("baca file a.txt")
        daemon.run("bantuan")
        [path] = self.session_files()
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        records = self.records(path)
        self.assertRegex(records[0]["session"], r"^\d{8}-\d{6}-[0-9a-f]+$")
        roles = [r["message"]["role"] for r in records[1:]]
        self.assertEqual(roles, ["user", "assistant", "tool", "assistant",
                                 "user", "assistant"])
        self.assertIn("isi a", records[3]["message"]["result"]["content"])

    def test_a_reset_starts_a_new_file_and_keeps_the_old(self):
        daemon = self.start()
        daemon.run("bantuan")
        daemon.result("agent.reset")
        daemon.run("help")
        files = self.session_files()
        self.assertEqual(len(files), 2)
        prompts = sorted(self.records(f)[1]["message"]["content"]
                         for f in files)
        self.assertEqual(prompts, ["bantuan", "help"])

    def test_a_key_in_a_prompt_is_not_stored(self):
        key = "sk-session-5e1d2c3b4a"
        # A backend that is never reached: only its key matters here.
        daemon = self.start({"QUOVARINE_AGY_BASE_URL": "http://127.0.0.1:9",
                             "QUOVARINE_AGY_MODEL": "coder-1",
                             "QUOVARINE_AGY_API_KEY_ENV": "TEST_KEY",
                             "TEST_KEY": key})
        daemon.result("agent.switch_model", {"model_id": "offline"})
        daemon.run("kunci saya %s" % key)
        [path] = self.session_files()
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        self.assertNotIn(key, text)
        self.assertIn("kunci saya ***", text)

    def test_a_linked_sessions_folder_is_refused_and_the_turn_goes_on(self):
        outside = tempfile.TemporaryDirectory()
        self.addCleanup(outside.cleanup)
        os.makedirs(os.path.join(self.root, ".quovarine"))
        os.symlink(outside.name, os.path.join(self.root, SESSIONS))
        daemon = self.start()
        result, events = daemon.run("bantuan")
        self.assertEqual(result["status"], "completed")
        self.assertEqual(
            [e["params"]["message"] for e in of(events, "ui.error")],
            ["sesi tidak tersimpan: folder status .quovarine/sessions "
             "adalah symlink; ditolak demi keamanan"])
        self.assertEqual(os.listdir(outside.name), [])
        # Said once, not at every turn.
        _, events = daemon.run("help")
        self.assertEqual(of(events, "ui.error"), [])


class Resuming(SessionTestCase):
    def test_a_new_daemon_lists_and_resumes_the_conversation(self):
        self.write("a.txt", "isi a\n")
        first = self.start()
        first.run("baca file a.txt")
        first.run("daftar file")
        self.stop(first)

        daemon = self.start()
        [listed] = daemon.result("agent.list_sessions")
        self.assertEqual((listed["first_prompt"], listed["turns"],
                          listed["skipped"]), ("baca file a.txt", 2, 0))
        self.assertRegex(listed["started"], r"^\d{4}-\d\d-\d\dT")
        reply = daemon.result("agent.resume")
        self.assertEqual(reply["session_id"], listed["id"])
        self.assertEqual(
            [(m["role"], m.get("content", m.get("name")))
             for m in reply["messages"]][:3],
            [("user", "baca file a.txt"),
             ("assistant", "Membaca `a.txt`…"), ("tool", "read_file")])
        tool = reply["messages"][2]
        self.assertEqual((tool["ok"], tool["path"]), (True, "a.txt"))
        self.assertEqual(
            daemon.result("agent.status")["context_info"]["messages"], 8)
        # Later messages go to the same file.
        daemon.run("bantuan")
        self.assertEqual(len(self.session_files()), 1)
        [listed] = daemon.result("agent.list_sessions")
        self.assertEqual((listed["turns"], listed["current"]), (3, True))

    def test_damaged_lines_are_skipped_and_counted(self):
        daemon = self.start()
        daemon.run("bantuan")
        daemon.run("help")
        [path] = self.session_files()
        with open(path, encoding="utf-8") as handle:
            lines = handle.read().splitlines()
        lines.insert(2, "{not json")
        lines.insert(3, json.dumps({"message": {"role": "user"}}))
        with open(path, "w", encoding="utf-8") as handle:
            # And a last line cut by a crash.
            handle.write("\n".join(lines) + '\n{"message": {"ro')
        reply = daemon.result("agent.resume")
        self.assertEqual((reply["turns"], reply["skipped"]), (2, 3))
        self.assertEqual([m["content"] for m in reply["messages"]
                          if m["role"] == "user"], ["bantuan", "help"])

    def test_bad_requests_are_refused_plainly(self):
        daemon = self.start()
        self.assertEqual(error_of(daemon, "agent.resume"),
                         "belum ada sesi tersimpan")
        self.assertEqual(daemon.result("agent.list_sessions"), [])
        self.assertEqual(
            error_of(daemon, "agent.resume", {"session_id": "../../etc/x"}),
            "id sesi tidak valid: ../../etc/x")
        self.assertEqual(
            error_of(daemon, "agent.resume",
                     {"session_id": "20260101-000000-abcd"}),
            "sesi tidak ditemukan: 20260101-000000-abcd")

    def test_a_compacted_session_resumes_compacted(self):
        daemon = self.start()
        for text in ("bantuan", "help", "daftar todo"):
            daemon.run(text)
        daemon.result("agent.compact")
        compacted = daemon.result("agent.status")["context_info"]["messages"]
        self.stop(daemon)
        daemon = self.start()
        reply = daemon.result("agent.resume")
        self.assertEqual(reply["turns"], 3)
        self.assertEqual(reply["messages"][0]["role"], "summary")
        self.assertEqual(
            daemon.result("agent.status")["context_info"]["messages"],
            compacted)


class ResumedWithAModel(EndpointTestCase):
    def test_the_resumed_messages_are_the_next_requests_history(self):
        self.write("a.txt", "alfa\n")
        fake = self.endpoint(
            Stream(tool_call("c1", "read_file", {"path": "a.txt"})),
            Stream(text("Isinya alfa.")),
            Stream(text("Masih alfa.")))
        first = self.start_with(fake)
        first.run("apa isi a.txt?")
        self.stop(first)
        daemon = self.start_with(fake)
        daemon.result("agent.resume")
        daemon.run("dan sekarang?")
        sent = fake.bodies()[2]["messages"]
        self.assertEqual(
            [(m["role"], m.get("content") or "") for m in sent[1:]
             if m["role"] != "tool"],
            [("user", "apa isi a.txt?"), ("assistant", ""),
             ("assistant", "Isinya alfa."), ("user", "dan sekarang?")])
        [result] = [m for m in sent if m["role"] == "tool"]
        self.assertEqual(result["tool_call_id"], "c1")
        self.assertIn("alfa", json.loads(result["content"])["content"])


class Loading(unittest.TestCase):
    """Histories an endpoint would refuse are mended as they are read."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name
        self.folder = os.path.join(self.root, SESSIONS)
        os.makedirs(self.folder)

    def load(self, *messages):
        session_id = "20261217-120000-abcd"
        with open(os.path.join(self.folder, session_id + ".jsonl"), "w",
                  encoding="utf-8") as handle:
            handle.write(json.dumps({"session": session_id}) + "\n")
            for m in messages:
                handle.write(json.dumps({"message": m}) + "\n")
        return sessions.load(self.root, session_id).messages

    def test_calls_without_results_and_results_without_calls(self):
        call = {"role": "assistant", "content": "",
                "tool_calls": [{"id": "c1", "name": "read_file",
                                "arguments": {"path": "a"}}]}
        orphan = {"role": "tool", "tool_call_id": "zz", "name": "x",
                  "result": {"ok": True}}
        user = {"role": "user", "content": "lagi"}
        messages = self.load({"role": "user", "content": "baca"}, call,
                             orphan, user)
        self.assertEqual([m["role"] for m in messages],
                         ["user", "assistant", "tool", "user"])
        self.assertEqual(messages[2]["tool_call_id"], "c1")
        self.assertFalse(messages[2]["result"]["ok"])


if __name__ == "__main__":
    unittest.main()
