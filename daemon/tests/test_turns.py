"""Turns of the offline agent: its tools, permissions, interrupts."""

import os
import tempfile
import time

from tests.harness import (WAIT, DaemonTestCase, ErrorReply, alive, host_pid,
                           of, text_of)


def project_files(root):
    """The project's files, without the daemon's own state folder."""
    return sorted(name for name in os.listdir(root) if name != ".quovarine")


def tool_ends(events):
    return [e["params"] for e in of(events, "ui.on_tool_end")]


class Streaming(DaemonTestCase):
    def test_a_read_streams_chunks_between_model_start_and_end(self):
        daemon = self.start()
        self.write("README.md", "# Proyek\n\nhalo dunia, ini proyek uji "
                                "dengan beberapa baris teks.\n")
        result, events = daemon.run("baca README.md")
        methods = [e["method"] for e in events]
        self.assertEqual(methods[0], "ui.on_model_start")
        self.assertEqual(methods[-1], "ui.on_model_end")
        self.assertEqual(of(events, "ui.on_tool_start")[0]["params"],
                         {"name": "read_file",
                          "arguments": {"path": "README.md"}})
        [end] = tool_ends(events)
        self.assertEqual(end["name"], "read_file")
        self.assertIs(end["result"]["ok"], True)
        self.assertNotIn("content", end["result"])
        # Chunks of the second round stay inside its start and end.
        second = methods.index("ui.on_model_start", 1)
        self.assertGreater(methods[second:].count("ui.on_chunk"), 2)
        self.assertIn("halo dunia", text_of(events))
        self.assertEqual(result["status"], "completed")
        self.assertEqual(result["tool_calls"], 1)
        self.assertIn("halo dunia", result["reply"])
        self.assertEqual(daemon.questions, [])
        for end in of(events, "ui.on_model_end"):
            self.assertIsInstance(end["params"]["usage"]["total"], int)

    def test_unknown_requests_get_help_in_the_asker_language(self):
        daemon = self.start()
        cases = [
            ("apa yang bisa kamu lakukan?", "jalankan <perintah>"),
            ("bantuan", "tambah kartu <judul>"),
            ("what can you do?", "run <command>"),
            ("please make me a sandwich", "add card <title>"),
            ("", "baca <file>"),
        ]
        for request, fragment in cases:
            with self.subTest(request=request):
                result, events = daemon.run(request)
                self.assertIn(fragment, text_of(events))
                self.assertEqual(of(events, "ui.on_tool_start"), [])

    def test_chained_requests_run_in_order(self):
        daemon = self.start()
        self.write("a.txt", "alpha\n")
        result, events = daemon.run("baca a.txt lalu jalankan echo beta")
        self.assertEqual([e["params"]["name"]
                          for e in of(events, "ui.on_tool_start")],
                         ["read_file", "run_command"])
        self.assertEqual([e["params"]["line"]
                          for e in of(events, "ui.on_tool_output")], ["beta"])
        self.assertEqual(result["rounds"], 3)


