"""Project state kept as JSON under ``.quovarine/`` in the project root.

Background agents run their own daemons on the same project, so every
read-modify-write holds an advisory lock on a sibling ``.lock`` file, and
every write goes to a temporary file that is then renamed over the old one:
a crash leaves either the old or the new file, never half of one.

A cloned repository may carry its own ``.quovarine``, made of links to the
user's files. Every state path is therefore opened relative to the folder's
descriptor and without following links: a folder or file that is a link is
refused, never read, written through or replaced.
"""

import contextlib
import errno
import fcntl
import json
import os
import stat

from .wire import APP_ERROR, RpcError

STATE_DIR = ".quovarine"
# The folder's own .gitignore: nothing in it (sessions with code and prompts,
# logs, the file itself) is ever committed. The front end writes the same.
IGNORE_FILE = ".gitignore"
IGNORE_TEXT = b"*\n"
BOARD_FILE = "kanban.json"
BOARD_STATUSES = ("todo", "in_progress", "done")
PRIORITIES = ("low", "medium", "high")
MAX_TITLE_BYTES = 4 * 1024
MAX_BOARD_BYTES = 8 * 1024 * 1024
# Quota and settings hold a few numbers and names; anything bigger is not
# ours and is treated as unreadable.
MAX_SMALL_BYTES = 64 * 1024

# The offline agent needs no account, yet the sidebar shows a quota: this is
# a local, advisory one (it counts, it never refuses).
DAILY_QUOTA = 10000
TOKENS_PER_UNIT = 100

_NOFOLLOW = os.O_NOFOLLOW | os.O_CLOEXEC

# datetime and shutil are imported where used, and temporary names come from
# os.urandom (what secrets.token_hex returns) rather than the secrets module,
# which would load OpenSSL's hashing: the daemon's first answer needs none
# of them, and the front end waits for it.


def _temp_name(name):
    return ".%s.%s.tmp" % (name, os.urandom(8).hex())


class Refused(Exception):
    """A state path that is a link, or not the kind of file it should be."""


class TooBig(Exception):
    pass


class Unreadable(Exception):
    pass


def now_rfc3339():
    import datetime
    return datetime.datetime.now(datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


def _refusal(dir_fd, name, shown, want_dir):
    """Why name (which could not be opened as wanted) is refused, or None
    when it is an ordinary error."""
    try:
        info = os.stat(name, dir_fd=dir_fd, follow_symlinks=False)
    except OSError:
        return None
    kind = "folder" if want_dir else "file"
    if stat.S_ISLNK(info.st_mode):
        return Refused("%s status %s adalah symlink; ditolak demi keamanan"
                       % (kind, shown))
    if want_dir and not stat.S_ISDIR(info.st_mode):
        return Refused("folder status %s bukan folder; ditolak demi keamanan"
                       % shown)
    if not want_dir and not stat.S_ISREG(info.st_mode):
        return Refused("file status %s bukan file biasa; ditolak demi "
                       "keamanan" % shown)
    return None


@contextlib.contextmanager
def state_dir(project_root, create):
    """The descriptor of the project's state folder, or None when it is
    missing and create is false."""
    root = os.open(project_root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        flags = os.O_RDONLY | os.O_DIRECTORY | _NOFOLLOW
        try:
            fd = os.open(STATE_DIR, flags, dir_fd=root)
        except FileNotFoundError:
            if not create:
                fd = None
            else:
                with contextlib.suppress(FileExistsError):
                    os.mkdir(STATE_DIR, 0o700, dir_fd=root)
                fd = _open_checked(root, STATE_DIR, flags, STATE_DIR, True)
        except OSError as err:
            raise _refusal(root, STATE_DIR, STATE_DIR, True) or err
    finally:
        os.close(root)
    if fd is not None and create:
        _ensure_ignore(fd)
    try:
        yield fd
    finally:
        if fd is not None:
            os.close(fd)


def _ensure_ignore(dir_fd):
    """Writes the state folder's .gitignore unless something of that name is
    there, whatever it is: the user's own file stays, and a link is neither
    followed nor replaced. A folder made by an earlier version gets one too.

    The text goes to a new file that is then linked to the name: linking
    never replaces anything, so the name never holds half a file, even when
    the front end or another daemon does the same at once. Best effort: a
    folder that cannot be written simply has none."""
    try:
        os.stat(IGNORE_FILE, dir_fd=dir_fd, follow_symlinks=False)
        return
    except FileNotFoundError:
        pass
    except OSError:
        return
    temp = _temp_name(IGNORE_FILE)
    try:
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _NOFOLLOW,
                     0o644, dir_fd=dir_fd)
    except OSError:
        return
    try:
        with os.fdopen(fd, "wb") as handle:
            handle.write(IGNORE_TEXT)
        os.link(temp, IGNORE_FILE, src_dir_fd=dir_fd, dst_dir_fd=dir_fd,
                follow_symlinks=False)
    except OSError:
        pass
    finally:
        with contextlib.suppress(OSError):
            os.unlink(temp, dir_fd=dir_fd)


def _open_checked(dir_fd, name, flags, shown, want_dir=False, mode=0o600):
    try:
        fd = os.open(name, flags | _NOFOLLOW, mode, dir_fd=dir_fd)
    except (FileNotFoundError, FileExistsError):
        raise
    except OSError as err:
        raise _refusal(dir_fd, name, shown, want_dir) or err
    if not want_dir and not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise Refused("file status %s bukan file biasa; ditolak demi "
                      "keamanan" % shown)
    return fd


def _shown(name):
    return "%s/%s" % (STATE_DIR, name)


def read_state(dir_fd, name, limit):
    """The decoded file; None when it (or the folder) is missing.

    Raises TooBig beyond limit bytes (without reading them), Unreadable
    when it is not JSON, Refused when it is a link or not a plain file.
    """
    if dir_fd is None:
        return None
    try:
        # Non-blocking, so that a planted FIFO is refused, not waited on.
        fd = _open_checked(dir_fd, name, os.O_RDONLY | os.O_NONBLOCK,
                           _shown(name))
    except FileNotFoundError:
        return None
    with os.fdopen(fd, "rb") as handle:
        if os.fstat(fd).st_size > limit:
            raise TooBig()
        data = handle.read(limit + 1)
    if len(data) > limit:
        raise TooBig()
    try:
        return json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise Unreadable() from None


def write_state(dir_fd, name, value, limit):
    """Replaces name by value's JSON, atomically; TooBig beyond limit."""
    try:
        text = json.dumps(value, ensure_ascii=False, indent=2) + "\n"
        try:
            data = text.encode("utf-8")
        except UnicodeEncodeError:
            # A lone surrogate kept from the old file: escaped, it stays.
            data = (json.dumps(value, indent=2) + "\n").encode("ascii")
    except RecursionError:
        raise TooBig() from None
    if len(data) > limit:
        raise TooBig()
    refused = _refusal(dir_fd, name, _shown(name), False)
    if refused is not None:
        raise refused
    temp = _temp_name(name)
    fd = _open_checked(dir_fd, temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL,
                       _shown(temp))
    try:
        with os.fdopen(fd, "wb") as handle:
            handle.write(data)
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp, dir_fd=dir_fd)
        raise


