"""Project state kept as JSON under ``.quovarine/`` in the project root.

Background agents run their own daemons on the same project, so every
read-modify-write holds an advisory lock on a sibling ``.lock`` file, and
every write goes to a temporary file that is then renamed over the old one:
a crash leaves either the old or the new file, never half of one.
"""

import contextlib
import datetime
import fcntl
import json
import os
import tempfile

from .wire import APP_ERROR, RpcError

STATE_DIR = ".quovarine"
BOARD_STATUSES = ("todo", "in_progress", "done")
PRIORITIES = ("low", "medium", "high")

# The offline agent needs no account, yet the sidebar shows a quota: this is
# a local, advisory one (it counts, it never refuses).
DAILY_QUOTA = 10000
TOKENS_PER_UNIT = 100


def now_rfc3339():
    return datetime.datetime.now(datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


def atomic_write_json(path, value):
    directory = os.path.dirname(path) or "."
    os.makedirs(directory, exist_ok=True)
    fd, temp = tempfile.mkstemp(
        dir=directory, prefix="." + os.path.basename(path) + ".",
        suffix=".tmp")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as handle:
            json.dump(value, handle, ensure_ascii=False, indent=2)
            handle.write("\n")
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp)
        raise


def read_json(path):
    """The decoded file, or None when it is missing or unreadable."""
    try:
        with open(path, encoding="utf-8") as handle:
            return json.load(handle)
    except (OSError, ValueError):
        return None


@contextlib.contextmanager
def file_lock(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a") as handle:
        fcntl.flock(handle, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(handle, fcntl.LOCK_UN)


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


class Board:
    """The project's kanban board: cards with integer ids, in board order."""

    def __init__(self, project_root):
        self.path = os.path.join(project_root, STATE_DIR, "kanban.json")
        self._lock_path = self.path + ".lock"

    def _load(self):
        data = read_json(self.path)
        tasks = []
        if isinstance(data, dict) and isinstance(data.get("tasks"), list):
            for task in data["tasks"]:
                if not isinstance(task, dict):
                    continue
                # A hand edit may turn 7 into 7.0; the card is still card 7.
                if isinstance(task.get("id"), float) and task["id"].is_integer():
                    task["id"] = int(task["id"])
                if _is_int(task.get("id")):
                    tasks.append(task)
        next_id = data.get("next_id") if isinstance(data, dict) else None
        highest = max((t["id"] for t in tasks), default=0)
        if not _is_int(next_id) or next_id <= highest:
            next_id = highest + 1
        return {"next_id": next_id, "tasks": tasks}

    def _set_aside_if_unreadable(self):
        """A board file that cannot be read (a broken hand edit) is kept
        under another name instead of being overwritten by the next change."""
        if not os.path.exists(self.path):
            return
        data = read_json(self.path)
        if isinstance(data, dict) and isinstance(data.get("tasks", []), list):
            return
        stamp = datetime.datetime.now().strftime("%Y%m%dT%H%M%S")
        os.replace(self.path, "%s.rusak-%s" % (self.path, stamp))

    @contextlib.contextmanager
    def _editing(self):
        try:
            with file_lock(self._lock_path):
                self._set_aside_if_unreadable()
                board = self._load()
                yield board
                atomic_write_json(self.path, board)
        except OSError as err:
            raise RpcError(APP_ERROR, "gagal menyimpan papan kanban: %s"
                           % (err.strerror or err)) from err

    def tasks(self):
        return self._load()["tasks"]

    def add(self, title, status="todo", priority="medium", description=""):
        with self._editing() as board:
            stamp = now_rfc3339()
            task = {
                "id": board["next_id"],
                "title": title,
                "description": description,
                "status": status,
                "priority": priority,
                "created_at": stamp,
                "updated_at": stamp,
            }
            board["next_id"] += 1
            board["tasks"].append(task)
        return task

    def move(self, task_id, status):
        with self._editing() as board:
            task = _find(board, task_id)
            task["status"] = status
            task["updated_at"] = now_rfc3339()
        return task

    def delete(self, task_id):
        with self._editing() as board:
            task = _find(board, task_id)
            board["tasks"].remove(task)
        return task


def _find(board, task_id):
    for task in board["tasks"]:
        if task["id"] == task_id:
            return task
    raise RpcError(APP_ERROR, "kartu #%d tidak ditemukan" % task_id)


class Quota:
    """Usage units per UTC day, shared by every daemon of the project."""

    def __init__(self, project_root, daily=DAILY_QUOTA):
        self.path = os.path.join(project_root, STATE_DIR, "quota.json")
        self._lock_path = self.path + ".lock"
        self.daily = daily

    @staticmethod
    def _today():
        return datetime.datetime.now(datetime.timezone.utc).date().isoformat()

    def used(self):
        data = read_json(self.path)
        if (isinstance(data, dict) and data.get("day") == self._today()
                and _is_int(data.get("used"))):
            return data["used"]
        return 0

    def charge(self, tokens):
        """Counts one model round; quota trouble never fails a turn."""
        units = max(1, -(-tokens // TOKENS_PER_UNIT))
        try:
            with file_lock(self._lock_path):
                atomic_write_json(self.path, {
                    "day": self._today(), "used": self.used() + units})
        except OSError:
            pass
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
        self.path = os.path.join(project_root, STATE_DIR, "settings.json")

    def get(self, key, default=None):
        data = read_json(self.path)
        if isinstance(data, dict):
            return data.get(key, default)
        return default

    def set(self, key, value):
        try:
            with file_lock(self.path + ".lock"):
                data = read_json(self.path)
                if not isinstance(data, dict):
                    data = {}
                data[key] = value
                atomic_write_json(self.path, data)
        except OSError:
            pass
