"""State files under .quovarine/: links planted by a cloned repository,
board data the daemon does not understand, and boards too big or too deep."""

import datetime
import json
import os
import shutil
import subprocess
import tempfile

from tests.harness import DaemonTestCase

STATE = ".quovarine"
FOLDER_LINK = "folder status .quovarine adalah symlink; ditolak demi keamanan"


def card(title, status="todo", priority="medium", description=""):
    return {"title": title, "status": status, "priority": priority,
            "description": description}


def error_of(daemon, method, params=None):
    response = daemon.call(method, params)
    if "error" not in response:
        raise AssertionError("%s answered %.300r" % (method, response))
    return response["error"]["message"]


class Links(DaemonTestCase):
    """Nothing outside the project is read, created or written through a
    link in the state folder, and the link itself is left as it is."""

    def setUp(self):
        super().setUp()
        outside = tempfile.TemporaryDirectory()
        self.addCleanup(outside.cleanup)
        self.outside = os.path.realpath(outside.name)

    def outside_files(self):
        found = {}
        for name in os.listdir(self.outside):
            with open(os.path.join(self.outside, name), "rb") as handle:
                found[name] = handle.read()
        return found

    def use_state(self, daemon):
        """Everything that touches the state files: board, quota, model."""
        status = daemon.result("agent.status")
        self.assertEqual(status["project_root"], self.root)
        _, events = daemon.run("tambah kartu Dari giliran")
        daemon.result("agent.switch_model", {"model_id": "offline"})
        return status, json.dumps(events, ensure_ascii=False)

    def test_a_state_folder_that_is_a_link_is_refused(self):
        with open(os.path.join(self.outside, ".bashrc"), "w") as handle:
            handle.write("export PATH=/usr/bin\n")
        os.symlink(self.outside, os.path.join(self.root, STATE))
        daemon = self.start()
        status, events = self.use_state(daemon)
        self.assertEqual(status["kanban_tasks"], [])
        self.assertEqual(status["status_bar_info"]["neurons_used"], 0)
        # The turn's own kanban tool fails with the same reason.
        self.assertIn(FOLDER_LINK, events)
        for method, params in (("kanban.list", None),
                               ("kanban.add", card("Rilis")),
                               ("kanban.move", {"id": 1, "status": "done"}),
                               ("kanban.delete", {"id": 1})):
            with self.subTest(method=method):
                self.assertEqual(error_of(daemon, method, params),
                                 FOLDER_LINK)
        self.assertEqual(self.outside_files(),
                         {".bashrc": b"export PATH=/usr/bin\n"})
        self.assertEqual(os.readlink(os.path.join(self.root, STATE)),
                         self.outside)

    def test_a_state_folder_that_is_a_file_is_refused(self):
        self.write(STATE, "bukan folder\n")
        daemon = self.start()
        status, _ = self.use_state(daemon)
        self.assertEqual(status["kanban_tasks"], [])
        self.assertEqual(
            error_of(daemon, "kanban.add", card("Rilis")),
            "folder status .quovarine bukan folder; ditolak demi keamanan")
        self.assertEqual(self.read(STATE), "bukan folder\n")

    def test_a_state_file_that_is_a_link_is_never_followed(self):
        # name in .quovarine -> (target outside, its content or None when
        # the link dangles, the board's answer to kanban.add)
        refused = "file status .quovarine/%s adalah symlink; ditolak demi " \
                  "keamanan"
        cases = [
            ("kanban.json", b'{"tasks": []}\n', refused % "kanban.json"),
            ("kanban.json", None, refused % "kanban.json"),
            ("kanban.json.lock", None, refused % "kanban.json.lock"),
            ("quota.json", b"export EDITOR=vi\n", None),
            ("quota.json", None, None),
            ("quota.json.lock", None, None),
            ("settings.json", b"[core]\n", None),
            ("settings.json.lock", None, None),
        ]
        for name, content, board_error in cases:
            with self.subTest(name=name, dangling=content is None):
                target = os.path.join(self.outside, name + ".target")
                if content is not None:
                    with open(target, "wb") as handle:
                        handle.write(content)
                link = os.path.join(self.root, STATE, name)
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink(target, link)
                try:
                    self.check_link_case(link, target, content, board_error)
                finally:
                    shutil.rmtree(os.path.dirname(link))
                    for left in os.listdir(self.outside):
                        os.unlink(os.path.join(self.outside, left))

    def check_link_case(self, link, target, content, board_error):
        daemon = self.start()
        self.use_state(daemon)
        response = daemon.call("kanban.add", card("Rilis"))
        if board_error is None:
            self.assertIn("result", response)
        else:
            self.assertEqual(response.get("error", {}).get("message"),
                             board_error)
        self.stop(daemon)
        expected = {} if content is None else {
            os.path.basename(target): content}
        self.assertEqual(self.outside_files(), expected)
        self.assertEqual(
            os.readlink(link) if os.path.islink(link) else None, target)

    def test_a_state_file_that_is_not_a_plain_file_is_refused(self):
        # A pipe would hold the daemon forever on its first read.
        os.makedirs(os.path.join(self.root, STATE))
        os.mkfifo(os.path.join(self.root, STATE, "kanban.json"))
        os.mkfifo(os.path.join(self.root, STATE, "quota.json"))
        daemon = self.start()
        status, _ = self.use_state(daemon)
        self.assertEqual(status["kanban_tasks"], [])
        self.assertEqual(
            error_of(daemon, "kanban.list"),
            "file status .quovarine/kanban.json bukan file biasa; ditolak "
            "demi keamanan")

    def test_a_state_folder_is_still_made_when_missing(self):
        daemon = self.start()
        daemon.result("kanban.add", card("Pertama"))
        daemon.run("halo")
        state = os.path.join(self.root, STATE)
        self.assertFalse(os.path.islink(state))
        self.assertEqual(
            sorted(n for n in os.listdir(state) if not n.endswith(".lock")),
            [".gitignore", "kanban.json", "quota.json", "sessions"])
        self.assertGreater(
            daemon.result("agent.status")["status_bar_info"]["neurons_used"],
            0)


