"""The diff of a file change: its text, and where it goes (the permission
question and the front end) and where it does not (the model)."""

import json
import os
import re
import unittest

from quovarine import diffs
from tests.fake_endpoint import Stream, text, tool_call
from tests.harness import DaemonTestCase, of
from tests.test_providers import EndpointTestCase

FORTY = "".join("baris %d\n" % n for n in range(1, 41))
# What a terminal would act on; only "\n" ends the diff's lines, and a tab
# is left as layout.
RAW_CONTROL = re.compile("[\x00-\x08\x0b-\x1f\x7f-\x9f\u202e]")


class Unified(unittest.TestCase):
    def test_the_diff_of_each_kind_of_change(self):
        # (label, path, old, new, diff, added, removed)
        cases = [
            ("new file", "src/baru.py", None, "satu\ndua\n",
             "--- /dev/null\n"
             "+++ b/src/baru.py\n"
             "@@ -0,0 +1,2 @@\n"
             "+satu\n"
             "+dua\n", 2, 0),
            ("new empty file", "kosong", None, "",
             "--- /dev/null\n"
             "+++ b/kosong\n", 0, 0),
            ("nothing changes", "a.txt", "sama\n", "sama\n", "", 0, 0),
            ("one hunk", "a.txt", "1\n2\n3\n4\n5\n6\n7\n8\n",
             "1\n2\n3\n4\nempat\nlima\n6\n7\n8\n",
             "--- a/a.txt\n"
             "+++ b/a.txt\n"
             "@@ -2,7 +2,8 @@\n"
             " 2\n"
             " 3\n"
             " 4\n"
             "-5\n"
             "+empat\n"
             "+lima\n"
             " 6\n"
             " 7\n"
             " 8\n", 2, 1),
            ("changes far apart", "b.txt", FORTY,
             FORTY.replace("baris 5\n", "BARIS 5\n")
             .replace("baris 30\n", "").replace("baris 40\n",
                                                "baris 40\nbaris 41\n"),
             "--- a/b.txt\n"
             "+++ b/b.txt\n"
             "@@ -2,7 +2,7 @@\n"
             " baris 2\n"
             " baris 3\n"
             " baris 4\n"
             "-baris 5\n"
             "+BARIS 5\n"
             " baris 6\n"
             " baris 7\n"
             " baris 8\n"
             "@@ -27,7 +27,6 @@\n"
             " baris 27\n"
             " baris 28\n"
             " baris 29\n"
             "-baris 30\n"
             " baris 31\n"
             " baris 32\n"
             " baris 33\n"
             "@@ -38,3 +37,4 @@\n"
             " baris 38\n"
             " baris 39\n"
             " baris 40\n"
             "+baris 41\n", 2, 2),
            ("old side without a final break", "c.txt", "a\nb", "a\nb\n",
             "--- a/c.txt\n"
             "+++ b/c.txt\n"
             "@@ -1,2 +1,2 @@\n"
             " a\n"
             "-b\n"
             "\\ No newline at end of file\n"
             "+b\n", 1, 1),
            ("new side without a final break", "c.txt", "a\nb\nc\n",
             "a\nB\nc",
             "--- a/c.txt\n"
             "+++ b/c.txt\n"
             "@@ -1,3 +1,3 @@\n"
             " a\n"
             "-b\n"
             "-c\n"
             "+B\n"
             "+c\n"
             "\\ No newline at end of file\n", 2, 2),
            ("both sides CRLF", "d.bat", "echo 1\r\necho 2\r\n",
             "echo 1\r\necho dua\r\n",
             "--- a/d.bat\n"
             "+++ b/d.bat\n"
             "@@ -1,2 +1,2 @@\n"
             " echo 1\n"
             "-echo 2\n"
             "+echo dua\n", 1, 1),
            ("LF becomes CRLF", "e.txt", "x\ny\n", "x\r\ny\r\n",
             "--- a/e.txt\n"
             "+++ b/e.txt\n"
             "@@ -1,2 +1,2 @@\n"
             "-x\n"
             "-y\n"
             "+x\u240d\n"
             "+y\u240d\n", 2, 2),
            ("CRLF becomes LF in one line", "f.txt", "p\r\nq\r\n",
             "p\r\nq\n",
             "--- a/f.txt\n"
             "+++ b/f.txt\n"
             "@@ -1,2 +1,2 @@\n"
             " p\u240d\n"
             "-q\u240d\n"
             "+q\n", 1, 1),
            ("escapes in content and name", "g\x1b[2J.txt", "aman\n",
             "\x1b]0;judul\x07\tx\x7f\x9b1m\u202eabc\r\n",
             "--- a/g\\x1b[2J.txt\n"
             "+++ b/g\\x1b[2J.txt\n"
             "@@ -1,1 +1,1 @@\n"
             "-aman\n"
             "+\u241b]0;judul\u2407\tx\u2421\\x9b1m\\u202eabc\u240d\n",
             1, 1),
        ]
        for label, path, old, new, expected, added, removed in cases:
            with self.subTest(label):
                diff = diffs.unified(path, old, new)
                self.assertEqual(diff.text, expected)
                self.assertEqual((diff.added, diff.removed, diff.omitted),
                                 (added, removed, 0))
                self.assertIsNone(RAW_CONTROL.search(diff.text))

    def test_a_large_change_is_cut_at_a_line(self):
        long_file = "".join("baris %d\n" % n for n in range(1, 5001))
        wide = ("x" * 999 + "\n") * 300
        # (label, new text, lines kept, lines left out, added, last line
        # kept): 5,000 added lines with their three header lines are cut by
        # the line count; 300 lines of 1,002 bytes each by the 256 KiB,
        # after the 41 bytes of the headers and 261 of them.
        cases = [("lines", long_file, 1000, 4003, 5000, "+baris 997\n"),
                 ("bytes", wide, 264, 39, 300, "+" + wide[:1000])]
        for label, new, kept, omitted, added, last in cases:
            with self.subTest(label):
                diff = diffs.unified("besar.txt", None, new)
                lines = diff.text.splitlines(keepends=True)
                self.assertEqual((len(lines), diff.omitted, diff.added),
                                 (kept, omitted, added))
                self.assertLessEqual(len(diff.text.encode()), 256 * 1024)
                self.assertEqual(lines[:3], [
                    "--- /dev/null\n", "+++ b/besar.txt\n",
                    "@@ -0,0 +1,%d @@\n" % added])
                self.assertEqual(lines[-1], last)


