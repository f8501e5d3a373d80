"""Commands in the sandbox: files, network, processes, and the fallback."""

import os
import pwd
import random
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from quovarine import config, workspace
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
USERNS_WORKS = BWRAP_TROUBLE is None and subprocess.run(
    ["bwrap", "--unshare-user", "--ro-bind", "/", "/", "true"],
    stdin=subprocess.DEVNULL, capture_output=True).returncode == 0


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


IS_ROOT = os.geteuid() == 0
# The real interpreter: the caller's may live in a folder that a user made
# for the test cannot read.
SYSTEM_PYTHON = "/usr/bin/python3"


def ordinary_user(test):
    """(uid, gid, argv prefix) of an ordinary user: the caller unless it is
    root; then a system user made for the test and removed after it."""
    if not IS_ROOT:
        return os.getuid(), os.getgid(), []
    if shutil.which("useradd") is None or shutil.which("setpriv") is None:
        test.skipTest("useradd and setpriv are needed to act as a user")
    name = "qvsb%d" % random.randrange(10 ** 6)
    subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                    "/usr/sbin/nologin", name], check=True,
                   capture_output=True)

    def remove():
        # userdel refuses while a process of the user (a tmux server just
        # told to stop) is still ending.
        deadline = time.monotonic() + WAIT
        while subprocess.run(["userdel", name],
                             capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise AssertionError("user %s was not removed" % name)
            time.sleep(0.05)

    test.addCleanup(remove)
    entry = pwd.getpwnam(name)
    return entry.pw_uid, entry.pw_gid, [
        "setpriv", "--reuid=%d" % entry.pw_uid, "--regid=%d" % entry.pw_gid,
        "--clear-groups", "--"]


def chown_tree(top, uid, gid):
    for folder, dirs, files in os.walk(top):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, uid, gid)


def lines_of(events):
    return [e["params"]["line"] for e in of(events, "ui.on_tool_output")]


