"""The offline agent's reading of requests and shaping of answers."""

import unittest

from quovarine import offline


def parsed(text):
    return [(s.kind, s.lang, s.tool, s.args)
            for s in offline.parse_request(text)]


class Requests(unittest.TestCase):
    def test_single_requests(self):
        cases = [
            ("baca README.md", ("read", "id", "read_file",
                                {"path": "README.md"})),
            ("Baca file 'docs/a b.md'", ("read", "id", "read_file",
                                         {"path": "docs/a b.md"})),
            ("read the file src/x.py", ("read", "en", "read_file",
                                        {"path": "src/x.py"})),
            ("buka README.md", ("read", "id", "read_file",
                                {"path": "README.md"})),
            ("daftar file", ("list", "id", "list_files", {"path": "."})),
            ("list files in src", ("list", "en", "list_files",
                                   {"path": "src"})),
            ("ls", ("list", "id", "list_files", {"path": "."})),
            ("ls -la", ("run", "id", None, None)),
            ("tulis a.txt: halo", ("write", "id", "write_file",
                                   {"path": "a.txt", "content": "halo\n"})),
            ("tulis a.txt\nbaris 1\nbaris 2",
             ("write", "id", "write_file",
              {"path": "a.txt", "content": "baris 1\nbaris 2\n"})),
            ("buat file b.py berisi ```python\nprint(1)\n```",
             ("write", "id", "write_file",
              {"path": "b.py", "content": "print(1)\n"})),
            ('create file c.txt with "quoted"',
             ("write", "en", "write_file",
              {"path": "c.txt", "content": "quoted\n"})),
            ('ganti "a" dengan "" di x.txt',
             ("patch", "id", "patch_file",
              {"path": "x.txt", "old_text": "a", "new_text": ""})),
            ("di x.txt, ubah `f(1)` menjadi `f(2)`",
             ("patch", "id", "patch_file",
              {"path": "x.txt", "old_text": "f(1)", "new_text": "f(2)"})),
            ("replace 'old' with 'new' in the file y.md",
             ("patch", "en", "patch_file",
              {"path": "y.md", "old_text": "old", "new_text": "new"})),
            ("jalankan perintah `make test`",
             ("run", "id", "run_command", {"command": "make test"})),
            ("$ git status", ("run", "en", "run_command",
                              {"command": "git status"})),
            ("buka example.com", ("browse", "id", "browse",
                                  {"url": "https://example.com"})),
            ("open localhost:3000/app",
             ("browse", "en", "browse",
              {"url": "http://localhost:3000/app"})),
            ("visit https://x.dev/a?b=1", ("browse", "en", "browse",
                                           {"url": "https://x.dev/a?b=1"})),
            ("tambah todo tulis tes", ("todo_add", "id", "todo",
                                       {"action": "add",
                                        "content": "tulis tes"})),
            ("complete todo #2", ("todo_done", "en", "todo",
                                  {"action": "complete", "index": 2})),
            ("mulai todo nomor 1", ("todo_start", "id", "todo",
                                    {"action": "start", "index": 1})),
            ("hapus semua todo", ("todo_clear", "id", "todo",
                                  {"action": "clear"})),
            ("todos", ("todo_list", "en", "todo", {"action": "list"})),
            ("tambah tugas kanban Rilis v1 prioritas rendah",
             ("card_add", "id", "kanban",
              {"action": "add", "title": "Rilis v1", "priority": "low"})),
            ("add card Fix bug", ("card_add", "en", "kanban",
                                  {"action": "add", "title": "Fix bug",
                                   "priority": "medium"})),
            ("move card 3 to in progress",
             ("card_move", "en", "kanban",
              {"action": "move", "id": 3, "status": "in_progress"})),
            ("tampilkan papan", ("board", "id", "kanban",
                                 {"action": "list"})),
            ("help", ("help", "en", None, {})),
            ("cari def main(", ("search", "id", "search",
                                {"pattern": r"def main\("})),
            ('search for "a.b c"', ("search", "en", "search",
                                    {"pattern": r"a\.b c"})),
            ("cari file *.py", ("find", "id", "find_files",
                                {"pattern": "*.py"})),
            ("temukan src/**/*.h", ("find", "id", "find_files",
                                    {"pattern": "src/**/*.h"})),
            ("find *.cpp", ("find", "en", "find_files",
                            {"pattern": "*.cpp"})),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                [step] = parsed(text)
                if expected[2] is None and expected[3] is None:
                    self.assertEqual(step[0], expected[0])
                else:
                    self.assertEqual(step, expected)

    def test_chains_split_only_when_every_part_is_understood(self):
        cases = [
            ("baca a.txt lalu jalankan ls", ["read", "run"]),
            ("read a then list files then help", ["read", "list", "help"]),
            ("tulis a.txt: x lalu y", ["write"]),
            ("jalankan echo a then b", ["run"]),
            ("pindahkan kartu 1 ke nanti", ["help"]),
        ]
        for text, kinds in cases:
            with self.subTest(text=text):
                self.assertEqual([s[0] for s in parsed(text)], kinds)
        [write] = parsed("tulis a.txt: x lalu y")
        self.assertEqual(write[3]["content"], "x lalu y\n")

    def test_language_of_help(self):
        cases = [("halo apa kabar", "id"), ("how do I deploy this", "en"),
                 ("xyzzy", "id"), ("", "id")]
        for text, lang in cases:
            with self.subTest(text=text):
                self.assertEqual(parsed(text), [("help", lang, None, {})])


class Answers(unittest.TestCase):
    def test_chunks_join_back_and_stay_small(self):
        cases = ["", "a", "kata " * 40, "x" * 200, "baris\n\n  indent\tz"]
        for text in cases:
            with self.subTest(text=text[:20]):
                pieces = offline.chunk_text(text)
                self.assertEqual("".join(pieces), text)
                self.assertTrue(all(0 < len(p) <= 64 + 5 for p in pieces))
        self.assertEqual(offline.chunk_text(""), [])

    def test_a_word_of_megabytes_is_cut_into_small_pieces(self):
        word = "k" * (4 << 20)
        cases = [word, "awal " + word + " akhir\n", " " * (4 << 20)]
        for text in cases:
            with self.subTest(text=text[:8]):
                pieces = offline.chunk_text(text)
                self.assertEqual("".join(pieces), text)
                self.assertEqual(max(map(len, pieces)), 64)
                self.assertGreaterEqual(len(pieces), len(text) // 64)

    def test_fences_outgrow_the_backticks_inside(self):
        cases = [("plain", "```"), ("a ``` b", "````"), ("`x`", "```")]
        for text, fence in cases:
            with self.subTest(text=text):
                self.assertEqual(offline._fenced(text),
                                 "%s\n%s\n%s" % (fence, text, fence))

    def test_the_plan_walks_one_tool_step_per_round(self):
        messages = [{"role": "user",
                     "content": "baca a.txt lalu bantuan lalu jalankan ls"}]
        first = offline.next_message(messages, plan_mode=False)
        self.assertEqual(first[-1].name, "read_file")
        self.assertIn("Membaca `a.txt`", first[0])
        messages += [
            {"role": "assistant", "content": first[0]},
            {"role": "tool", "result": {"ok": True, "path": "a.txt",
                                        "lines": 1, "bytes": 2,
                                        "content": "A\n"}},
        ]
        second = offline.next_message(messages, plan_mode=False)
        self.assertEqual(second[-1].name, "run_command")
        self.assertLess(second[0].index("```txt\nA\n```"),
                        second[0].index("jalankan <perintah>"))
        messages += [
            {"role": "assistant", "content": second[0]},
            {"role": "tool", "result": {"ok": False, "error": "boom"}},
        ]
        self.assertEqual(offline.next_message(messages, plan_mode=False),
                         ["Gagal: boom."])

    def test_a_read_file_shows_its_text_without_line_numbers(self):
        messages = [{"role": "user", "content": "baca a.py"},
                    {"role": "tool", "result": {
                        "ok": True, "path": "a.py", "lines": 3,
                        "bytes": 20, "content": "     1\tdef f():\n"
                                                "     2\t\t    7\tx\n"
                                                "     3\t"}}]
        [text] = offline.next_message(messages, plan_mode=False)
        # The fence names the language, so that the front end colours it.
        self.assertIn("```py\ndef f():\n\t    7\tx\n```", text)

    def test_search_results_are_shown_with_what_was_left_out(self):
        messages = [{"role": "user", "content": "cari x.y"},
                    {"role": "tool", "result": {
                        "ok": True, "pattern": r"x\.y", "matches": 250,
                        "files": 3, "omitted": 248,
                        "results": "a.py:1:x.y\nb.py:9:x.y = 1"}}]
        [text] = offline.next_message(messages, plan_mode=False)
        self.assertIn("`x.y` ditemukan di 250 baris, 3 file:", text)
        self.assertIn("```\na.py:1:x.y\nb.py:9:x.y = 1\n```", text)
        self.assertIn("248 lagi tidak ditampilkan", text)

    def test_web_addresses(self):
        cases = [("example.com", "https://example.com"),
                 ("www.example.md", "https://www.example.md"),
                 ("127.0.0.1:8000", "http://127.0.0.1:8000"),
                 ("about:blank", "about:blank"),
                 ("README.md", None), ("main.py", None), ("src", None)]
        for target, url in cases:
            with self.subTest(target=target):
                self.assertEqual(offline.web_address(target), url)
