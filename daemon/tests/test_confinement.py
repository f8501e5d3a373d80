"""File tools against a project whose folders change under them, and names
that try to look like something else."""

import os
import tempfile
import threading
import unittest

from quovarine import workspace
from tests.harness import DaemonTestCase, of, text_of


def tool_ends(events):
    return [e["params"] for e in of(events, "ui.on_tool_end")]


class OddNames(DaemonTestCase):
    def test_control_characters_in_names_are_listed_escaped(self):
        cases = [
            ("a.txt (0 byte)\n- rahasia.txt", r"a.txt (0 byte)\n- rahasia.txt"),
            ("baris\r\nbaru", r"baris\r\nbaru"),
            ("tab\tdi", r"tab\tdi"),
            ("warna\x1b[31m", r"warna\x1b[31m"),
            ("pemisah\u2028baris", r"pemisah\u2028baris"),
        ]
        for name, _ in cases:
            with open(os.path.join(self.root, name), "w"):
                pass
        daemon = self.start()
        result, events = daemon.run("list files")
        text = text_of(events)
        # One line per entry; the daemon's own state folder is one of them.
        listing = text[text.index("\n\n- ") + 2:].split("\n")
        self.assertEqual(listing[0], "- .quovarine/")
        self.assertEqual(len(listing), len(cases) + 1)
        for name, shown in cases:
            with self.subTest(name=name):
                self.assertIn("- %s (0 byte)" % shown, listing)


class SwappedFolders(DaemonTestCase):
    """A folder replaced by a link while the user is asked: the change is
    made where the path leads at the moment of writing, or not at all."""

    def setUp(self):
        super().setUp()
        self._outside = tempfile.TemporaryDirectory()
        self.addCleanup(self._outside.cleanup)
        self.outside = os.path.realpath(self._outside.name)
        with open(os.path.join(self.outside, "target.txt"), "w") as handle:
            handle.write("inner di luar\n")
        os.makedirs(os.path.join(self.root, "lain"))
        self.write("sub/target.txt", "inner\n")
        self.write("lain/target.txt", "inner lain\n")

    def swap_to(self, target):
        def answer(params):
            os.rename(os.path.join(self.root, "sub"),
                      os.path.join(self.root, "sub-asli"))
            os.symlink(target, os.path.join(self.root, "sub"))
            return True
        return answer

    def test_a_link_swapped_in_after_the_question_is_not_followed(self):
        cases = [
            ('ganti "inner" dengan "PWNED" di sub/target.txt',
             "di luar project root"),
            ("tulis sub/target.txt: PWNED", "di luar project root"),
            ("tulis sub/baru.txt: PWNED", "di luar project root"),
        ]
        for request, error in cases:
            with self.subTest(request=request):
                daemon = self.start()
                daemon.permission = self.swap_to(self.outside)
                result, events = daemon.run(request)
                [end] = tool_ends(events)
                self.assertIs(end["result"]["ok"], False)
                self.assertIn(error, end["result"]["error"])
                self.assertEqual(os.listdir(self.outside), ["target.txt"])
                with open(os.path.join(self.outside, "target.txt")) as f:
                    self.assertEqual(f.read(), "inner di luar\n")
                self.assertEqual(self.read("sub-asli/target.txt"),
                                 "inner\n")
                self.stop(daemon)
                os.unlink(os.path.join(self.root, "sub"))
                os.rename(os.path.join(self.root, "sub-asli"),
                          os.path.join(self.root, "sub"))

    def test_a_link_to_elsewhere_inside_is_not_taken_for_the_asked_path(self):
        daemon = self.start()
        daemon.permission = self.swap_to("lain")
        result, events = daemon.run(
            'ganti "inner" dengan "PWNED" di sub/target.txt')
        [end] = tool_ends(events)
        self.assertIs(end["result"]["ok"], False)
        self.assertIn("path berubah", end["result"]["error"])
        self.assertEqual(self.read("lain/target.txt"), "inner lain\n")
        self.assertEqual(self.read("sub-asli/target.txt"), "inner\n")


