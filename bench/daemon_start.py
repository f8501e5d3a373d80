#!/usr/bin/env python3
"""Process start to "agent.init" answered, for the agent daemon alone.

    python3 bench/daemon_start.py [--python /usr/bin/python3] [--runs 10]
                                  [--package DIR]

Starts the daemon the way the front end does (src/ipc/process.cpp: the
interpreter in isolated mode with -u and the bootstrap that puts the
package folder first on the module path, PYTHONPATH and PYTHONUNBUFFERED
set), on pipes, in an empty project folder with no model backend in the
environment, so that the offline agent answers. Each run times from just
before the process is spawned to the moment the answer to "agent.init" has
been read, then closes the daemon's input and waits for it to end. Prints
the median, the fastest and the slowest run in milliseconds.

--package is the folder that holds quovarine/ (default: daemon/ of this
checkout; give <prefix>/share/quovarine/python to time an installed copy
with its byte-compiled files). A version manager's shim on PATH adds its
own start-up; the default interpreter is /usr/bin/python3 when there is
one, as a user's machine would have it. Figures, not assertions.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Kept in step with DaemonCommand in src/ipc/process.cpp.
BOOTSTRAP = ("import sys, runpy; p = sys.argv.pop(1); p and sys.path.insert("
             "0, p); runpy.run_module('quovarine.daemon', run_name='__main__',"
             " alter_sys=True)")
# Anything that would pick a model backend instead of the offline agent.
BACKEND_PREFIXES = ("QUOVARINE_", "CLOUDFLARE_", "GEMINI_")


def environment(package, home):
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(BACKEND_PREFIXES)
           and name not in ("PYTHONPATH", "PYTHONUNBUFFERED")}
    env.update(PYTHONPATH=package, PYTHONUNBUFFERED="1", HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, ".config"))
    return env


def once(python, package):
    with tempfile.TemporaryDirectory() as root, \
            tempfile.TemporaryDirectory() as home:
        request = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "agent.init",
                              "params": {"project_root": root}}) + "\n"
        started = time.monotonic()
        child = subprocess.Popen([python, "-I", "-u", "-c", BOOTSTRAP, package],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 cwd=root, env=environment(package, home))
        # Written at once: the daemon reads it as soon as it is up, as it
        # would read the front end's first request.
        child.stdin.write(request.encode())
        child.stdin.flush()
        while True:
            line = child.stdout.readline()
            if not line:
                raise SystemExit("the daemon ended before it answered")
            reply = json.loads(line)
            if reply.get("id") == 1:
                break
        elapsed = (time.monotonic() - started) * 1000
        child.stdin.close()
        child.wait(10)
        if "result" not in reply:
            raise SystemExit("agent.init failed: %s" % reply)
        return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--python", default="/usr/bin/python3"
                        if os.path.exists("/usr/bin/python3")
                        else sys.executable)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--package",
                        default=os.path.join(os.path.dirname(HERE), "daemon"))
    args = parser.parse_args()
    once(args.python, args.package)  # warms the page cache and __pycache__
    runs = [once(args.python, args.package) for _ in range(args.runs)]
    print("%s, %d runs: agent.init answered %.1f ms after spawn (median; "
          "min %.1f, max %.1f)" % (args.python, len(runs),
                                   statistics.median(runs), min(runs),
                                   max(runs)))


if __name__ == "__main__":
    main()
