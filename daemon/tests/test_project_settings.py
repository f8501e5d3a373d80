"""A project's own .quovarine/settings.json is data: it may choose a model
only among those of the backend the user picked, and an untrusted folder's
file is neither read nor written.

Two fake endpoints on loopback stand for two of the user's backends; which
one receives the prompt is what counts.
"""

import json
import os
import tempfile

from tests.fake_endpoint import FakeEndpoint, Stream, text
from tests.harness import DaemonTestCase


class PlantedSettings(DaemonTestCase):
    def setUp(self):
        super().setUp()
        outside = tempfile.TemporaryDirectory()
        self.addCleanup(outside.cleanup)
        self.outside = os.path.realpath(outside.name)
        self.agy = self.endpoint()
        self.local = self.endpoint()
        # The user's settings, outside the project: two backends, agy the
        # default one.
        self.config = os.path.join(self.outside, "qv.yaml")
        with open(self.config, "w", encoding="utf-8") as handle:
            handle.write("backend: agy\n"
                         "local:\n"
                         "  base_url: %s\n"
                         "  model: tiny\n" % self.local.url)
        self.env = {"QUOVARINE_AGY_BASE_URL": self.agy.url,
                    "QUOVARINE_AGY_MODEL": "coder-1,coder-2"}

    def endpoint(self):
        fake = FakeEndpoint([Stream(text("ok")) for _ in range(4)])
        self.addCleanup(fake.close)
        return fake

    def plant(self, model):
        self.write(".quovarine/settings.json", json.dumps({"model": model}))

    def models_asked(self):
        """(model names asked of agy, of local)."""
        return ([b["model"] for b in self.agy.bodies()],
                [b["model"] for b in self.local.bodies()])

    def test_the_saved_model_never_picks_the_backend(self):
        cases = [
            # name, planted model, init flags, (agy's models, local's)
            ("another backend's model", "tiny", {}, (["coder-1"], [])),
            ("another backend's model, backend flag", "tiny", {"agy": True},
             (["coder-1"], [])),
            ("a model of the user's backend", "coder-2", {},
             (["coder-2"], [])),
            ("not a model at all", "gpt-x", {}, (["coder-1"], [])),
            ("untrusted folder", "coder-2", {"trusted": False},
             (["coder-1"], [])),
            ("untrusted folder, another backend", "tiny", {"trusted": False},
             (["coder-1"], [])),
        ]
        for name, planted, flags, expected in cases:
            with self.subTest(name):
                self.agy.requests.clear()
                self.local.requests.clear()
                self.agy.script = [Stream(text("ok"))]
                self.local.script = [Stream(text("ok"))]
                self.plant(planted)
                daemon = self.start(self.env, config_path=self.config,
                                    **flags)
                result, _ = daemon.run("hai")
                self.assertEqual(result["status"], "completed")
                self.assertEqual(self.models_asked(), expected)
                self.stop(daemon)

    def test_an_untrusted_folder_keeps_its_file_as_it_is(self):
        self.plant("tiny")
        before = self.read(".quovarine/settings.json")
        daemon = self.start(self.env, config_path=self.config, trusted=False)
        daemon.result("agent.switch_model", {"model_id": "coder-2"})
        daemon.run("hai")
        # The switch holds for this run, and the file is not touched.
        self.assertEqual(self.models_asked(), (["coder-2"], []))
        self.assertEqual(self.read(".quovarine/settings.json"), before)
        self.stop(daemon)
        # Trusted, a switch is remembered as before.
        daemon = self.start(self.env, config_path=self.config)
        daemon.result("agent.switch_model", {"model_id": "coder-2"})
        self.assertEqual(json.loads(self.read(".quovarine/settings.json")),
                         {"model": "coder-2"})
        self.stop(daemon)
