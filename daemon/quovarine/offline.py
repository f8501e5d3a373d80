"""The built-in offline agent: a deterministic provider that needs no model.

It reads the latest user request, turns it into steps and carries them out
with the agent's real tools, one tool call per round, describing each
result in the next round. Requests are understood in Indonesian and in
English (a step is answered in the language it was asked in); anything
else gets the help text. Several requests can be chained with "lalu",
"kemudian" or "then".

Indonesian                             English
-------------------------------------  -------------------------------------
baca <file>                            read <file>   (also: cat, show)
daftar file [folder]                   list files [folder]   (also: ls)
cari <teks>                            search [for] <text>
cari file <pola>, temukan <pola>       find <pattern>   (a glob: *.py)
tulis <file>: <isi>                    write <file>: <text>
buat file <file> berisi <isi>          create file <file> with <text>
ganti "<lama>" dengan "<baru>" di <f>  replace "<old>" with "<new>" in <f>
jalankan <perintah>                    run <command>   (also: $ <command>)
buka <url>                             open <url>   (also: visit, browse)
tambah todo <teks>                     add todo <text>
mulai todo <n>, selesai todo <n>       start todo <n>, complete todo <n>
hapus todo <n>, hapus semua todo       remove todo <n>, clear todos
daftar todo                            list todos
tambah kartu <judul>                   add card <title>
  [prioritas tinggi|sedang|rendah]       [priority high|medium|low]
pindahkan kartu <id> ke <kolom>        move card <id> to <column>
  (todo, in_progress, done)              (todo, in_progress, done)
tampilkan papan                        show board
bantuan                                help

The text to write may also start on the next line (tulis/write <file>
followed by a line break). Texts in quotes may use "double", 'single' or
`back` quotes. A file's text is written as given, with a final line break
added when it lacks one; a text wrapped in a ``` fence is written without
the fence. "buka"/"open" with something that is not a web address
(README.md) reads that file.
In plan mode, writing, editing and running are described, not done.
"""

import json
import os
import re
import threading

from .providers import ModelInfo, Provider, TextDelta, ToolCall
from .workspace import shown_name

MODEL_ID = "offline"
MODEL_NAME = "Agen offline (lokal, tanpa jaringan)"
WINDOW = 32768
# What an answer shows of a file or a page; the tools keep everything.
SHOW_LINES = 400
SHOW_CHARS = 20000
SHOW_ENTRIES = 200

HELP = {
    "id": """Saya agen offline quovarine: bekerja tanpa jaringan dan tanpa \
model, dan memahami permintaan berikut (juga dalam bahasa Inggris):

- baca <file> — tampilkan isi file
- daftar file [folder] — daftar isi folder
- cari <teks> — cari teks di file project
- cari file <pola> — cari file menurut nama, misalnya: cari file *.py
- tulis <file>: <isi> — tulis file (isi boleh di baris berikutnya)
- ganti "<lama>" dengan "<baru>" di <file> — ubah teks di file
- jalankan <perintah> — jalankan perintah shell di project
- buka <url> — buka halaman di browser dan tampilkan elemennya
- tambah todo <teks>, mulai todo <n>, selesai todo <n>, hapus todo <n>, \
daftar todo
- tambah kartu <judul> [prioritas tinggi|sedang|rendah], \
pindahkan kartu <id> ke todo|in_progress|done, tampilkan papan
- bantuan — teks ini

Gabungkan permintaan dengan "lalu", misalnya: baca README.md lalu jalankan ls
""",
    "en": """I am quovarine's offline agent: I work without a network or a \
model and understand these requests (in Indonesian too):

- read <file> — show a file
- list files [folder] — list a folder
- search <text> — search the project's files for a text
- find <pattern> — find files by name, for example: find *.py
- write <file>: <text> — write a file (the text may start on the next line)
- replace "<old>" with "<new>" in <file> — edit a file
- run <command> — run a shell command in the project
- open <url> — open a page in the browser and list its elements
- add todo <text>, start todo <n>, complete todo <n>, remove todo <n>, \
list todos
- add card <title> [priority high|medium|low], \
move card <id> to todo|in_progress|done, show board
- help — this text

Chain requests with "then", for example: read README.md then run ls
""",
}

