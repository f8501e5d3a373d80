"""Times how the daemon answers while hostile input keeps it busy.

Three figures, each the median of --runs runs, with the real daemon on a
fake OpenAI-compatible endpoint on loopback, in a temporary project:

- status while listing: "agent.status" answered while "agent.list_sessions"
  reads 50 session files of 60 MiB (one file written once, linked under 50
  names, so the disk holds 60 MiB);
- interrupt during search: "agent.interrupt" answered, and the turn ended,
  while a search for (a+)+$ backtracks over 28 a's and "!" in Python's re
  (ripgrep taken off PATH, so the fallback runs);
- huge read: a read_file turn on a 200 GiB sparse file, from the request
  to the turn's end.

    python3 bench/containment_bench.py [--runs N]
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "daemon"))

from tests.fake_endpoint import (FakeEndpoint, Stream, text,  # noqa: E402
                                 tool_call)
from tests.harness import Daemon  # noqa: E402

KEY_VAR = "QV_BENCH_KEY"


def endpoint_env(fake, path=None):
    env = {"QUOVARINE_AGY_BASE_URL": fake.url,
           "QUOVARINE_AGY_MODEL": "coder-1",
           "QUOVARINE_AGY_API_KEY_ENV": KEY_VAR, KEY_VAR: "sk-bench"}
    if path is not None:
        env["PATH"] = path
    return env


def start(root, env=None, **init):
    daemon = Daemon(root, env)
    params = {"project_root": root}
    params.update(init)
    daemon.result("agent.init", params)
    return daemon


def status_while_listing(root):
    folder = os.path.join(root, ".quovarine", "sessions")
    os.makedirs(folder, exist_ok=True)
    first = os.path.join(folder, "20261217-120000-abcd.jsonl")
    if not os.path.exists(first):
        pad = json.dumps({"pad": "x" * 1000}) + "\n"
        with open(first, "w", encoding="utf-8") as handle:
            handle.write(json.dumps({"session": "20261217-120000-abcd"})
                         + "\n")
            handle.write(json.dumps({"message": {
                "role": "user", "content": "permintaan"}}) + "\n")
            handle.write(pad * ((60 << 20) // len(pad)))
        for n in range(1, 50):
            os.link(first, os.path.join(
                folder, "20261217-12%04d-abcd.jsonl" % n))
    daemon = start(root)
    try:
        listing = daemon.request("agent.list_sessions")
        began = time.perf_counter()
        daemon.wait_for(daemon.request("agent.status"))
        return time.perf_counter() - began, daemon.wait_for(listing)
    finally:
        daemon.close()


def interrupt_during_search(root):
    with open(os.path.join(root, "f.txt"), "w") as handle:
        handle.write("a" * 28 + "!\n")
    no_rg = os.path.join(root, ".no-rg")
    os.makedirs(no_rg, exist_ok=True)
    fake = FakeEndpoint([
        Stream(tool_call("s1", "search", {"pattern": "(a+)+$",
                                          "path": "f.txt"})),
        Stream(text("selesai"))])
    daemon = start(root, endpoint_env(fake, no_rg), agy=True)
    try:
        run = daemon.request("agent.run", {"user_input": "cari"})
        daemon.until(lambda m: m.get("method") == "ui.on_tool_start", [])
        time.sleep(0.3)  # the child is backtracking by now
        began = time.perf_counter()
        daemon.result("agent.interrupt")
        daemon.wait_for(run, [])
        return time.perf_counter() - began
    finally:
        daemon.close()
        fake.close()


def huge_read(root):
    path = os.path.join(root, "besar.txt")
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("".join("baris %04d\n" % n for n in range(1, 1001)))
    os.truncate(path, 200 << 30)
    fake = FakeEndpoint([
        Stream(tool_call("r1", "read_file", {"path": "besar.txt"})),
        Stream(text("selesai"))])
    daemon = start(root, endpoint_env(fake), agy=True)
    try:
        began = time.perf_counter()
        daemon.wait_for(daemon.request("agent.run",
                                       {"user_input": "baca"}), [])
        return time.perf_counter() - began
    finally:
        daemon.close()
        fake.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    figures = {"status while listing 50 x 60 MiB sessions": [],
               "interrupt during a backtracking search": [],
               "read_file on a 200 GiB sparse file": []}
    with tempfile.TemporaryDirectory() as sessions_root:
        for _ in range(args.runs):
            waited, _ = status_while_listing(sessions_root)
            figures["status while listing 50 x 60 MiB sessions"].append(
                waited)
            with tempfile.TemporaryDirectory() as root:
                figures["interrupt during a backtracking search"].append(
                    interrupt_during_search(root))
            with tempfile.TemporaryDirectory() as root:
                figures["read_file on a 200 GiB sparse file"].append(
                    huge_read(root))
    for name, times in figures.items():
        print("%-46s median %7.1f ms  (min %.1f, max %.1f)" % (
            name, 1000 * statistics.median(times), 1000 * min(times),
            1000 * max(times)))


if __name__ == "__main__":
    main()
