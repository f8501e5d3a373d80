"""search, find_files and read_file by range, on a real project folder,
with the real ripgrep and without it."""

import os
import shutil
import tempfile
import time
import unittest

from quovarine import search, tools, wire
from tests.fake_endpoint import Stream, text, tool_call
from tests.harness import DaemonTestCase, alive, of, text_of
from tests.test_providers import EndpointTestCase

HAVE_RG = shutil.which("rg") is not None
BIG_LINES = 10000


class Host:
    def __init__(self, root, token=None):
        self.root = root
        self.token = token


def build_fixture(root, outside):
    """A project that holds the word "needle" in files that must be found
    and in files that must not be, and a 10,000-line file over 1 MiB."""

    def put(name, data):
        path = os.path.join(root, os.fsdecode(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(data if isinstance(data, bytes) else data.encode())

    put(".gitignore", "# generated\n*.log\n!keep.log\nbuild/\n/top_only.txt\n"
                      "\\#literal\n")
    put("app.py", "import os\nneedle = 1\n\ndef f():\n    return needle\n")
    put("keep.log", "needle kept by a negation\n")
    put("drop.log", "needle in an ignored log\n")
    put("top_only.txt", "needle anchored away\n")
    put("#literal", "needle: an escaped hash is no comment\n")
    put("sub/top_only.txt", "needle: the anchored rule is the root's\n")
    put("build/out.txt", "needle in an ignored folder\n")
    put("sub/build/out.txt", "needle in a nested ignored folder\n")
    put("sub/.gitignore", "*.tmp\n!important.log\n")
    put("sub/important.log", "needle re-included below\n")
    put("sub/scratch.tmp", "needle in a nested ignore\n")
    put("scratch.tmp", "needle: *.tmp is ignored only under sub\n")
    put("sub/deep/mod.py", "x = 'NEEDLE'\nneedle_too = 2\n")
    put(".hidden.cfg", "needle = hidden but searched\n")
    put("blob.bin", b"needle\0\x01\x02binary")
    put(".git/config", "needle in git\n")
    put(".quovarine/state.json", "needle in our state\n")
    put("name\nwith newline.txt", "needle behind a line break\n")
    put(b"raw\xffname.txt", "needle behind a bad byte\n")
    put("crlf.txt", "needle\r\nlast needle$\r\n")
    put("big.txt", "".join("baris %05d %s\n" % (n, "x" * 100)
                           for n in range(1, BIG_LINES + 1)))
    for n in range(205):
        put("many/f%03d.txt" % n, "isi %d\n" % n)
    with open(os.path.join(outside, "secret.txt"), "w") as handle:
        handle.write("needle outside the project\n")
    os.symlink(os.path.join(outside, "secret.txt"),
               os.path.join(root, "link_out.txt"))
    os.symlink(outside, os.path.join(root, "link_dir"))
    # Rules that would hide sub/deep/mod.py if the link were followed.
    with open(os.path.join(outside, "rules"), "w") as handle:
        handle.write("*.py\n")
    os.symlink(os.path.join(outside, "rules"),
               os.path.join(root, "sub/deep/.gitignore"))


FOUND = [".hidden.cfg", "app.py", "crlf.txt", "keep.log",
         "name\\nwith newline.txt", "raw\ufffdname.txt",
         "scratch.tmp", "sub/deep/mod.py", "sub/important.log",
         "sub/top_only.txt"]


class FixtureCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        cls._out = tempfile.TemporaryDirectory()
        cls.root = os.path.realpath(cls._tmp.name)
        build_fixture(cls.root, cls._out.name)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()
        cls._out.cleanup()

    def setUp(self):
        self.addCleanup(setattr, search, "use_ripgrep", search.use_ripgrep)

    def run_tool(self, name, args, ripgrep=True, token=None):
        search.use_ripgrep = ripgrep
        return tools.execute(Host(self.root, token), name, args)

    def ways(self):
        return [True, False] if HAVE_RG else [False]


def paths_of(result):
    return [line.split(":", 1)[0] for line in result["results"].split("\n")
            if line]


class Search(FixtureCase):
    def test_what_is_searched_and_what_is_skipped(self):
        for ripgrep in self.ways():
            with self.subTest(ripgrep=ripgrep):
                result = self.run_tool("search", {"pattern": "needle"},
                                       ripgrep)
                self.assertIs(result["ok"], True, result)
                self.assertEqual(sorted(set(paths_of(result))), FOUND)
                self.assertEqual(result["files"], len(FOUND))
                self.assertEqual(result["matches"], 12)
                self.assertEqual(result["omitted"], 0)
                lines = result["results"].split("\n")
                self.assertIn("app.py:2:needle = 1", lines)
                self.assertIn("app.py:5:    return needle", lines)
                # The carriage return of a CRLF line is not shown.
                self.assertIn("crlf.txt:1:needle", lines)

    @unittest.skipUnless(HAVE_RG, "ripgrep is not installed")
    def test_ripgrep_and_the_fallback_agree(self):
        cases = [
            {"pattern": "needle"},
            {"pattern": "needle", "glob": "*.py"},
            {"pattern": "NEEDLE", "ignore_case": True},
            {"pattern": "needle", "glob": "sub/**/*.py"},
            {"pattern": "needle", "path": "sub"},
            {"pattern": "needle", "path": "sub/deep"},
            {"pattern": "needle", "path": "sub", "glob": "*.log"},
            {"pattern": "^needle$"},
            {"pattern": r"needle\$$"},
            {"pattern": "baris 0999[0-9]"},
            {"pattern": "needle", "path": "app.py"},
            {"pattern": "tidak-ada-di-mana-pun"},
        ]
        for args in cases:
            with self.subTest(**args):
                with_rg = self.run_tool("search", args, ripgrep=True)
                without = self.run_tool("search", args, ripgrep=False)
                self.assertIs(with_rg["ok"], True, with_rg)
                self.assertEqual(with_rg, without)

    def test_a_subfolder_keeps_the_ignores_of_the_folders_above(self):
        for ripgrep in self.ways():
            with self.subTest(ripgrep=ripgrep):
                result = self.run_tool("search", {"pattern": "needle",
                                                  "path": "sub"}, ripgrep)
                self.assertEqual(sorted(set(paths_of(result))), [
                    "sub/deep/mod.py", "sub/important.log",
                    "sub/top_only.txt"])

    def test_results_are_bounded_and_sorted_by_path_then_line(self):
        for ripgrep in self.ways():
            with self.subTest(ripgrep=ripgrep):
                result = self.run_tool("search", {"pattern": "^baris|needle"},
                                       ripgrep)
                self.assertEqual(result["matches"], BIG_LINES + 12)
                self.assertEqual(result["omitted"],
                                 BIG_LINES + 12 - search.MAX_RESULTS)
                lines = result["results"].split("\n")
                self.assertEqual(len(lines), search.MAX_RESULTS)
                keys = [(p.encode("utf-8", "surrogateescape"), int(n))
                        for p, n, _ in (ln.split(":", 2) for ln in lines)]
                self.assertEqual(keys, sorted(keys))
                # "big.txt" sorts after the dotted and hashed names; its
                # lines come in numeric order, not as text.
                big = [k[1] for k in keys if k[0] == b"big.txt"]
                self.assertEqual(big, list(range(1, len(big) + 1)))
                self.assertTrue(lines[-1].startswith("big.txt:"))
                # Each line is cut to about MAX_LINE_CHARS characters.
                self.assertLessEqual(max(map(len, lines)),
                                     search.MAX_LINE_CHARS + 40)

    def test_bad_patterns_and_paths_are_refused(self):
        cases = [
            ({"pattern": "a(b"}, "pola regex tidak valid"),
            ({"pattern": ""}, "argumen 'pattern' kosong"),
            ({"pattern": "x", "path": "../"}, "di luar project root"),
            ({"pattern": "x", "path": "/etc"}, "di luar project root"),
            ({"pattern": "x", "path": "link_dir"}, "di luar project root"),
            ({"pattern": "x", "path": "tidak/ada"}, "tidak ditemukan"),
            ({"pattern": "x", "glob": 3}, "harus berupa teks"),
        ]
        for ripgrep in self.ways():
            for args, error in cases:
                with self.subTest(ripgrep=ripgrep, args=args):
                    result = self.run_tool("search", args, ripgrep)
                    self.assertIs(result["ok"], False)
                    self.assertIn(error, result["error"])

    def test_an_interrupted_search_stops(self):
        token = wire.CancelToken()
        token.cancel()
        for ripgrep in self.ways():
            with self.subTest(ripgrep=ripgrep):
                with self.assertRaises(wire.Cancelled):
                    self.run_tool("search", {"pattern": "needle"}, ripgrep,
                                  token)

    def test_the_front_end_gets_the_counts_only(self):
        result = self.run_tool("search", {"pattern": "needle"})
        view = tools.front_end_view(result)
        self.assertNotIn("results", view)
        self.assertEqual(view["files"], len(FOUND))


class FindFiles(FixtureCase):
    def test_newest_first_with_the_same_skipping(self):
        order = ["sub/deep/mod.py", "app.py"]
        for age, name in enumerate(order):
            stamp = 2000000000 - age * 1000
            os.utime(os.path.join(self.root, name), (stamp, stamp))
        cases = [
            ({"pattern": "*.py"}, order),
            ({"patterns": ["*.log", "*.tmp"]},
             None, ["keep.log", "scratch.tmp", "sub/important.log"]),
            ({"pattern": "sub/**/*.py"}, ["sub/deep/mod.py"]),
            ({"pattern": "build/"}, []),
            ({"pattern": "*.txt", "path": "sub"}, ["sub/top_only.txt"]),
            ({"pattern": "*secret*"}, []),
            ({"pattern": "link_*"}, []),
        ]
        for args, *expected in cases:
            with self.subTest(**args):
                result = self.run_tool("find_files", args)
                self.assertIs(result["ok"], True, result)
                found = result["paths"].split("\n") if result["paths"] else []
                if expected[0] is None:
                    self.assertEqual(sorted(found), expected[1])
                else:
                    self.assertEqual(found, expected[0])
                self.assertEqual(result["count"], len(found))

    def test_a_bound_on_the_files_listed(self):
        for n in range(205):
            stamp = 1000000000 + n
            os.utime(os.path.join(self.root, "many/f%03d.txt" % n),
                     (stamp, stamp))
        result = self.run_tool("find_files", {"pattern": "many/*"})
        self.assertEqual((result["count"], result["omitted"]), (205, 5))
        found = result["paths"].split("\n")
        self.assertEqual(found[:2], ["many/f204.txt", "many/f203.txt"])
        self.assertEqual(found[-1], "many/f005.txt")

    def test_bad_arguments_are_refused(self):
        cases = [({}, "argumen 'pattern'"),
                 ({"patterns": []}, "daftar pola"),
                 ({"patterns": ["*.py", 1]}, "daftar pola"),
                 ({"pattern": "*", "path": "../.."}, "di luar project")]
        for args, error in cases:
            with self.subTest(args=args):
                result = self.run_tool("find_files", args)
                self.assertIs(result["ok"], False)
                self.assertIn(error, result["error"])


class ReadRanges(FixtureCase):
    def test_ranges_of_a_large_file(self):
        size = os.path.getsize(os.path.join(self.root, "big.txt"))
        self.assertGreater(size, 1 << 20)
        cases = [
            ({}, 1, 2000, True),
            ({"offset": 9998}, 9998, 10000, False),
            ({"offset": 9999, "limit": 5}, 9999, 10000, False),
            ({"offset": 1, "limit": 3}, 1, 3, False),
            ({"offset": 5000, "limit": 2500}, 5000, 6999, True),
            ({"limit": 1}, 1, 1, False),
        ]
        for extra, first, last, truncated in cases:
            with self.subTest(**extra):
                result = self.run_tool("read_file",
                                       dict({"path": "big.txt"}, **extra))
                self.assertIs(result["ok"], True, result)
                self.assertEqual((result["lines"], result["bytes"]),
                                 (BIG_LINES, size))
                lines = result["content"].split("\n")
                self.assertEqual(len(lines), last - first + 1)
                self.assertEqual(lines[0], "%6d\tbaris %05d %s"
                                 % (first, first, "x" * 100))
                self.assertTrue(lines[-1].startswith(
                    "%6d\tbaris %05d " % (last, last)))
                self.assertEqual(result.get("truncated", False), truncated)
                if truncated:
                    self.assertIn("offset %d" % (last + 1), result["note"])

    def test_bad_ranges_are_refused(self):
        cases = [({"offset": 10001}, "melewati akhir file (10000 baris)"),
                 ({"offset": 0}, "1 atau lebih"),
                 ({"limit": -2}, "1 atau lebih"),
                 ({"offset": "3"}, "bilangan bulat")]
        for extra, error in cases:
            with self.subTest(**extra):
                result = self.run_tool("read_file",
                                       dict({"path": "big.txt"}, **extra))
                self.assertIs(result["ok"], False)
                self.assertIn(error, result["error"])

    def test_small_files_long_lines_and_crlf(self):
        cases = [
            ("app.py", "     1\timport os\n     2\tneedle = 1\n     3\t\n"
                       "     4\tdef f():\n     5\t    return needle", 5),
            ("crlf.txt", "     1\tneedle\n     2\tlast needle$", 2),
            ("blob.bin", None, "file biner"),
            ("link_out.txt", None, "di luar project root"),
        ]
        for name, content, lines in cases:
            with self.subTest(name):
                result = self.run_tool("read_file", {"path": name})
                if content is None:
                    self.assertIn(lines, result["error"])
                else:
                    self.assertEqual((result["content"], result["lines"]),
                                     (content, lines))


# Python's re backtracks for tens of seconds on this pair; ripgrep's engine
# answers at once.
BACKTRACKING = "(a+)+$"
BACKTRACKED = "a" * 28 + "!\n"


class Backtracking(EndpointTestCase):
    """A pattern that backtracks for ever runs outside the daemon: the
    daemon answers while it runs, and an interrupt ends it."""

    def setUp(self):
        super().setUp()
        self.write("f.txt", BACKTRACKED)
        # A PATH without ripgrep, which is how the daemon looks for it.
        self.no_rg = os.path.join(self.root, ".no-rg")
        os.mkdir(self.no_rg)

    def search_turn(self, path_env, args):
        fake = self.endpoint(Stream(tool_call("s1", "search", args)),
                             Stream(text("selesai")))
        env = {"PATH": path_env} if path_env else {}
        daemon = self.start_with(fake, env)
        run = daemon.request("agent.run", {"user_input": "cari"})
        events = []
        daemon.until(lambda m: m.get("method") == "ui.on_tool_start",
                     events)
        return daemon, run, events

    def test_without_ripgrep_the_daemon_answers_and_the_interrupt_kills(self):
        for path in ("f.txt", "."):
            with self.subTest(path=path):
                daemon, run, events = self.search_turn(
                    self.no_rg, {"pattern": BACKTRACKING, "path": path})
                # The child is backtracking by now (or about to).
                children = self.search_children(daemon.proc.pid)
                self.assertTrue(daemon.result("agent.status")["running"])
                began = time.monotonic()
                self.assertEqual(daemon.result("agent.interrupt"),
                                 "dihentikan")
                response = daemon.wait_for(run, events)
                # Python's re needs about half a minute for this search.
                self.assertLess(time.monotonic() - began, 5.0)
                self.assertEqual(response["result"]["status"],
                                 "interrupted")
                [end] = [e["params"] for e in of(events, "ui.on_tool_end")]
                self.assertEqual(end["result"],
                                 {"ok": False, "error": "dihentikan"})
                for pid in children:
                    self.assertFalse(alive(pid))
                self.stop(daemon)

    def search_children(self, pid):
        """The fallback's processes under the daemon pid, waited for."""
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline:
            found = []
            # Each thread lists the children it started.
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                    found += [int(p) for p in f.read().split()]
            if found:
                return found
            time.sleep(0.01)
        raise AssertionError("no search process started")

    @unittest.skipUnless(HAVE_RG, "ripgrep is not installed")
    def test_with_ripgrep_the_pattern_never_backtracks(self):
        for path in ("f.txt", "."):
            with self.subTest(path=path):
                daemon, run, events = self.search_turn(
                    None, {"pattern": BACKTRACKING, "path": path})
                began = time.monotonic()
                response = daemon.wait_for(run, events)
                self.assertLess(time.monotonic() - began, 5.0)
                self.assertEqual(response["result"]["status"], "completed")
                [end] = [e["params"] for e in of(events, "ui.on_tool_end")]
                self.assertEqual((end["result"]["ok"],
                                  end["result"]["matches"]), (True, 0))
                self.stop(daemon)


class RefusedByRipgrep(FixtureCase):
    @unittest.skipUnless(HAVE_RG, "ripgrep is not installed")
    def test_what_ripgrep_refuses_is_refused_with_its_reason(self):
        # A file path goes to ripgrep too; the fallback never runs while
        # ripgrep is there.
        for path in (".", "app.py"):
            for pattern, reason in ((r"(?=needle)", "look-around"),
                                    (r"(n)\1", "backreferences")):
                with self.subTest(path=path, pattern=pattern):
                    result = self.run_tool("search", {"pattern": pattern,
                                                      "path": path})
                    self.assertIs(result["ok"], False)
                    self.assertIn("pola regex tidak valid", result["error"])
                    self.assertIn(reason, result["error"])

    @unittest.skipUnless(HAVE_RG, "ripgrep is not installed")
    def test_a_nul_in_the_pattern_is_refused(self):
        # It cannot stand in ripgrep's arguments.
        result = self.run_tool("search", {"pattern": "a\0b"})
        self.assertEqual(result, {"ok": False, "error": "pola regex tidak "
                                  "valid: berisi karakter NUL"})

    def test_the_fallback_stops_at_the_time_limit(self):
        os.environ["QUOVARINE_COMMAND_TIMEOUT"] = "0.5"
        self.addCleanup(os.environ.pop, "QUOVARINE_COMMAND_TIMEOUT")
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "f.txt"), "w") as handle:
                handle.write(BACKTRACKED)
            search.use_ripgrep = False
            began = time.monotonic()
            result = tools.execute(Host(root), "search",
                                   {"pattern": BACKTRACKING})
        self.assertLess(time.monotonic() - began, 5.0)
        self.assertEqual(result, {"ok": False,
                                  "error": "waktu habis setelah 0.5 detik"})


