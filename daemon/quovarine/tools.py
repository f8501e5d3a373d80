"""The agent's tools. Each takes a dict of arguments and returns a result dict.

Tools reach the outside world only through the host (the running turn):
the permission question, streamed output, the browser, the to-do list and
the board. Every tool that writes or runs something asks permission first;
paths are checked against the project root before anyone is asked.
"""

import os
import re

from . import diffs, sandbox, search as searching, workspace
from .store import BOARD_STATUSES, PRIORITIES
from .wire import RpcError

TODO_STATUSES = ("pending", "in_progress", "completed")

# Result members that only the agent reads; the front end gets the rest.
BULKY = ("content", "output", "entries", "snapshot", "todos", "tasks",
         "results", "paths")
# Result members for the front end alone: the model knows its own edit, and
# a diff would cost it tokens for nothing.
SHOWN_ONLY = ("diff", "diff_omitted")
# Lines read_file gives at once, and characters kept of each line.
MAX_READ_LINES = 2000
MAX_LINE_CHARS = 2000


class ToolError(Exception):
    pass


def _string(args, key, default=None, allow_empty=False):
    value = args.get(key, default)
    if not isinstance(value, str):
        raise ToolError("argumen '%s' harus berupa teks" % key)
    if not allow_empty and not value.strip():
        raise ToolError("argumen '%s' kosong" % key)
    return value


def _int(args, key):
    value = args.get(key)
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, int):
        raise ToolError("argumen '%s' harus berupa bilangan bulat" % key)
    return value


def _located(host, path):
    """(real path, exists) of path for describing a step; the file
    functions resolve the path again when they use it, and refuse it if it
    leads anywhere else by then."""
    try:
        return workspace.locate(host.root, path)
    except workspace.WorkspaceError as err:
        raise ToolError(str(err)) from None


# Parts of the project whose contents run later outside the sandbox or steer
# us (a nested repository's .git too): a change there is always asked about,
# whatever the mode.
_ALWAYS_ASKED_FOLDERS = (".git", ".venv", ".quovarine")
_ALWAYS_ASKED_FILES = ("quovarine-cli",)


def _refused(host):
    refusal = getattr(host, "refusal", None)
    return ToolError(refusal() if refusal else "izin ditolak oleh pengguna")


def _ask(host, name, description, args, extra=None):
    if not host.confirm(name, description, args, extra=extra):
        raise _refused(host)


def _ask_change(host, name, description, args, rel, extra=None):
    """A file change inside the project: asked, except in auto-edit mode
    where only the always-asked parts are."""
    parts = rel.split(os.sep)
    guarded = (rel in _ALWAYS_ASKED_FILES
               or any(p in _ALWAYS_ASKED_FOLDERS for p in parts))
    if getattr(host, "mode", None) == "auto-edit" and not guarded:
        return
    _ask(host, name, description, args, extra)


def _diff_members(rel, old, new):
    """The diff of a change as members of the question and the result."""
    diff = diffs.unified(rel, old, new)
    members = {"diff": diff.text}
    if diff.omitted:
        members["diff_omitted"] = diff.omitted
    return diff, members


def _current_text(host, path, real):
    """The text of the file a write replaces, or None when it has none to
    show (missing, binary, not UTF-8, too large to read whole)."""
    try:
        content, size = workspace.read_text(path, strict=True, root=host.root,
                                            expect=real)
    except workspace.WorkspaceError:
        return None
    return content if size <= workspace.MAX_READ_BYTES else None


def _optional_int(args, key, default):
    if args.get(key) is None:
        return default
    value = _int(args, key)
    if value < 1:
        raise ToolError("argumen '%s' harus 1 atau lebih" % key)
    return value