def git(root, *args):
    return subprocess.run(
        ["git", "-c", "user.name=t", "-c", "user.email=t@localhost",
         "-c", "init.defaultBranch=main", *args],
        cwd=root, check=True, capture_output=True, text=True).stdout


class Ignored(DaemonTestCase):
    """The state folder keeps itself out of git: its .gitignore says "*",
    written when the daemon makes the folder or finds it without one, and
    never through a link or over the user's own file."""

    IGNORE = os.path.join(STATE, ".gitignore")

    def use_state(self, daemon):
        daemon.result("kanban.add", card("Rilis"))
        daemon.run("halo")  # a session file

    def test_nothing_of_the_state_folder_shows_in_git(self):
        git(self.root, "init", "-q")
        self.write("app.py", "print(1)\n")
        self.use_state(self.start())
        self.assertTrue(os.path.isdir(os.path.join(self.root, STATE,
                                                   "sessions")))
        self.assertEqual(self.read(self.IGNORE), "*\n")
        self.assertEqual(git(self.root, "status", "--porcelain",
                             "--untracked-files=all"), "?? app.py\n")
        git(self.root, "add", "-A")
        self.assertEqual(git(self.root, "diff", "--cached", "--name-only"),
                         "app.py\n")

    def test_a_folder_of_an_earlier_version_gets_one(self):
        self.write(os.path.join(STATE, "kanban.json"), '{"tasks": []}\n')
        self.use_state(self.start())
        self.assertEqual(self.read(self.IGNORE), "*\n")
        info = os.stat(os.path.join(self.root, self.IGNORE))
        self.assertEqual(info.st_mode & 0o777, 0o644)
        # Only the file itself: no temporary name is left behind.
        self.assertEqual(
            [n for n in os.listdir(os.path.join(self.root, STATE))
             if "gitignore" in n], [".gitignore"])

    def test_what_is_there_already_is_left_alone(self):
        outside = tempfile.TemporaryDirectory()
        self.addCleanup(outside.cleanup)
        target = os.path.join(outside.name, "target")
        with open(target, "w") as handle:
            handle.write("[core]\n")
        # name's kind -> how it is made, and what reading it back gives
        cases = {
            "own file": lambda path: self.write(path, "!kanban.json\n"),
            "link to a file": lambda path: os.symlink(
                target, os.path.join(self.root, path)),
            "dangling link": lambda path: os.symlink(
                os.path.join(outside.name, "nothing"),
                os.path.join(self.root, path)),
            "folder": lambda path: os.makedirs(
                os.path.join(self.root, path)),
        }
        for kind, make in cases.items():
            with self.subTest(kind=kind):
                os.makedirs(os.path.join(self.root, STATE))
                make(self.IGNORE)
                path = os.path.join(self.root, self.IGNORE)
                before = os.lstat(path)
                daemon = self.start()
                self.use_state(daemon)
                self.stop(daemon)
                after = os.lstat(path)
                self.assertEqual((after.st_ino, after.st_mode, after.st_size),
                                 (before.st_ino, before.st_mode,
                                  before.st_size))
                self.assertEqual(sorted(os.listdir(outside.name)), ["target"])
                with open(target) as handle:
                    self.assertEqual(handle.read(), "[core]\n")
                shutil.rmtree(os.path.join(self.root, STATE))

    def test_reading_alone_writes_nothing(self):
        # A project the daemon only looks at gets no state folder.
        daemon = self.start()
        daemon.result("agent.status")
        daemon.result("kanban.list")
        self.stop(daemon)
        self.assertFalse(os.path.exists(os.path.join(self.root, STATE)))


