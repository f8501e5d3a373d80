"""Times the daemon's search tool against ripgrep alone on a large tree.

Builds 100,000 small files (1,000 folders of 100) in a temporary folder,
some holding the searched word, some of them ignored by a .gitignore;
then takes the median of 5 warm runs of each: the search tool as the agent
calls it, and rg run with the same flags, pattern and working folder. The
tree is removed afterwards.

    python3 bench/search_bench.py [--folders N] [--files N] [--runs N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "daemon"))

from quovarine import search, tools  # noqa: E402

WORD = "jarum"


class Host:
    def __init__(self, root):
        self.root = root
        self.token = None


def build(root, folders, files):
    with open(os.path.join(root, ".gitignore"), "w") as handle:
        handle.write("*.log\ndir0007/\n/dir0010/f*.txt\n")
    for d in range(folders):
        folder = os.path.join(root, "dir%04d" % d)
        os.mkdir(folder)
        for f in range(files):
            name = "f%03d.%s" % (f, "log" if f % 50 == 49 else "txt")
            with open(os.path.join(folder, name), "w") as handle:
                handle.write("baris satu %d\nbaris dua %d\n" % (d, f))
                if (d * files + f) % 97 == 0:
                    handle.write("di sini ada %s %d\n" % (WORD, f))
                handle.write("baris akhir\n")


def median_time(run, runs):
    run()  # warm
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folders", type=int, default=1000)
    parser.add_argument("--files", type=int, default=100)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    rg = shutil.which("rg")
    if rg is None:
        sys.exit("rg is not installed")
    temp = tempfile.mkdtemp(prefix="qv-search-bench-")
    try:
        root = os.path.realpath(temp)
        build(root, options.folders, options.files)
        host = Host(root)
        args = {"pattern": WORD}
        result = tools.execute(host, "search", args)
        assert result["ok"], result

        def ours():
            tools.execute(host, "search", args)

        command = [rg, "--no-config", "--hidden", "--no-require-git",
                   "--no-ignore-parent", "--no-ignore-global",
                   "--no-ignore-exclude", "--no-ignore-dot", "-g", "!.git",
                   "-g", "!.quovarine", "--null", "--line-number",
                   "--with-filename", "--no-heading", "--color", "never",
                   "--no-messages", "-e", WORD]

        def alone():
            subprocess.run(command, cwd=root, stdout=subprocess.DEVNULL,
                           check=False)

        check = subprocess.run(command, cwd=root, capture_output=True)
        assert check.stdout.count(b"\n") == result["matches"], (
            check.stdout.count(b"\n"), result["matches"])
        search.use_ripgrep = False
        fallback = median_time(ours, 1)
        search.use_ripgrep = True
        ours_time = median_time(ours, options.runs)
        rg_time = median_time(alone, options.runs)
        print("tree: %d files in %d folders; %d matching lines in %d files"
              % (options.folders * options.files, options.folders,
                 result["matches"], result["files"]))
        print("search tool (rg):  %.3f s (median of %d)" % (ours_time,
                                                           options.runs))
        print("rg alone:          %.3f s (median of %d)" % (rg_time,
                                                           options.runs))
        print("ratio:             %.2f" % (ours_time / rg_time))
        print("search tool (re, no rg): %.3f s (1 run)" % fallback)
    finally:
        shutil.rmtree(temp)


if __name__ == "__main__":
    main()