class FileTools(DaemonTestCase):
    def test_write_and_patch_ask_first_and_change_the_file(self):
        daemon = self.start()
        result, events = daemon.run("tulis src/app.txt: versi 1")
        [question] = daemon.questions
        self.assertEqual(question["params"]["tool_name"], "write_file")
        self.assertEqual(question["params"]["arguments"],
                         {"path": "src/app.txt", "content": "versi 1\n"})
        self.assertIn("src/app.txt", question["params"]["description"])
        self.assertEqual(self.read("src/app.txt"), "versi 1\n")
        self.assertIs(tool_ends(events)[0]["result"]["ok"], True)

        result, events = daemon.run(
            'replace "versi 1" with "versi 2" in src/app.txt')
        self.assertEqual(daemon.questions[-1]["params"]["tool_name"],
                         "patch_file")
        self.assertEqual(self.read("src/app.txt"), "versi 2\n")
        self.assertIn("1 occurrence replaced", text_of(events))

    def test_a_refusal_ends_the_tool_with_ok_false(self):
        daemon = self.start()
        self.write("keep.txt", "asli\n")
        daemon.permission = False
        cases = [
            ("tulis baru.txt: x", "write_file"),
            ('ganti "asli" dengan "palsu" di keep.txt', "patch_file"),
            ("jalankan touch jejak.txt", "run_command"),
            ("tambah kartu Rahasia", "kanban"),
        ]
        for request, tool in cases:
            with self.subTest(request=request):
                result, events = daemon.run(request)
                [end] = tool_ends(events)
                self.assertEqual(end["name"], tool)
                self.assertIs(end["result"]["ok"], False)
                self.assertEqual(end["result"]["error"],
                                 "izin ditolak oleh pengguna")
                self.assertEqual(result["status"], "completed")
        self.assertEqual(self.read("keep.txt"), "asli\n")
        self.assertEqual(project_files(self.root), ["keep.txt"])

    def test_paths_outside_the_project_are_refused_without_asking(self):
        daemon = self.start()
        with tempfile.TemporaryDirectory() as outside:
            secret = os.path.join(outside, "secret.txt")
            with open(secret, "w") as handle:
                handle.write("rahasia\n")
            os.symlink(outside, os.path.join(self.root, "link"))
            relative = os.path.relpath(secret, self.root)
            cases = [
                "baca " + relative,
                "baca " + secret,
                "baca link/secret.txt",
                "tulis %s: dibajak" % relative,
                "tulis link/secret.txt: dibajak",
                'ganti "rahasia" dengan "bocor" di link/secret.txt',
                "daftar file ..",
            ]
            for request in cases:
                with self.subTest(request=request):
                    result, events = daemon.run(request)
                    [end] = tool_ends(events)
                    self.assertIs(end["result"]["ok"], False)
                    self.assertIn("di luar project root",
                                  end["result"]["error"])
                    self.assertNotIn("rahasia", text_of(events))
            with open(secret) as handle:
                self.assertEqual(handle.read(), "rahasia\n")
        self.assertEqual(daemon.questions, [])

    def test_edits_that_would_damage_a_file_are_refused(self):
        daemon = self.start()
        latin = os.path.join(self.root, "latin1.txt")
        with open(latin, "wb") as handle:
            handle.write(b"caf\xe9 lama\n")
        cases = [
            ('ganti "lama" dengan "baru" di latin1.txt',
             "file bukan teks UTF-8"),
            ('ganti "tidak ada" dengan "x" di latin1.txt',
             "file bukan teks UTF-8"),
            ('ganti "a" dengan "b" di hilang.txt', "file tidak ditemukan"),
        ]
        for request, error in cases:
            with self.subTest(request=request):
                result, events = daemon.run(request)
                self.assertEqual(tool_ends(events)[0]["result"]["error"],
                                 error)
        with open(latin, "rb") as handle:
            self.assertEqual(handle.read(), b"caf\xe9 lama\n")
        self.assertEqual(daemon.questions, [])

    def test_listing_a_folder(self):
        daemon = self.start()
        self.write("src/main.py", "print(1)\n")
        self.write("b.txt", "")
        result, events = daemon.run("list files")
        text = text_of(events)
        self.assertIn("- src/", text)
        self.assertIn("- b.txt (0 byte)", text)
        self.assertLess(text.index("src/"), text.index("b.txt"))

    def test_a_name_that_is_not_utf8_is_listed_with_a_replacement(self):
        daemon = self.start()
        with open(os.path.join(os.fsencode(self.root), b"caf\xe9.txt"), "wb"):
            pass
        _, events = daemon.run("list files")
        self.assertIn("- caf\ufffd.txt (0 byte)", text_of(events))


class Commands(DaemonTestCase):
    def test_output_lines_stream_and_the_exit_code_decides_ok(self):
        daemon = self.start()
        cases = [
            ("jalankan printf 'satu\\ndua\\n'", ["satu", "dua"], True, None),
            ("run echo gagal >&2; exit 3", ["gagal"], False,
             "perintah keluar dengan kode 3"),
            ("$ pwd", [self.root], True, None),
        ]
        for request, lines, ok, error in cases:
            with self.subTest(request=request):
                result, events = daemon.run(request)
                self.assertEqual([e["params"] for e in
                                  of(events, "ui.on_tool_output")],
                                 [{"name": "run_command", "line": line}
                                  for line in lines])
                [end] = tool_ends(events)
                self.assertIs(end["result"]["ok"], ok)
                self.assertEqual(end["result"].get("error"), error)

    def test_a_command_over_its_time_limit_is_killed(self):
        daemon = self.start(env={"QUOVARINE_COMMAND_TIMEOUT": "0.3"})
        result, events = daemon.run("jalankan echo mulai; sleep 30")
        [end] = tool_ends(events)
        self.assertIs(end["result"]["ok"], False)
        self.assertIn("waktu habis", end["result"]["error"])
        self.assertEqual(of(events, "ui.on_tool_output")[0]["params"]["line"],
                         "mulai")

    def test_commands_do_not_see_the_api_keys(self):
        daemon = self.start(env={"GEMINI_API_KEY": "rahasia-gemini-123\n",
                                 "LC_QV_PLAIN": "biasa"})
        _, events = daemon.run(
            'jalankan echo "[$GEMINI_API_KEY] [$LC_QV_PLAIN]"')
        self.assertEqual([e["params"]["line"] for e in
                          of(events, "ui.on_tool_output")], ["[] [biasa]"])

    def test_a_killed_daemon_takes_its_running_command_along(self):
        daemon = self.start()
        daemon.request("agent.run",
                       {"user_input": "jalankan echo $$; sleep 300"})
        daemon.answer(daemon.until(
            lambda m: m.get("method") == "ui.confirm_permission"))
        shell = host_pid(int(daemon.until(
            lambda m: m.get("method") == "ui.on_tool_output")["params"]["line"]),
            "sleep 300")
        self.assertTrue(alive(shell))
        # The front end ends its daemon with the kill signal.
        self._daemons.remove(daemon)
        daemon.proc.kill()
        daemon.close()
        deadline = time.monotonic() + WAIT
        while alive(shell) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(shell), "the command outlived its daemon")


