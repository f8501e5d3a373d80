"""Model backends: which OpenAI-compatible endpoints the daemon may use.

Settings come from three places, later ones winning: built-in defaults,
the file named by "agent.init" ``config_path`` (a small subset of YAML, or
JSON), and environment variables. The file holds a section per backend::

    backend: cloudflare            # used when no flag picks one
    cloudflare:
      account_id: 0123abcd         # or CLOUDFLARE_ACCOUNT_ID
      api_key_env: CLOUDFLARE_API_TOKEN
      model: "@cf/meta/llama-4-scout-17b-16e-instruct"
    aistudio:
      models: [gemini-2.5-flash, gemini-2.5-pro]
    local:                         # any other name: one more backend
      base_url: http://127.0.0.1:8080/v1
      model: qwen2.5-coder
      api_key_env: ""              # a local server needs no key

A file never holds a key, only the name of the variable that does; the key
is read from the environment when a request is made.

The ``mcp`` section lists MCP servers whose tools the agent offers a model
(see mcp.py)::

    mcp:
      everything:
        command: npx
        args: [-y, "@modelcontextprotocol/server-everything"]
        env: [HOME, PATH]          # passed on; nothing else of the environment
        trusted: false             # true: its calls are not asked about

The ``sandbox`` section widens what the agent's commands get (see
sandbox.py); it counts only in a file outside the project::

    sandbox:
      env: [GOPATH, NPM_CONFIG_REGISTRY]   # passed on besides the usual ones
      expose: [~/.ssh]             # hidden by default; shown read-only
"""

import json
import os
import re
import urllib.parse

CLOUDFLARE = "cloudflare"
AISTUDIO = "aistudio"
AGY = "agy"

CLOUDFLARE_URL = "https://api.cloudflare.com/client/v4/accounts/%s/ai/v1"
DEFAULT_TIMEOUT = 90.0
# Keys shorter than this are not searched for in outgoing text: hiding
# every "a" of a message would hide nothing worth hiding.
MIN_SECRET = 6

BUILTIN = {
    CLOUDFLARE: {
        "label": "Cloudflare Workers AI",
        "models": ["@cf/meta/llama-4-scout-17b-16e-instruct"],
        "api_key_env": "CLOUDFLARE_API_TOKEN",
        "window": 131000,
    },
    AISTUDIO: {
        "label": "Google AI Studio",
        "base_url": "https://generativelanguage.googleapis.com/v1beta/openai",
        "models": ["gemini-2.5-flash"],
        "api_key_env": "GEMINI_API_KEY",
        "window": 1048576,
    },
    AGY: {
        "label": "Google Antigravity",
        "models": [],
        "api_key_env": "",
        "window": 32768,
    },
}
CUSTOM_DEFAULTS = {"models": [], "api_key_env": "", "window": 32768}

SECTION_KEYS = ("label", "base_url", "model", "models", "api_key_env",
                "account_id", "window", "timeout")
# Per backend NAME: QUOVARINE_<NAME>_<SUFFIX> overrides the file.
ENV_SUFFIXES = ("BASE_URL", "MODEL", "API_KEY_ENV", "WINDOW", "TIMEOUT")
KEY_ENV_SUFFIX = "_API_KEY_ENV"
BACKEND_ENV = "QUOVARINE_BACKEND"
ACCOUNT_ENV = "CLOUDFLARE_ACCOUNT_ID"

_NAME = re.compile(r"^[a-z][a-z0-9_-]*$")
# A server's tools are offered as <server>__<tool>: the name keeps to the
# characters a tool name may have, and neither holds the separator nor
# ends with "_", so that the first "__" of a tool's name ends the server's.
_MCP_NAME = re.compile(r"^[A-Za-z0-9](?:[A-Za-z0-9-]|_(?=[A-Za-z0-9-]))*\Z")
MCP_NAME_MAX = 32
MCP_KEYS = ("command", "args", "env", "enabled", "trusted", "timeout",
            "start_timeout")
MCP_CALL_TIMEOUT = 60.0
MCP_START_TIMEOUT = 30.0
SANDBOX_KEYS = ("env", "expose")
# \Z, not $: "$" would also take a name followed by a line break.
_ENV_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*\Z")


class ConfigError(Exception):
    """A file that cannot be used. Messages never quote a value: a key
    pasted by mistake must not travel on in an error."""


