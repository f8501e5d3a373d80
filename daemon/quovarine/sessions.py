"""Conversations saved as they go, one JSON-lines file per session, under
``.quovarine/sessions/``.

The first line describes the session; each later line is one record:
``{"message": {...}}`` appends a message to the conversation, and
``{"replace": [...]}`` (written by a compaction) replaces it whole. Lines are
appended with one write each and the file is synced at the end of each turn,
so a crash costs at most the last line, which loading then skips.

A line that cannot be read, or a message that does not have the shape the
agent writes, is skipped and counted; it never makes the session unusable.
The files sit in the state folder, so they are opened the way every state
file is: from the folder's descriptor, never through a link.

A session file may also have come with the project (committed to it), and
then anyone who could commit wrote it. So the list reads only each file's
head and counts its prompts by bytes, a file over MAX_SESSION_BYTES is
listed as too large and never loaded, and a loaded summary is marked with
where it came from (``origin``: "saved", or "checkout" when git tracks the
file) for the model to be shown it as conversation, never as system text.
"""

import errno
import json
import os
import re
import stat
import threading
import time

# datetime and checkout are imported where used: every "agent.init" makes
# a session id, and the front end waits for that answer.
from . import store
from .wire import APP_ERROR, RpcError

SESSIONS_DIR = "sessions"
SUFFIX = ".jsonl"
# A session bigger than this is not loaded: no context could hold it.
MAX_SESSION_BYTES = 64 * 1024 * 1024
# Sessions "agent.list_sessions" gives at most.
MAX_LISTED = 50
# First prompts are shown on one row of a list.
PROMPT_CHARS = 120
ROLES = ("user", "assistant", "tool", "summary")

# Session ids are ours ("20261217-130501-3fa2"); anything else a peer sends
# could name a path.
_ID = re.compile(r"^\d{8}-\d{6}-[0-9a-f]{4,16}$")


class SessionError(Exception):
    pass


def new_id():
    # os.urandom(n).hex() is what secrets.token_hex(n) returns; the secrets
    # module would load OpenSSL's hashing for it.
    return "%s-%s" % (time.strftime("%Y%m%d-%H%M%S", time.gmtime()),
                      os.urandom(2).hex())


def valid_id(session_id):
    return isinstance(session_id, str) and bool(_ID.match(session_id))


def _folder(root_fd, create):
    """The sessions folder's descriptor inside the state folder root_fd, or
    None when it is missing and create is false."""
    flags = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
    try:
        return os.open(SESSIONS_DIR, flags, dir_fd=root_fd)
    except FileNotFoundError:
        if not create:
            return None
    except OSError as err:
        raise store._refusal(root_fd, SESSIONS_DIR, store._shown(
            SESSIONS_DIR), True) or err
    try:
        os.mkdir(SESSIONS_DIR, 0o700, dir_fd=root_fd)
    except FileExistsError:
        pass
    return store._open_checked(root_fd, SESSIONS_DIR, flags,
                               store._shown(SESSIONS_DIR), True)


class SessionLog:
    """The file of one conversation. Nothing is created until the first
    message, so a run that says nothing leaves no empty session behind.

    Writing never fails a turn: the first failure is returned once by
    take_error() for the agent to report, and the log stops writing."""

    def __init__(self, project_root, session_id=None, resumed=False):
        self.root = project_root
        self.id = session_id or new_id()
        self._resumed = resumed
        self._fd = None
        self._lock = threading.Lock()
        self._error = None
        # Failed, or closed: a turn that outlives a reset writes nowhere.
        self._failed = False

    def append(self, message):
        self._write({"message": message})

    def replace(self, messages):
        self._write({"replace": messages})

    def sync(self):
        with self._lock:
            if self._fd is not None:
                try:
                    os.fsync(self._fd)
                except OSError as err:
                    self._fail(err)

    def close(self):
        with self._lock:
            self._failed = True
            if self._fd is not None:
                os.close(self._fd)
                self._fd = None

    def take_error(self):
        """Why writing failed, once; None otherwise."""
        with self._lock:
            error, self._error = self._error, None
            return error

    def _write(self, record):
        record = dict(record, t=round(time.time(), 3))
        text = json.dumps(record, ensure_ascii=False)
        try:
            data = (text + "\n").encode("utf-8")
        except UnicodeEncodeError:
            data = (json.dumps(record) + "\n").encode("ascii")
        with self._lock:
            if self._failed:
                return
            try:
                if self._fd is None:
                    self._fd = self._open()
                # One write per line: appends from a crash-cut write leave
                # at most one damaged line, at the end.
                os.write(self._fd, data)
            except (OSError, store.Refused) as err:
                self._fail(err)

    def _fail(self, err):
        self._failed = True
        reason = err.strerror if isinstance(err, OSError) and err.strerror \
            else str(err)
        self._error = "sesi tidak tersimpan: %s" % reason

    def _open(self):
        name = self.id + SUFFIX
        with store.state_dir(self.root, True) as state:
            folder = _folder(state, True)
            try:
                flags = os.O_WRONLY | os.O_APPEND
                if self._resumed:
                    return store._open_checked(
                        folder, name, flags, store._shown(name))
                fd = store._open_checked(
                    folder, name, flags | os.O_CREAT | os.O_EXCL,
                    store._shown(name))
                header = {"session": self.id, "started": store.now_rfc3339()}
                os.write(fd, (json.dumps(header) + "\n").encode("ascii"))
                return fd
            finally:
                os.close(folder)