_PATH = r"""(?P<path>"[^"]+"|'[^']+'|`[^`]+`|\S+)"""
# A path followed by a colon: the colon is not part of it.
_PATH_NC = r"""(?P<path>"[^"]+"|'[^']+'|`[^`]+`|[^\s:]+)"""
# A path followed by a comma: the comma is not part of it.
_PATH_CLAUSE = r"""(?P<path>"[^"]+"|'[^']+'|`[^`]+`|[^\s,]+)"""
_QUOTED = r"""("[^"]*"|'[^']*'|`[^`]*`)"""
_OLD = _QUOTED.replace("(", "(?P<old>", 1)
_NEW = _QUOTED.replace("(", "(?P<new>", 1)
_TODO = r"(?:to-?dos?)"
_NUM = r"(?:(?:no(?:mor)?|number|#)\s*)?(?P<n>\d+)"
_PRIO = (r"(?:\s+(?:dengan\s+|with\s+)?(?:prioritas|priority)\s+"
         r"(?P<prio>tinggi|sedang|rendah|high|medium|low))?")

# (kind, language, pattern), tried in order against the whole request.
_RULES = [
    ("help", "id", r"(?:bantuan|tolong|menu|\?|apa yang bisa kamu lakukan\??"
                   r"|kamu bisa apa\??|bisa apa saja\??)"),
    ("help", "en", r"(?:help|commands|what can you do\??)"),
    # Board and to-dos come before files: "tambah tugas kanban" and
    # "daftar todo" must not read as anything else.
    ("card_add", "id", r"(?:tambah(?:kan)?|buat)\s+(?:kartu(?:\s+kanban)?"
                       r"|tugas\s+kanban)\s*:?\s+(?P<title>.+?)" + _PRIO),
    ("card_add", "en", r"(?:add|create)\s+(?:an?\s+)?(?:kanban\s+)?card\s*:?"
                       r"\s+(?P<title>.+?)" + _PRIO),
    ("card_add", "en", r"kanban\s+add\s+(?P<title>.+?)" + _PRIO),
    ("card_move", "id", r"(?:pindah(?:kan)?)\s+kartu\s+#?(?P<id>\d+)\s+ke\s+"
                        r"(?:kolom\s+)?(?P<status>.+)"),
    ("card_move", "en", r"move\s+card\s+#?(?P<id>\d+)\s+to\s+"
                        r"(?:column\s+)?(?P<status>.+)"),
    ("board", "id", r"(?:tampilkan|lihat|buka)\s+(?:papan(?:\s+kanban)?"
                    r"|kanban)|papan(?:\s+kanban)?"),
    ("board", "en", r"(?:show|list|open)\s+(?:the\s+)?(?:board|kanban|cards)"
                    r"|board|kanban"),
    ("todo_add", "id", r"(?:tambah(?:kan)?|buat)\s+" + _TODO
                       + r"\s*:?\s+(?P<content>.+)"),
    ("todo_add", "en", r"(?:add|create|new)\s+(?:an?\s+)?" + _TODO
                       + r"\s*:?\s+(?P<content>.+)"),
    ("todo_start", "id", r"(?:mulai(?:kan)?|kerjakan)\s+" + _TODO
                         + r"\s+" + _NUM),
    ("todo_start", "en", r"(?:start|begin)\s+" + _TODO + r"\s+" + _NUM),
    ("todo_done", "id", r"(?:selesai(?:kan)?|tandai\s+selesai)\s+" + _TODO
                        + r"\s+" + _NUM),
    ("todo_done", "en", r"(?:complete|finish|done|check)\s+" + _TODO
                        + r"\s+" + _NUM),
    ("todo_clear", "id", r"(?:hapus\s+semua|bersihkan|kosongkan)\s+" + _TODO),
    ("todo_clear", "en", r"clear\s+(?:all\s+|the\s+)?" + _TODO),
    ("todo_remove", "id", r"hapus\s+" + _TODO + r"\s+" + _NUM),
    ("todo_remove", "en", r"(?:remove|delete)\s+" + _TODO + r"\s+" + _NUM),
    ("todo_list", "id", r"(?:daftar|lihat|tampilkan)\s+" + _TODO),
    ("todo_list", "en", r"(?:list|show)\s+(?:the\s+|my\s+)?" + _TODO
                        + r"|" + _TODO),
    # "cari file X" finds files; "cari X" searches for the text X.
    ("find", "id", r"(?:cari|temukan)\s+(?:file|berkas)\s+(?P<glob>.+)"),
    ("find", "id", r"temukan\s+(?P<glob>.+)"),
    ("find", "en", r"find\s+(?:(?:the\s+)?files?\s+)?(?P<glob>.+)"),
    ("search", "id", r"cari(?:kan)?\s+(?:teks\s+)?(?P<text>.+)"),
    ("search", "en", r"search\s+(?:for\s+)?(?P<text>.+)"),
    ("list", "id", r"(?:daftar|lihat|tampilkan)\s+(?:file|berkas|folder"
                   r"|isi\s+folder)(?:\s+(?:di\s+|dalam\s+)?" + _PATH + ")?"),
    ("list", "en", r"(?:list|show)\s+(?:the\s+)?(?:files|folder|directory)"
                   r"(?:\s+(?:in\s+)?" + _PATH + ")?"),
    ("list", "id", r"ls(?:\s+(?!-)" + _PATH + ")?"),
    ("write", "id", r"(?:tulis|simpan)\s+(?:ke\s+)?(?:file\s+|berkas\s+)?"
                    + _PATH_NC + r"[ \t]*(?::|\n)[ \t]?\n?(?P<content>.*)"),
    ("write", "id", r"(?:tulis|simpan)\s+(?:ke\s+)?(?:file\s+|berkas\s+)?"
                    + _PATH + r"\s+(?:berisi|isinya)\s*:?[ \t]?\n?"
                      r"(?P<content>.*)"),
    ("write", "id", r"(?:buat|bikin)\s+(?:file|berkas)\s+" + _PATH
                    + r"\s+(?:berisi|dengan\s+isi|isinya)\s*:?[ \t]?\n?"
                      r"(?P<content>.*)"),
    ("write", "en", r"(?:write|save)\s+(?:to\s+)?(?:(?:the\s+)?file\s+)?"
                    + _PATH_NC + r"[ \t]*(?::|\n)[ \t]?\n?(?P<content>.*)"),
    ("write", "en", r"(?:create|make)\s+(?:an?\s+)?(?:file\s+)?" + _PATH
                    + r"\s+(?:with|containing)\s*:?[ \t]?\n?"
                      r"(?P<content>.*)"),
    ("patch", "id", r"(?:ganti|ubah)\s+" + _OLD + r"\s+(?:dengan|menjadi|jadi)"
                    r"\s+" + _NEW + r"\s+(?:di|pada|dalam)\s+(?:file\s+)?"
                    + _PATH),
    ("patch", "id", r"(?:di|pada)\s+(?:file\s+)?" + _PATH_CLAUSE
                    + r"\s*,?\s+(?:ganti|ubah)\s+" + _OLD
                    + r"\s+(?:dengan|menjadi|jadi)\s+" + _NEW),
    ("patch", "en", r"(?:replace|change)\s+" + _OLD + r"\s+(?:with|to|by)\s+"
                    + _NEW + r"\s+in\s+(?:(?:the\s+)?file\s+)?" + _PATH),
    ("patch", "en", r"in\s+(?:(?:the\s+)?file\s+)?" + _PATH_CLAUSE
                    + r"\s*,?\s+(?:replace|change)\s+" + _OLD
                    + r"\s+(?:with|to|by)\s+" + _NEW),
    ("run", "id", r"(?:jalankan|eksekusi)\s+(?:perintah\s+)?(?P<command>.+)"),
    ("run", "en", r"(?:run|execute|exec)\s+(?:the\s+)?(?:command\s+)?"
                  r"(?P<command>.+)"),
    ("run", "en", r"\$\s*(?P<command>.+)"),
    ("run", "id", r"(?P<command>ls\s+-.*)"),
    ("open", "id", r"(?:buka|kunjungi)\s+(?:halaman\s+|situs\s+|url\s+)?"
                   r"(?P<target>\S+)(?:\s+di\s+browser)?"),
    ("open", "en", r"(?:open|visit|browse|go\s+to)\s+(?:the\s+)?"
                   r"(?:page\s+|site\s+|url\s+)?(?P<target>\S+)"
                   r"(?:\s+in\s+(?:the\s+)?browser)?"),
    ("read", "id", r"(?:baca|tampilkan|lihat)\s+(?:isi\s+)?"
                   r"(?:file\s+|berkas\s+)?" + _PATH),
    ("read", "en", r"(?:read|cat|show|view)\s+(?:the\s+)?(?:file\s+)?"
                   + _PATH),
]
# Compiled with the first request: they take milliseconds, and the daemon's
# first answer ("agent.init") needs none of them. Turns run on threads of
# their own, hence the lock.
_compiled = None
_compiled_lock = threading.Lock()


