"""Files and commands, confined to the project root."""

import contextlib
import json
import os
import queue
import re
import select
import signal
import stat
import subprocess
import tempfile
import threading
import time

from . import keeper, sandbox

DEFAULT_COMMAND_TIMEOUT = 120.0
# A command's lines beyond this many are counted but not streamed.
MAX_STREAMED_LINES = 1000
# Lines of output kept for the agent's answer.
TAIL_LINES = 200
# Bytes of one output line that are kept; the rest of the line is counted
# only (a minified file or a binary stream can be one line of megabytes).
MAX_LINE_BYTES = 4096

# Values of the daemon's own secrets (API keys); commands get an environment
# without the variables that hold them.
_secret_values = ()


def keep_from_commands(values):
    """Sets the secret values that commands must not inherit."""
    global _secret_values
    _secret_values = tuple(v for v in values if v)
# After the shell exits, how long its leftover children may keep the pipe
# open before they are killed with it.
EXIT_GRACE = 1.0
# More than this of a file is not read: it could not fit any context.
MAX_READ_BYTES = 1 << 20


class WorkspaceError(Exception):
    pass


def command_timeout():
    try:
        value = float(os.environ.get("QUOVARINE_COMMAND_TIMEOUT", ""))
    except ValueError:
        return DEFAULT_COMMAND_TIMEOUT
    return value if value > 0 else DEFAULT_COMMAND_TIMEOUT


def resolve_inside(root, path):
    """The real absolute path of path (relative to root), kept inside root.

    Symbolic links are followed before the check, so a link that points
    out of the project is refused like a path that does.
    """
    if not isinstance(path, str) or not path.strip():
        raise WorkspaceError("path kosong")
    if "\0" in path:
        raise WorkspaceError("path tidak valid: %r" % path)
    real_root = os.path.realpath(root)
    candidate = os.path.realpath(
        os.path.join(real_root, os.path.expanduser(path)))
    if os.path.commonpath([real_root, candidate]) != real_root:
        raise WorkspaceError("path di luar project root ditolak: %s" % path)
    return candidate


def relative(root, real_path):
    rel = os.path.relpath(real_path, os.path.realpath(root))
    return "." if rel == "." else rel


def read_text(real_path, limit=MAX_READ_BYTES, strict=False):
    """The file's text (at most limit bytes of it) and its full size.

    strict refuses text that is not UTF-8 instead of replacing bad bytes,
    for callers that write the text back.
    """
    try:
        # Non-blocking, so that a named pipe cannot hold the turn forever.
        fd = os.open(real_path, os.O_RDONLY | os.O_NONBLOCK)
        with open(fd, "rb") as handle:
            mode = os.fstat(fd).st_mode
            if stat.S_ISDIR(mode):
                raise IsADirectoryError
            if not stat.S_ISREG(mode):
                raise WorkspaceError("bukan file biasa")
            data = handle.read(limit)
            size = os.fstat(fd).st_size
    except IsADirectoryError:
        raise WorkspaceError("bukan file, melainkan folder") from None
    except FileNotFoundError:
        raise WorkspaceError("file tidak ditemukan") from None
    except OSError as err:
        raise WorkspaceError(err.strerror or str(err)) from None
    if b"\0" in data[:8192]:
        raise WorkspaceError("file biner tidak ditampilkan")
    try:
        text = data.decode("utf-8", errors="strict" if strict else "replace")
    except UnicodeDecodeError:
        raise WorkspaceError("file bukan teks UTF-8") from None
    return text, max(size, len(data))