class HostileGlobs(unittest.TestCase):
    """Globs from a planted .gitignore or from the model never backtrack
    for long: Python's re took 20 s for `*a*a*a*a*b` against a name of
    250 letters, and each more star multiplies that."""

    def test_stars_against_a_long_name(self):
        self.addCleanup(setattr, search, "use_ripgrep", search.use_ripgrep)
        stars = "*a" * 8 + "*b"
        name = "a" * 240 + ".txt"
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, ".gitignore"), "w") as handle:
                handle.write(stars + "\n" + "**/a/**/a/**/a/**/a/**/b\n")
            os.makedirs(os.path.join(root, "a/" * 60))
            for folder in ("", "a/" * 60):
                with open(os.path.join(root, folder, name), "w") as handle:
                    handle.write("needle\n")
            host = Host(root)
            began = time.monotonic()
            for ripgrep in [True, False] if HAVE_RG else [False]:
                search.use_ripgrep = ripgrep
                found = tools.execute(host, "search", {"pattern": "needle",
                                                       "glob": stars})
                self.assertEqual((found["ok"], found["matches"]), (True, 0))
                found = tools.execute(host, "search", {"pattern": "needle"})
                self.assertEqual(found["matches"], 2)
            found = tools.execute(host, "find_files",
                                  {"patterns": [stars, "**/a/**/a/**/b"]})
            self.assertEqual(found["count"], 0)
            self.assertLess(time.monotonic() - began, 5.0)