class Loaded:
    """A session read back: its conversation and what the list shows."""

    def __init__(self, session_id):
        self.id = session_id
        self.started = ""
        self.updated = 0.0
        self.messages = []
        self.first_prompt = ""
        self.turns = 0
        self.skipped = 0
        # Whether git tracks the file: it came with the checkout.
        self.from_checkout = False


def _rfc3339(epoch):
    import datetime
    return datetime.datetime.fromtimestamp(
        epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _is_message(m):
    """Whether m has the shape the agent writes for its role."""
    if not isinstance(m, dict) or m.get("role") not in ROLES:
        return False
    role = m["role"]
    if role == "tool":
        return (isinstance(m.get("tool_call_id"), str)
                and isinstance(m.get("name"), str)
                and isinstance(m.get("result"), dict))
    if not isinstance(m.get("content"), str):
        return False
    calls = m.get("tool_calls")
    if role != "assistant" or calls is None:
        return calls is None
    return isinstance(calls, list) and all(
        isinstance(c, dict) and isinstance(c.get("id"), str)
        and isinstance(c.get("name"), str)
        and isinstance(c.get("arguments"), (dict, str)) for c in calls)


def _paired(messages):
    """messages with every tool call answered and no answer without its
    call: a session cut during a tool, or a skipped line, must not give an
    endpoint a history it refuses."""
    out = []
    waiting = {}
    for m in messages:
        if m["role"] == "tool":
            if waiting.pop(m["tool_call_id"], None) is not None:
                out.append(m)
            continue
        _answer_missing(out, waiting)
        out.append(m)
        if m["role"] == "assistant":
            waiting = {c["id"]: c for c in m.get("tool_calls") or ()}
    _answer_missing(out, waiting)
    return out


def _answer_missing(out, waiting):
    for call in waiting.values():
        out.append({"role": "tool", "tool_call_id": call["id"],
                    "name": call["name"],
                    "result": {"ok": False, "error": "hasil tidak tersimpan"}})
    waiting.clear()


def _read(folder, session_id):
    name = session_id + SUFFIX
    try:
        fd = store._open_checked(folder, name, os.O_RDONLY | os.O_NONBLOCK,
                                 store._shown(name))
    except FileNotFoundError:
        raise SessionError("sesi tidak ditemukan: %s" % session_id) from None
    except (OSError, store.Refused) as err:
        raise SessionError(str(err)) from None
    loaded = Loaded(session_id)
    with os.fdopen(fd, "rb") as handle:
        info = os.fstat(fd)
        if info.st_size > MAX_SESSION_BYTES:
            raise SessionError(_too_large(session_id, info.st_size))
        loaded.updated = info.st_mtime
        data = handle.read(MAX_SESSION_BYTES + 1)
        if len(data) > MAX_SESSION_BYTES:
            raise SessionError(_too_large(session_id, len(data)))
        lines = data.split(b"\n")
        del data
    messages = []
    for number, raw in enumerate(lines):
        if not raw.strip():
            continue
        try:
            record = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError, RecursionError):
            loaded.skipped += 1
            continue
        if not isinstance(record, dict):
            loaded.skipped += 1
        elif number == 0 and "session" in record:
            started = record.get("started")
            loaded.started = started if isinstance(started, str) else ""
        elif _is_message(record.get("message")):
            message = record["message"]
            messages.append(message)
            if message["role"] == "user":
                loaded.turns += 1
                if not loaded.first_prompt:
                    loaded.first_prompt = _one_row(message["content"])
        elif isinstance(record.get("replace"), list):
            kept = [m for m in record["replace"] if _is_message(m)]
            loaded.skipped += len(record["replace"]) - len(kept)
            messages = kept
        else:
            loaded.skipped += 1
    loaded.messages = _paired(messages)
    return loaded


