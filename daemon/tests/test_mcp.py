"""Tools from MCP servers: the lifecycle, the calls, the processes.

Most tests run our own scripted server (mcp_scripted_server.py) as a real
child process; the Everything tests run the reference server from npm,
which scripts/test.sh installs and names in QUOVARINE_TEST_MCP_EVERYTHING.
The model is the fake chat completions endpoint on loopback.
"""

import json
import os
import signal
import sys
import tempfile
import time
import unittest

from quovarine import mcp
from tests.fake_endpoint import FakeEndpoint, Stream, text, tool_call
from tests.harness import WAIT, DaemonTestCase, alive, of

SCRIPTED = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        "mcp_scripted_server.py")
EVERYTHING_ENV = "QUOVARINE_TEST_MCP_EVERYTHING"
EVERYTHING_MAIN = os.path.join(
    "node_modules", "@modelcontextprotocol", "server-everything", "dist",
    "index.js")


def children(pid, fragment):
    """Pids of the processes whose parent is pid and whose command line
    holds fragment."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                argv = cmdline.read()
        except (OSError, ValueError, IndexError):
            continue
        if parent == pid and fragment.encode() in argv:
            found.append(int(entry))
    return found


def gone(pid):
    deadline = time.monotonic() + WAIT
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    return not alive(pid)


class McpTestCase(DaemonTestCase):
    """A project folder, and beside it (outside the project) the settings
    file and what the scripted servers record."""

    def setUp(self):
        super().setUp()
        outside = tempfile.TemporaryDirectory()
        self.addCleanup(outside.cleanup)
        self.outside = os.path.realpath(outside.name)
        self.logs = []

    def check_stderr(self, err):
        # The daemon's log carries the servers' lines and nothing else.
        text = err.decode("utf-8", "replace")
        self.logs.append(text)
        for line in text.splitlines():
            self.assertTrue(line.startswith("mcp "), line)

    def scripted(self, name, **behaviour):
        behaviour.setdefault("record", self.record_path(name))
        return {"command": sys.executable,
                "args": [SCRIPTED, json.dumps(behaviour)]}

    def record_path(self, name):
        return os.path.join(self.outside, name + ".jsonl")

    def records(self, name):
        """(the process facts, the messages it received)."""
        with open(self.record_path(name), encoding="utf-8") as handle:
            lines = [json.loads(line) for line in handle]
        return lines[0], lines[1:]

    def endpoint(self, *script):
        fake = FakeEndpoint(script)
        self.addCleanup(fake.close)
        return fake

    def start_mcp(self, servers, fake=None, folder=None, env=None, argv=None,
                  **init):
        """A daemon initialised with servers; its reply in init_reply."""
        path = os.path.join(folder or self.outside, "config.json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"mcp": servers}, handle)
        env = dict(env or {})
        if fake is not None:
            env.update(QUOVARINE_AGY_BASE_URL=fake.url,
                       QUOVARINE_AGY_MODEL="coder-1")
            init.setdefault("agy", True)
        daemon = self.start(env, init=False, argv=argv)
        self.init_reply = daemon.result("agent.init", dict(
            init, project_root=self.root, config_path=path))
        return daemon

    def settle(self, daemon, events=None, failures=0):
        """The servers once none is starting and the notes of `failures`
        failed ones have come."""
        events = [] if events is None else events
        deadline = time.monotonic() + WAIT
        while True:
            status = daemon.result("agent.mcp_status", events=events)
            servers = {s["name"]: s for s in status["servers"]}
            settled = all(s["state"] != "starting" for s in servers.values())
            if settled and len(of(events, "ui.error")) >= failures:
                return servers
            if time.monotonic() > deadline:
                raise AssertionError("servers still starting: %r" % servers)
            time.sleep(0.02)

    def tool_results(self, body):
        return {m["tool_call_id"]: json.loads(m["content"])
                for m in body["messages"] if m["role"] == "tool"}

    @staticmethod
    def offered(body):
        return {t["function"]["name"]: t["function"]
                for t in body.get("tools", [])}


class Lifecycle(McpTestCase):
    def test_protocol_cases(self):
        garbage = ["not json", "[1, 2]", '{"jsonrpc": "2.0"}', "\x1b[31m{",
                   '{"jsonrpc": "2.0", "id": 99, "result": {}}']
        cases = [
            # name, behaviour, settings, state, protocol, reason
            ("old", {"version": "2024-11-05"}, {}, "ready", "2024-11-05",
             ""),
            ("unsupported", {"version": "1999-01-01"}, {}, "failed", None,
             "revisi protokol 1999-01-01 tidak didukung (didukung: "
             "2025-11-25, 2025-06-18, 2025-03-26, 2024-11-05)"),
            ("malformed", {"garbage": garbage}, {}, "ready", "2025-11-25",
             ""),
            ("asks", {"ask": [
                {"id": "s1", "method": "sampling/createMessage",
                 "params": {"messages": []}},
                {"id": 7, "method": "ping"}]}, {}, "ready", "2025-11-25",
             ""),
            ("silent", {"initialize": "silent"}, {"start_timeout": 0.5},
             "failed", None, "tidak menjawab initialize dalam 0.5 detik"),
            ("refuses", {"initialize": "error"}, {}, "failed", None,
             "initialize gagal: no"),
            ("exits", {"exit": 4}, {}, "failed", None,
             "server berhenti (kode keluar 4)"),
        ]
        servers = {name: dict(self.scripted(name, **behaviour), **settings)
                   for name, behaviour, settings, *_ in cases}
        servers["off"] = dict(self.scripted("off"), enabled=False)
        daemon = self.start_mcp(servers)
        events = []
        failed = [c for c in cases if c[3] == "failed"]
        status = self.settle(daemon, events, failures=len(failed))
        for name, _, _, state, protocol, reason in cases:
            with self.subTest(name):
                server = status[name]
                self.assertEqual((server["state"], server["protocol_version"],
                                  server["reason"]), (state, protocol, reason))
                if state == "ready":
                    self.assertEqual(server["server_info"],
                                     {"name": "scripted", "version": "1.0"})
                    self.assertIn("%s__echo" % name,
                                  [t["name"] for t in server["tools"]])
                else:
                    self.assertEqual(server["tools"], [])
        self.assertEqual(status["off"]["state"], "disabled")
        self.assertFalse(os.path.exists(self.record_path("off")))
        # One note per failed server, naming it and its reason.
        notes = sorted(e["params"]["message"] for e in of(events, "ui.error"))
        self.assertEqual(notes, sorted(
            "server MCP %s gagal: %s; tool-nya tidak tersedia" % (c[0], c[5])
            for c in failed))
        self.assertEqual(daemon.result("agent.status")["mcp_ready"], 3)
        self.assertEqual(daemon.result("agent.status")["mcp_servers"],
                         len(cases))

        _, received = self.records("asks")
        answers = {m["id"]: m for m in received if "method" not in m}
        self.assertEqual(answers["s1"]["error"]["code"], -32601)
        self.assertEqual(answers[7]["result"], {})
        # A silent server is not left running once its time is up.
        facts, received = self.records("silent")
        self.assertEqual([m["method"] for m in received], ["initialize"])
        self.assertTrue(gone(facts["pid"]))
        facts, _ = self.records("unsupported")
        self.assertTrue(gone(facts["pid"]))
        self.stop(daemon)
        log = self.logs[-1]
        self.assertIn("mcp malformed: baris bukan JSON diabaikan: not json",
                      log)
        self.assertIn("mcp malformed: baris bukan JSON diabaikan: "
                      "\\x1b[31m{", log)
        self.assertIn("mcp malformed: pesan bukan objek diabaikan", log)
        self.assertIn("mcp malformed: pesan tanpa method atau hasil", log)
        self.assertIn("mcp asks: permintaan sampling/createMessage ditolak",
                      log)

    def test_the_handshake_then_every_page_of_tools(self):
        tools = [{"name": "t%d" % i, "description": "tool %d" % i,
                  "inputSchema": {"type": "object"}} for i in range(7)]
        daemon = self.start_mcp({"paged": self.scripted(
            "paged", tools=tools, page_size=2)})
        status = self.settle(daemon)["paged"]
        self.assertEqual([t["name"] for t in status["tools"]],
                         ["paged__t%d" % i for i in range(7)])
        self.assertEqual(status["tools"][3]["description"], "tool 3")
        _, received = self.records("paged")
        self.assertEqual([m.get("method") for m in received],
                         ["initialize", "notifications/initialized"]
                         + ["tools/list"] * 4)
        initialize = received[0]["params"]
        self.assertEqual(initialize["protocolVersion"], "2025-11-25")
        self.assertEqual(initialize["clientInfo"]["name"], "quovarine")
        self.assertEqual([m["params"].get("cursor") for m in received[2:]],
                         [None, "2", "4", "6"])

    def test_tool_names_and_schemas_are_checked(self):
        long_name = "x" * 62
        cases = [
            # tool entry, offered name or None, reason when skipped
            ({"name": "plain"}, "s__plain", None),
            ({"name": "dot.name/ü"}, "s__dot_name__", None),
            ({"name": "dot_name__"}, None,
             "nama s__dot_name__ sudah dipakai tool lain"),
            ({"name": long_name}, None,
             "nama s__%s lebih dari 64 karakter" % long_name[:61]),
            ({"name": ""}, None, "nama tool tidak valid"),
            ({"description": "no name"}, None, "nama tool tidak valid"),
            ({"name": "list", "inputSchema": ["a"]}, None,
             "inputSchema bukan objek"),
            ({"name": "str", "inputSchema": {"type": "string"}}, None,
             "inputSchema bukan skema objek"),
            ({"name": "huge", "inputSchema": {"type": "object", "x":
                                              "y" * 70000}}, None,
             "inputSchema lebih dari 64 KiB"),
        ]
        daemon = self.start_mcp({"s": self.scripted(
            "s", tools=[entry for entry, _, _ in cases])})
        status = self.settle(daemon)["s"]
        offered = [t["name"] for t in status["tools"]]
        skipped = [s["reason"] for s in status["skipped"]]
        self.assertEqual(offered, [n for _, n, _ in cases if n])
        self.assertEqual(skipped, [r for _, n, r in cases if not n])
        self.assertEqual(status["tools"][1]["tool"], "dot.name/ü")

    def test_a_changed_tool_list_is_read_again(self):
        fake = self.endpoint(
            Stream(tool_call("c1", "g__grow", {})), Stream(text("ok")),
            Stream(text("lagi")))
        daemon = self.start_mcp({"g": dict(self.scripted("g"),
                                           trusted=True)}, fake)
        self.settle(daemon)
        daemon.run("tumbuh")
        deadline = time.monotonic() + WAIT
        while "g__extra" not in [t["name"] for t in self.settle(
                daemon)["g"]["tools"]]:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        daemon.run("sekali lagi")
        self.assertNotIn("g__extra", self.offered(fake.bodies()[0]))
        self.assertIn("g__extra", self.offered(fake.bodies()[2]))


class Calls(McpTestCase):
    def test_results_reach_the_model(self):
        calls = [("c1", "s__echo", {"message": "halo"}),
                 ("c2", "s__image", {}),
                 ("c3", "s__fail", {}),
                 ("c4", "s__error", {})]
        deltas = []
        for index, (call_id, name, arguments) in enumerate(calls):
            deltas += tool_call(call_id, name, arguments, index=index)
        fake = self.endpoint(Stream(deltas), Stream(text("selesai")))
        daemon = self.start_mcp({"s": self.scripted("s")}, fake)
        self.settle(daemon)
        result, events = daemon.run("pakai tool")
        self.assertEqual((result["status"], result["tool_calls"]),
                         ("completed", 4))
        offered = self.offered(fake.bodies()[0])
        self.assertEqual(offered["s__echo"]["parameters"]["properties"],
                         {"message": {"type": "string"}})
        self.assertEqual(offered["s__echo"]["description"],
                         "[MCP s] Echoes its message")
        results = self.tool_results(fake.bodies()[1])
        self.assertEqual(results["c1"], {"ok": True, "server": "s",
                                         "tool": "echo",
                                         "content": "echo: halo"})
        self.assertEqual(results["c2"]["content"],
                         "here:\n[image/png, 12 KB]\n"
                         "[resource link file:///x.txt]\n"
                         "[resource mem://note]\ninside")
        self.assertEqual((results["c3"]["ok"], results["c3"]["error"]),
                         (False, "tool MCP gagal: disk is full"))
        self.assertEqual((results["c4"]["ok"], results["c4"]["error"]),
                         (False, "broken tool"))
        questions = of(events, "ui.confirm_permission")
        self.assertEqual([q["params"]["tool_name"] for q in questions],
                         [name for _, name, _ in calls])
        self.assertEqual(questions[0]["params"]["arguments"],
                         {"message": "halo"})
        self.assertEqual(questions[0]["params"]["mcp_server"], "s")
        ends = [e["params"] for e in of(events, "ui.on_tool_end")]
        self.assertEqual([e["result"]["ok"] for e in ends],
                         [True, True, False, False])
        # The model's text is for the model; the interface gets the rest.
        self.assertNotIn("content", ends[0]["result"])

    def test_asking_and_trusted_servers(self):
        cases = [
            # trusted, the user's answer, asked, ran
            (False, False, True, False),
            (False, True, True, True),
            (True, False, False, True),
        ]
        for trusted, answer, asked, ran in cases:
            with self.subTest(trusted=trusted, answer=answer):
                name = "s%d%d" % (trusted, answer)
                fake = self.endpoint(
                    Stream(tool_call("c1", name + "__echo",
                                     {"message": "x"})),
                    Stream(text("ok")))
                daemon = self.start_mcp({name: dict(self.scripted(name),
                                                    trusted=trusted)}, fake)
                daemon.permission = answer
                self.settle(daemon)
                _, events = daemon.run("gema")
                self.assertEqual(bool(of(events, "ui.confirm_permission")),
                                 asked)
                _, received = self.records(name)
                self.assertEqual("tools/call" in [m.get("method")
                                                  for m in received], ran)
                result = self.tool_results(fake.bodies()[1])["c1"]
                self.assertEqual(result.get("error"), None if ran
                                 else "izin ditolak oleh pengguna")
                self.stop(daemon)

    def test_plan_mode_and_the_offline_agent_are_not_offered_them(self):
        fake = self.endpoint(Stream(tool_call("c1", "s__echo",
                                              {"message": "x"})),
                             Stream(text("ok")))
        daemon = self.start_mcp({"s": self.scripted("s")}, fake, plan=True)
        self.settle(daemon)
        _, events = daemon.run("rencana")
        self.assertNotIn("s__echo", self.offered(fake.bodies()[0]))
        self.assertEqual(self.tool_results(fake.bodies()[1])["c1"]["error"],
                         "tool s__echo tidak tersedia dalam plan mode")
        self.assertEqual(of(events, "ui.confirm_permission"), [])

    def test_a_call_past_its_time_limit_is_cancelled(self):
        fake = self.endpoint(Stream(tool_call("c1", "s__slow", {})),
                             Stream(tool_call("c2", "s__echo",
                                              {"message": "masih"})),
                             Stream(text("ok")))
        daemon = self.start_mcp({"s": dict(self.scripted("s"), timeout=0.3,
                                           trusted=True)}, fake)
        self.settle(daemon)
        result, _ = daemon.run("lambat")
        self.assertEqual(result["status"], "completed")
        results = self.tool_results(fake.bodies()[2])
        self.assertEqual(results["c1"]["error"], "waktu habis setelah 0.3 "
                                                 "detik")
        # The server is not to blame for a slow tool: it stays.
        self.assertEqual(results["c2"]["content"], "echo: masih")
        call, cancel = self.call_and_cancel("s")
        self.assertEqual(cancel["params"], {"requestId": call["id"],
                                            "reason": "waktu habis"})

    def call_and_cancel(self, name):
        """The server's first call and the cancellation it got. The
        server's writer sends the cancellation on its own thread: it may
        reach the server a moment after the tool's result is in."""
        deadline = time.monotonic() + WAIT
        while True:
            _, received = self.records(name)
            cancels = [m for m in received
                       if m.get("method") == "notifications/cancelled"]
            if cancels or time.monotonic() > deadline:
                break
            time.sleep(0.02)
        self.assertTrue(cancels, "no cancellation reached the server")
        call = next(m for m in received if m.get("method") == "tools/call")
        return call, cancels[0]

    def test_an_interrupt_cancels_the_call(self):
        fake = self.endpoint(Stream(tool_call("c1", "s__slow", {})),
                             Stream(text("tidak dipakai")))
        daemon = self.start_mcp({"s": self.scripted("s")}, fake)
        self.settle(daemon)
        events = []
        started = time.monotonic()
        run = daemon.request("agent.run", {"user_input": "lambat"})
        daemon.answer(daemon.until(
            lambda m: m.get("method") == "ui.confirm_permission", events))
        deadline = time.monotonic() + WAIT
        while not any(m.get("method") == "tools/call"
                      for m in self.records("s")[1]):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        daemon.request("agent.interrupt")
        result = daemon.wait_for(run, events)["result"]
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(result["status"], "interrupted")
        end = of(events, "ui.on_tool_end")[0]["params"]["result"]
        self.assertEqual(end["error"], "dihentikan")
        self.assertEqual(len(fake.requests), 1)
        call, cancel = self.call_and_cancel("s")
        self.assertEqual(cancel["params"]["requestId"], call["id"])
        self.assertEqual(self.settle(daemon)["s"]["state"], "ready")

    def test_a_server_that_stops_reading_fails_at_the_time_limit(self):
        # Arguments far past what a pipe holds: a plain write would block
        # for as long as the server does not read.
        big = "x" * 300000
        fake = self.endpoint(Stream(tool_call("c1", "s__echo",
                                              {"message": big})),
                             Stream(text("lanjut")))
        daemon = self.start_mcp({"s": dict(self.scripted("s", deaf=60),
                                           timeout=0.5, trusted=True)}, fake)
        self.settle(daemon)
        result, events = daemon.run("kirim banyak")
        self.assertEqual(result["status"], "completed")
        reason = "server tidak membaca masukannya selama 0.5 detik"
        self.assertEqual(self.tool_results(fake.bodies()[1])["c1"]["error"],
                         "server MCP s gagal: %s" % reason)
        [note] = of(events, "ui.error")
        self.assertEqual(note["params"]["message"], "server MCP s gagal: %s;"
                         " tool-nya tidak tersedia" % reason)
        server = self.settle(daemon)["s"]
        self.assertEqual((server["state"], server["reason"]),
                         ("failed", reason))
        facts, _ = self.records("s")
        self.assertTrue(gone(facts["pid"]))

    def test_an_interrupt_ends_a_call_to_a_server_that_stops_reading(self):
        fake = self.endpoint(Stream(tool_call("c1", "s__echo",
                                              {"message": "x" * 300000})),
                             Stream(text("tidak dipakai")))
        daemon = self.start_mcp({"s": dict(self.scripted("s", deaf=60),
                                           timeout=3)}, fake)
        self.settle(daemon)
        events = []
        run = daemon.request("agent.run", {"user_input": "kirim banyak"})
        daemon.answer(daemon.until(
            lambda m: m.get("method") == "ui.confirm_permission", events))
        # The call is under way (its write stuck) when the user interrupts.
        time.sleep(0.3)
        daemon.request("agent.interrupt")
        result = daemon.wait_for(run, events)["result"]
        self.assertEqual(result["status"], "interrupted")
        end = of(events, "ui.on_tool_end")[0]["params"]["result"]
        self.assertEqual(end["error"], "dihentikan")
        self.assertEqual(len(fake.requests), 1)
        # The turn ended at the interrupt, not at the server's time limit...
        self.assertEqual(of(events, "ui.error"), [])
        # ...which still fails the server: its input stays stuck.
        server = self.settle(daemon, events, failures=1)["s"]
        self.assertEqual((server["state"], server["reason"]), (
            "failed", "server tidak membaca masukannya selama 3 detik"))

    def test_arguments_larger_than_a_pipe_reach_a_server_that_reads(self):
        big = "x" * 300000
        fake = self.endpoint(Stream(tool_call("c1", "s__echo",
                                              {"message": big})),
                             Stream(text("lanjut")))
        daemon = self.start_mcp({"s": dict(self.scripted("s"),
                                           trusted=True)}, fake)
        self.settle(daemon)
        result, _ = daemon.run("kirim banyak")
        self.assertEqual(result["status"], "completed")
        reply = self.tool_results(fake.bodies()[1])["c1"]
        self.assertTrue(reply["ok"])
        self.assertTrue(reply["content"].startswith("echo: xxx"))
        _, received = self.records("s")
        call = next(m for m in received if m.get("method") == "tools/call")
        self.assertEqual(call["params"]["arguments"]["message"], big)

    def test_a_server_that_dies_mid_call_is_withdrawn(self):
        fake = self.endpoint(Stream(tool_call("c1", "s__crash", {})),
                             Stream(text("server mati")))
        daemon = self.start_mcp({"s": dict(self.scripted("s"),
                                           trusted=True)}, fake)
        self.settle(daemon)
        result, events = daemon.run("crash")
        self.assertEqual(result["status"], "completed")
        reason = "server berhenti (kode keluar 3)"
        self.assertEqual(self.tool_results(fake.bodies()[1])["c1"]["error"],
                         "server MCP s gagal: " + reason)
        self.assertEqual(self.offered(fake.bodies()[1]).keys() & {"s__echo"},
                         set())
        status = self.settle(daemon, events, failures=1)["s"]
        self.assertEqual((status["state"], status["reason"], status["tools"]),
                         ("failed", reason, []))
        self.assertEqual([e["params"]["message"]
                          for e in of(events, "ui.error")],
                         ["server MCP s gagal: %s; tool-nya tidak tersedia"
                          % reason])


