"""A strict "agent.init": what was asked for is had, or init fails.

One-shot runs ask for it, so that a model or backend that cannot be had
ends the run with an error instead of the offline agent's answer."""

from tests.test_providers import EndpointTestCase

GONE = "agen offline tidak dipakai"


class StrictStart(EndpointTestCase):
    def test_what_cannot_be_had_fails_init_and_says_what_is_missing(self):
        fake = self.endpoint()
        ready = self.write("ready.yaml", (
            "agy:\n  base_url: %s\n  models: [coder-1]\n" % fake.url))
        # The user's settings pick a backend whose address is not set.
        broken = self.write("broken.yaml", "backend: local\nlocal:\n"
                                           "  model: tiny\n")
        env = self.env(fake.url)
        for name in ("QUOVARINE_AGY_BASE_URL", "QUOVARINE_AGY_MODEL"):
            del env[name]
        daemon = self.start(env, init=False)
        # (params, active model when init succeeds, texts of its error)
        cases = [
            ({"model": "gpt-5-turbo"}, None,
             ["model gpt-5-turbo tidak tersedia", GONE]),
            ({"model": "gpt-5-turbo", "config_path": broken}, None,
             ["model gpt-5-turbo tidak tersedia",
              "tidak ada backend yang siap", "local: base_url belum diatur",
              GONE]),
            ({"aistudio": True}, None,
             ["backend Google AI Studio belum dikonfigurasi: variabel "
              "GEMINI_API_KEY kosong", GONE]),
            ({"config_path": broken}, None,
             ["backend local belum dikonfigurasi: base_url belum diatur",
              GONE]),
            # Asked for and had: strict changes nothing.
            ({"config_path": ready}, "offline", []),
            ({"model": "offline", "config_path": ready}, "offline", []),
            ({"agy": True, "config_path": ready}, "coder-1", []),
            ({"agy": True, "model": "big-1", "config_path": ready}, "big-1",
             []),
        ]
        for params, active, missing in cases:
            with self.subTest(params=params):
                params = dict(params, project_root=self.root, strict=True)
                params.setdefault("config_path", ready)
                response = daemon.call("agent.init", params)
                if active is None:
                    self.assertEqual(response["error"]["code"], -32000)
                    for part in missing:
                        self.assertIn(part, response["error"]["message"])
                    continue
                self.assertIn("result", response, response)
                models = daemon.result("agent.list_models")
                self.assertEqual([m["id"] for m in models if m["active"]],
                                 [active])

    def test_without_strict_the_offline_agent_stays_the_fallback(self):
        daemon = self.start(init=False)
        reply = daemon.result("agent.init", {"project_root": self.root,
                                             "model": "gpt-5-turbo"})
        self.assertIn("model gpt-5-turbo tidak tersedia; memakai agen "
                      "offline", reply)

    def test_strict_must_be_a_boolean(self):
        daemon = self.start(init=False)
        response = daemon.call("agent.init", {"project_root": self.root,
                                              "strict": "ya"})
        self.assertEqual(response["error"]["code"], -32602)
