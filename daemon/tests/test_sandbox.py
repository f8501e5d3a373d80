"""Commands in the sandbox: files, network, processes, and the fallback."""

import os
import random
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from tests.harness import WAIT, DaemonTestCase, alive, of


def _bwrap_trouble():
    """Why bubblewrap cannot run on this machine, or None."""
    if shutil.which("bwrap") is None:
        return "bubblewrap (bwrap) is not installed"
    done = subprocess.run(
        ["bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
         "--unshare-pid", "--unshare-net", "true"],
        stdin=subprocess.DEVNULL, capture_output=True)
    if done.returncode != 0:
        return "bubblewrap cannot make namespaces here: %s" % (
            done.stderr.decode(errors="replace").strip())
    return None


BWRAP_TROUBLE = _bwrap_trouble()
needs_bwrap = unittest.skipIf(BWRAP_TROUBLE is not None, BWRAP_TROUBLE)


def sleepers(marks):
    """Pids of running `sleep MARK` processes, for each mark found."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                argv = cmdline.read().split(b"\0")
        except OSError:
            continue
        if argv[:1] == [b"sleep"] and len(argv) > 1:
            mark = argv[1].decode(errors="replace")
            if mark in marks and alive(int(entry)):
                found[mark] = int(entry)
    return found


def tool_results(events):
    return [e["params"]["result"] for e in of(events, "ui.on_tool_end")]


def questions(daemon):
    return [q["params"] for q in daemon.questions
            if q["method"] == "ui.confirm_permission"]


@needs_bwrap
class Files(DaemonTestCase):
    def test_only_the_project_is_writable(self):
        home = os.path.expanduser("~")
        in_home = tempfile.mkdtemp(prefix="qv-home-", dir=home)
        self.addCleanup(shutil.rmtree, in_home)
        with open(os.path.join(in_home, "dibaca.txt"), "w") as handle:
            handle.write("dari rumah\n")
        other_tmp = tempfile.mkdtemp(prefix="qv-other-")
        self.addCleanup(shutil.rmtree, other_tmp)
        private = "/tmp/qv-private-%d" % random.randrange(1 << 30)
        self.addCleanup(lambda: os.path.exists(private) and os.remove(private))
        self.addCleanup(lambda: os.path.exists("/usr/qv-jejak")
                        and os.remove("/usr/qv-jejak"))
        daemon = self.start()
        cases = [
            # (command, ok, host file that must not exist)
            ("touch %s/x" % in_home, False, os.path.join(in_home, "x")),
            ("touch %s/x" % other_tmp, False, os.path.join(other_tmp, "x")),
            ("touch /usr/qv-jejak", False, "/usr/qv-jejak"),
            # A private /tmp: writable, and gone with the command.
            ("echo rahasia > %s" % private, True, private),
        ]
        for command, ok, path in cases:
            with self.subTest(command=command):
                _, events = daemon.run("jalankan " + command)
                [result] = tool_results(events)
                self.assertIs(result["ok"], ok, result)
                self.assertFalse(os.path.exists(path))
        # The project (itself under /tmp) is writable, the home readable.
        _, events = daemon.run(
            "jalankan cat %s/dibaca.txt > hasil.txt && pwd >> hasil.txt"
            % in_home)
        self.assertIs(tool_results(events)[0]["ok"], True)
        self.assertEqual(self.read("hasil.txt"),
                         "dari rumah\n%s\n" % self.root)


@needs_bwrap
class Network(DaemonTestCase):
    def test_loopback_is_reached_only_when_the_answer_allows_it(self):
        server = socket.socket()
        self.addCleanup(server.close)
        server.bind(("127.0.0.1", 0))
        server.listen(8)
        server.setblocking(False)
        port = server.getsockname()[1]
        daemon = self.start()
        command = ("jalankan touch dijalankan && python3 -c \"import socket; "
                   "socket.create_connection(('127.0.0.1', %d), 5)"
                   ".sendall(b'halo')\"" % port)
        cases = [
            # (answer, ran, connected)
            (True, True, False),
            ({"allowed": True}, True, False),
            ({"allowed": True, "network": False}, True, False),
            ({"allowed": True, "network": "true"}, True, False),
            ({"allowed": True, "network": True}, True, True),
            ({"network": True}, False, False),
            ({"allowed": "true", "network": True}, False, False),
            ("network", False, False),
            (False, False, False),
        ]
        for answer, ran, connected in cases:
            with self.subTest(answer=answer):
                marker = os.path.join(self.root, "dijalankan")
                if os.path.exists(marker):
                    os.remove(marker)
                daemon.permission = answer
                _, events = daemon.run(command)
                self.assertEqual(questions(daemon)[-1]["choices"],
                                 ["network"])
                [result] = tool_results(events)
                self.assertIs(result["ok"], connected, result)
                self.assertEqual(os.path.exists(marker), ran)
                # The handshake completes in the kernel: a connection made
                # is waiting in the backlog once the command has ended.
                try:
                    peer, _ = server.accept()
                except BlockingIOError:
                    peer = None
                self.assertEqual(peer is not None, connected)
                if peer is not None:
                    with peer:
                        peer.setblocking(True)
                        self.assertEqual(peer.recv(16), b"halo")

    def test_other_tools_offer_no_choice_and_take_an_allowing_object(self):
        daemon = self.start()
        cases = [
            ({"allowed": True}, True),
            ({"allowed": True, "network": True}, True),
            ({"allowed": "yes"}, False),
            ({"network": True}, False),
        ]
        for number, (answer, written) in enumerate(cases):
            with self.subTest(answer=answer):
                daemon.permission = answer
                name = "f%d.txt" % number
                daemon.run("tulis %s: isi" % name)
                self.assertNotIn("choices", questions(daemon)[-1])
                self.assertEqual(
                    os.path.exists(os.path.join(self.root, name)), written)


@needs_bwrap
class Processes(DaemonTestCase):
    """Whatever a command starts ends with it, even what left its group."""

    def escaping_command(self):
        """A command whose children leave its process group and session.

        It says "siap" and waits for the file "lanjut" in the project; the
        marks name the children's `sleep` processes.
        """
        base = random.randrange(10 ** 6, 10 ** 7) * 10
        marks = [str(base + n) for n in (1, 2, 3)]
        command = (
            "setsid sleep {0} >/dev/null 2>&1 & "
            "setsid -f sleep {1} >/dev/null 2>&1; "
            "python3 -c 'import os; os.setpgid(0, 0); "
            "os.execvp(\"sleep\", [\"sleep\", \"{2}\"])' >/dev/null 2>&1 & "
            "echo siap; while [ ! -e lanjut ]; do sleep 0.05; done"
        ).format(*marks)
        return command, marks

    def start_escapes(self, daemon):
        command, marks = self.escaping_command()
        run_id = daemon.request("agent.run", {"user_input": "jalankan " + command})
        daemon.answer(daemon.until(
            lambda m: m.get("method") == "ui.confirm_permission"))
        daemon.until(lambda m: m.get("method") == "ui.on_tool_output"
                     and m["params"]["line"] == "siap")
        deadline = time.monotonic() + WAIT
        found = sleepers(marks)
        while len(found) < len(marks) and time.monotonic() < deadline:
            time.sleep(0.02)
            found = sleepers(marks)
        for pid in found.values():
            self.addCleanup(self.kill_quietly, pid)
        self.assertEqual(sorted(found), marks, "the children did not start")
        return run_id, list(found.values())

    @staticmethod
    def kill_quietly(pid):
        if alive(pid):
            os.kill(pid, 9)

    def test_children_end_with_the_command(self):
        daemon = self.start()
        run_id, pids = self.start_escapes(daemon)
        self.write("lanjut", "")
        events = []
        response = daemon.wait_for(run_id, events)
        self.assertEqual(response["result"]["status"], "completed")
        self.assertIs(tool_results(events)[0]["ok"], True)
        self.assertEqual([pid for pid in pids if alive(pid)], [])

    def test_children_end_with_an_interrupted_turn(self):
        daemon = self.start()
        run_id, pids = self.start_escapes(daemon)
        daemon.result("agent.interrupt")
        response = daemon.wait_for(run_id)
        self.assertEqual(response["result"]["status"], "interrupted")
        self.assertEqual([pid for pid in pids if alive(pid)], [])

    def test_children_end_with_a_killed_daemon(self):
        daemon = self.start()
        _, pids = self.start_escapes(daemon)
        self._daemons.remove(daemon)
        daemon.proc.kill()
        daemon.close()
        deadline = time.monotonic() + WAIT
        while any(alive(pid) for pid in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual([pid for pid in pids if alive(pid)], [],
                         "children outlived their daemon")


class Fallback(DaemonTestCase):
    """Without a working bubblewrap, nothing runs unless the user agrees
    to run it without a sandbox."""

    def broken_bwrap(self):
        folder = tempfile.mkdtemp(prefix="qv-bwrap-")
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "bwrap")
        with open(path, "w") as script:
            script.write("#!/bin/sh\necho 'bwrap: No permissions to create "
                         "new namespace' >&2\nexit 1\n")
        os.chmod(path, 0o755)
        return path

    def test_it_says_so_once_and_asks_with_plain_words(self):
        cases = [
            ("/nonexistent/qv/bwrap", "/nonexistent/qv/bwrap tidak ditemukan"),
            (self.broken_bwrap(),
             "bwrap: No permissions to create new namespace"),
        ]
        for program, reason in cases:
            with self.subTest(program=program):
                daemon = self.start(env={"QUOVARINE_BWRAP": program})
                events = []
                answers = [False, {"network": True}, "yes", True,
                           {"allowed": True}]
                for answer in answers:
                    daemon.permission = answer
                    _, more = daemon.run("jalankan echo x >> jejak.txt")
                    events += more
                [error] = of(events, "ui.error")
                self.assertEqual(
                    error["params"]["message"],
                    "sandbox tidak tersedia (bubblewrap): %s; perintah "
                    "dijalankan tanpa sandbox hanya jika diizinkan" % reason)
                asked = questions(daemon)
                self.assertEqual(len(asked), len(answers))
                for question in asked:
                    self.assertEqual(question["description"],
                                     "[TANPA SANDBOX] Jalankan perintah: "
                                     "echo x >> jejak.txt")
                    self.assertNotIn("choices", question)
                # Only the two answers of yes ran it.
                self.assertEqual(self.read("jejak.txt"), "x\nx\n")
                self.stop(daemon)
                os.remove(os.path.join(self.root, "jejak.txt"))


if __name__ == "__main__":
    unittest.main()