class Processes(McpTestCase):
    def test_a_server_gets_only_the_variables_named(self):
        daemon = self.start_mcp(
            {"s": dict(self.scripted("s"), env=["QV_MCP_PASSED",
                                                "QV_MCP_UNSET"])},
            env={"QV_MCP_PASSED": "1", "QV_MCP_HIDDEN": "2"})
        self.settle(daemon)
        facts, _ = self.records("s")
        self.assertIn("QV_MCP_PASSED", facts["env"])
        # Python itself may add LC_CTYPE (locale coercion); nothing else.
        self.assertLessEqual(set(facts["env"]), {"QV_MCP_PASSED",
                                                 "LC_CTYPE"})

    def test_its_stderr_goes_to_the_log_only(self):
        daemon = self.start_mcp({"s": self.scripted(
            "s", stderr=["starting \x1b[31mred", "second line"])})
        self.settle(daemon)
        self.stop(daemon)
        self.assertIn("mcp s: starting \\x1b[31mred\n", self.logs[-1])
        self.assertIn("mcp s: second line\n", self.logs[-1])
        self.assertNotIn(b"second line", b"".join(daemon.lines))

    def test_it_runs_in_its_own_group_which_ends_with_the_daemon(self):
        daemon = self.start_mcp({"s": self.scripted("s", child=True)})
        self.settle(daemon)
        facts, _ = self.records("s")
        self.assertEqual(facts["pgid"], facts["pid"])
        self.assertNotEqual(facts["pgid"], os.getpgid(daemon.proc.pid))
        self.assertTrue(alive(facts["child"]))
        self.stop(daemon)
        self.assertTrue(gone(facts["pid"]))
        self.assertTrue(gone(facts["child"]))

    def test_a_new_init_replaces_the_servers(self):
        daemon = self.start_mcp({"a": self.scripted("a")})
        self.settle(daemon)
        first, _ = self.records("a")
        path = os.path.join(self.outside, "second.json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump({"mcp": {"b": self.scripted("b")}}, handle)
        daemon.result("agent.init", {"project_root": self.root,
                                     "config_path": path})
        self.assertEqual(list(self.settle(daemon)), ["b"])
        self.assertTrue(gone(first["pid"]))


class Trust(McpTestCase):
    def test_a_settings_file_in_the_project_waits_for_trust(self):
        isolated = [sys.executable, "-I", "-c",
                    "import sys, runpy; sys.path.insert(0, sys.argv.pop(1));"
                    " runpy.run_module('quovarine.daemon', "
                    "run_name='__main__', alter_sys=True)",
                    os.path.dirname(os.path.dirname(SCRIPTED))]
        home = os.path.realpath(os.path.expanduser("~"))
        cases = [
            # name, settings in the project, init params, argv, started, cwd
            ("inside_untrusted", True, {"trusted": False}, None, False, None),
            ("inside_isolated", True, {}, isolated, False, None),
            ("inside_trusted", True, {}, None, True, self.root),
            ("outside_untrusted", False, {"trusted": False}, None, True,
             home),
        ]
        for name, inside, init, argv, started, cwd in cases:
            with self.subTest(name):
                daemon = self.start_mcp(
                    {name: self.scripted(name)},
                    folder=self.root if inside else None, argv=argv, **init)
                status = self.settle(daemon)[name]
                self.assertEqual(status["state"],
                                 "ready" if started else "failed")
                self.assertEqual(os.path.exists(self.record_path(name)),
                                 started)
                if started:
                    self.assertEqual(self.records(name)[0]["cwd"], cwd)
                else:
                    self.assertEqual(status["reason"], (
                        "config ada di dalam folder project yang belum "
                        "dipercaya; server tidak dijalankan"))
                    self.assertIn("server MCP tidak dijalankan",
                                  self.init_reply)
                self.stop(daemon)


class StartUp(McpTestCase):
    def test_the_first_step_finds_a_server_still_starting(self):
        fake = self.endpoint(Stream(tool_call("c1", "slow__echo",
                                              {"message": "awal"})),
                             Stream(text("selesai")))
        daemon = self.start_mcp({"slow": dict(self.scripted("slow", delay=2),
                                              trusted=True)}, fake)
        # agent.init has not waited for it.
        self.assertEqual(daemon.result("agent.mcp_status")["servers"][0][
            "state"], "starting")
        result, events = daemon.run("panggil echo")
        self.assertEqual(result["status"], "completed")
        self.assertIn("slow__echo", self.offered(fake.bodies()[0]))
        self.assertEqual(self.tool_results(fake.bodies()[1])["c1"],
                         {"ok": True, "server": "slow", "tool": "echo",
                          "content": "echo: awal"})
        methods = [m.get("method") for m in events]
        self.assertLess(methods.index("ui.on_mcp_wait"),
                        methods.index("ui.on_model_start"))
        self.assertEqual(of(events, "ui.on_mcp_wait")[0]["params"],
                         {"servers": ["slow"]})
        # Nobody waits any more once it is ready.
        fake.script.append(Stream(text("lagi")))
        _, events = daemon.run("lagi")
        self.assertEqual(of(events, "ui.on_mcp_wait"), [])

    def test_the_wait_ends_at_an_interrupt_or_the_start_limit(self):
        cases = [
            # name, the server, interrupt
            ("interrupt", {"delay": 10}, True),
            # Its handshake goes on past its limit, page by page.
            ("start limit", {"page_size": 1, "list_delay": 0.8,
                             "start_timeout": 1}, False),
        ]
        for name, behaviour, interrupt in cases:
            with self.subTest(name):
                behaviour = dict(behaviour)
                limit = behaviour.pop("start_timeout", None)
                server = dict(self.scripted("late", **behaviour),
                              trusted=True)
                if limit:
                    server["start_timeout"] = limit
                fake = self.endpoint(Stream(text("tanpa dia")))
                daemon = self.start_mcp({"late": server}, fake)
                events = []
                run = daemon.request("agent.run", {"user_input": "halo"})
                daemon.until(lambda m: m.get("method") == "ui.on_mcp_wait",
                             events)
                if interrupt:
                    self.assertEqual(daemon.result("agent.interrupt",
                                                   events=events),
                                     "menunggu server MCP dilewati")
                result = daemon.wait_for(run, events)["result"]
                # The turn goes on without the server's tools.
                self.assertEqual(result["status"], "completed")
                self.assertNotIn("late__echo", self.offered(fake.bodies()[0]))
                self.assertEqual(daemon.result("agent.mcp_status")[
                    "servers"][0]["state"], "starting")
                self.stop(daemon)


class Texts(unittest.TestCase):
    def test_results_become_text_for_the_model(self):
        big = "x" * (mcp.MAX_RESULT_CHARS + 5)
        cases = [
            ({}, ""),
            ({"content": []}, ""),
            ({"content": [{"type": "text", "text": "a\r\nb\x1b[2Jc\x07"}]},
             "a\nb[2Jc"),
            ({"content": [{"type": "audio", "mimeType": "audio/wav",
                           "data": "AAAA"}]}, "[audio/wav, 3 B]"),
            ({"content": [{"type": "resource", "resource": {
                "uri": "mem://b", "mimeType": "application/zip",
                "blob": "A" * 4096}}]},
             "[application/zip, 3 KB, mem://b]"),
            ({"content": [{"type": "hologram"}, "not an object"]},
             "[hologram]"),
            ({"content": [], "structuredContent": {"sum": 5}}, '{"sum": 5}'),
            ({"content": [{"type": "text", "text": big}]},
             "x" * mcp.MAX_RESULT_CHARS + "\n… (5 karakter lagi dipotong)"),
        ]
        for answer, expected in cases:
            with self.subTest(answer=str(answer)[:60]):
                self.assertEqual(mcp.result_text(answer), expected)

    def test_commands_are_found_outside_the_project(self):
        with tempfile.TemporaryDirectory() as folder:
            bin_dir = os.path.join(folder, "bin")
            os.mkdir(bin_dir)
            for name in ("bin/tool", "local"):
                path = os.path.join(folder, name)
                with open(path, "w", encoding="utf-8") as handle:
                    handle.write("#!/bin/sh\n")
                os.chmod(path, 0o755)
            cwd = os.getcwd()
            os.chdir(folder)
            self.addCleanup(os.chdir, cwd)
            cases = [
                # command, PATH, expected
                ("tool", bin_dir, os.path.join(bin_dir, "tool")),
                ("tool", "bin", None),  # relative entries are skipped
                ("local", ".:" + bin_dir, None),
                ("./bin/tool", None, os.path.join(folder, "bin/tool")),
                ("./local", None, os.path.join(folder, "local")),
                ("missing", bin_dir, None),
            ]
            for command, path, expected in cases:
                with self.subTest(command=command, path=path):
                    self.assertEqual(mcp.find_command(command, path, folder),
                                     expected)
            other = os.path.join(folder, "bin")
            self.assertIsNone(mcp.find_command("./local", None, other))


def everything_main():
    """The reference server's entry point, or None when not installed."""
    folder = os.environ.get(EVERYTHING_ENV)
    if not folder:
        return None
    path = os.path.join(folder, EVERYTHING_MAIN)
    if not os.path.isfile(path):
        # Named but missing is a broken set-up, not a reason to skip.
        raise AssertionError("%s names %s, which has no %s"
                             % (EVERYTHING_ENV, folder, EVERYTHING_MAIN))
    return path


@unittest.skipUnless(
    os.environ.get(EVERYTHING_ENV),
    "the MCP reference server is not installed: scripts/test.sh installs it "
    "and sets %s" % EVERYTHING_ENV)
class Everything(McpTestCase):
    """Against @modelcontextprotocol/server-everything, pinned in
    tests/mcp/package-lock.json."""

    def server(self, **settings):
        return dict({"command": "node", "args": [everything_main(), "stdio"],
                     "env": ["PATH"]}, **settings)

    def test_the_handshake_and_its_tools(self):
        daemon = self.start_mcp({"everything": self.server()})
        status = self.settle(daemon)["everything"]
        self.assertEqual(status["state"], "ready")
        self.assertEqual(status["protocol_version"], "2025-11-25")
        self.assertEqual(status["server_info"]["name"],
                         "mcp-servers/everything")
        tools = {t["name"]: t for t in status["tools"]}
        for name in ("echo", "get-sum", "get-tiny-image", "get-env",
                     "trigger-long-running-operation"):
            self.assertIn("everything__" + name, tools)
        self.assertEqual(tools["everything__echo"]["description"],
                         "Echoes back the input string")
        self.assertEqual(status["skipped"], [])
        self.stop(daemon)
        self.assertIn("mcp everything: Starting default (STDIO) server",
                      self.logs[-1])

    def test_the_model_calls_echo_and_sum(self):
        deltas = (tool_call("c1", "everything__echo", {"message": "halo"})
                  + tool_call("c2", "everything__get-sum", {"a": 2, "b": 3},
                              index=1)
                  + tool_call("c3", "everything__get-tiny-image", {},
                              index=2)
                  + tool_call("c4", "everything__get-env", {}, index=3))
        fake = self.endpoint(Stream(deltas), Stream(text("5")))
        daemon = self.start_mcp({"everything": self.server()}, fake,
                                env={"QV_MCP_HIDDEN": "rahasia"})
        self.settle(daemon)
        result, events = daemon.run("jumlahkan")
        self.assertEqual(result["status"], "completed")
        schema = self.offered(fake.bodies()[0])["everything__get-sum"]
        self.assertEqual(sorted(schema["parameters"]["properties"]),
                         ["a", "b"])
        self.assertNotIn("$schema", schema["parameters"])
        results = self.tool_results(fake.bodies()[1])
        self.assertEqual(results["c1"]["content"], "Echo: halo")
        self.assertEqual(results["c2"]["content"],
                         "The sum of 2 and 3 is 5.")
        self.assertRegex(results["c3"]["content"],
                         r"\[image/png, \d+ (KB|B)\]")
        self.assertEqual(list(json.loads(results["c4"]["content"])),
                         ["PATH"])
        self.assertEqual([q["params"]["tool_name"]
                          for q in of(events, "ui.confirm_permission")],
                         ["everything__echo", "everything__get-sum",
                          "everything__get-tiny-image", "everything__get-env"])

    def test_a_tool_that_fails(self):
        fake = self.endpoint(Stream(tool_call(
            "c1", "everything__get-sum", {"a": "dua"})), Stream(text("x")))
        daemon = self.start_mcp({"everything": self.server(trusted=True)},
                                fake)
        self.settle(daemon)
        _, events = daemon.run("gagal")
        result = self.tool_results(fake.bodies()[1])["c1"]
        self.assertIs(result["ok"], False)
        self.assertTrue(result["error"].startswith("tool MCP gagal: "),
                        result["error"])
        self.assertIn("expected number", result["content"])
        end = of(events, "ui.on_tool_end")[0]["params"]["result"]
        self.assertEqual(end["error"], result["error"])

    def long_call(self, fake, then):
        """Runs a turn whose tool call is the server's long operation and
        calls then() once the call is under way; (result, events)."""
        daemon = self.start_mcp({"everything": self.server()}, fake)
        self.settle(daemon)
        events = []
        run = daemon.request("agent.run", {"user_input": "lama"})
        daemon.answer(daemon.until(
            lambda m: m.get("method") == "ui.confirm_permission", events))
        # The answer is out; the call follows it at once.
        time.sleep(0.3)
        then(daemon)
        return daemon, daemon.wait_for(run, events)["result"], events

    def test_the_server_killed_mid_call(self):
        fake = self.endpoint(
            Stream(tool_call("c1", "everything__trigger-long-running-"
                             "operation", {"duration": 30, "steps": 30})),
            Stream(text("server mati")))
        started = time.monotonic()

        def kill(daemon):
            [pid] = children(daemon.proc.pid, "index.js")
            os.kill(pid, signal.SIGKILL)

        daemon, result, events = self.long_call(fake, kill)
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(result["status"], "completed")
        reason = "server berhenti oleh sinyal 9"
        self.assertEqual(self.tool_results(fake.bodies()[1])["c1"]["error"],
                         "server MCP everything gagal: " + reason)
        self.assertFalse([n for n in self.offered(fake.bodies()[1])
                          if n.startswith("everything__")])
        status = self.settle(daemon, events, failures=1)["everything"]
        self.assertEqual((status["state"], status["reason"]),
                         ("failed", reason))
        self.assertEqual(len(of(events, "ui.error")), 1)

    def test_an_interrupt_during_a_slow_call(self):
        fake = self.endpoint(
            Stream(tool_call("c1", "everything__trigger-long-running-"
                             "operation", {"duration": 30, "steps": 30})),
            Stream(tool_call("c2", "everything__echo", {"message": "lagi"})),
            Stream(text("ok")))
        started = time.monotonic()
        daemon, result, events = self.long_call(
            fake, lambda daemon: daemon.request("agent.interrupt"))
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(result["status"], "interrupted")
        end = of(events, "ui.on_tool_end")[0]["params"]["result"]
        self.assertEqual(end["error"], "dihentikan")
        self.assertEqual(len(fake.requests), 1)
        # The cancellation left the server well: the next call works.
        result, _ = daemon.run("lagi")
        self.assertEqual(self.tool_results(fake.bodies()[2])["c2"]["content"],
                         "Echo: lagi")


if __name__ == "__main__":
    unittest.main()