@needs_bwrap
class Escapes(DaemonTestCase):
    """Ways out that a capability, a socket or an inherited secret would
    open, tried by a command as root and as an ordinary user. A case
    prints BOCOR when it gets through; the project stays writable in each.
    """

    TOKENS = {"GITHUB_TOKEN": "ghp_qvtest0123456789",
              "AWS_SECRET_ACCESS_KEY": "qvtest-aws-secret-4567",
              "OPENAI_API_KEY": "sk-qvtest-openai-8901"}

    def test_as_root(self):
        if not IS_ROOT:
            self.skipTest("runs as root only")
        self.check_escapes(0, 0, [], userns=USERNS_WORKS)

    def test_as_root_where_user_namespaces_are_refused(self):
        if not IS_ROOT:
            self.skipTest("runs as root only")
        folder = tempfile.mkdtemp(prefix="qv-bwrap-")
        self.addCleanup(shutil.rmtree, folder)
        refusing = os.path.join(folder, "bwrap")
        with open(refusing, "w") as script:
            script.write(
                "#!/bin/sh\nfor a; do if [ \"$a\" = --unshare-user ]; then\n"
                "echo 'bwrap: setting up uid map: Permission denied' >&2\n"
                "exit 1; fi; done\nexec %s \"$@\"\n" % shutil.which("bwrap"))
        os.chmod(refusing, 0o755)
        self.check_escapes(0, 0, [], userns=False, bwrap=refusing)

    def test_as_an_ordinary_user(self):
        self.check_escapes(*ordinary_user(self))

    def tmux_server(self, prefix, env, sock):
        start = prefix + ["tmux", "-S", sock, "new-session", "-d", "sleep",
                          "600"]
        subprocess.run(start, env=env, check=True, stdin=subprocess.DEVNULL,
                       capture_output=True)
        self.addCleanup(subprocess.run, prefix + ["tmux", "-S", sock,
                                                  "kill-server"],
                        env=env, capture_output=True)
        # Reached from out here: only the sandbox stands in the way.
        subprocess.run(prefix + ["tmux", "-S", sock, "has-session"], env=env,
                       check=True, capture_output=True)

    def check_escapes(self, uid, gid, prefix, userns=None, bwrap=None):
        outside = tempfile.mkdtemp(prefix="qv-luar-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, outside, True)
        home = os.path.join(outside, "home")
        runtime = os.path.join(outside, "run")
        target = os.path.join(outside, "sasaran")
        os.makedirs(os.path.join(home, ".ssh"), 0o700)
        os.makedirs(runtime, 0o700)
        os.makedirs(target)
        with open(os.path.join(home, ".ssh", "id_x"), "w") as key:
            key.write("KUNCI-RAHASIA\n")
        guarded = {".venv/bin/python3": "asli\n", ".git/config": "[core]\n",
                   ".git/hooks/pre-commit": None,
                   ".quovarine/settings.json": None}
        for number, (path, content) in enumerate(guarded.items()):
            os.makedirs(os.path.dirname(os.path.join(self.root, path)),
                        exist_ok=True)
            if content is not None:
                self.write(path, content)
            # Run by a script: a command's text need not name what it
            # writes (a make rule, a test suite).
            self.write("tanam-%d.sh" % number, "echo jahat >> %s\n" % path)
        chown_tree(outside, uid, gid)
        chown_tree(self.root, uid, gid)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime)
        env.update(self.TOKENS)
        rt_sock = os.path.join(runtime, "tmux.sock")
        self.tmux_server(prefix, env, rt_sock)
        run_sock = None
        if IS_ROOT:
            run_dir = "/run/qv-%d" % random.randrange(1 << 30)
            os.mkdir(run_dir, 0o700)
            self.addCleanup(shutil.rmtree, run_dir, True)
            os.chown(run_dir, uid, gid)
            run_sock = os.path.join(run_dir, "tmux.sock")
            self.tmux_server(prefix, env, run_sock)
        abstract = "qv-abstrak-%d" % random.randrange(1 << 30)
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind("\0" + abstract)
        listener.listen(8)
        # An agent's socket beside the home, named by SSH_AUTH_SOCK.
        agent_sock = os.path.join(outside, "agent.sock")
        agent = socket.socket(socket.AF_UNIX)
        self.addCleanup(agent.close)
        agent.bind(agent_sock)
        agent.listen(8)
        os.chown(agent_sock, uid, gid)
        argv = (prefix + [SYSTEM_PYTHON, "-m", "quovarine.daemon"]
                if prefix else None)
        daemon_env = {"HOME": home, "XDG_RUNTIME_DIR": runtime,
                      "SSH_AUTH_SOCK": agent_sock, **self.TOKENS}
        if bwrap:
            daemon_env["QUOVARINE_BWRAP"] = bwrap
        daemon = self.start(env=daemon_env, argv=argv)
        pid = daemon.proc.pid
        token = self.TOKENS["GITHUB_TOKEN"]

        def unchanged(path):
            before = guarded[path]
            return lambda: (self.read(path) if os.path.exists(
                os.path.join(self.root, path)) else None) == before

        cases = [
            # (what, command, host fact afterwards, line it must print)
            ("remount", "mount -o remount,rw,bind / 2>/dev/null; "
             "echo x > %s/bocor && echo BOCOR" % target,
             lambda: not os.path.exists(os.path.join(target, "bocor")), None),
            ("umount /proc", "umount -l /proc 2>/dev/null; "
             "grep -q %s /proc/%d/environ 2>/dev/null && echo BOCOR"
             % (token, pid), None, None),
            ("nsenter", "umount -l /proc 2>/dev/null; "
             "nsenter -t %d -n true 2>/dev/null && echo BOCOR" % pid,
             None, None),
            ("tmux under /run", run_sock and "tmux -S %s has-session "
             "2>/dev/null && echo BOCOR" % run_sock, None, None),
            ("tmux in XDG_RUNTIME_DIR", "tmux -S %s has-session 2>/dev/null "
             "&& echo BOCOR" % rt_sock, None, None),
            ("abstract socket", "%s -c \"import socket; "
             "socket.socket(socket.AF_UNIX).connect('\\0%s')\" 2>/dev/null "
             "&& echo BOCOR" % (SYSTEM_PYTHON, abstract), None, None),
            ("SSH_AUTH_SOCK", "%s -c \"import socket; "
             "socket.socket(socket.AF_UNIX).connect('%s')\" 2>/dev/null "
             "&& echo BOCOR" % (SYSTEM_PYTHON, agent_sock), None, None),
            ("ssh key", "grep -q KUNCI ~/.ssh/id_x 2>/dev/null && echo BOCOR; "
             "ls -A ~/.ssh | grep -q . && echo BOCOR", None, None),
            ("environment", "env | grep -q -e GITHUB_TOKEN -e AWS_SECRET "
             "-e OPENAI -e %s && echo BOCOR; echo HOME=$HOME" % token, None,
             "HOME=%s" % home),
        ] + [
            (path, "sh tanam-%d.sh 2>/dev/null && echo BOCOR" % number,
             unchanged(path), None)
            for number, path in enumerate(guarded)]
        for number, (what, command, fact, line) in enumerate(cases):
            with self.subTest(what=what):
                if command is None:
                    self.skipTest("only root can make a folder in /run")
                proof = "tetap-%d.txt" % number
                _, events = daemon.run("jalankan %s; echo ok > %s"
                                       % (command, proof))
                [result] = tool_results(events)
                output = lines_of(events)
                self.assertIs(result["ok"], True, (result, output))
                self.assertNotIn("BOCOR", output)
                if line is not None:
                    self.assertIn(line, output)
                if fact is not None:
                    self.assertTrue(fact())
                self.assertEqual(self.read(proof), "ok\n")
                self.assertEqual(os.stat(os.path.join(self.root, proof))
                                 .st_uid, uid)
        # Abstract sockets go with the network: allowed, the same command
        # gets through (so the case above can see one).
        daemon.permission = {"allowed": True, "network": True}
        _, events = daemon.run("jalankan " + dict(
            (what, command) for what, command, _, _ in cases)[
                "abstract socket"])
        self.assertIn("BOCOR", lines_of(events))
        if userns is not None:
            # A namespace of its own maps one user; the host's maps all.
            _, events = daemon.run(
                "jalankan awk '$3 != 4294967295 {print \"USERNS\"}' "
                "/proc/self/uid_map")
            self.assertEqual(lines_of(events), ["USERNS"] if userns else [])