class Browser(DaemonTestCase):
    def test_only_web_pages_are_opened(self):
        daemon = self.start()
        for target in ("file:///etc/passwd", "chrome://settings",
                       "javascript://komentar%0Aalert(1)"):
            with self.subTest(target=target):
                _, events = daemon.run("buka " + target)
                [end] = tool_ends(events)
                self.assertIs(end["result"]["ok"], False)
                self.assertIn("alamat tidak dapat dibuka", end["result"]["error"])
        self.assertEqual(daemon.questions, [])

    def test_open_navigates_then_snapshots(self):
        daemon = self.start()
        calls = []

        def browser(action, args):
            calls.append((action, args))
            output = {"status": "navigated", "url": args.get("url")}
            if action == "snapshot":
                output = {"dom_tree": "[1] A: Beranda\n[2] BUTTON: [kosong]"}
            return {"ok": True, "output": output}

        daemon.browser = browser
        result, events = daemon.run("buka example.com")
        self.assertEqual(calls, [("navigate", {"url": "https://example.com"}),
                                 ("snapshot", {})])
        self.assertEqual(daemon.questions[0]["params"]["tool_name"], "browse")
        self.assertIn("[2] BUTTON: [kosong]", text_of(events))
        self.assertEqual(tool_ends(events)[0]["result"]["elements"], 2)

    def test_a_front_end_without_a_browser_is_reported(self):
        daemon = self.start()
        result, events = daemon.run("open http://localhost:8080/app")
        self.assertEqual(daemon.questions[-1]["params"]["action"], "navigate")
        [end] = tool_ends(events)
        self.assertIs(end["result"]["ok"], False)
        self.assertEqual(end["result"]["error"],
                         "browser: browser belum tersedia")
        self.assertIn("browser belum tersedia", text_of(events))
        self.assertEqual(result["status"], "completed")


class TodosAndCards(DaemonTestCase):
    def test_todos_change_status_through_the_agent(self):
        daemon = self.start()
        for request in ("tambah todo desain", "add todo build",
                        "tambah todo rilis", "mulai todo 2",
                        "selesai todo 1", "hapus todo 3"):
            daemon.run(request)
        self.assertEqual(daemon.result("agent.status")["todos"], [
            {"content": "desain", "status": "completed"},
            {"content": "build", "status": "in_progress"},
        ])
        result, events = daemon.run("selesai todo 9")
        self.assertIn("tidak ada to-do nomor 9",
                      tool_ends(events)[0]["result"]["error"])

    def test_cards_added_by_the_agent_reach_the_board(self):
        daemon = self.start()
        daemon.run("tambah kartu Perbaiki login prioritas tinggi")
        daemon.run("add card Write docs")
        daemon.run("pindahkan kartu 2 ke selesai")
        tasks = daemon.result("agent.status")["kanban_tasks"]
        self.assertEqual([(t["id"], t["title"], t["priority"], t["status"])
                          for t in tasks],
                         [(1, "Perbaiki login", "high", "todo"),
                          (2, "Write docs", "medium", "done")])

    def test_plan_mode_describes_changes_without_making_them(self):
        daemon = self.start(plan=True)
        result, events = daemon.run("tulis a.txt: x lalu jalankan touch b")
        self.assertEqual(project_files(self.root), [])
        self.assertEqual(daemon.questions, [])
        self.assertIn("Plan mode", text_of(events))


class OddAnswers(DaemonTestCase):
    def test_anything_but_true_is_a_refusal(self):
        daemon = self.start()
        for answer in (ErrorReply("no box"), "yes", 1, None):
            with self.subTest(answer=answer):
                daemon.permission = lambda params: answer
                result, events = daemon.run("tulis a.txt: x")
                self.assertEqual(tool_ends(events)[0]["result"]["error"],
                                 "izin ditolak oleh pengguna")
        self.assertFalse(os.path.exists(os.path.join(self.root, "a.txt")))

    def test_browser_failures_become_tool_errors(self):
        daemon = self.start()
        cases = [
            (ErrorReply("method not found", -32601),
             "browser: method not found"),
            (True, "browser: jawaban tidak valid"),
            ({"ok": False, "output": None}, "browser: aksi navigate gagal"),
            ({"ok": True, "output": {"nothing": 1}},
             "browser tidak mengirim snapshot"),
        ]
        for answer, error in cases:
            with self.subTest(answer=answer):
                daemon.browser = lambda action, args: answer
                result, events = daemon.run("buka https://example.com")
                [end] = tool_ends(events)
                self.assertEqual(end["result"], {"ok": False, "error": error})
                self.assertEqual(result["status"], "completed")
