"""Backend settings: the file format, the environment, and their order."""

import os
import tempfile
import unittest

from quovarine import config
from quovarine.config import ConfigError, load, parse_yaml

SECRET = "sk-live-0a1b2c3d4e5f6789"


class Yaml(unittest.TestCase):
    def test_the_subset_reads_like_yaml(self):
        cases = [
            ("backend: agy\n", {"backend": "agy"}),
            ("# note\nagy:\n  base_url: http://h:1/v1  # trailing\n"
             "  model: 'it''s'\n",
             {"agy": {"base_url": "http://h:1/v1", "model": "it's"}}),
            ('a:\n  models: [x, "y, z", \'w\']\n',
             {"a": {"models": ["x", "y, z", "w"]}}),
            ("a:\n  models:\n  - x:1\n  - \"@cf/m#2\"\n",
             {"a": {"models": ["x:1", "@cf/m#2"]}}),
            ('a:\n  api_key_env: ""\n  label:\n', {"a": {
                "api_key_env": "", "label": ""}}),
            ("---\nk: a#b\nu: \"tab\\tq\"\r\n", {"k": "a#b", "u": "tab\tq"}),
            ("  \n# only comments\n", None),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(parse_yaml(text), expected)

    def test_errors_name_the_line_and_never_a_value(self):
        cases = [
            ("a:\n  b: 1\n    c: 2\n", "baris 3"),
            ("a: 1\na: 2\n", "baris 2: kunci a muncul dua kali"),
            ("a:\n\tb: 1\n", "baris 2: indentasi memakai tab"),
            ("just text %s\n" % SECRET, "baris 1: diharapkan"),
            ("a: [x, %s\n" % SECRET, "baris 1: daftar"),
            ("a: \"%s\n" % SECRET, "baris 1: tanda kutip"),
            ("a: {b: %s}\n" % SECRET, "baris 1: pemetaan"),
        ]
        for text, fragment in cases:
            with self.subTest(text=text):
                with self.assertRaises(ConfigError) as caught:
                    parse_yaml(text)
                self.assertIn(fragment, str(caught.exception))
                self.assertNotIn(SECRET, str(caught.exception))


class Loading(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def file(self, text, name="qv.yaml"):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
        return path

    def test_nothing_configured_leaves_every_backend_unused_and_quiet(self):
        setup = load("", {})
        self.assertEqual(setup.default, config.CLOUDFLARE)
        self.assertFalse(setup.default_explicit)
        self.assertEqual([b.usable for b in setup.backends],
                         [False, False, False])
        self.assertEqual([b.mentioned for b in setup.backends],
                         [False, False, False])

    def test_builtin_backends_need_only_their_account_and_key(self):
        setup = load("", {"CLOUDFLARE_ACCOUNT_ID": "acc123",
                          "CLOUDFLARE_API_TOKEN": SECRET,
                          "GEMINI_API_KEY": SECRET + "g"})
        cloudflare = setup.find("cloudflare")
        self.assertEqual(cloudflare.base_url, "https://api.cloudflare.com/"
                         "client/v4/accounts/acc123/ai/v1")
        self.assertTrue(cloudflare.usable)
        aistudio = setup.find("aistudio")
        self.assertEqual(aistudio.base_url, "https://generativelanguage."
                         "googleapis.com/v1beta/openai")
        self.assertEqual(aistudio.models, ["gemini-2.5-flash"])
        self.assertTrue(aistudio.usable)
        self.assertEqual(setup.secrets, sorted([SECRET, SECRET + "g"]))

    def test_the_environment_overrides_the_file_which_overrides_defaults(self):
        path = self.file(
            "backend: local\n"
            "aistudio:\n  model: gemini-2.5-pro\n  window: 2000\n"
            "local:\n  base_url: http://127.0.0.1:8080/v1/\n"
            "  models: [a, b]\n  timeout: 5\n")
        setup = load(path, {"GEMINI_API_KEY": SECRET,
                            "QUOVARINE_LOCAL_MODEL": "c, d",
                            "QUOVARINE_AISTUDIO_WINDOW": "3000"})
        aistudio, local = setup.find("aistudio"), setup.find("local")
        self.assertEqual((aistudio.models, aistudio.window),
                         (["gemini-2.5-pro"], 3000))
        self.assertEqual(local.base_url, "http://127.0.0.1:8080/v1")
        self.assertEqual((local.models, local.timeout), (["c", "d"], 5.0))
        self.assertTrue(local.usable)
        self.assertEqual((setup.default, setup.default_explicit),
                         ("local", True))
        self.assertEqual(load(path, {"QUOVARINE_BACKEND": "agy"}).default,
                         "agy")

    def test_json_files_are_read_too(self):
        path = self.file('{"agy": {"base_url": "http://h/v1", '
                         '"models": ["m"], "window": 4096}}', "qv.json")
        agy = load(path, {}).find("agy")
        self.assertEqual((agy.base_url, agy.models, agy.window),
                         ("http://h/v1", ["m"], 4096))
        self.assertTrue(agy.usable)

    def test_what_keeps_a_backend_from_use_is_named(self):
        cases = [
            ({}, "base_url belum diatur"),
            ({"QUOVARINE_AGY_BASE_URL": "ftp://h"}, "http:// atau https://"),
            ({"QUOVARINE_AGY_BASE_URL": "http://h"}, "model belum diatur"),
            ({"QUOVARINE_AGY_BASE_URL": "http://h",
              "QUOVARINE_AGY_MODEL": "m",
              "QUOVARINE_AGY_API_KEY_ENV": "MY_KEY"}, "variabel MY_KEY kosong"),
            ({"QUOVARINE_AGY_BASE_URL": "http://h",
              "QUOVARINE_AGY_MODEL": "m",
              "QUOVARINE_AGY_TIMEOUT": "soon"},
             "QUOVARINE_AGY_TIMEOUT harus bilangan positif"),
        ]
        for environ, problem in cases:
            with self.subTest(environ=environ):
                self.assertIn(problem, load("", environ).find("agy").problem)

    def test_the_interfaces_markdown_switch_is_accepted(self):
        for text in ("markdown: off\n", "markdown: On\n",
                     '{"markdown": false}'):
            with self.subTest(text=text):
                self.assertEqual("cloudflare", load(self.file(text), {}).default)

    def test_bad_files_are_refused_without_quoting_them(self):
        cases = [
            ("agy:\n  api_key: %s\n" % SECRET, "jangan menulis key"),
            ("agy:\n  api_key_env: %s\n" % SECRET.replace("-", "/"),
             "bukan key-nya"),
            ("agy:\n  bse_url: http://h\n", "kunci tidak dikenal: bse_url"),
            ("agy:\n  window: many\n", "'window' harus bilangan positif"),
            ("backend: [a]\n", "'backend' harus nama backend"),
            ("stray: %s\n" % SECRET, "kunci tidak dikenal: stray"),
            ("markdown: maybe\n", "'markdown' harus on atau off"),
            ('{"markdown": 2}', "'markdown' harus on atau off"),
            ('{"agy": ', "JSON tidak valid"),
        ]
        for text, fragment in cases:
            with self.subTest(text=text):
                with self.assertRaises(ConfigError) as caught:
                    load(self.file(text), {})
                self.assertIn(fragment, str(caught.exception))
                self.assertNotIn(SECRET, str(caught.exception))
        with self.assertRaises(ConfigError) as caught:
            load(os.path.join(self.dir, "missing.yaml"), {})
        self.assertIn("config tidak ditemukan", str(caught.exception))


class McpServers(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def load(self, text):
        path = os.path.join(self.dir, "qv.yaml")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)
        return load(path, {})

    def test_servers_are_read_with_their_defaults(self):
        setup = self.load(
            "backend: agy\n"
            "mcp:\n"
            "  everything:\n"
            "    command: npx\n"
            "    args: [-y, \"@modelcontextprotocol/server-everything\"]\n"
            "    env: [HOME, PATH]\n"
            "  db_2:\n"
            "    command: ./bin/db\n"
            "    args:\n"
            "      - --read-only\n"
            "    env: PATH\n"
            "    enabled: false\n"
            "    trusted: yes\n"
            "    timeout: 5\n"
            "    start_timeout: 0.5\n")
        self.assertEqual(setup.default, "agy")
        self.assertEqual([b.name for b in setup.backends],
                         ["cloudflare", "aistudio", "agy"])
        first, second = setup.mcp
        self.assertEqual(
            (first.name, first.command, first.args, first.env, first.enabled,
             first.trusted, first.timeout, first.start_timeout),
            ("everything", "npx",
             ["-y", "@modelcontextprotocol/server-everything"],
             ["HOME", "PATH"], True, False, 60.0, 30.0))
        self.assertEqual(
            (second.name, second.args, second.env, second.enabled,
             second.trusted, second.timeout, second.start_timeout),
            ("db_2", ["--read-only"], ["PATH"], False, True, 5.0, 0.5))
        self.assertEqual(first.base_dir, os.path.abspath(self.dir))
        self.assertEqual(self.load("mcp:\n").mcp, [])

    def test_bad_servers_are_refused_without_quoting_values(self):
        cases = [
            ("mcp: npx\n", "'mcp' harus pemetaan"),
            ("mcp:\n  a__b:\n    command: x\n", "nama server tidak valid"),
            ("mcp:\n  a_:\n    command: x\n", "nama server tidak valid"),
            ("mcp:\n  %s:\n    command: x\n" % ("a" * 33),
             "nama server tidak valid"),
            ("mcp:\n  a: x\n", "config mcp a: harus pemetaan"),
            ("mcp:\n  a:\n    args: [x]\n", "'command' wajib diisi"),
            ("mcp:\n  a:\n    command: x\n    cwd: /\n",
             "kunci tidak dikenal: cwd"),
            ("mcp:\n  a:\n    command: x\n    env: [%s]\n" % SECRET,
             "'env' berisi nama variabel"),
            ("mcp:\n  a:\n    command: x\n    trusted: maybe\n",
             "'trusted' harus true atau false"),
            ("mcp:\n  a:\n    command: x\n    timeout: 0\n",
             "'timeout' harus bilangan positif"),
        ]
        for text, fragment in cases:
            with self.subTest(text=text):
                with self.assertRaises(ConfigError) as caught:
                    self.load(text)
                self.assertIn(fragment, str(caught.exception))
                self.assertNotIn(SECRET, str(caught.exception))


class KeysFromTheEnvironment(unittest.TestCase):
    def test_keys_are_read_without_surrounding_white_space(self):
        cases = [SECRET + "\n", SECRET + "\r\n", "  " + SECRET + " \t",
                 SECRET + "\r"]
        for raw in cases:
            with self.subTest(raw=raw):
                setup = load("", {"QUOVARINE_AGY_BASE_URL": "http://h/v1",
                                  "QUOVARINE_AGY_MODEL": "m",
                                  "QUOVARINE_AGY_API_KEY_ENV": "MY_KEY",
                                  "MY_KEY": raw,
                                  "CLOUDFLARE_API_TOKEN": raw.replace(
                                      SECRET, SECRET + "t")})
                agy = setup.find("agy")
                self.assertEqual(agy.key({"MY_KEY": raw}), SECRET)
                self.assertTrue(agy.usable)
                self.assertEqual(setup.secrets, [SECRET, SECRET + "t"])

    def test_a_key_where_its_variable_name_belongs_is_refused_unquoted(self):
        base = {"QUOVARINE_AGY_BASE_URL": "http://h/v1",
                "QUOVARINE_AGY_MODEL": "m"}
        refused = "QUOVARINE_AGY_API_KEY_ENV harus nama variabel lingkungan"
        cases = [
            (SECRET, refused, [SECRET]),
            ("MY_KEY\n", "variabel MY_KEY kosong", []),
            ("MY_KEY\nMORE", refused, ["MY_KEY\nMORE"]),
            ("", None, []),
        ]
        for value, problem, secrets in cases:
            with self.subTest(value=value):
                setup = load("", dict(base, QUOVARINE_AGY_API_KEY_ENV=value))
                agy = setup.find("agy")
                self.assertEqual(setup.secrets, secrets)
                if problem is None:
                    self.assertIsNone(agy.problem)
                    continue
                self.assertIn(problem, agy.problem)
                if problem == refused:
                    self.assertNotIn(value, agy.problem)
                    self.assertEqual(agy.api_key_env, "")
                    self.assertEqual(agy.key({value: "x"}), "")