def read_file(host, args):
    path = _string(args, "path")
    offset = _optional_int(args, "offset", 1)
    limit = _optional_int(args, "limit", None)
    count = min(limit or MAX_READ_LINES, MAX_READ_LINES)
    real, _ = _located(host, path)
    try:
        found = workspace.read_range(
            path, offset, count, root=host.root, expect=real,
            max_chars=MAX_LINE_CHARS, token=getattr(host, "token", None))
    except workspace.WorkspaceError as err:
        raise ToolError(str(err)) from None
    lines, total, size = found.lines, found.total, found.size
    # Past MAX_SCAN_BYTES lines are not counted: "lebih dari" says so.
    counted = ("lebih dari %d baris" if found.more else "%d") % total
    if offset > max(total, 1) and found.more:
        raise ToolError("offset %d melewati batas baca (%d MiB; file ini "
                        "%s)" % (offset, workspace.MAX_SCAN_BYTES >> 20,
                                 counted))
    if offset > max(total, 1):
        raise ToolError("offset %d melewati akhir file (%d baris)"
                        % (offset, total))
    result = {"ok": True, "path": workspace.relative(host.root, real),
              "bytes": size, "lines": total,
              "content": "\n".join("%6d\t%s" % (offset + i, line)
                                   for i, line in enumerate(lines))}
    if found.more:
        result["lines_at_least"] = True
    last = offset + len(lines) - 1
    if (last < total or found.more) and (limit is None or limit > count):
        result["truncated"] = True
        result["note"] = ("menampilkan baris %d-%d dari %s; baca "
                          "lanjutannya dengan offset %d" % (
                              offset, last, counted, last + 1))
    return result


def write_file(host, args):
    path = _string(args, "path")
    content = _string(args, "content", allow_empty=True)
    real, exists = _located(host, path)
    rel = workspace.relative(host.root, real)
    size = len(content.encode("utf-8"))
    verb = "Timpa" if exists else "Tulis"
    old = _current_text(host, path, real) if exists else None
    diff, members = _diff_members(rel, old, content)
    _ask_change(host, "write_file", "%s file %s (%d byte)" % (verb, rel, size),
                args, rel, members)
    try:
        workspace.write_text(path, content, root=host.root, expect=real)
    except workspace.WorkspaceError as err:
        raise ToolError(str(err)) from None
    return dict({"ok": True, "path": rel, "bytes": size,
                 "created": not exists, "lines": _count_lines(content),
                 "added": diff.added, "removed": diff.removed}, **members)


def patch_file(host, args):
    old = _string(args, "old_text")
    new = _string(args, "new_text", allow_empty=True)

    def every(content, rel):
        count = content.count(old)
        if count == 0:
            raise ToolError("teks yang dicari tidak ada di %s" % rel)
        return content.replace(old, new), count

    return _edit(host, args, "patch_file", every,
                 lambda n: "ganti %d kemunculan teks" % n)


def _bool(args, key):
    value = args.get(key, False)
    if not isinstance(value, bool):
        raise ToolError("argumen '%s' harus berupa boolean" % key)
    return value


def _one_edit(args, where=""):
    if not isinstance(args, dict):
        raise ToolError(where + "setiap suntingan harus berupa objek")
    try:
        return (_string(args, "old_text", allow_empty=True),
                _string(args, "new_text", allow_empty=True),
                _bool(args, "replace_all"))
    except ToolError as err:
        raise ToolError(where + str(err)) from None


def _with_endings(text, crlf):
    # A model writes "\n"; a file with CRLF endings keeps them.
    if not crlf:
        return text
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def _apply_edits(content, edits, rel):
    """The content after every edit, in order, and the replacements made.

    Nothing is applied unless every edit applies: a text that is missing,
    or found more than once without replace_all, fails the whole call."""
    crlf = "\r\n" in content
    replaced = 0
    for number, (old, new, everywhere) in enumerate(edits, 1):
        where = "suntingan %d: " % number if len(edits) > 1 else ""
        old, new = _with_endings(old, crlf), _with_endings(new, crlf)
        if not old:
            raise ToolError(where + "argumen 'old_text' kosong")
        count = content.count(old)
        if count == 0:
            raise ToolError(where + "old_text tidak ada di %s" % rel)
        if count > 1 and not everywhere:
            raise ToolError(
                where + "old_text muncul %d kali di %s; sertakan teks di "
                "sekitarnya agar unik, atau pakai replace_all" % (count, rel))
        content = content.replace(old, new, -1 if everywhere else 1)
        replaced += count if everywhere else 1
    return content, replaced


