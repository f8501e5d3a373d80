"""Runs the front end's one-shot mode against the fake chat completions
endpoint, for the front end's end-to-end tests (tests/cmd).

    python3 oneshot_run.py SETUP

SETUP is a JSON object:

  argv      the front end's command line (the program first)
  cwd       the folder it runs in
  env       variables added to the environment; "{url}" in a value becomes
            the endpoint's address
  script    the endpoint's replies: {"text": "..."},
            {"call": [id, name, arguments]}, {"status": code} (a failed
            reply) or {"stall": "..."} (text, then nothing more)
  config    written as JSON to the file named by config_path, "{url}"
            replaced as in env
  config_path
  signal    a signal number sent to the program once the endpoint has
            received its first request

Prints one JSON object: the program's exit code, stdout and stderr, and the
bodies of the requests the endpoint received.
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(
    __file__))))

from tests.fake_endpoint import (FakeEndpoint, Status, Stream,  # noqa: E402
                                 text, tool_call)


def main():
    setup = json.loads(sys.argv[1])
    script = []
    for step in setup.get("script", []):
        if "call" in step:
            script.append(Stream(tool_call(*step["call"])))
        elif "status" in step:
            script.append(Status(step["status"]))
        elif "stall" in step:
            script.append(Stream(text(step["stall"]), stall=True))
        else:
            script.append(Stream(text(step["text"])))
    fake = FakeEndpoint(script)
    try:
        def filled(value):
            return value.replace("{url}", fake.url) if isinstance(
                value, str) else value

        if setup.get("config_path"):
            with open(setup["config_path"], "w", encoding="utf-8") as handle:
                handle.write(filled(json.dumps(setup.get("config", {}))))
        env = dict(os.environ)
        env.update({k: filled(v) for k, v in setup.get("env", {}).items()})
        proc = subprocess.Popen(setup["argv"], cwd=setup.get("cwd"),
                                env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        if setup.get("signal"):
            deadline = time.monotonic() + setup.get("timeout", 60)
            while not fake.requests and proc.poll() is None and (
                    time.monotonic() < deadline):
                time.sleep(0.02)
            proc.send_signal(setup["signal"])
        out, err = proc.communicate(timeout=setup.get("timeout", 60))
        print(json.dumps({
            "code": proc.returncode,
            "out": out.decode("utf-8", "replace"),
            "err": err.decode("utf-8", "replace"),
            "bodies": fake.bodies()}))
    finally:
        fake.close()


if __name__ == "__main__":
    main()