class Backend:
    """One endpoint and its models. ``problem`` is why it cannot be used."""

    def __init__(self, name, label, base_url, models, api_key_env, window,
                 timeout, mentioned):
        self.name = name
        self.label = label
        self.base_url = base_url
        self.models = models
        self.api_key_env = api_key_env
        self.window = window
        self.timeout = timeout
        self.mentioned = mentioned
        self.problem = None

    def key(self, environ=None):
        if not self.api_key_env:
            return ""
        # A key pasted with its line break (or spaces) would make an
        # invalid header, and no server's key ends in white space.
        return (os.environ if environ is None else environ).get(
            self.api_key_env, "").strip()

    @property
    def usable(self):
        return self.problem is None


class McpServer:
    """One MCP server of the file: how to start it and what it may do.

    base_dir: the file's folder, which a relative command is found from."""

    def __init__(self, name, command, args=(), env=(), enabled=True,
                 trusted=False, timeout=MCP_CALL_TIMEOUT,
                 start_timeout=MCP_START_TIMEOUT, base_dir=""):
        self.name = name
        self.command = command
        self.args = list(args)
        self.env = list(env)
        self.enabled = enabled
        self.trusted = trusted
        self.timeout = timeout
        self.start_timeout = start_timeout
        self.base_dir = base_dir


class SandboxSettings:
    """The sandbox section: variables passed on to commands, hidden paths
    shown to them, and the file they come from (path)."""

    def __init__(self, env=(), expose=(), path=""):
        self.env = list(env)
        self.expose = list(expose)
        self.path = path


class Setup:
    def __init__(self, backends, default, default_explicit, secrets,
                 mcp=(), sandbox=None):
        self.backends = backends
        self.default = default
        self.default_explicit = default_explicit
        self.secrets = secrets
        self.mcp = list(mcp)
        self.sandbox = sandbox or SandboxSettings()

    def find(self, name):
        for backend in self.backends:
            if backend.name == name:
                return backend
        return None


def load(config_path="", environ=None):
    """The backends from the file (if any) and the environment."""
    environ = os.environ if environ is None else environ
    data = read_file(config_path) if config_path else {}
    sections = {}
    servers = []
    sandbox = None
    default = None
    for key, value in data.items():
        if key == "sandbox":
            sandbox = _sandbox(value, os.path.abspath(
                os.path.expanduser(config_path)))
        elif key == "mcp":
            servers = _mcp_servers(value, os.path.dirname(
                os.path.abspath(os.path.expanduser(config_path))))
        elif key == "backend":
            if not isinstance(value, str) or not _NAME.match(value):
                raise ConfigError("config: 'backend' harus nama backend")
            default = value
        elif key == "markdown":
            # The front end's setting; checked here so that a typo fails
            # where every other mistake in the file does.
            if switch(value) is None:
                raise ConfigError("config: 'markdown' harus on atau off")
        elif isinstance(value, dict):
            if not _NAME.match(key):
                raise ConfigError("config: nama backend tidak valid: %s"
                                  % _safe(key))
            sections[key] = _section(key, value)
        else:
            raise ConfigError("config: kunci tidak dikenal: %s" % _safe(key))
    names = [CLOUDFLARE, AISTUDIO, AGY] + [
        n for n in sections if n not in BUILTIN]
    backends = [_backend(name, sections.get(name), environ)
                for name in names]
    explicit = bool(environ.get(BACKEND_ENV) or default)
    default = environ.get(BACKEND_ENV) or default or CLOUDFLARE
    secrets = set()
    for backend in backends:
        key = backend.key(environ)
        if len(key) >= MIN_SECRET:
            secrets.add(key)
    for name in ("CLOUDFLARE_API_TOKEN", "GEMINI_API_KEY"):
        key = environ.get(name, "").strip()
        if len(key) >= MIN_SECRET:
            secrets.add(key)
    # A key pasted where the name of its variable belongs is refused
    # (see _backend) but is still a key.
    for name, value in environ.items():
        value = value.strip()
        if (name.startswith("QUOVARINE_") and name.endswith(KEY_ENV_SUFFIX)
                and not _ENV_NAME.match(value) and len(value) >= MIN_SECRET):
            secrets.add(value)
    return Setup(backends, default, explicit, sorted(secrets), servers,
                 sandbox)


_SWITCH = {"on": True, "true": True, "yes": True, "1": True,
           "off": False, "false": False, "no": False, "0": False}


def switch(value):
    """A yes-or-no setting (a JSON boolean or on/off, true/false, yes/no,
    1/0); None for anything else."""
    if isinstance(value, bool):
        return value
    if isinstance(value, str):
        return _SWITCH.get(value.strip().lower())
    return None


