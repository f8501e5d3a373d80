"""Installing byte-compiles the daemon, and running it writes nothing there.

The front end starts Python without -B: a module without a current .pyc
beside it would be compiled and, where the prefix is writable (an install
as root, run as root), written into it by the first run. ctest runs these
(daemon_install) with the build folder to install from; elsewhere they are
skipped.
"""

import importlib.util
import marshal
import os
import subprocess
import tempfile
import unittest

from tests.harness import DAEMON_DIR
from tests.test_start_imports import session

BUILD = os.environ.get("QV_TEST_BUILD_DIR")
CMAKE = os.environ.get("QV_TEST_CMAKE") or "cmake"
PACKAGE = os.path.join("share", "quovarine", "python")
SOURCES = sorted(name for name in os.listdir(
    os.path.join(DAEMON_DIR, "quovarine")) if name.endswith(".py"))


def install(prefix, destdir=None):
    """Installs the daemon alone (its component) under prefix."""
    env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
    if destdir:
        env["DESTDIR"] = destdir
    done = subprocess.run(
        [CMAKE, "--install", BUILD, "--component", "daemon",
         "--prefix", prefix], env=env, stdin=subprocess.DEVNULL,
        capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("install failed: %s%s" % (done.stdout,
                                                       done.stderr))


def tree(folder):
    """Every path under folder with its modification time and size."""
    found = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            info = os.lstat(path)
            found[os.path.relpath(path, folder)] = (info.st_mtime_ns,
                                                    info.st_size)
    return found


@unittest.skipUnless(BUILD, "needs a build folder to install from (ctest)")
class Install(unittest.TestCase):
    def test_every_module_is_compiled_for_its_final_place(self):
        with tempfile.TemporaryDirectory() as stage:
            # Staged under DESTDIR: the files must name the prefix they
            # will run from, not the staging folder.
            prefix = "/opt/quovarine-install-test"
            install(prefix, destdir=stage)
            final = os.path.join(prefix, PACKAGE, "quovarine")
            staged = stage + final
            self.assertEqual(sorted(name for name in os.listdir(staged)
                                    if name.endswith(".py")), SOURCES)
            for name in SOURCES:
                with self.subTest(name):
                    source = os.path.join(staged, name)
                    with open(importlib.util.cache_from_source(source),
                              "rb") as handle:
                        data = handle.read()
                    self.assertEqual(data[:4], importlib.util.MAGIC_NUMBER)
                    # Timestamp-checked files hold the source's time: the
                    # one installed, so the interpreter takes the file as
                    # current.
                    if int.from_bytes(data[4:8], "little") == 0:
                        self.assertEqual(
                            int.from_bytes(data[8:12], "little"),
                            int(os.stat(source).st_mtime) & 0xFFFFFFFF)
                    self.assertEqual(marshal.loads(data[16:]).co_filename,
                                     os.path.join(final, name))

    def test_a_session_writes_nothing_into_the_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            install(prefix)
            package = os.path.join(prefix, PACKAGE)
            before = tree(package)
            self.assertTrue(any("__pycache__" in path for path in before))
            # A prompt after the answer: the modules loaded only then are
            # read from the prefix too.
            answers, loaded = session([("agent.init", {}),
                                       ("agent.run", {"user_input": "ls"}),
                                       ("agent.status", {})],
                                      package=package)
            self.assertTrue(all("result" in a for a in answers), answers)
            self.assertIn("quovarine.tools", loaded["modules"])
            after = tree(package)
            self.assertEqual(sorted(path for path in set(before) | set(after)
                                    if before.get(path) != after.get(path)),
                             [])


if __name__ == "__main__":
    unittest.main()