@contextlib.contextmanager
def locked(dir_fd, name):
    """Holds the advisory lock of name (its ``.lock`` sibling)."""
    lock = name + ".lock"
    fd = _open_checked(dir_fd, lock,
                       os.O_RDWR | os.O_CREAT | os.O_NONBLOCK, _shown(lock))
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(fd, fcntl.LOCK_UN)
    finally:
        os.close(fd)


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _card_id(task):
    """The id of a card the daemon understands, else None."""
    if not isinstance(task, dict):
        return None
    value = task.get("id")
    # A hand edit may turn 7 into 7.0; the card is still card 7.
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value if _is_int(value) else None


def _as_shown(task):
    if isinstance(task.get("id"), float):
        return dict(task, id=int(task["id"]))
    return task


def _board_error(err):
    if isinstance(err, Refused):
        message = str(err)
    elif isinstance(err, TooBig):
        message = "papan kanban terlalu besar (maks 8 MiB)"
    else:
        message = "gagal menyimpan papan kanban: %s" % (err.strerror or err)
    return RpcError(APP_ERROR, message)


class Board:
    """The project's kanban board: cards with integer ids, in board order.

    Members and entries the daemon does not understand (other tools' data,
    cards with other ids) are written back as they were read.
    """

    def __init__(self, project_root):
        self.root = project_root

    @staticmethod
    def _read(dir_fd):
        """(the board's data or None, whether a file is there that cannot
        be used as a board)."""
        try:
            data = read_state(dir_fd, BOARD_FILE, MAX_BOARD_BYTES)
        except (TooBig, Unreadable):
            return None, True
        if data is None:
            return None, False
        if isinstance(data, dict) and isinstance(data.get("tasks", []), list):
            return data, False
        return None, True

    @staticmethod
    def _set_aside(dir_fd):
        """A board file that cannot be read (a broken hand edit) is kept
        under a name of its own instead of being overwritten."""
        import datetime
        base = "%s.rusak-%s" % (
            BOARD_FILE, datetime.datetime.now().strftime("%Y%m%dT%H%M%S"))
        for count in range(1, 10000):
            name = base if count == 1 else "%s-%d" % (base, count)
            try:
                os.link(BOARD_FILE, name, src_dir_fd=dir_fd,
                        dst_dir_fd=dir_fd, follow_symlinks=False)
            except FileExistsError:
                continue
            except OSError:
                # No hard links here: a copy made with O_EXCL then.
                try:
                    _copy_new(dir_fd, BOARD_FILE, name)
                except FileExistsError:
                    continue
            os.unlink(BOARD_FILE, dir_fd=dir_fd)
            return
        raise OSError(errno.EEXIST, "terlalu banyak papan rusak")

    @contextlib.contextmanager
    def _editing(self):
        try:
            with state_dir(self.root, create=True) as fd, \
                    locked(fd, BOARD_FILE):
                data, broken = self._read(fd)
                if broken:
                    self._set_aside(fd)
                if data is None:
                    data = {}
                data.setdefault("tasks", [])
                yield data
                write_state(fd, BOARD_FILE, data, MAX_BOARD_BYTES)
        except (Refused, TooBig, OSError) as err:
            raise _board_error(err) from None

    def tasks(self):
        """The cards the daemon understands; [] when the board is missing
        or unreadable, an error when the state folder is refused."""
        try:
            with state_dir(self.root, create=False) as fd:
                data = self._read(fd)[0]
        except Refused as err:
            raise _board_error(err) from None
        except OSError:
            return []
        if data is None:
            return []
        return [_as_shown(t) for t in data.get("tasks", [])
                if _card_id(t) is not None]

    def shown_tasks(self):
        """The cards for the status line, which must answer whatever the
        state folder holds."""
        try:
            return self.tasks()
        except RpcError:
            return []

    def add(self, title, status="todo", priority="medium", description=""):
        if len(title.encode("utf-8", "surrogatepass")) > MAX_TITLE_BYTES:
            raise RpcError(APP_ERROR, "judul kartu terlalu panjang (maks 4 KiB)")
        with self._editing() as board:
            ids = [i for i in map(_card_id, board["tasks"]) if i is not None]
            next_id = board.get("next_id")
            if not _is_int(next_id) or next_id <= max(ids, default=0):
                next_id = max(ids, default=0) + 1
            stamp = now_rfc3339()
            task = {
                "id": next_id,
                "title": title,
                "description": description,
                "status": status,
                "priority": priority,
                "created_at": stamp,
                "updated_at": stamp,
            }
            board["next_id"] = next_id + 1
            board["tasks"].append(task)
        return task

    def move(self, task_id, status):
        with self._editing() as board:
            task = _find(board, task_id)
            task["status"] = status
            task["updated_at"] = now_rfc3339()
        return _as_shown(task)

    def delete(self, task_id):
        with self._editing() as board:
            task = _find(board, task_id)
            board["tasks"].remove(task)
        return _as_shown(task)


