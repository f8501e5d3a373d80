"""Requests answered while a turn works, interrupts and shutdown."""

import os

from tests.harness import DaemonTestCase, host_pid, of


def is_question(message):
    return message.get("method") == "ui.confirm_permission"


class DuringARun(DaemonTestCase):
    def test_status_kanban_and_interrupt_are_answered_while_a_turn_waits(self):
        daemon = self.start()
        run_id = daemon.request("agent.run",
                                {"user_input": "jalankan sleep 30"})
        events = []
        question = daemon.until(is_question, events)
        # The turn is blocked on the unanswered question from here on.
        self.assertTrue(daemon.result("agent.status")["running"])
        card = daemon.result("kanban.add", {"title": "Saat jalan",
                                            "status": "todo",
                                            "priority": "medium"})
        daemon.result("kanban.move", {"id": card["id"], "status": "done"})
        self.assertEqual(
            [t["status"] for t in daemon.result("agent.status")
             ["kanban_tasks"]], ["done"])
        daemon.result("kanban.delete", {"id": card["id"]})
        self.assertEqual(daemon.result("agent.interrupt"), "dihentikan")
        response = daemon.wait_for(run_id, events)
        self.assertEqual(response["result"]["status"], "interrupted")
        [end] = [e["params"] for e in of(events, "ui.on_tool_end")]
        self.assertEqual(end["result"], {"ok": False, "error": "dihentikan"})
        # A late answer to the abandoned question is dropped quietly.
        daemon.send({"jsonrpc": "2.0", "result": True, "id": question["id"]})
        status = daemon.result("agent.status")
        self.assertFalse(status["running"])
        self.assertEqual(status["kanban_tasks"], [])

    def test_interrupt_kills_a_running_command(self):
        daemon = self.start()
        run_id = daemon.request(
            "agent.run", {"user_input": "jalankan echo $$; sleep 30"})
        daemon.answer(daemon.until(is_question))
        line = daemon.until(
            lambda m: m.get("method") == "ui.on_tool_output")
        shell = host_pid(int(line["params"]["line"]), "sleep 30")
        daemon.result("agent.interrupt")
        events = []
        response = daemon.wait_for(run_id, events)
        self.assertEqual(response["result"]["status"], "interrupted")
        [end] = [e["params"] for e in of(events, "ui.on_tool_end")]
        self.assertEqual(end["result"]["error"], "dihentikan")
        with self.assertRaises(ProcessLookupError):
            os.kill(shell, 0)

    def test_a_second_run_waits_for_the_first(self):
        daemon = self.start()
        first = daemon.request("agent.run",
                               {"user_input": "tulis a.txt: satu"})
        events = []
        question = daemon.until(is_question, events)
        second = daemon.request("agent.run", {"user_input": "baca a.txt"})
        daemon.answer(question)
        self.assertEqual(daemon.wait_for(first, events)["result"]["status"],
                         "completed")
        response = daemon.wait_for(second, events)
        self.assertIn("satu", response["result"]["reply"])
        names = [e["params"]["name"] for e in of(events, "ui.on_tool_start")]
        self.assertEqual(names, ["write_file", "read_file"])

    def test_interrupt_also_stops_a_waiting_run(self):
        daemon = self.start()
        first = daemon.request("agent.run",
                               {"user_input": "jalankan sleep 30"})
        daemon.until(is_question)
        second = daemon.request("agent.run", {"user_input": "bantuan"})
        daemon.result("agent.interrupt")
        for run_id in (first, second):
            with self.subTest(run=run_id):
                response = daemon.wait_for(run_id)
                self.assertEqual(response["result"]["status"], "interrupted")

    def test_end_of_input_during_a_turn_ends_the_daemon_cleanly(self):
        daemon = self.start()
        daemon.request("agent.run", {"user_input": "jalankan sleep 30"})
        daemon.until(is_question)
        self.stop(daemon)