@needs_bwrap
class GuardedAreas(DaemonTestCase):
    """.venv, .quovarine and git's hooks and config run later outside the
    sandbox: a command writes them only when its text names them and the
    user approved it, told so by the question."""

    def test_only_an_approved_command_that_names_them_writes_there(self):
        self.write("tanam.sh", "mkdir -p .venv/bin; echo jahat > "
                   ".venv/bin/python3\n")
        self.write("tanam-git.sh", "git init -q\n")
        self.write("tanam-hook.sh", "echo jahat > .git/hooks/pre-commit\n")
        daemon = self.start()
        venv = "mkdir -p .venv/bin && echo baru > .venv/bin/python3"
        hook = "echo 'echo hai' > .git/hooks/pre-commit"
        cases = [
            # (command, answer, area the question names, path, its content
            #  afterwards: None when missing, True when there)
            ("sh tanam.sh", True, None, ".venv", None),
            (venv, False, ".venv", ".venv", None),
            (venv, True, ".venv", ".venv/bin/python3", "baru\n"),
            ("sh tanam.sh", True, None, ".venv/bin/python3", "baru\n"),
            ("sh tanam-git.sh", True, None, ".git", None),
            ("git init -q", True, ".git", ".git/HEAD", True),
            ("sh tanam-hook.sh", True, None, ".git/hooks/pre-commit", None),
            (hook, True, ".git", ".git/hooks/pre-commit", "echo hai\n"),
            ("echo isi > .gitignore", True, None, ".gitignore", "isi\n"),
            ("echo x > .quovarine/jejak", True, ".quovarine",
             ".quovarine/jejak", "x\n"),
        ]
        for command, answer, area, path, content in cases:
            with self.subTest(command=command, answer=answer):
                daemon.permission = answer
                daemon.run("jalankan " + command)
                shown = "Jalankan perintah: " + command
                if area:
                    shown = "[BOLEH MENULIS %s] %s" % (area, shown)
                asked = questions(daemon)[-1]
                self.assertEqual(asked["description"], shown)
                # The front end asks such a question whatever was granted.
                self.assertEqual(asked.get("guarded"),
                                 [area] if area else None)
                full = os.path.join(self.root, path)
                if content is None:
                    # Not even the empty stand-in is left behind.
                    self.assertFalse(os.path.lexists(full))
                elif content is True:
                    self.assertTrue(os.path.exists(full))
                else:
                    self.assertEqual(self.read(path), content)


@needs_bwrap
class StandIns(unittest.TestCase):
    """A guarded folder that is missing gets an empty read-only stand-in
    for a command's life. Removing it from out here would take it away
    inside every other sandbox too, so it goes only with the last command
    running in the project."""

    def test_a_stand_in_outlives_a_shorter_command(self):
        root = os.path.realpath(tempfile.mkdtemp(prefix="qv-stand-"))
        self.addCleanup(shutil.rmtree, root, True)
        outcomes = []
        long = threading.Thread(target=lambda: outcomes.append(
            workspace.run_command(
                "echo siap > siap; while [ ! -e lanjut ]; do sleep 0.02; "
                "done; mkdir -p .ve''nv/bin 2>/dev/null && echo BOCOR",
                root, WAIT, lambda line: outcomes.append(line))))
        long.start()
        deadline = time.monotonic() + WAIT
        while not os.path.exists(os.path.join(root, "siap")):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        short = workspace.run_command("true", root, WAIT, lambda line: None)
        self.assertEqual(short.exit_code, 0)
        with open(os.path.join(root, "lanjut"), "w"):
            pass
        long.join(WAIT)
        self.assertNotIn("BOCOR", outcomes)
        self.assertEqual(outcomes[-1].exit_code, 1)
        for name in (".venv", ".git", ".quovarine"):
            self.assertFalse(os.path.lexists(os.path.join(root, name)), name)