class KeptData(DaemonTestCase):
    def board_file(self):
        with open(os.path.join(self.root, STATE, "kanban.json"),
                  encoding="utf-8") as handle:
            return json.load(handle)

    def test_what_the_daemon_does_not_understand_is_kept(self):
        original = {
            "versi_papan": 3,
            "kolom": {"todo": "Belum", "done": "Selesai"},
            "tasks": [
                {"id": 1, "title": "Biasa", "status": "todo",
                 "priority": "low", "label": ["ui", "rilis"],
                 "created_at": "2024-01-01T00:00:00Z",
                 "updated_at": "2024-01-01T00:00:00Z"},
                {"id": "ABC-12", "title": "Dari alat lain", "status": "todo"},
                {"id": 2, "title": "Diarsipkan", "status": "arsip",
                 "priority": "high"},
                "catatan lepas",
                {"title": "Tanpa id"},
                {"id": 3, "title": "Dihapus", "status": "done"},
            ],
            "next_id": 4,
        }
        self.write(os.path.join(STATE, "kanban.json"), json.dumps(original))
        daemon = self.start()
        moved = daemon.result("kanban.move", {"id": 1, "status": "done"})
        self.assertEqual(moved["label"], ["ui", "rilis"])
        daemon.result("kanban.delete", {"id": 3})
        added = daemon.result("kanban.add", card("Baru"))
        self.assertEqual(added["id"], 4)
        saved = self.board_file()
        self.assertNotEqual(saved["tasks"][0]["updated_at"],
                            "2024-01-01T00:00:00Z")
        expected = json.loads(json.dumps(original))
        expected["tasks"][0].update(status="done",
                                    updated_at=saved["tasks"][0]["updated_at"])
        expected["tasks"][5:] = [added]
        expected["next_id"] = 5
        self.assertEqual(saved, expected)
        # The card of unknown status is still on the list and can be moved.
        self.assertEqual(
            [t["id"] for t in daemon.result("kanban.list")["tasks"]],
            [1, 2, 4])
        daemon.result("kanban.move", {"id": 2, "status": "todo"})
        self.assertEqual(self.board_file()["tasks"][1], original["tasks"][1])

    def test_every_set_aside_board_keeps_its_own_name(self):
        # The names a set-aside board would take for the next minute are
        # taken already; none of them may be overwritten.
        state = os.path.join(self.root, STATE)
        start = datetime.datetime.now()
        taken = {}
        for second in range(-1, 60):
            name = "kanban.json.rusak-" + (
                start + datetime.timedelta(seconds=second)).strftime(
                    "%Y%m%dT%H%M%S")
            taken[name] = "lama %d" % second
            self.write(os.path.join(STATE, name), taken[name])
        daemon = self.start()
        for broken in ('{"tasks": [1,]}', '{"tasks": {}}', "[]"):
            self.write(os.path.join(STATE, "kanban.json"), broken)
            daemon.result("kanban.add", card("Baru"))
            taken_now = {n: self.read(os.path.join(STATE, n))
                         for n in os.listdir(state) if ".rusak-" in n}
            new = {n: t for n, t in taken_now.items() if n not in taken}
            self.assertEqual(list(new.values()), [broken])
            self.assertEqual({n: taken_now[n] for n in taken}, taken)
            taken.update(new)


