"""Confinement to the project root and the command runner."""

import os
import tempfile
import unittest

from quovarine import workspace
from quovarine.wire import CancelToken


class Confinement(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        base = os.path.realpath(self._tmp.name)
        self.root = os.path.join(base, "proj")
        os.makedirs(os.path.join(self.root, "src"))
        os.makedirs(os.path.join(base, "proj-evil"))
        os.symlink(os.path.join(base, "proj-evil"),
                   os.path.join(self.root, "out"))
        os.symlink(os.path.join(self.root, "src"),
                   os.path.join(self.root, "in"))

    def test_paths_inside_resolve(self):
        cases = [(".", self.root), ("src", self.root + "/src"),
                 ("src/../a.txt", self.root + "/a.txt"),
                 ("new/deep/file", self.root + "/new/deep/file"),
                 ("in/x", self.root + "/src/x"),
                 (self.root + "/src", self.root + "/src")]
        for path, real in cases:
            with self.subTest(path=path):
                self.assertEqual(workspace.resolve_inside(self.root, path),
                                 real)

    def test_paths_outside_are_refused(self):
        # "../proj-evil" shares the root's name as a prefix: a plain string
        # prefix test would let it through.
        cases = ["..", "../proj-evil/x", "/etc/passwd", "out/x", "out",
                 "~/x", "src/../../x"]
        for path in cases:
            with self.subTest(path=path):
                with self.assertRaisesRegex(workspace.WorkspaceError,
                                            "di luar project root"):
                    workspace.resolve_inside(self.root, path)

    def test_empty_and_odd_paths_are_refused(self):
        for path in ["", "   ", None, 3, "a\0b"]:
            with self.subTest(path=path):
                with self.assertRaises(workspace.WorkspaceError):
                    workspace.resolve_inside(self.root, path)


class Commands(unittest.TestCase):
    def run_command(self, command, timeout=10.0, token=None):
        lines = []
        outcome = workspace.run_command(command, tempfile.gettempdir(),
                                        timeout, lines.append, token)
        return outcome, lines

    def test_lines_and_exit_codes(self):
        cases = [
            ("printf 'a\\r\\nb'", ["a", "b"], 0),
            ("echo x >&2; exit 4", ["x"], 4),
            ("printf '\\377\\n'", ["\ufffd"], 0),
            ("true", [], 0),
            ("cat", [], 0),  # reads nothing: its input is empty
        ]
        for command, lines, code in cases:
            with self.subTest(command=command):
                outcome, seen = self.run_command(command)
                self.assertEqual(seen, lines)
                self.assertEqual(outcome.exit_code, code)
                self.assertFalse(outcome.timed_out or outcome.cancelled)

    def test_streaming_stops_after_the_limit_but_counting_goes_on(self):
        total = workspace.MAX_STREAMED_LINES + 50
        outcome, lines = self.run_command("seq 1 %d" % total)
        self.assertEqual(len(lines), workspace.MAX_STREAMED_LINES)
        self.assertEqual(outcome.line_count, total)
        self.assertEqual(outcome.tail[-1], str(total))
        self.assertEqual(len(outcome.tail), workspace.TAIL_LINES)

    def test_a_cancelled_token_kills_the_command_at_once(self):
        token = CancelToken()
        token.cancel()
        outcome, _ = self.run_command("sleep 30", token=token)
        self.assertTrue(outcome.cancelled)
        self.assertNotEqual(outcome.exit_code, 0)

    def test_an_over_long_line_is_cut_and_the_next_line_kept(self):
        outcome, lines = self.run_command(
            "head -c 100000 /dev/zero | tr '\\0' a; echo; echo sesudah")
        limit = workspace.MAX_LINE_BYTES
        self.assertEqual(lines, [
            "a" * limit + " … (%d byte lagi tidak ditampilkan)" % (100000 - limit),
            "sesudah"])
        self.assertEqual(outcome.line_count, 2)

    def test_commands_do_not_inherit_the_daemons_secrets(self):
        os.environ["QV_TEST_SECRET"] = "rahasia-123"
        self.addCleanup(os.environ.pop, "QV_TEST_SECRET")
        self.addCleanup(workspace.keep_from_commands, ())
        workspace.keep_from_commands(["rahasia-123"])
        _, lines = self.run_command("echo \"[$QV_TEST_SECRET]\"")
        self.assertEqual(lines, ["[]"])

    def test_time_limit(self):
        outcome, lines = self.run_command("echo a; sleep 30", timeout=0.3)
        self.assertTrue(outcome.timed_out)
        self.assertEqual(lines, ["a"])


class Files(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.dir = self._tmp.name

    def test_a_named_pipe_is_refused_without_blocking(self):
        pipe = os.path.join(self.dir, "pipa")
        os.mkfifo(pipe)
        for action in (lambda: workspace.read_text(pipe),
                       lambda: workspace.write_text(pipe, "x")):
            with self.assertRaisesRegex(workspace.WorkspaceError,
                                        "bukan file biasa"):
                action()

    def test_a_rewrite_keeps_the_files_mode_and_leaves_no_temporary(self):
        script = os.path.join(self.dir, "run.sh")
        with open(script, "w", encoding="utf-8") as handle:
            handle.write("#!/bin/sh\necho lama\n")
        os.chmod(script, 0o750)
        workspace.write_text(script, "#!/bin/sh\necho baru\n")
        self.assertEqual(os.stat(script).st_mode & 0o777, 0o750)
        self.assertEqual(workspace.read_text(script)[0],
                         "#!/bin/sh\necho baru\n")
        self.assertEqual(os.listdir(self.dir), ["run.sh"])

    def test_a_new_file_gets_the_usual_mode(self):
        path = os.path.join(self.dir, "baru", "catatan.txt")
        workspace.write_text(path, "isi")
        mask = os.umask(0)
        os.umask(mask)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o666 & ~mask)