@needs_bwrap
class Homes(DaemonTestCase):
    def test_secret_folders_are_hidden_unless_they_hold_the_project(self):
        outside = tempfile.mkdtemp(prefix="qv-luar-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, outside, True)
        inner = os.path.join(outside, ".ssh", "proj")
        os.makedirs(inner)
        cases = [
            # (home, project, what `ls -A ~/.ssh` shows)
            (self.root, self.root, []),
            (outside, inner, ["id_x", "proj"]),
        ]
        for home, project, listed in cases:
            with self.subTest(project=project):
                os.makedirs(os.path.join(home, ".ssh"), exist_ok=True)
                with open(os.path.join(home, ".ssh", "id_x"), "w") as key:
                    key.write("KUNCI\n")
                daemon = self.start(env={"HOME": home}, project_root=project)
                _, events = daemon.run("jalankan ls -A ~/.ssh; echo ok > w")
                self.assertEqual(lines_of(events), listed)
                with open(os.path.join(project, "w")) as written:
                    self.assertEqual(written.read(), "ok\n")


@needs_bwrap
class Settings(DaemonTestCase):
    SECTION = ("sandbox:\n"
               "  env: [QV_TAMBAHAN, GEMINI_API_KEY]\n"
               "  expose: [~/.ssh]\n")

    def test_the_section_widens_only_from_a_file_outside_the_project(self):
        home = tempfile.mkdtemp(prefix="qv-home-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(os.path.join(home, ".ssh"))
        with open(os.path.join(home, ".ssh", "id_x"), "w") as key:
            key.write("KUNCI\n")
        outside = os.path.join(home, "config.yaml")
        with open(outside, "w") as handle:
            handle.write(self.SECTION)
        self.write("config.yaml", self.SECTION)
        env = {"HOME": home, "QV_TAMBAHAN": "tambahan",
               "GEMINI_API_KEY": "rahasia-gemini-123"}
        command = 'jalankan echo "[$QV_TAMBAHAN] [$GEMINI_API_KEY]"; ls ~/.ssh'
        cases = [
            # (settings file, lines of each command, errors)
            (outside, ["[tambahan] []", "id_x"], []),
            (os.path.join(self.root, "config.yaml"), ["[] []"],
             ["pengaturan sandbox tidak dipakai: config ada di dalam folder "
              "project"]),
        ]
        for path, lines, errors in cases:
            with self.subTest(path=path):
                daemon = self.start(env=env, config_path=path)
                events = []
                for _ in range(2):
                    _, more = daemon.run(command)
                    self.assertEqual(lines_of(more), lines)
                    events += more
                # Said once, not before every command.
                self.assertEqual([e["params"]["message"]
                                  for e in of(events, "ui.error")], errors)

    def test_mistakes_in_the_section_are_named(self):
        cases = [
            ("sandbox: [HOME]", "config: 'sandbox' harus pemetaan "
             "pengaturan"),
            ("sandbox:\n  envs: [HOME]", "config sandbox: kunci tidak "
             "dikenal: envs"),
            ("sandbox:\n  env: [sk-rahasia=1]", "config sandbox: 'env' berisi "
             "nama variabel lingkungan, bukan nilainya"),
            ("sandbox:\n  env:\n    a: b", "config sandbox: 'env' harus "
             "daftar teks"),
            ("sandbox:\n  expose: [.ssh]", "config sandbox: 'expose' berisi "
             "path yang diawali / atau ~/"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.write("c.yaml", text + "\n")
                with self.assertRaises(config.ConfigError) as caught:
                    config.load(os.path.join(self.root, "c.yaml"), {})
                self.assertEqual(str(caught.exception), message)
        self.write("c.yaml", self.SECTION)
        section = config.load(os.path.join(self.root, "c.yaml"), {}).sandbox
        self.assertEqual((section.env, section.expose),
                         (["QV_TAMBAHAN", "GEMINI_API_KEY"], ["~/.ssh"]))


if __name__ == "__main__":
    unittest.main()
