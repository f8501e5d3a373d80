"""Which saved sessions git tracks, read from the index of a real
repository in each of its formats; git itself is never run by the daemon."""

import os
import shutil
import subprocess
import tempfile
import unittest

from quovarine import checkout

GIT = shutil.which("git")
PREFIX = ".quovarine/sessions/"
TRACKED = PREFIX + "20261217-120001-abcd.jsonl"
OTHER = PREFIX + "20261217-120002-abcd.jsonl"


def git(cwd, *args):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": cwd,
           "GIT_CONFIG_NOSYSTEM": "1", "GIT_AUTHOR_NAME": "t",
           "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@t"}
    subprocess.run([GIT] + list(args), cwd=cwd, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@unittest.skipUnless(GIT, "git is not installed")
class Index(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.base = os.path.realpath(tmp.name)

    def repository(self, name, *init, project=""):
        """A repository with TRACKED added (and OTHER not), the project at
        project inside it."""
        top = os.path.join(self.base, name)
        root = os.path.join(top, project)
        os.makedirs(os.path.join(root, PREFIX))
        for path in (TRACKED, OTHER, "a.txt"):
            with open(os.path.join(root, path), "w") as handle:
                handle.write("{}\n")
        git(top, "init", "-q", *init)
        git(top, "add", os.path.join(project, TRACKED),
            os.path.join(project, "a.txt"))
        return top, root

    def test_every_index_format(self):
        cases = [("v2", [], ["--index-version", "2"]),
                 ("v3", [], ["--index-version", "3"]),
                 ("v4", [], ["--index-version", "4"]),
                 ("sha256", ["--object-format=sha256"],
                  ["--index-version", "4"])]
        for name, init, update in cases:
            with self.subTest(name):
                top, root = self.repository(name, *init, project="sub/proj")
                git(top, "update-index", *update)
                self.assertEqual(checkout.tracked(root, PREFIX),
                                 {TRACKED.encode()})

    def test_extended_entries_and_a_linked_worktree(self):
        top, root = self.repository("main")
        # An intent to add is an entry with extended flags (format 3).
        git(top, "add", "-N", OTHER)
        self.assertEqual(checkout.tracked(root, PREFIX),
                         {TRACKED.encode(), OTHER.encode()})
        git(top, "commit", "-q", "-m", "x")
        worktree = os.path.join(self.base, "tree")
        git(top, "worktree", "add", "-q", worktree)
        # Its .git is a file naming the repository's folder for it.
        self.assertTrue(os.path.isfile(os.path.join(worktree, ".git")))
        # (The intent to add is not committed, so it is not there.)
        self.assertEqual(checkout.tracked(worktree, PREFIX),
                         {TRACKED.encode()})

    def test_no_repository_or_an_unreadable_index_tracks_nothing(self):
        plain = os.path.join(self.base, "plain")
        os.makedirs(plain)
        self.assertEqual(checkout.tracked(plain, PREFIX), set())
        top, root = self.repository("broken")
        index = os.path.join(top, ".git", "index")
        with open(index, "r+b") as handle:
            data = handle.read()
            handle.seek(0)
            handle.truncate()
            handle.write(data[:len(data) // 2])
        self.assertEqual(checkout.tracked(root, PREFIX), set())

    def test_the_repositorys_configuration_runs_nothing(self):
        # `git ls-files --error-unmatch` would run this program.
        top, root = self.repository("hostile")
        ran = os.path.join(self.base, "ran")
        hook = os.path.join(self.base, "hook.sh")
        with open(hook, "w") as handle:
            handle.write("#!/bin/sh\ntouch %s\n" % ran)
        os.chmod(hook, 0o755)
        git(top, "config", "core.fsmonitor", hook)
        self.assertEqual(checkout.tracked(root, PREFIX), {TRACKED.encode()})
        self.assertFalse(os.path.exists(ran))


if __name__ == "__main__":
    unittest.main()