def _too_large(session_id, size):
    return ("sesi terlalu besar untuk dimuat: %s (%d MiB, batas %d MiB)"
            % (session_id, -(-size >> 20), MAX_SESSION_BYTES >> 20))


def _mark_summaries(loaded):
    """Says where each summary of a loaded session came from: the model is
    shown it as an earlier summary from a file (chat_api.py), never as
    the system's own text. Whatever the file says of it is overwritten."""
    origin = "checkout" if loaded.from_checkout else "saved"
    for message in loaded.messages:
        if message["role"] == "summary":
            message["origin"] = origin


def checkout_sessions(project_root):
    """The ids of the saved sessions that git tracks in the project."""
    from . import checkout
    prefix = "%s/%s/" % (store.STATE_DIR, SESSIONS_DIR)
    return {os.fsdecode(p)[len(prefix):-len(SUFFIX)]
            for p in checkout.tracked(project_root, prefix)
            if p.endswith(SUFFIX.encode())}


# What a list reads of a session: the first lines, for its start and first
# prompt. The turns are counted over the whole file (a file over
# MAX_SESSION_BYTES is not), by bytes, not parsed.
HEAD_BYTES = 64 * 1024
# A first prompt cut by the head is shown from this much of its line.
_PROMPT_BYTES = 4 * PROMPT_CHARS + 16
# The records as SessionLog writes them (json.dumps with its default
# separators; a quote inside a text is always escaped, so these bytes
# appear only where a record has them).
_USER = b'{"message": {"role": "user"'
_PROMPT = b"\n" + _USER
_CONTENT = b'"content": "'

# Listed sessions: (device, inode, id) -> ((mtime_ns, size), entry).
_cache = {}
_cache_lock = threading.Lock()
MAX_CACHED = 1000


def _listed(folder, session_id):
    """What the list shows of one session, from its head and its size;
    cached while the file's time and size stay."""
    name = session_id + SUFFIX
    try:
        fd = store._open_checked(folder, name, os.O_RDONLY | os.O_NONBLOCK,
                                 store._shown(name))
    except (OSError, store.Refused):
        return None
    with os.fdopen(fd, "rb") as handle:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            return None
        key = (info.st_dev, info.st_ino, session_id)
        stamp = (info.st_mtime_ns, info.st_size)
        with _cache_lock:
            cached = _cache.get(key)
        if cached is not None and cached[0] == stamp:
            return dict(cached[1])
        entry = {"id": session_id, "started": "",
                 "updated": _rfc3339(info.st_mtime), "first_prompt": "",
                 "turns": 0, "bytes": info.st_size,
                 "too_large": info.st_size > MAX_SESSION_BYTES}
        head = handle.read(HEAD_BYTES)
        _read_head(head, entry)
        if not entry["too_large"]:
            entry["turns"] = _count_turns(fd)
    with _cache_lock:
        if len(_cache) >= MAX_CACHED:
            _cache.clear()
        _cache[key] = (stamp, entry)
    return dict(entry)


def _read_head(head, entry):
    """The start and the first prompt, from the head's whole lines (and the
    first message's line even when the head cuts it)."""
    lines = head.split(b"\n")
    for number, raw in enumerate(lines):
        cut = number == len(lines) - 1 and len(head) == HEAD_BYTES
        try:
            record = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError, RecursionError):
            if cut and not entry["first_prompt"]:
                entry["first_prompt"] = _cut_prompt(raw)
            continue
        if not isinstance(record, dict):
            continue
        if number == 0 and "session" in record:
            started = record.get("started")
            entry["started"] = started if isinstance(started, str) else ""
            continue
        message = record.get("message")
        if _is_message(message) and message["role"] == "user":
            entry["first_prompt"] = _one_row(message["content"])
            return


def _cut_prompt(raw):
    """The start of a user message's text from a line cut short."""
    if not raw.startswith(_USER):
        return ""
    at = raw.find(_CONTENT)
    if at < 0:
        return ""
    piece = raw[at + len(_CONTENT):at + len(_CONTENT) + _PROMPT_BYTES]
    piece = piece.decode("utf-8", errors="ignore")
    # Cut where the text's escapes end whole.
    for end in range(len(piece), max(-1, len(piece) - 8), -1):
        try:
            return _one_row(json.loads('"%s"' % piece[:end]))
        except ValueError:
            continue
    return ""