def _section(name, values):
    checked = {}
    for key, value in values.items():
        if key in ("api_key", "key", "token", "api_token"):
            raise ConfigError(
                "config %s: jangan menulis key di file; simpan di variabel "
                "lingkungan dan tulis nama variabelnya di api_key_env" % name)
        if key not in SECTION_KEYS:
            raise ConfigError("config %s: kunci tidak dikenal: %s"
                              % (name, _safe(key)))
        if key == "models":
            if isinstance(value, str):
                value = [value]
            if not (isinstance(value, list)
                    and all(isinstance(v, str) for v in value)):
                raise ConfigError("config %s: 'models' harus daftar teks"
                                  % name)
        elif key in ("window", "timeout"):
            value = _number(value, key, name, integer=key == "window")
        elif not isinstance(value, str):
            raise ConfigError("config %s: '%s' harus teks" % (name, key))
        if key == "api_key_env" and value and not _ENV_NAME.match(value):
            raise ConfigError("config %s: 'api_key_env' harus nama variabel "
                              "lingkungan, bukan key-nya" % name)
        checked[key] = value
    return checked


def _sandbox(value, path):
    if value == "" or value == {}:
        return SandboxSettings(path=path)
    if not isinstance(value, dict):
        raise ConfigError("config: 'sandbox' harus pemetaan pengaturan")
    lists = {}
    for key, items in value.items():
        if key not in SANDBOX_KEYS:
            raise ConfigError("config sandbox: kunci tidak dikenal: %s"
                              % _safe(key))
        lists[key] = [i.strip() for i in _texts(
            items, "config sandbox: '%s' harus daftar teks" % key)]
    for variable in lists.get("env", []):
        if not _ENV_NAME.match(variable):
            raise ConfigError("config sandbox: 'env' berisi nama variabel "
                              "lingkungan, bukan nilainya")
    for place in lists.get("expose", []):
        if not (place.startswith("/") or place == "~"
                or place.startswith("~/")):
            raise ConfigError("config sandbox: 'expose' berisi path yang "
                              "diawali / atau ~/")
    return SandboxSettings(lists.get("env", []), lists.get("expose", []),
                           path)


def _texts(items, error):
    """A list of texts as the file may write it: empty, one text, or a
    list; anything else is the error."""
    if items == "":
        return []
    if isinstance(items, str):
        return [items]
    if not (isinstance(items, list)
            and all(isinstance(i, str) for i in items)):
        raise ConfigError(error)
    return items


def _mcp_servers(value, base_dir):
    if value == "" or value == {}:
        return []
    if not isinstance(value, dict):
        raise ConfigError("config: 'mcp' harus pemetaan nama server: "
                          "pengaturannya")
    servers = []
    for name, section in value.items():
        if not isinstance(name, str) or len(name) > MCP_NAME_MAX or (
                not _MCP_NAME.match(name)):
            raise ConfigError(
                "config mcp: nama server tidak valid: %s (huruf, angka, - "
                "dan _ tunggal, maks %d)" % (_safe(name), MCP_NAME_MAX))
        servers.append(_mcp_server(name, section, base_dir))
    return servers


def _mcp_server(name, section, base_dir):
    where = "config mcp %s" % name
    if not isinstance(section, dict):
        raise ConfigError("%s: harus pemetaan pengaturan" % where)
    for key in section:
        if key not in MCP_KEYS:
            raise ConfigError("%s: kunci tidak dikenal: %s"
                              % (where, _safe(key)))
    command = section.get("command")
    if not isinstance(command, str) or not command.strip():
        raise ConfigError("%s: 'command' wajib diisi" % where)
    lists = {}
    for key in ("args", "env"):
        lists[key] = _texts(section.get(key, []),
                            "%s: '%s' harus daftar teks" % (where, key))
    for variable in lists["env"]:
        if not _ENV_NAME.match(variable):
            raise ConfigError("%s: 'env' berisi nama variabel lingkungan, "
                              "bukan nilainya" % where)
    switches = {}
    for key, default in (("enabled", True), ("trusted", False)):
        switches[key] = default if section.get(key, "") == "" else switch(
            section[key])
        if switches[key] is None:
            raise ConfigError("%s: '%s' harus true atau false" % (where, key))
    limits = {}
    for key, default in (("timeout", MCP_CALL_TIMEOUT),
                         ("start_timeout", MCP_START_TIMEOUT)):
        limits[key] = (default if key not in section
                       else _number(section[key], key, "mcp " + name, False))
    return McpServer(name, command.strip(), lists["args"], lists["env"],
                     switches["enabled"], switches["trusted"],
                     limits["timeout"], limits["start_timeout"], base_dir)