class Limits(DaemonTestCase):
    def board_path(self):
        return os.path.join(self.root, STATE, "kanban.json")

    def test_a_card_title_is_capped_at_4_kib(self):
        daemon = self.start()
        # Bytes of UTF-8 count, not characters.
        for title, accepted in (("a" * 4096, True), ("é" * 2048, True),
                                ("a" * 4097, False), ("é" * 2049, False)):
            with self.subTest(length=len(title.encode()), chars=len(title)):
                response = daemon.call("kanban.add", card(title))
                if accepted:
                    self.assertEqual(response["result"]["title"], title)
                else:
                    self.assertEqual(
                        response.get("error", {}).get("message"),
                        "judul kartu terlalu panjang (maks 4 KiB)")
        self.assertEqual(len(daemon.result("kanban.list")["tasks"]), 2)

    def test_a_board_is_capped_at_8_mib(self):
        daemon = self.start()
        daemon.result("kanban.add", card("Kecil"))
        with open(self.board_path(), "rb") as handle:
            before = handle.read()
        huge = card("Besar", description="x" * (8 * 1024 * 1024))
        self.assertEqual(error_of(daemon, "kanban.add", huge),
                         "papan kanban terlalu besar (maks 8 MiB)")
        with open(self.board_path(), "rb") as handle:
            self.assertEqual(handle.read(), before)
        self.assertEqual(daemon.result("kanban.add", card("Lagi"))["id"], 2)

    def test_a_board_too_big_or_too_deep_is_set_aside(self):
        big = json.dumps({"tasks": [{"id": 1, "title": "x" * (9 << 20),
                                     "status": "todo"}]})
        deep = '{"tasks": [' + "[" * 100000 + "]" * 100000 + "]}"
        for name, text in (("too big", big), ("too deep", deep)):
            with self.subTest(name):
                self.write(os.path.join(STATE, "kanban.json"), text)
                daemon = self.start()
                self.assertEqual(
                    daemon.result("agent.status")["kanban_tasks"], [])
                self.assertEqual(daemon.result("kanban.list")["tasks"], [])
                self.assertEqual(
                    daemon.result("kanban.add", card("Baru"))["id"], 1)
                self.stop(daemon)
                state = os.path.join(self.root, STATE)
                [aside] = [n for n in os.listdir(state) if ".rusak-" in n]
                self.assertEqual(self.read(os.path.join(STATE, aside)), text)
                os.unlink(os.path.join(state, aside))