class ThroughTheDaemon(EndpointTestCase):
    def test_every_file_change_is_asked_with_its_diff(self):
        self.write("ada.txt", "satu\ndua\n")
        self.write("sunting.py", "x = 1\ny = 2\n")
        self.write("banyak.py", "a = 1\nb = 2\nc = 3\n")
        with open(os.path.join(self.root, "latin1.txt"), "wb") as f:
            f.write(b"caf\xe9\n")
        big = "".join("%d\n" % n for n in range(1500))
        # (tool, arguments, diff, added, removed, lines left out)
        cases = [
            ("write_file", {"path": "baru.txt", "content": "a\nb\n"},
             "--- /dev/null\n+++ b/baru.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n",
             2, 0, None),
            ("write_file", {"path": "ada.txt", "content": "satu\nDUA\n"},
             "--- a/ada.txt\n+++ b/ada.txt\n@@ -1,2 +1,2 @@\n satu\n"
             "-dua\n+DUA\n", 1, 1, None),
            # Text it cannot show as text is not diffed against.
            ("write_file", {"path": "latin1.txt", "content": "kafe\n"},
             "--- /dev/null\n+++ b/latin1.txt\n@@ -0,0 +1,1 @@\n+kafe\n",
             1, 0, None),
            ("edit_file", {"path": "sunting.py", "old_text": "y = 2",
                           "new_text": "y = 3"},
             "--- a/sunting.py\n+++ b/sunting.py\n@@ -1,2 +1,2 @@\n"
             " x = 1\n-y = 2\n+y = 3\n", 1, 1, None),
            ("multi_edit", {"path": "banyak.py", "edits": [
                {"old_text": "a = 1", "new_text": "a = 10"},
                {"old_text": "c = 3\n", "new_text": ""}]},
             "--- a/banyak.py\n+++ b/banyak.py\n@@ -1,3 +1,2 @@\n"
             "-a = 1\n+a = 10\n b = 2\n-c = 3\n", 1, 2, None),
            ("write_file", {"path": "besar.txt", "content": big},
             None, 1500, 0, 503),
        ]
        fake = self.endpoint(
            Stream([d for i, (name, args, *_) in enumerate(cases)
                    for d in tool_call("c%d" % i, name, args, index=i)]),
            Stream(text("selesai")))
        daemon = self.start_with(fake)
        result, events = daemon.run("ubah semuanya")
        self.assertEqual(result["status"], "completed")
        ends = [e["params"]["result"] for e in of(events, "ui.on_tool_end")]
        sent = self.tool_messages(fake.bodies()[1])
        self.assertEqual(len(daemon.questions), len(cases))
        for (name, args, diff, added, removed, omitted), question, end, \
                message in zip(cases, daemon.questions, ends, sent):
            with self.subTest(name=name, path=args["path"]):
                params = question["params"]
                self.assertEqual((params["tool_name"], params["arguments"]),
                                 (name, args))
                self.assertIn(args["path"], params["description"])
                self.assertIs(end["ok"], True, end)
                self.assertEqual((end["added"], end["removed"]),
                                 (added, removed))
                for shown in (params, end):
                    if diff is not None:
                        self.assertEqual(shown["diff"], diff)
                    self.assertEqual(shown.get("diff_omitted"), omitted)
                if omitted:
                    self.assertEqual(len(end["diff"].splitlines()), 1000)
                model = json.loads(message["content"])
                self.assertEqual(
                    set(model), set(end) - {"diff", "diff_omitted"})
                self.assertNotIn("@@", message["content"])
        self.assertEqual(self.read("banyak.py"), "a = 10\nb = 2\n")

    def test_a_refused_or_failed_change_ends_without_a_diff(self):
        self.write("tolak.txt", "lama\n")
        self.write("gagal.txt", "lama\n")
        fake = self.endpoint(
            Stream(tool_call("c1", "write_file", {"path": "tolak.txt",
                                                  "content": "baru\n"})
                   + tool_call("c2", "edit_file", {
                       "path": "gagal.txt", "old_text": "tidak ada",
                       "new_text": "x"}, index=1)),
            Stream(text("selesai")))
        daemon = self.start_with(fake)
        daemon.permission = False
        result, events = daemon.run("coba ubah")
        [question] = daemon.questions
        self.assertEqual(question["params"]["diff"],
                         "--- a/tolak.txt\n+++ b/tolak.txt\n@@ -1,1 +1,1 @@\n"
                         "-lama\n+baru\n")
        ends = [e["params"]["result"] for e in of(events, "ui.on_tool_end")]
        for end, error in zip(ends, ["izin ditolak", "tidak ada di"]):
            with self.subTest(error):
                self.assertIs(end["ok"], False)
                self.assertIn(error, end["error"])
                self.assertFalse({"diff", "added", "removed"} & set(end))
        self.assertEqual(self.read("tolak.txt"), "lama\n")


class Offline(DaemonTestCase):
    def test_the_offline_agents_patch_is_asked_with_its_diff(self):
        self.write("p.txt", "lama satu\ntetap\nlama dua\n")
        daemon = self.start()
        result, events = daemon.run('ganti "lama" dengan "baru" di p.txt')
        [question] = daemon.questions
        diff = ("--- a/p.txt\n+++ b/p.txt\n@@ -1,3 +1,3 @@\n"
                "-lama satu\n+baru satu\n tetap\n-lama dua\n+baru dua\n")
        self.assertEqual(question["params"]["tool_name"], "patch_file")
        self.assertEqual(question["params"]["diff"], diff)
        [end] = [e["params"]["result"]
                 for e in of(events, "ui.on_tool_end")]
        self.assertEqual((end["diff"], end["added"], end["removed"]),
                         (diff, 2, 2))
        self.assertEqual(self.read("p.txt"), "baru satu\ntetap\nbaru dua\n")


if __name__ == "__main__":
    unittest.main()
