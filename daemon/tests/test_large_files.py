"""Reading a range of a file whose size has no bound: a sparse file of
200 GiB (it takes no disk) after a few kilobytes of text."""

import os
import tempfile
import time
import unittest

from quovarine import workspace
from quovarine.wire import CancelToken, Cancelled
from tests.harness import DaemonTestCase, of

TEXT_LINES = 1000
HUGE = 200 << 30


def plant_sparse(path):
    """TEXT_LINES lines of text, then a hole up to HUGE bytes."""
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("".join("baris %04d\n" % n
                             for n in range(1, TEXT_LINES + 1)))
    os.truncate(path, HUGE)


class Bounded(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = os.path.realpath(tmp.name)
        self.path = os.path.join(self.root, "besar.txt")
        plant_sparse(self.path)

    def test_counting_stops_at_the_bound(self):
        # (first, count, lines kept): a range in the text, and one past
        # what the bound lets the read reach.
        cases = [(1, 3, ["baris 0001", "baris 0002", "baris 0003"]),
                 (TEXT_LINES, 10, ["baris %04d" % TEXT_LINES]),
                 (10 ** 9, 10, [])]
        for first, count, lines in cases:
            with self.subTest(first=first):
                found = workspace.read_range(self.path, first, count,
                                             root=self.root, max_chars=100)
                self.assertEqual(found.lines[:3], lines[:3])
                self.assertEqual(len(found.lines), len(lines))
                self.assertTrue(found.more)
                # The text's lines and at most the hole's pieces read.
                self.assertGreaterEqual(found.total, TEXT_LINES)
                self.assertLess(found.total, TEXT_LINES + (
                    workspace.MAX_SCAN_BYTES >> 8))
                self.assertEqual(found.size, HUGE)

    def test_a_small_file_is_counted_whole(self):
        small = os.path.join(self.root, "kecil.txt")
        with open(small, "w", encoding="utf-8") as handle:
            handle.write("satu\ndua\ntiga")
        found = workspace.read_range(small, 2, 1, root=self.root)
        self.assertEqual((found.lines, found.total, found.more),
                         (["dua"], 3, False))

    def test_an_interrupt_stops_the_read(self):
        token = CancelToken()
        token.cancel()
        with self.assertRaises(Cancelled):
            workspace.read_range(self.path, 1, 10, root=self.root,
                                 max_chars=100, token=token)


class ThroughTheDaemon(DaemonTestCase):
    def test_read_file_of_a_huge_sparse_file_is_answered_at_once(self):
        plant_sparse(os.path.join(self.root, "besar.txt"))
        daemon = self.start()
        began = time.monotonic()
        result, events = daemon.run("baca besar.txt")
        # Counting the whole file's lines took minutes.
        self.assertLess(time.monotonic() - began, 10.0)
        self.assertEqual(result["status"], "completed")
        [end] = [e["params"]["result"] for e in of(events, "ui.on_tool_end")]
        self.assertIs(end["ok"], True, end)
        self.assertEqual(end["bytes"], HUGE)
        self.assertGreaterEqual(end["lines"], TEXT_LINES)
        # The count is a lower bound, and the model is told so.
        self.assertIs(end.get("lines_at_least"), True, end)
        self.assertIn("lebih dari", end["note"])


if __name__ == "__main__":
    unittest.main()