def _compiled_rules():
    global _compiled
    with _compiled_lock:
        if _compiled is None:
            _compiled = [(kind, lang,
                          re.compile(pattern, re.IGNORECASE | re.DOTALL))
                         for kind, lang, pattern in _RULES]
        return _compiled


_SEPARATOR = re.compile(
    r"\s*[,;]?\s+(?:lalu|kemudian|setelah\s+itu|then|and\s+then"
    r"|after\s+that)\s+", re.IGNORECASE)

_WEB_TLDS = {
    "com", "org", "net", "io", "dev", "app", "ai", "id", "co", "edu", "gov",
    "info", "biz", "me", "tech", "site", "xyz", "cloud", "page", "uk", "us",
    "de", "jp", "sg", "au", "ca", "nl", "fr", "eu", "workers", "pages",
}
_HOST = re.compile(
    r"^(?:localhost|\d{1,3}(?:\.\d{1,3}){3})(?::\d+)?(?:/\S*)?$",
    re.IGNORECASE)
_DOMAIN = re.compile(
    r"^(?:[a-z0-9-]+\.)+(?P<tld>[a-z]{2,})(?::\d+)?(?:/\S*)?$",
    re.IGNORECASE)

_PRIORITY = {"tinggi": "high", "sedang": "medium", "rendah": "low",
             "high": "high", "medium": "medium", "low": "low"}