def write_text(real_path, content):
    """Replaces the file's content whole or not at all: a full disk or a
    daemon killed mid-write must not leave the user's file cut short."""
    directory = os.path.dirname(real_path)
    temp = None
    try:
        os.makedirs(directory, exist_ok=True)
        try:
            old = os.stat(real_path)
        except FileNotFoundError:
            old = None
        if old is not None and not stat.S_ISREG(old.st_mode):
            raise WorkspaceError("bukan file biasa")
        fd, temp = tempfile.mkstemp(dir=directory, prefix=".qv-write-")
        with open(fd, "w", encoding="utf-8", newline="") as handle:
            handle.write(content)
            handle.flush()
            os.fsync(handle.fileno())
        os.chmod(temp, stat.S_IMODE(old.st_mode) if old else 0o666 & ~_umask())
        os.replace(temp, real_path)
        temp = None
    except OSError as err:
        raise WorkspaceError(err.strerror or str(err)) from None
    finally:
        if temp is not None:
            with contextlib.suppress(OSError):
                os.unlink(temp)
    return len(content.encode("utf-8"))


def _umask():
    """The process's file-creation mask, read without changing it (setting
    it to read it back would race with other threads creating files)."""
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    return 0o022


# Characters that would move the cursor or break a listing's lines.
_CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f\u2028\u2029]")
_ESCAPES = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def shown_name(name):
    """A file name as text on one line: bytes that are not UTF-8 (which
    Python keeps as lone surrogates) become replacement characters, and
    line breaks and other control characters are shown escaped (\\n), so
    that a name cannot pose as more lines of a listing."""
    text = name.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return _CONTROL.sub(_escape, text)


def _escape(match):
    char = match.group()
    if char in _ESCAPES:
        return _ESCAPES[char]
    code = ord(char)
    return "\\x%02x" % code if code < 0x100 else "\\u%04x" % code


def list_dir(real_path):
    """Entries of a folder, folders first, each as (name, is_dir, size)."""
    try:
        names = os.listdir(real_path)
    except NotADirectoryError:
        raise WorkspaceError("bukan folder") from None
    except FileNotFoundError:
        raise WorkspaceError("folder tidak ditemukan") from None
    except OSError as err:
        raise WorkspaceError(err.strerror or str(err)) from None
    entries = []
    for name in names:
        full = os.path.join(real_path, name)
        is_dir = os.path.isdir(full)
        try:
            size = 0 if is_dir else os.path.getsize(full)
        except OSError:
            size = 0
        entries.append((shown_name(name), is_dir, size))
    entries.sort(key=lambda e: (not e[1], e[0].lower(), e[0]))
    return entries


class CommandOutcome:
    def __init__(self):
        self.exit_code = None
        self.timed_out = False
        self.cancelled = False
        self.line_count = 0
        self.tail = []


_EOF = object()
_EXITED = object()
_CANCEL = object()