def _count_turns(fd):
    """The prompts written to the file, as a resume counts them, by bytes:
    no record is parsed. Reads at most MAX_SESSION_BYTES, and skips the
    holes of a sparse file (zeros hold no prompt)."""
    count = 0
    tail = b""
    at = 0
    left = MAX_SESSION_BYTES
    while left > 0:
        try:
            data_at = os.lseek(fd, at, os.SEEK_DATA)
        except OSError:
            # ENXIO: nothing but a hole after at. Other errors: a file
            # system without holes, read as it is.
            data_at = at if _no_holes(fd, at) else None
        if data_at is None:
            break
        if data_at != at:
            tail = b""
            at = data_at
        block = os.pread(fd, min(1 << 20, left), at)
        if not block:
            break
        at += len(block)
        left -= len(block)
        data = tail + block
        count += data.count(_PROMPT)
        tail = data[-(len(_PROMPT) - 1):]
    return count


def _no_holes(fd, at):
    """Whether SEEK_DATA failed because the file system cannot say (and not
    because only a hole is left)."""
    try:
        os.lseek(fd, at, os.SEEK_DATA)
    except OSError as err:
        return err.errno != errno.ENXIO
    return True


def _one_row(text):
    row = " ".join(text.split())
    if len(row) > PROMPT_CHARS:
        row = row[:PROMPT_CHARS - 1] + "…"
    return row


def _ids_newest_first(folder):
    found = []
    for name in os.listdir(folder):
        if not name.endswith(SUFFIX) or not valid_id(name[:-len(SUFFIX)]):
            continue
        try:
            info = os.stat(name, dir_fd=folder, follow_symlinks=False)
        except OSError:
            continue
        if stat.S_ISREG(info.st_mode):
            found.append((info.st_mtime, name[:-len(SUFFIX)]))
    found.sort(reverse=True)
    return [session_id for _, session_id in found]


def _with_folder(project_root, work):
    """work(folder descriptor or None), with state errors as RpcError."""
    try:
        with store.state_dir(project_root, False) as state:
            if state is None:
                return work(None)
            folder = _folder(state, False)
            try:
                return work(folder)
            finally:
                if folder is not None:
                    os.close(folder)
    except store.Refused as err:
        raise RpcError(APP_ERROR, str(err)) from None
    except OSError as err:
        raise RpcError(APP_ERROR, "gagal membaca sesi: %s"
                       % (err.strerror or err)) from None


def list_sessions(project_root, limit=MAX_LISTED):
    """The newest sessions first, as the list shows them. Each file's head
    is read, not the file: a session too large to load is listed with
    too_large set and no turns counted."""
    def work(folder):
        if folder is None:
            return []
        out = []
        from_checkout = None
        for session_id in _ids_newest_first(folder):
            if len(out) >= limit:
                break
            entry = _listed(folder, session_id)
            if entry is None or not (entry["turns"] or entry["too_large"]):
                continue
            if from_checkout is None:
                from_checkout = checkout_sessions(project_root)
            entry["from_checkout"] = session_id in from_checkout
            out.append(entry)
        return out
    return _with_folder(project_root, work)


def load(project_root, session_id=None):
    """The session named, or the newest one that holds a prompt."""
    if session_id is not None and not valid_id(session_id):
        raise RpcError(APP_ERROR, "id sesi tidak valid: %s" % session_id)

    def work(folder):
        if folder is None and session_id is not None:
            raise RpcError(APP_ERROR, "sesi tidak ditemukan: %s" % session_id)
        if folder is None:
            raise RpcError(APP_ERROR, "belum ada sesi tersimpan")
        if session_id is not None:
            try:
                return _read(folder, session_id)
            except SessionError as err:
                raise RpcError(APP_ERROR, str(err)) from None
        for candidate in _ids_newest_first(folder):
            # The list's look decides which one; only that one is parsed.
            entry = _listed(folder, candidate)
            if entry is None or entry["too_large"] or not entry["turns"]:
                continue
            try:
                loaded = _read(folder, candidate)
            except SessionError:
                continue
            if loaded.turns:
                return loaded
        raise RpcError(APP_ERROR, "belum ada sesi tersimpan")
    loaded = _with_folder(project_root, work)
    loaded.from_checkout = loaded.id in checkout_sessions(project_root)
    _mark_summaries(loaded)
    return loaded