_PRIORITY_ID = {"high": "tinggi", "medium": "sedang", "low": "rendah"}
_BOARD_STATUS = {
    "todo": "todo", "to-do": "todo", "to do": "todo",
    "in_progress": "in_progress", "in progress": "in_progress",
    "in-progress": "in_progress", "progress": "in_progress",
    "dikerjakan": "in_progress", "proses": "in_progress",
    "doing": "in_progress",
    "done": "done", "selesai": "done",
}

_ID_WORDS = {"apa", "yang", "bisa", "kamu", "saya", "tolong", "ini", "itu",
             "dan", "dengan", "untuk", "tidak", "bagaimana", "cara", "buat",
             "ada", "di", "ke", "dari", "mau", "ingin", "coba", "bantu"}
_EN_WORDS = {"the", "what", "how", "can", "you", "please", "i", "is", "do",
             "my", "to", "a", "an", "of", "and", "with", "for", "this",
             "that", "want", "would", "could", "help"}


class Step:
    """One thing a request asks for: a tool call, or text only."""

    def __init__(self, kind, lang, tool=None, args=None, text=None):
        self.kind = kind
        self.lang = lang
        self.tool = tool
        self.args = args or {}
        self.text = text

    def __repr__(self):
        return "Step(%r, %r, %r, %r)" % (self.kind, self.lang, self.tool,
                                         self.args)


def detect_language(text):
    words = re.findall(r"[a-z]+", text.lower())
    english = sum(w in _EN_WORDS for w in words)
    indonesian = sum(w in _ID_WORDS for w in words)
    return "en" if english > indonesian else "id"


def unquote(text):
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "\"'`":
        return text[1:-1]
    return text


def literal(text):
    """A regular expression that finds text as it is, in both dialects the
    search tool may use: only characters that are special in both are
    escaped (re.escape escapes spaces, which ripgrep refuses)."""
    return re.sub(r"[\\.+*?()|\[\]{}^$]", r"\\\g<0>", text)


def file_content(text):
    """The text to write: unfenced or unquoted, ending in a line break."""
    stripped = text.strip()
    fence = re.match(r"^(`{3,}|~{3,})[^\n]*\n(.*?)\n?\1\s*$", stripped,
                     re.DOTALL)
    if fence:
        text = fence.group(2)
    elif (len(stripped) >= 2 and stripped[0] == stripped[-1]
          and stripped[0] in "\"'" and "\n" not in stripped):
        text = stripped[1:-1]
    if text and not text.endswith("\n"):
        text += "\n"
    return text


def web_address(target):
    """The URL to open for target, or None when it names a local file."""
    if re.match(r"^[a-z][a-z0-9+.-]*://", target, re.IGNORECASE):
        return target
    if target.lower().startswith(("about:", "data:")):
        return target
    if _HOST.match(target):
        return "http://" + target
    match = _DOMAIN.match(target)
    if match and (target.lower().startswith("www.")
                  or match.group("tld").lower() in _WEB_TLDS):
        return "https://" + target
    return None