class FlippingFolder(unittest.TestCase):
    """Reads while another thread keeps turning a folder into a link out of
    the project and back."""

    def test_a_read_never_returns_the_file_outside(self):
        with tempfile.TemporaryDirectory() as base:
            base = os.path.realpath(base)
            root = os.path.join(base, "proj")
            outside = os.path.join(base, "luar")
            for folder in (os.path.join(root, "sub"), outside):
                os.makedirs(folder)
            for folder, name, text in (
                    (os.path.join(root, "sub"), "f.txt", "di dalam"),
                    (outside, "f.txt", "RAHASIA"),
                    (outside, "RAHASIA.txt", "")):
                with open(os.path.join(folder, name), "w") as handle:
                    handle.write(text)
            sub = os.path.join(root, "sub")
            real, link = os.path.join(root, "asli"), os.path.join(root, "tautan")
            os.symlink(outside, link)
            stop = threading.Event()

            def flip():
                while not stop.is_set():
                    os.rename(sub, real)
                    os.rename(link, sub)
                    os.rename(sub, link)
                    os.rename(real, sub)

            flipper = threading.Thread(target=flip)
            flipper.start()
            seen = set()
            try:
                for _ in range(3000):
                    for read in (
                            lambda: workspace.read_text(
                                "sub/f.txt", root=root)[0],
                            lambda: "".join(n for n, _, _ in
                                            workspace.list_dir(
                                                "sub", root=root))):
                        try:
                            seen.add(read())
                        except workspace.WorkspaceError as err:
                            seen.add("gagal: %s" % err)
            finally:
                stop.set()
                flipper.join()
            self.assertEqual([x for x in seen if "RAHASIA" in x], [])
            self.assertIn("di dalam", seen)
            self.assertIn("f.txt", seen)


class LinksInside(unittest.TestCase):
    """Links that stay in the project keep working for every file tool."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.root = os.path.join(os.path.realpath(self._tmp.name), "proj")
        src = os.path.join(self.root, "src")
        os.makedirs(os.path.join(src, "dalam"))
        with open(os.path.join(src, "a.txt"), "w") as handle:
            handle.write("satu\n")
        links = {"ke-src": "src", "berkas": "src/a.txt",
                 "mutlak": os.path.join(self.root, "src"),
                 "src/dalam/naik": "../a.txt", "putar": "putar"}
        for name, target in links.items():
            os.symlink(target, os.path.join(self.root, name))

    def test_reads_and_writes_through_links_inside(self):
        cases = ["src/a.txt", "ke-src/a.txt", "berkas", "mutlak/a.txt",
                 "src/dalam/naik", "ke-src/dalam/../a.txt",
                 os.path.join(self.root, "ke-src", "a.txt")]
        for path in cases:
            with self.subTest(path=path):
                real = os.path.join(self.root, "src", "a.txt")
                self.assertEqual(workspace.resolve_inside(self.root, path),
                                 real)
                workspace.write_text(path, "dua %s\n" % path, root=self.root,
                                     expect=real)
                self.assertEqual(
                    workspace.read_text(path, root=self.root, expect=real),
                    ("dua %s\n" % path, len("dua %s\n" % path)))
        self.assertTrue(os.path.islink(os.path.join(self.root, "berkas")))
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "src"))),
                         ["a.txt", "dalam"])

    def test_paths_that_leave_or_loop_are_refused(self):
        cases = [("ke-src/../..", "di luar project root"),
                 ("ke-src/dalam/../../../x", "di luar project root"),
                 ("putar", "terlalu banyak link"),
                 ("putar/x", "terlalu banyak link")]
        for path, error in cases:
            with self.subTest(path=path):
                for action in (
                        lambda: workspace.read_text(path, root=self.root),
                        lambda: workspace.write_text(path, "x",
                                                     root=self.root),
                        lambda: workspace.list_dir(path, root=self.root)):
                    with self.assertRaisesRegex(workspace.WorkspaceError,
                                                error):
                        action()