def _number(value, key, name, integer):
    if isinstance(value, bool):
        value = None
    elif isinstance(value, str):
        try:
            value = float(value.strip())
        except ValueError:
            value = None
    if not isinstance(value, (int, float)) or not value > 0 or (
            integer and value != int(value)):
        raise ConfigError("config %s: '%s' harus bilangan positif"
                          % (name, key))
    return int(value) if integer else float(value)


def _backend(name, section, environ):
    settings = dict(BUILTIN.get(name, CUSTOM_DEFAULTS))
    settings.setdefault("label", name)
    mentioned = section is not None
    if section:
        models = []
        if "model" in section:
            models.append(section["model"])
        models.extend(section.get("models", []))
        if "model" in section or "models" in section:
            settings["models"] = models
        settings.update((k, v) for k, v in section.items()
                        if k not in ("model", "models"))
    prefix = "QUOVARINE_%s_" % name.upper().replace("-", "_")
    overrides = {s: environ.get(prefix + s, "") for s in ENV_SUFFIXES}
    key_env = environ.get(prefix + "API_KEY_ENV")
    overrides["API_KEY_ENV"] = None if key_env is None else key_env.strip()
    if any(overrides.values()):
        mentioned = True
    if overrides["BASE_URL"]:
        settings["base_url"] = overrides["BASE_URL"]
    if overrides["MODEL"]:
        settings["models"] = [m.strip() for m in overrides["MODEL"].split(",")
                              if m.strip()]
    problem = None
    if overrides["API_KEY_ENV"] is not None:
        if overrides["API_KEY_ENV"] and not _ENV_NAME.match(
                overrides["API_KEY_ENV"]):
            # Most likely the key itself: never repeated in a message.
            problem = ("%sAPI_KEY_ENV harus nama variabel lingkungan, bukan "
                       "key-nya" % prefix)
        else:
            settings["api_key_env"] = overrides["API_KEY_ENV"]
    for suffix, key, integer in (("WINDOW", "window", True),
                                 ("TIMEOUT", "timeout", False)):
        if overrides[suffix]:
            try:
                settings[key] = _number(overrides[suffix], key, name, integer)
            except ConfigError:
                problem = "%s%s harus bilangan positif" % (prefix, suffix)
    if name == CLOUDFLARE:
        account = environ.get(ACCOUNT_ENV) or settings.get("account_id")
        if not settings.get("base_url") and account:
            settings["base_url"] = CLOUDFLARE_URL % urllib.parse.quote(
                account.strip(), safe="")
    models = []
    for model in settings["models"]:
        if model not in models:
            models.append(model)
    backend = Backend(name, settings["label"],
                      (settings.get("base_url") or "").rstrip("/"), models,
                      settings.get("api_key_env") or "", settings["window"],
                      settings.get("timeout", DEFAULT_TIMEOUT), mentioned)
    backend.problem = problem or _problem(backend, environ)
    return backend


def _problem(backend, environ):
    if not backend.base_url:
        if backend.name == CLOUDFLARE:
            return "%s belum diisi" % ACCOUNT_ENV
        return "base_url belum diatur"
    url = urllib.parse.urlsplit(backend.base_url)
    if url.scheme not in ("http", "https") or not url.hostname:
        return "base_url harus alamat http:// atau https://"
    if not backend.models:
        return "model belum diatur"
    if backend.api_key_env and not backend.key(environ):
        return "variabel %s kosong" % backend.api_key_env
    return None


def _safe(text):
    """A name from the file, cut short, fit to appear in an error."""
    text = str(text)
    return text if len(text) <= 40 else text[:37] + "..."


# The file.

def read_file(path):
    path = os.path.abspath(os.path.expanduser(path))
    try:
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
    except FileNotFoundError:
        raise ConfigError("config tidak ditemukan: %s" % path) from None
    except (OSError, UnicodeDecodeError) as err:
        raise ConfigError("config tidak bisa dibaca: %s: %s" % (
            path, getattr(err, "strerror", None) or "bukan teks UTF-8")
        ) from None
    if text.lstrip().startswith("{"):
        try:
            data = json.loads(text)
        except ValueError as err:
            raise ConfigError("config %s: JSON tidak valid di baris %d"
                              % (path, err.lineno)) from None
    else:
        try:
            data = parse_yaml(text)
        except ConfigError as err:
            raise ConfigError("config %s: %s" % (path, err)) from None
    if data is None:
        return {}
    if not isinstance(data, dict):
        raise ConfigError("config %s: isinya harus pemetaan kunci: nilai"
                          % path)
    return data