def parse_one(text):
    """The step for one request, or None when it is not understood."""
    text = text.strip()
    for kind, lang, pattern in _compiled_rules():
        match = pattern.fullmatch(text)
        if match:
            return _step(kind, lang, match.groupdict())
    return None


def _step(kind, lang, groups):
    if kind == "help":
        return Step("help", lang)
    if kind == "read":
        return Step(kind, lang, "read_file",
                    {"path": unquote(groups["path"])})
    if kind == "list":
        path = groups.get("path")
        return Step(kind, lang, "list_files",
                    {"path": unquote(path) if path else "."})
    if kind == "search":
        # A plain text, not a regular expression.
        wanted = unquote(groups["text"].strip())
        return Step(kind, lang, "search", {"pattern": literal(wanted)},
                    text=wanted)
    if kind == "find":
        return Step(kind, lang, "find_files",
                    {"pattern": unquote(groups["glob"].strip())})
    if kind == "write":
        return Step(kind, lang, "write_file",
                    {"path": unquote(groups["path"]),
                     "content": file_content(groups["content"])})
    if kind == "patch":
        return Step(kind, lang, "patch_file",
                    {"path": unquote(groups["path"]),
                     "old_text": unquote(groups["old"]),
                     "new_text": unquote(groups["new"])})
    if kind == "run":
        command = groups["command"].strip()
        if len(command) >= 2 and command[0] == command[-1] == "`":
            command = command.strip("`")
        return Step(kind, lang, "run_command", {"command": command})
    if kind == "open":
        target = groups["target"].rstrip(".,")
        url = web_address(target)
        if url is None:
            return Step("read", lang, "read_file", {"path": unquote(target)})
        return Step("browse", lang, "browse", {"url": url})
    if kind.startswith("todo_"):
        action = {"todo_add": "add", "todo_start": "start",
                  "todo_done": "complete", "todo_remove": "remove",
                  "todo_clear": "clear", "todo_list": "list"}[kind]
        args = {"action": action}
        if groups.get("content"):
            args["content"] = groups["content"].strip()
        if groups.get("n"):
            args["index"] = int(groups["n"])
        return Step(kind, lang, "todo", args)
    if kind == "card_add":
        args = {"action": "add", "title": unquote(groups["title"].strip()),
                "priority": _PRIORITY[(groups.get("prio") or "medium")
                                      .lower()]}
        return Step(kind, lang, "kanban", args)
    if kind == "card_move":
        wanted = unquote(groups["status"].strip().rstrip(".")).lower()
        status = _BOARD_STATUS.get(wanted)
        if status is None:
            return None
        return Step(kind, lang, "kanban",
                    {"action": "move", "id": int(groups["id"]),
                     "status": status})
    if kind == "board":
        return Step(kind, lang, "kanban", {"action": "list"})
    raise ValueError(kind)


def parse_request(text):
    """The steps of a request; unknown requests give the help step."""
    parts = _SEPARATOR.split(text.strip())
    if len(parts) > 1:
        steps = [parse_one(part) for part in parts]
        if all(steps):
            return steps
    step = parse_one(text)
    if step is None:
        return [Step("help", detect_language(text))]
    return [step]


def plan(text, plan_mode):
    steps = parse_request(text)
    if not plan_mode:
        return steps
    planned = []
    for step in steps:
        if step.tool in ("write_file", "patch_file", "run_command"):
            planned.append(Step("planned", step.lang, text=_planned(step)))
        else:
            planned.append(step)
    return planned


def chunk_text(text, size=32):
    """Pieces of about size characters, split at spaces; they join back."""
    return list(_chunks(text, size))


def _chunks(text, size):
    # Walks each word by index: cutting the rest off a long word again and
    # again would copy it once per piece, and a word of megabytes (one
    # pasted line) would take many seconds before the first piece shows.
    current = ""
    for match in re.finditer(r"\S+\s*|\s+", text):
        token = match.group()
        start = 0
        while len(token) - start > 2 * size:
            if current:
                yield current
                current = ""
            yield token[start:start + 2 * size]
            start += 2 * size
        current += token[start:] if start else token
        if len(current) >= size:
            yield current
            current = ""
    if current:
        yield current


