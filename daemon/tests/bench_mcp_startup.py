"""Start-up figures with an MCP server that takes five seconds to start.

    python3 -m tests.bench_mcp_startup        # from daemon/

Times "agent.init" and a first prompt (a model on the fake endpoint) five
times each, without servers and with one scripted server that sleeps 5 s
before it reads anything, and how long that server takes to be ready. The
first prompt waits for a server still starting (so that its tools are
there for the first step): with the slow server it takes about as long as
the server. Not part of the suite: figures, not assertions.
"""

import json
import os
import statistics
import sys
import tempfile
import time

from tests.fake_endpoint import FakeEndpoint, Stream, text
from tests.harness import Daemon

SCRIPTED = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        "mcp_scripted_server.py")
RUNS = 5


def once(servers):
    with tempfile.TemporaryDirectory() as root, \
            tempfile.TemporaryDirectory() as outside:
        path = os.path.join(outside, "config.json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"mcp": servers}, handle)
        fake = FakeEndpoint([Stream(text("halo"))])
        daemon = Daemon(root, {"QUOVARINE_AGY_BASE_URL": fake.url,
                               "QUOVARINE_AGY_MODEL": "m"})
        daemon.result("agent.status")  # the process is up and reading
        started = time.monotonic()
        daemon.result("agent.init", {"project_root": root,
                                     "config_path": path, "agy": True})
        init = time.monotonic()
        daemon.run("halo")
        prompt = time.monotonic()
        ready = None
        while servers and daemon.result("agent.mcp_status")["servers"][0][
                "state"] == "starting":
            time.sleep(0.01)
        if servers:
            ready = time.monotonic() - started
        daemon.close()
        fake.close()
        return (init - started) * 1000, (prompt - init) * 1000, ready


def main():
    slow = {"slow": {"command": sys.executable,
                     "args": [SCRIPTED, json.dumps({"delay": 5})]}}
    for label, servers in (("no server", {}), ("5 s server", slow)):
        runs = [once(servers) for _ in range(RUNS)]
        line = ("%-10s agent.init median %.1f ms (max %.1f), first prompt "
                "median %.1f ms (max %.1f)" % (
                    label, statistics.median(r[0] for r in runs),
                    max(r[0] for r in runs),
                    statistics.median(r[1] for r in runs),
                    max(r[1] for r in runs)))
        if servers:
            line += ", server ready after %.2f s" % statistics.median(
                r[2] for r in runs)
        print(line)


if __name__ == "__main__":
    main()
