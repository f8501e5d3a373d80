"""File tools against a project whose folders change under them, and names
that try to look like something else."""

import os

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