class OfflineProvider(Provider):
    name = "offline"

    def models(self):
        return [ModelInfo(MODEL_ID, MODEL_NAME, self, window=WINDOW)]

    def complete(self, request):
        text = next_message(request.messages, request.plan_mode)
        calls = [x for x in text if isinstance(x, ToolCall)]
        body = "".join(x for x in text if isinstance(x, str))
        # Piece by piece, so that an interrupt is seen between pieces.
        for piece in _chunks(body, 32):
            yield TextDelta(piece)
        for call in calls:
            yield call


def next_message(messages, plan_mode):
    """The next assistant message as a list of texts and at most one call.

    The conversation since the latest user request tells how far the plan
    has come: each tool result there belongs to the plan's next tool step.
    """
    start = max((i for i, m in enumerate(messages) if m["role"] == "user"),
                default=None)
    if start is None:
        return [HELP["id"]]
    steps = plan(messages[start]["content"], plan_mode)
    results = [m.get("result") or {} for m in messages[start + 1:]
               if m["role"] == "tool"]
    done = len(results)
    parts = []
    seen = 0
    for step in steps:
        if step.tool is None:
            if seen == done:
                parts.append(_text_step(step))
            continue
        if seen == done - 1:
            parts.append(_describe(step, results[seen]))
        elif seen == done:
            parts.append(_intro(step))
            return _paragraphs(parts) + [
                ToolCall("call_%d" % (seen + 1), step.tool, step.args)]
        seen += 1
    return _paragraphs(parts)


def _paragraphs(parts):
    parts = [p.strip("\n") for p in parts if p and p.strip()]
    return ["\n\n".join(parts)] if parts else []


def _t(lang, indonesian, english):
    return english if lang == "en" else indonesian


def _text_step(step):
    if step.kind == "help":
        return HELP[step.lang]
    return step.text


def _planned(step):
    a, lang = step.args, step.lang
    if step.tool == "write_file":
        size = len(a["content"].encode("utf-8"))
        what = _t(lang, "menulis `%s` (%d byte)", "write `%s` (%d bytes)") % (
            a["path"], size)
    elif step.tool == "patch_file":
        what = _t(lang, "mengganti %s dengan %s di `%s`",
                  "replace %s with %s in `%s`") % (
            json.dumps(a["old_text"], ensure_ascii=False),
            json.dumps(a["new_text"], ensure_ascii=False), a["path"])
    else:
        what = _t(lang, "menjalankan `%s`", "run `%s`") % a["command"]
    return _t(lang, "Plan mode: saya akan %s. Tidak dijalankan selama plan "
                    "mode aktif.",
              "Plan mode: I would %s. Nothing is changed while plan mode is "
              "on.") % what


def _intro(step):
    a, lang = step.args, step.lang
    if step.tool == "read_file":
        return _t(lang, "Membaca `%s`…", "Reading `%s`…") % a["path"]
    if step.tool == "list_files":
        return _t(lang, "Melihat isi `%s`…", "Listing `%s`…") % a["path"]
    if step.tool == "search":
        return _t(lang, "Mencari `%s`…", "Searching for `%s`…") % step.text
    if step.tool == "find_files":
        return _t(lang, "Mencari file `%s`…",
                  "Finding files `%s`…") % a["pattern"]
    if step.tool == "write_file":
        size = len(a["content"].encode("utf-8"))
        return _t(lang, "Menulis `%s` (%d byte)…",
                  "Writing `%s` (%d bytes)…") % (a["path"], size)
    if step.tool == "patch_file":
        return _t(lang, "Mengubah `%s`…", "Editing `%s`…") % a["path"]
    if step.tool == "run_command":
        return _t(lang, "Menjalankan `%s`…",
                  "Running `%s`…") % a["command"]
    if step.tool == "browse":
        return _t(lang, "Membuka %s di browser…",
                  "Opening %s in the browser…") % a["url"]
    if step.tool == "todo":
        if a["action"] == "list":
            return _t(lang, "Melihat daftar to-do…",
                      "Checking the to-dos…")
        return _t(lang, "Memperbarui daftar to-do…",
                  "Updating the to-dos…")
    if a["action"] == "list":
        return _t(lang, "Melihat papan kanban…", "Checking the board…")
    return _t(lang, "Memperbarui papan kanban…", "Updating the board…")


