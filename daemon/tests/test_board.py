"""The kanban board: its methods, its file and its life across restarts."""

import json
import os

from tests.harness import DaemonTestCase


def cards(daemon):
    return [(t["id"], t["title"], t["status"], t["priority"])
            for t in daemon.result("agent.status")["kanban_tasks"]]


class Board(DaemonTestCase):
    def add(self, daemon, title, priority="medium"):
        return daemon.result("kanban.add", {"title": title, "status": "todo",
                                            "priority": priority})

    def test_add_move_delete_keep_ids_and_order(self):
        daemon = self.start()
        first = self.add(daemon, "Satu", "high")
        self.assertEqual(first["id"], 1)
        self.assertEqual(first["created_at"], first["updated_at"])
        self.add(daemon, "Dua")
        self.add(daemon, "Tiga", "low")
        moved = daemon.result("kanban.move", {"id": 2,
                                              "status": "in_progress"})
        self.assertEqual(moved["status"], "in_progress")
        daemon.result("kanban.delete", {"id": 3})
        # A deleted card's id is never handed out again.
        self.assertEqual(self.add(daemon, "Empat")["id"], 4)
        self.assertEqual(cards(daemon), [
            (1, "Satu", "todo", "high"),
            (2, "Dua", "in_progress", "medium"),
            (4, "Empat", "todo", "medium"),
        ])

    def test_a_missing_card_is_an_error(self):
        daemon = self.start()
        for method, params in (("kanban.move", {"id": 99, "status": "done"}),
                               ("kanban.delete", {"id": 99})):
            with self.subTest(method=method):
                error = daemon.call(method, params)["error"]
                self.assertEqual(error["code"], -32000)
                self.assertEqual(error["message"], "kartu #99 tidak ditemukan")

    def test_the_board_survives_a_restart(self):
        daemon = self.start()
        self.add(daemon, "Bertahan")
        daemon.result("kanban.move", {"id": 1, "status": "done"})
        self.add(daemon, "Juga")
        before = cards(daemon)
        self.stop(daemon)
        again = self.start()
        self.assertEqual(cards(again), before)
        self.assertEqual(self.add(again, "Baru")["id"], 3)
        state = os.path.join(self.root, ".quovarine")
        with open(os.path.join(state, "kanban.json")) as handle:
            saved = json.load(handle)
        self.assertEqual([t["title"] for t in saved["tasks"]],
                         ["Bertahan", "Juga", "Baru"])
        self.assertEqual([n for n in os.listdir(state) if n.endswith(".tmp")],
                         [])

    def test_two_daemons_on_one_project_share_the_board(self):
        one = self.start()
        two = self.start()
        self.add(one, "dari satu")
        self.add(two, "dari dua")
        self.add(one, "lagi dari satu")
        expected = [(1, "dari satu", "todo", "medium"),
                    (2, "dari dua", "todo", "medium"),
                    (3, "lagi dari satu", "todo", "medium")]
        self.assertEqual(cards(one), expected)
        self.assertEqual(cards(two), expected)

    def test_an_unreadable_board_file_reads_as_empty(self):
        self.write(".quovarine/kanban.json", "{ rusak")
        daemon = self.start()
        self.assertEqual(cards(daemon), [])
        self.assertEqual(self.add(daemon, "Mulai lagi")["id"], 1)

    def test_a_broken_board_file_is_kept_aside_not_overwritten(self):
        broken = '{"tasks": [{"id": 1, "title": "Lama"},], "next_id": 2}'
        self.write(".quovarine/kanban.json", broken)
        daemon = self.start()
        self.add(daemon, "Baru")
        state = os.path.join(self.root, ".quovarine")
        kept = [n for n in os.listdir(state) if n.startswith("kanban.json.rusak-")]
        self.assertEqual(len(kept), 1)
        self.assertEqual(self.read(os.path.join(".quovarine", kept[0])), broken)

    def test_a_card_id_written_as_a_whole_float_stays_its_card(self):
        self.write(".quovarine/kanban.json", json.dumps({"tasks": [
            {"id": 7.0, "title": "Tujuh", "status": "todo",
             "priority": "high"}]}))
        daemon = self.start()
        self.assertEqual(self.add(daemon, "Delapan")["id"], 8)
        self.assertEqual(cards(daemon), [(7, "Tujuh", "todo", "high"),
                                         (8, "Delapan", "todo", "medium")])