def run_command(command, cwd, timeout, on_line, token=None, sandboxed=True,
                network=False):
    """Runs command with /bin/sh in cwd, calling on_line for each line.

    sandboxed: inside bubblewrap (see sandbox.py), with the network only
    when network is true. The command gets its own process group as well, so
    a timeout or a cancellation kills everything it started; it reads
    nothing from the daemon's input. A sandboxed command has ended with
    everything it started by the time this returns.
    """
    outcome = CommandOutcome()
    # Compared without surrounding white space, as the keys are read.
    env = {name: value for name, value in os.environ.items()
           if value.strip() not in _secret_values}
    env.update(PAGER="cat", GIT_PAGER="cat")
    if sandboxed:
        info_read, info_write = os.pipe()
        args = sandbox.command_args(command, cwd, network, info_write)
    else:
        args = command
    try:
        proc = subprocess.Popen(
            args, shell=not sandboxed, cwd=cwd, env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, start_new_session=True,
            pass_fds=(info_write,) if sandboxed else ())
    except OSError as err:
        if sandboxed:
            os.close(info_read)
        raise WorkspaceError(err.strerror or str(err)) from None
    finally:
        if sandboxed:
            os.close(info_write)
    keeper.started(proc.pid)
    inner = _sandbox_init(info_read) if sandboxed else None
    events = queue.Queue()

    def pump():
        try:
            with proc.stdout:
                while True:
                    raw = proc.stdout.readline(MAX_LINE_BYTES)
                    if not raw:
                        break
                    if len(raw) == MAX_LINE_BYTES and not raw.endswith(b"\n"):
                        raw = _cut_line(raw, proc.stdout)
                    events.put(raw)
        except (OSError, ValueError):
            pass
        events.put(_EOF)

    def reap():
        proc.wait()
        events.put(_EXITED)

    threading.Thread(target=pump, daemon=True).start()
    threading.Thread(target=reap, daemon=True).start()
    forget = token.on_cancel(lambda: events.put(_CANCEL)) if token else None
    deadline = time.monotonic() + timeout
    eof = exited = False
    try:
        while not eof:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                outcome.timed_out = not exited
                break
            try:
                item = events.get(timeout=remaining)
            except queue.Empty:
                continue
            if item is _EOF:
                eof = True
            elif item is _EXITED:
                exited = True
                deadline = min(deadline, time.monotonic() + EXIT_GRACE)
            elif item is _CANCEL:
                outcome.cancelled = True
                break
            else:
                _take_line(item, outcome, on_line)
    finally:
        if forget:
            forget()
        _kill_group(proc)
        if inner is not None:
            _end_sandbox(inner)
        proc.wait()
        keeper.ended(proc.pid)
    outcome.exit_code = proc.returncode
    # Lines already in the pipe when the command ended still count.
    while True:
        try:
            item = events.get_nowait()
        except queue.Empty:
            break
        if isinstance(item, bytes) and not outcome.cancelled:
            _take_line(item, outcome, on_line)
    return outcome


def _cut_line(kept, stream):
    """Reads the rest of an over-long line and drops it, saying how much."""
    dropped = 0
    while True:
        more = stream.readline(1 << 16)
        if not more:
            break
        if more.endswith(b"\n"):
            dropped += len(more) - 1
            break
        dropped += len(more)
    # Cut at a character boundary: no half character before the note.
    text = kept.decode("utf-8", errors="ignore")
    return ("%s … (%d byte lagi tidak ditampilkan)\n" % (text, dropped)).encode()


def _take_line(raw, outcome, on_line):
    line = raw.decode("utf-8", errors="replace").rstrip("\r\n")
    outcome.line_count += 1
    outcome.tail.append(line)
    if len(outcome.tail) > TAIL_LINES:
        del outcome.tail[0]
    if outcome.line_count <= MAX_STREAMED_LINES:
        on_line(line)


def _kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def _sandbox_init(info_read):
    """A pidfd of the sandbox's first process, or None if it is already gone.

    Read from bubblewrap's info pipe, which it closes once written (at once,
    or without a word when it fails to start). The process is checked to be
    in the sandbox's pid namespace: a pid that ended at once may be reused.
    """
    with os.fdopen(info_read, "rb") as info:
        data = info.read()
    try:
        facts = json.loads(data.decode("utf-8"))
        pid, namespace = int(facts["child-pid"]), int(facts["pid-namespace"])
        pidfd = os.pidfd_open(pid)
    except (ValueError, KeyError, TypeError, AttributeError, OSError):
        return None
    try:
        if os.stat("/proc/%d/ns/pid" % pid).st_ino == namespace:
            return pidfd
    except OSError:
        pass
    os.close(pidfd)
    return None


def _end_sandbox(pidfd):
    """Kills the sandbox's first process and waits until it has gone.

    The kernel ends every process of a pid namespace before its first process
    counts as ended, so nothing the command started, in whatever process
    group or session, is left once this returns.
    """
    try:
        signal.pidfd_send_signal(pidfd, signal.SIGKILL)
    except OSError:
        pass  # ended already
    try:
        # poll: select cannot take a descriptor past FD_SETSIZE.
        waiter = select.poll()
        waiter.register(pidfd, select.POLLIN)
        waiter.poll()
    finally:
        os.close(pidfd)