def _describe(step, result):
    lang = step.lang
    if result.get("ok") is not True:
        error = result.get("error") or _t(lang, "gagal", "failed")
        return _t(lang, "Gagal: %s.", "Failed: %s.") % error
    handler = {
        "read_file": _describe_read, "list_files": _describe_list,
        "search": _describe_search, "find_files": _describe_find,
        "write_file": _describe_write, "patch_file": _describe_patch,
        "run_command": _describe_run, "browse": _describe_browse,
        "todo": _describe_todo, "kanban": _describe_kanban,
    }[step.tool]
    return handler(step, result)


def _fenced(text, info=""):
    longest = max((len(run) for run in re.findall(r"`+", text)), default=0)
    fence = "`" * max(3, longest + 1)
    return "%s%s\n%s\n%s" % (fence, info, text.rstrip("\n"), fence)


def _language(path):
    """A fence's info string for a file: its extension, which names the
    language the front end colours it as; empty when it has none usable."""
    ext = os.path.splitext(str(path or ""))[1][1:]
    return ext if re.fullmatch(r"[A-Za-z0-9+]{1,10}", ext) else ""


def _shorten(text, lang):
    lines = text.splitlines()
    cut = False
    if len(lines) > SHOW_LINES:
        lines, cut = lines[:SHOW_LINES], True
    shown = "\n".join(lines)
    if len(shown) > SHOW_CHARS:
        shown, cut = shown[:SHOW_CHARS], True
    note = ""
    if cut:
        note = _t(lang, "\n\n(ditampilkan sebagian)", "\n\n(shown in part)")
    return shown, note


def _describe_read(step, r):
    lang = step.lang
    head = _t(lang, "`%s` (%d baris, %d byte):",
              "`%s` (%d lines, %d bytes):") % (
        r.get("path"), r.get("lines", 0), r.get("bytes", 0))
    # The user sees the text itself, without the line numbers.
    content = _NUMBERED.sub("", r.get("content") or "")
    if not content:
        return head + _t(lang, " file kosong.", " the file is empty.")
    shown, note = _shorten(content, lang)
    if r.get("truncated") and not note:
        note = _t(lang, "\n\n(ditampilkan sebagian)", "\n\n(shown in part)")
    return "%s\n\n%s%s" % (head, _fenced(shown, _language(r.get("path"))), note)


_NUMBERED = re.compile(r"^ *\d+\t", re.MULTILINE)


def _more(lang, count):
    if not count:
        return ""
    return _t(lang, "\n\n(%d lagi tidak ditampilkan)",
              "\n\n(%d more not shown)") % count


def _s(count):
    return "" if count == 1 else "s"


def _describe_search(step, r):
    lang = step.lang
    if not r.get("matches"):
        return _t(lang, "Tidak ada yang cocok dengan `%s`.",
                  "Nothing matches `%s`.") % step.text
    lines, files = r.get("matches", 0), r.get("files", 0)
    head = _t(lang, "`%s` ditemukan di %d baris, %d file:",
              "`%s` found on %d line%s in %d file%s:") % (
        (step.text, lines, files) if lang == "id" else
        (step.text, lines, _s(lines), files, _s(files)))
    shown, note = _shorten(r.get("results") or "", lang)
    return "%s\n\n%s%s%s" % (head, _fenced(shown), note,
                               _more(lang, r.get("omitted")))


def _describe_find(step, r):
    lang = step.lang
    if not r.get("count"):
        return _t(lang, "Tidak ada file yang cocok dengan `%s`.",
                  "No file matches `%s`.") % step.args["pattern"]
    count = r.get("count", 0)
    head = _t(lang, "%d file cocok dengan `%s` (terbaru dulu):",
              "%d file%s match%s `%s` (newest first):") % (
        (count, step.args["pattern"]) if lang == "id" else
        (count, _s(count), "es" if count == 1 else "", step.args["pattern"]))
    shown, note = _shorten(r.get("paths") or "", lang)
    return "%s\n\n%s%s%s" % (head, _fenced(shown), note,
                               _more(lang, r.get("omitted")))


def _describe_list(step, r):
    lang = step.lang
    entries = r.get("entries") or []
    head = _t(lang, "Isi `%s` (%d entri):", "`%s` holds %d entries:") % (
        r.get("path"), len(entries))
    if not entries:
        return head + _t(lang, " kosong.", " it is empty.")
    lines = []
    for entry in entries[:SHOW_ENTRIES]:
        # One line per entry, whatever the name holds.
        name = shown_name(str(entry.get("name")))
        if entry.get("dir"):
            lines.append("- %s/" % name)
        else:
            lines.append("- %s (%d byte)" % (name, entry.get("size", 0)))
    if len(entries) > SHOW_ENTRIES:
        lines.append(_t(lang, "- … %d lagi", "- … %d more") % (
            len(entries) - SHOW_ENTRIES))
    return head + "\n\n" + "\n".join(lines)