def _edit(host, args, tool, apply, what):
    """Reads the file, applies `apply` (content, relative path) -> (new
    content, replacements), asks with `what`(replacements), writes."""
    path = _string(args, "path")
    real, _ = _located(host, path)
    rel = workspace.relative(host.root, real)
    try:
        content, size = workspace.read_text(path, strict=True, root=host.root,
                                            expect=real)
    except workspace.WorkspaceError as err:
        raise ToolError(str(err)) from None
    if size > workspace.MAX_READ_BYTES:
        raise ToolError("file terlalu besar untuk diubah: %s" % rel)
    changed, replaced = apply(content, rel)
    diff, members = _diff_members(rel, content, changed)
    _ask_change(host, tool, "Ubah file %s: %s" % (rel, what(replaced)), args,
                rel, members)
    try:
        workspace.write_text(path, changed, root=host.root, expect=real)
    except workspace.WorkspaceError as err:
        raise ToolError(str(err)) from None
    return dict({"ok": True, "path": rel, "replacements": replaced,
                 "added": diff.added, "removed": diff.removed}, **members)


def edit_file(host, args):
    edits = [_one_edit(args)]
    return _edit(host, args, "edit_file",
                 lambda content, rel: _apply_edits(content, edits, rel),
                 lambda n: "ganti %d kemunculan teks" % n)


def multi_edit(host, args):
    edits = args.get("edits")
    if not isinstance(edits, list) or not edits:
        raise ToolError("argumen 'edits' harus berupa daftar suntingan")
    parsed = [_one_edit(e, "suntingan %d: " % i)
              for i, e in enumerate(edits, 1)]
    return _edit(host, args, "multi_edit",
                 lambda content, rel: _apply_edits(content, parsed, rel),
                 lambda n: "%d suntingan, %d kemunculan teks"
                 % (len(parsed), n))


def search(host, args):
    pattern = _string(args, "pattern")
    path = _string(args, "path", default=".")
    glob = args.get("glob")
    if glob is not None:
        glob = _string(args, "glob")
    try:
        return searching.search_text(host.root, path, pattern, glob,
                                     _bool(args, "ignore_case"),
                                     getattr(host, "token", None))
    except (searching.SearchError, workspace.WorkspaceError) as err:
        raise ToolError(str(err)) from None


def find_files(host, args):
    patterns = args.get("patterns")
    if patterns is None:
        patterns = [_string(args, "pattern")]
    elif (not isinstance(patterns, list) or not patterns
          or not all(isinstance(p, str) and p.strip() for p in patterns)):
        raise ToolError("argumen 'patterns' harus berupa daftar pola")
    path = _string(args, "path", default=".")
    try:
        return searching.find_files(host.root, path, patterns,
                                    getattr(host, "token", None))
    except (searching.SearchError, workspace.WorkspaceError) as err:
        raise ToolError(str(err)) from None


def list_files(host, args):
    path = _string(args, "path", default=".")
    real, _ = _located(host, path)
    try:
        entries = workspace.list_dir(path, root=host.root, expect=real)
    except workspace.WorkspaceError as err:
        raise ToolError(str(err)) from None
    return {"ok": True, "path": workspace.relative(host.root, real),
            "count": len(entries),
            "entries": [{"name": name, "dir": is_dir, "size": size}
                        for name, is_dir, size in entries]}