def parse_yaml(text):
    """The subset of YAML a settings file needs: nested mappings, lists of
    scalars (block or [flow]), plain and quoted scalars, # comments.
    Every scalar stays text; the reader of a setting decides its type."""
    lines = []
    for number, raw in enumerate(text.splitlines(), 1):
        body = _strip_comment(raw, number).rstrip()
        if not body.strip():
            continue
        indent = len(body) - len(body.lstrip(" "))
        if body[indent:indent + 1] == "\t":
            raise ConfigError("baris %d: indentasi memakai tab" % number)
        if body.strip() in ("---", "..."):
            continue
        lines.append((number, indent, body.strip()))
    if not lines:
        return None
    value, pos = _block(lines, 0, lines[0][1])
    if pos < len(lines):
        raise ConfigError("baris %d: indentasi tidak sesuai" % lines[pos][0])
    return value


def _strip_comment(raw, number):
    quote, escaped = None, False
    for i, char in enumerate(raw):
        if quote:
            if escaped:
                escaped = False
            elif char == "\\" and quote == '"':
                escaped = True
            elif char == quote:
                quote = None
        elif char in "\"'" and (i == 0 or raw[i - 1] in " \t:[,-'"):
            quote = char
        elif char == "#" and (i == 0 or raw[i - 1] in " \t"):
            return raw[:i]
    return raw


def _is_item(body):
    return body == "-" or body.startswith("- ")


def _block(lines, pos, indent):
    if _is_item(lines[pos][2]):
        return _sequence(lines, pos, indent)
    return _mapping(lines, pos, indent)


_KEY = re.compile(r"""^("(?:[^"\\]|\\.)*"|'(?:[^']|'')*'|[^\s"'#][^:]*?)"""
                  r"""\s*:(?:\s+(.*))?$""")


def _mapping(lines, pos, indent):
    result = {}
    while pos < len(lines):
        number, level, body = lines[pos]
        if level < indent:
            break
        if level > indent or _is_item(body):
            raise ConfigError("baris %d: indentasi tidak sesuai" % number)
        match = _KEY.match(body)
        if not match:
            raise ConfigError("baris %d: diharapkan 'kunci: nilai'" % number)
        key = _scalar(match.group(1), number)
        if key in result:
            raise ConfigError("baris %d: kunci %s muncul dua kali"
                              % (number, _safe(key)))
        rest = match.group(2)
        pos += 1
        if rest is None or rest == "":
            if pos < len(lines) and (lines[pos][1] > indent or (
                    lines[pos][1] == indent and _is_item(lines[pos][2]))):
                value, pos = _block(lines, pos, lines[pos][1])
            else:
                value = ""
        else:
            value = _value(rest, number)
        result[key] = value
    return result, pos


def _sequence(lines, pos, indent):
    result = []
    while pos < len(lines):
        number, level, body = lines[pos]
        if level < indent or (level == indent and not _is_item(body)):
            break
        if level > indent:
            raise ConfigError("baris %d: daftar bertingkat tidak didukung"
                              % number)
        result.append(_value(body[1:].strip(), number))
        pos += 1
    return result, pos


def _value(text, number):
    if text.startswith("["):
        if not text.endswith("]"):
            raise ConfigError("baris %d: daftar [..] tidak ditutup" % number)
        inner = text[1:-1].strip()
        if not inner:
            return []
        return [_scalar(part.strip(), number) for part in _split(inner,
                                                                  number)]
    if text.startswith("{"):
        raise ConfigError("baris %d: pemetaan {..} tidak didukung; tulis "
                          "per baris" % number)
    return _scalar(text, number)


def _split(text, number):
    parts, current, quote = [], "", None
    for char in text:
        if quote:
            current += char
            if char == quote:
                quote = None
        elif char in "\"'" and not current.strip():
            quote = char
            current += char
        elif char == ",":
            parts.append(current)
            current = ""
        else:
            current += char
    if quote:
        raise ConfigError("baris %d: tanda kutip tidak ditutup" % number)
    parts.append(current)
    if any(not p.strip() for p in parts):
        raise ConfigError("baris %d: isi daftar kosong" % number)
    return parts


def _scalar(text, number):
    if len(text) >= 2 and text[0] == text[-1] == '"':
        try:
            value = json.loads(text)
        except ValueError:
            raise ConfigError("baris %d: teks berkutip tidak valid"
                              % number) from None
        return value
    if len(text) >= 2 and text[0] == text[-1] == "'":
        inner = text[1:-1]
        if re.search(r"(?<!')'(?!')", inner.replace("''", "")):
            raise ConfigError("baris %d: teks berkutip tidak valid" % number)
        return inner.replace("''", "'")
    if text[:1] in ("\"", "'"):
        raise ConfigError("baris %d: tanda kutip tidak ditutup" % number)
    return text