def _copy_new(dir_fd, source, name):
    import shutil
    src = _open_checked(dir_fd, source, os.O_RDONLY | os.O_NONBLOCK,
                        _shown(source))
    with os.fdopen(src, "rb") as reader:
        dst = _open_checked(dir_fd, name,
                            os.O_WRONLY | os.O_CREAT | os.O_EXCL,
                            _shown(name))
        with os.fdopen(dst, "wb") as writer:
            shutil.copyfileobj(reader, writer)
            writer.flush()
            os.fsync(writer.fileno())


def _find(board, task_id):
    for task in board["tasks"]:
        if _card_id(task) == task_id:
            return task
    raise RpcError(APP_ERROR, "kartu #%d tidak ditemukan" % task_id)


class _SmallFile:
    """A little state file whose trouble never fails what uses it: it reads
    as missing, and a change that cannot be written is dropped."""

    def __init__(self, project_root, name):
        self.root = project_root
        self.name = name

    def read(self):
        try:
            with state_dir(self.root, create=False) as fd:
                return read_state(fd, self.name, MAX_SMALL_BYTES)
        except (Refused, TooBig, Unreadable, OSError):
            return None

    def update(self, change):
        """Writes change(the current data or None) under the lock."""
        try:
            with state_dir(self.root, create=True) as fd, \
                    locked(fd, self.name):
                try:
                    data = read_state(fd, self.name, MAX_SMALL_BYTES)
                except (TooBig, Unreadable):
                    data = None
                write_state(fd, self.name, change(data), MAX_SMALL_BYTES)
        except (Refused, TooBig, OSError):
            pass


class Quota:
    """Usage units per UTC day, shared by every daemon of the project."""

    def __init__(self, project_root, daily=DAILY_QUOTA):
        self._file = _SmallFile(project_root, "quota.json")
        self.daily = daily

    @staticmethod
    def _today():
        import datetime
        return datetime.datetime.now(datetime.timezone.utc).date().isoformat()

    def _used_in(self, data):
        if (isinstance(data, dict) and data.get("day") == self._today()
                and _is_int(data.get("used"))):
            return data["used"]
        return 0

    def used(self):
        return self._used_in(self._file.read())

    def charge(self, tokens):
        """Counts one model round; quota trouble never fails a turn (a
        refused state folder is not written, the round is not counted)."""
        units = max(1, -(-tokens // TOKENS_PER_UNIT))
        self._file.update(lambda data: {
            "day": self._today(), "used": self._used_in(data) + units})
        return units

    def info(self):
        used = self.used()
        return {
            "neurons_remaining": max(0, self.daily - used),
            "neurons_quota": self.daily,
            "neurons_used": used,
            "tokens_per_neuron": TOKENS_PER_UNIT,
        }


class Settings:
    """Small per-project preferences, such as the chosen model."""

    def __init__(self, project_root):
        self._file = _SmallFile(project_root, "settings.json")

    def get(self, key, default=None):
        data = self._file.read()
        if isinstance(data, dict):
            return data.get(key, default)
        return default

    def set(self, key, value):
        def change(data):
            data = data if isinstance(data, dict) else {}
            data[key] = value
            return data
        self._file.update(change)