def run_command(host, args):
    command = _string(args, "command")
    description = "Jalankan perintah: %s" % command
    unsandboxed, first = sandbox.status()
    writable = ()
    if unsandboxed is None:
        if sandbox.first_set_aside(host.root):
            host.error("pengaturan sandbox tidak dipakai: config ada di "
                       "dalam folder project")
        # What a command could plant there runs later outside the sandbox;
        # only a command whose text names it may write it, and the
        # question says so before the command.
        writable = sandbox.named_areas(command)
        asked = description
        extra = None
        if writable:
            asked = "[BOLEH MENULIS %s] %s" % (", ".join(writable),
                                               description)
            # The front end asks this one even when the tool was granted
            # for the session.
            extra = {"guarded": list(writable)}
        granted = host.confirm("run_command", asked, args,
                               choices=["network"], extra=extra)
        if granted is None:
            raise _refused(host)
        network = "network" in granted
    else:
        if first:
            host.error("sandbox tidak tersedia (bubblewrap): %s; perintah "
                       "dijalankan tanpa sandbox hanya jika diizinkan"
                       % unsandboxed)
        # Nothing to choose: without a sandbox the command has the network
        # and every file the daemon may write.
        _ask(host, "run_command", "[TANPA SANDBOX] " + description, args)
        network = True
    timeout = workspace.command_timeout()
    try:
        outcome = workspace.run_command(
            command, host.root, timeout,
            lambda line: host.output("run_command", line), host.token,
            sandboxed=unsandboxed is None, network=network,
            writable=writable)
    except workspace.WorkspaceError as err:
        raise ToolError("gagal menjalankan perintah: %s" % err) from None
    result = {"ok": False, "command": command, "exit_code": outcome.exit_code,
              "lines": outcome.line_count, "output": "\n".join(outcome.tail)}
    if outcome.line_count > workspace.MAX_STREAMED_LINES:
        host.output("run_command", "… %d baris lagi tidak ditampilkan" % (
            outcome.line_count - workspace.MAX_STREAMED_LINES))
    if outcome.cancelled:
        result["error"] = "dihentikan"
    elif outcome.timed_out:
        result["error"] = "waktu habis setelah %g detik" % timeout
    elif outcome.exit_code != 0:
        result["error"] = "perintah keluar dengan kode %d" % outcome.exit_code
    else:
        result["ok"] = True
    return result


# Pages only: a file: or browser-internal address would show files outside
# the project, which every file tool refuses.
_BROWSABLE = re.compile(r"^(?:https?://|about:|data:)", re.IGNORECASE)


def browse(host, args):
    url = _string(args, "url")
    if not _BROWSABLE.match(url):
        raise ToolError("alamat tidak dapat dibuka di browser: %s" % url)
    _ask(host, "browse", "Buka %s di browser" % url, args)
    host.browser("navigate", {"url": url})
    output = host.browser("snapshot", {})
    tree = output.get("dom_tree") if isinstance(output, dict) else None
    if not isinstance(tree, str):
        raise ToolError("browser tidak mengirim snapshot")
    return {"ok": True, "url": url,
            "elements": len(tree.splitlines()), "snapshot": tree}


def todo(host, args):
    action = _string(args, "action")
    todos = host.todos
    if action == "add":
        todos.add(_string(args, "content"))
    elif action in ("start", "complete", "remove"):
        index = _int(args, "index")
        if not 1 <= index <= len(todos.items()):
            raise ToolError("tidak ada to-do nomor %d" % index)
        if action == "remove":
            todos.remove(index)
        else:
            todos.set_status(
                index, "in_progress" if action == "start" else "completed")
    elif action == "clear":
        todos.clear()
    elif action != "list":
        raise ToolError("aksi to-do tidak dikenal: %s" % action)
    items = todos.items()
    return {"ok": True, "count": len(items), "todos": items}


def kanban(host, args):
    action = _string(args, "action")
    try:
        if action == "add":
            title = _string(args, "title").strip()
            priority = _string(args, "priority", default="medium")
            if priority not in PRIORITIES:
                raise ToolError("prioritas tidak dikenal: %s" % priority)
            _ask(host, "kanban", "Tambah kartu kanban: %s" % title, args)
            task = host.board.add(title, "todo", priority)
            return {"ok": True, "task": task}
        if action == "move":
            task_id = _int(args, "id")
            status = _string(args, "status")
            if status not in BOARD_STATUSES:
                raise ToolError("status kartu tidak dikenal: %s" % status)
            _ask(host, "kanban",
                 "Pindahkan kartu #%d ke %s" % (task_id, status), args)
            return {"ok": True, "task": host.board.move(task_id, status)}
        if action == "list":
            tasks = host.board.tasks()
            return {"ok": True, "count": len(tasks), "tasks": tasks}
    except RpcError as err:
        raise ToolError(err.message) from None
    raise ToolError("aksi kanban tidak dikenal: %s" % action)


def _count_lines(text):
    if not text:
        return 0
    return text.count("\n") + (0 if text.endswith("\n") else 1)


def _spec(name, description, properties, required=()):
    return {"name": name, "description": description,
            "parameters": {"type": "object", "properties": properties,
                           "required": list(required)}}


_TEXT = {"type": "string"}