def _describe_write(step, r):
    if r.get("created"):
        text = _t(step.lang, "Selesai: `%s` dibuat (%d byte, %d baris).",
                  "Done: `%s` created (%d bytes, %d lines).")
    else:
        text = _t(step.lang, "Selesai: `%s` ditimpa (%d byte, %d baris).",
                  "Done: `%s` overwritten (%d bytes, %d lines).")
    return text % (r.get("path"), r.get("bytes", 0), r.get("lines", 0))


def _describe_patch(step, r):
    count = r.get("replacements", 0)
    return _t(step.lang, "Selesai: %d kemunculan diganti di `%s`.",
              "Done: %d occurrence%s replaced in `%s`.") % (
        (count, r.get("path")) if step.lang == "id"
        else (count, "" if count == 1 else "s", r.get("path")))


def _describe_run(step, r):
    return _t(step.lang, "Perintah selesai dengan kode 0 (%d baris keluaran).",
              "The command finished with code 0 (%d lines of output).") % (
        r.get("lines", 0))


def _describe_browse(step, r):
    lang = step.lang
    snapshot = r.get("snapshot") or ""
    if not snapshot:
        return _t(lang, "Halaman %s terbuka; tidak ada elemen interaktif.",
                  "%s is open; it has no interactive elements.") % r.get("url")
    head = _t(lang, "Halaman %s terbuka; %d elemen interaktif:",
              "%s is open; %d interactive elements:") % (
        r.get("url"), r.get("elements", 0))
    shown, note = _shorten(snapshot, lang)
    return "%s\n\n%s%s" % (head, _fenced(shown, _language(r.get("path"))), note)


_TODO_MARK = {"pending": "[ ]", "in_progress": "[~]", "completed": "[x]"}


def _describe_todo(step, r):
    lang = step.lang
    done = {
        "add": _t(lang, "To-do ditambahkan.", "To-do added."),
        "start": _t(lang, "To-do %s sedang dikerjakan.",
                    "To-do %s is in progress."),
        "complete": _t(lang, "To-do %s selesai.", "To-do %s completed."),
        "remove": _t(lang, "To-do %s dihapus.", "To-do %s removed."),
        "clear": _t(lang, "Semua to-do dihapus.", "All to-dos cleared."),
        "list": "",
    }[step.args["action"]]
    if "%s" in done:
        done = done % step.args.get("index")
    todos = r.get("todos") or []
    if not todos:
        listing = _t(lang, "Daftar to-do kosong.", "The to-do list is empty.")
    else:
        listing = "To-do:\n" + "\n".join(
            "%d. %s %s" % (i, _TODO_MARK.get(t.get("status"), "[ ]"),
                           t.get("content"))
            for i, t in enumerate(todos, 1))
    return (done + "\n\n" + listing) if done else listing


def _describe_kanban(step, r):
    lang = step.lang
    action = step.args["action"]
    if action == "add":
        task = r.get("task") or {}
        priority = task.get("priority")
        if lang == "id":
            priority = _PRIORITY_ID.get(priority, priority)
        return _t(lang, "Kartu #%s \"%s\" ditambahkan ke kolom todo "
                        "(prioritas %s).",
                  "Card #%s \"%s\" added to the todo column "
                  "(priority %s).") % (task.get("id"), task.get("title"),
                                       priority)
    if action == "move":
        task = r.get("task") or {}
        return _t(lang, "Kartu #%s dipindah ke %s.",
                  "Card #%s moved to %s.") % (task.get("id"),
                                              task.get("status"))
    tasks = r.get("tasks") or []
    if not tasks:
        return _t(lang, "Papan kanban kosong.", "The kanban board is empty.")
    lines = []
    for status in ("todo", "in_progress", "done"):
        column = [t for t in tasks if t.get("status") == status]
        lines.append("%s (%d)" % (status, len(column)))
        lines.extend("- #%s %s [%s]" % (t.get("id"), t.get("title"),
                                        t.get("priority"))
                     for t in column)
    return _t(lang, "Papan kanban:", "Kanban board:") + "\n\n" + "\n".join(
        lines)