class HostileFiles(unittest.TestCase):
    def test_a_huge_hole_is_binary_and_long_lines_are_bounded(self):
        self.addCleanup(setattr, search, "use_ripgrep", search.use_ripgrep)
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "a.txt"), "w") as handle:
                handle.write("needle\n" + "needle" * 100000 + "\n")
            # One line of 100 GiB of zeros: the fallback read it whole.
            hole = os.path.join(root, "z.txt")
            with open(hole, "w") as handle:
                handle.write("needle\n")
            os.truncate(hole, 100 << 30)
            for ripgrep in [True, False] if HAVE_RG else [False]:
                with self.subTest(ripgrep=ripgrep):
                    search.use_ripgrep = ripgrep
                    found = tools.execute(Host(root), "search",
                                          {"pattern": "needle"})
                    self.assertEqual((found["matches"], found["files"]),
                                     (2, 1))
                    self.assertEqual(
                        [len(line) for line in
                         found["results"].split("\n")],
                        [len("a.txt:1:needle"),
                         len("a.txt:2:") + search.MAX_LINE_CHARS + 2])


class OfflineRequests(DaemonTestCase):
    def test_searching_and_finding_through_the_offline_agent(self):
        self.write("src/hitung.py", "def tambah(a, b):\n    return a + b\n")
        self.write("README.md", "pakai tambah(a, b)\n")
        daemon = self.start()
        result, events = daemon.run("cari tambah(a, b) lalu find *.py")
        starts = [e["params"] for e in of(events, "ui.on_tool_start")]
        self.assertEqual(starts, [
            {"name": "search", "arguments": {"pattern": r"tambah\(a, b\)"}},
            {"name": "find_files", "arguments": {"pattern": "*.py"}}])
        ends = [e["params"]["result"] for e in of(events, "ui.on_tool_end")]
        self.assertEqual([(e["matches"], e["files"]) for e in ends[:1]],
                         [(2, 2)])
        shown = text_of(events)
        self.assertIn("README.md:1:pakai tambah(a, b)\n"
                      "src/hitung.py:1:def tambah(a, b):", shown)
        self.assertIn("1 file matches `*.py`", shown)
        self.assertIn("src/hitung.py", shown.split("*.py")[-1])
        self.assertEqual(result["status"], "completed")