SCHEMAS = [
    _spec("read_file",
          "Read a text file of the project. Lines come numbered "
          "(number, tab, text). At most 2000 lines at a time, each cut at "
          "2000 characters; for more, or for part of a large file, give "
          "offset (first line, from 1) and limit (number of lines).",
          {"path": _TEXT, "offset": {"type": "integer"},
           "limit": {"type": "integer"}}, ["path"]),
    _spec("write_file", "Create or overwrite a file with the given content.",
          {"path": _TEXT, "content": _TEXT}, ["path", "content"]),
    _spec("edit_file",
          "Replace old_text with new_text in a file. old_text must occur "
          "exactly once (include surrounding lines to make it unique) "
          "unless replace_all is true.",
          {"path": _TEXT, "old_text": _TEXT, "new_text": _TEXT,
           "replace_all": {"type": "boolean"}},
          ["path", "old_text", "new_text"]),
    _spec("multi_edit",
          "Several edit_file edits to one file, applied in order, all or "
          "none.",
          {"path": _TEXT, "edits": {"type": "array", "items": {
              "type": "object", "properties": {
                  "old_text": _TEXT, "new_text": _TEXT,
                  "replace_all": {"type": "boolean"}},
              "required": ["old_text", "new_text"]}}},
          ["path", "edits"]),
    _spec("list_files", "List a folder of the project.", {"path": _TEXT}),
    _spec("search",
          "Search the project's text files for a regular expression. "
          "Skips .git, binary files and what .gitignore ignores. Gives "
          "'path:line:text' lines sorted by path and line, at most 200, "
          "with the number of matches left out. glob limits the files "
          "(e.g. '*.py', 'src/**/*.h'; relative to the project root).",
          {"pattern": _TEXT, "path": _TEXT, "glob": _TEXT,
           "ignore_case": {"type": "boolean"}}, ["pattern"]),
    _spec("find_files",
          "Find the project's files whose path matches a glob (pattern, or "
          "several as patterns), e.g. '*.cpp' or 'src/**/*.h', relative to "
          "the project root. Newest first, at most 200. Skips what search "
          "skips.",
          {"pattern": _TEXT, "patterns": {"type": "array", "items": _TEXT},
           "path": _TEXT}),
    _spec("run_command",
          "Run a shell command in the project root, with a time limit.",
          {"command": _TEXT}, ["command"]),
    _spec("browse", "Open a URL in the browser and return its elements.",
          {"url": _TEXT}, ["url"]),
    _spec("todo", "Change the agent's to-do list.",
          {"action": {"enum": ["add", "start", "complete", "remove",
                               "clear", "list"]},
           "content": _TEXT, "index": {"type": "integer"}}, ["action"]),
    _spec("kanban", "Add or move a card of the project's kanban board.",
          {"action": {"enum": ["add", "move", "list"]}, "title": _TEXT,
           "priority": {"enum": list(PRIORITIES)},
           "id": {"type": "integer"},
           "status": {"enum": list(BOARD_STATUSES)}}, ["action"]),
]

# Offered to the offline agent alone: it replaces every occurrence.
OFFLINE_SCHEMAS = [
    _spec("patch_file", "Replace every occurrence of old_text in a file.",
          {"path": _TEXT, "old_text": _TEXT, "new_text": _TEXT},
          ["path", "old_text", "new_text"]),
]

_TOOLS = {
    "read_file": read_file,
    "write_file": write_file,
    "patch_file": patch_file,
    "edit_file": edit_file,
    "multi_edit": multi_edit,
    "list_files": list_files,
    "search": search,
    "find_files": find_files,
    "run_command": run_command,
    "browse": browse,
    "todo": todo,
    "kanban": kanban,
}


def execute(host, name, arguments):
    """Runs one tool; failures come back as ``ok`` false with ``error``."""
    tool = _TOOLS.get(name)
    if tool is None:
        return {"ok": False, "error": "tool tidak dikenal: %s" % name}
    if not isinstance(arguments, dict):
        return {"ok": False, "error": "argumen tool harus berupa objek"}
    try:
        return tool(host, arguments)
    except ToolError as err:
        return {"ok": False, "error": str(err)}


def front_end_view(result):
    """The result without the bulky members the interface does not show."""
    return {k: v for k, v in result.items() if k not in BULKY}


def model_view(result):
    """The result as the conversation keeps it for the model."""
    return {k: v for k, v in result.items() if k not in SHOWN_ONLY}
