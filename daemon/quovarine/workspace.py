"""Files and commands, confined to the project root."""

import contextlib
import errno
import json
import os
import re
import signal
import stat
import threading
import time

# What only a command needs (subprocess, queue, select, the keeper) is
# imported when the first one runs: the front end waits for the daemon's
# first answer, which runs none.
from . import sandbox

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


# Links followed in one walk before it is refused as a loop.
MAX_LINKS = 40
_DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


class _Place:
    """Where a walk from the root ended: descriptors of the folders from
    the root down (each opened from the one before it, never through a
    link), and the final name in the last of them (None for the folder
    itself)."""

    def __init__(self, real_root, fds, names, name, missing):
        self.fds = fds
        # Names of the folders fds[1:] below the root, in order.
        self.names = list(names)
        self.name = name
        parts = names + missing + ([name] if name else [])
        self.real = os.path.join(real_root, *parts) if parts else real_root
        # Folders on the way that do not exist (only when asked to allow it).
        self.missing = bool(missing)

    @property
    def dir_fd(self):
        return self.fds[-1]

    def close(self):
        for fd in self.fds:
            os.close(fd)
        self.fds = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _checked(path):
    if not isinstance(path, str) or not path.strip():
        raise WorkspaceError("path kosong")
    if "\0" in path:
        raise WorkspaceError("path tidak valid: %r" % path)
    return path


def _components(path):
    return [c for c in path.split("/") if c and c != "."]


def _under(path, roots):
    """The components of absolute path below one of roots, or None."""
    parts = _components(path)
    for root in roots:
        top = _components(root)
        if parts[:len(top)] == top:
            return parts[len(top):]
    return None


def _walk(root, path, create=False, allow_missing=False, folder=False):
    """Resolves path at this moment, one component at a time.

    Each folder is opened relative to the previous one with O_NOFOLLOW, so
    a folder swapped for a link after any earlier check is never passed
    through. A link met on the way is read and its target walked the same
    way, from the folder holding it (or from the root, for a target that
    names a place inside the project by its absolute path); one that leads
    out of the project, or ".." above the root, is refused. create makes
    missing folders; allow_missing carries on past them by name only.
    folder: the path names a folder, opened like the ones on the way.
    """
    outside = WorkspaceError("path di luar project root ditolak: %s"
                             % _checked(path))
    path = os.path.expanduser(path)
    real_root = os.path.realpath(root)
    roots = (real_root, os.path.abspath(root))
    if path.startswith("/"):
        pending = _under(path, roots)
        if pending is None:
            raise outside
    else:
        pending = _components(path)
    try:
        fds = [os.open(real_root, os.O_RDONLY | os.O_DIRECTORY
                       | os.O_CLOEXEC)]
    except OSError as err:
        raise WorkspaceError("project root: %s" % (err.strerror or err))
    names, missing, links = [], [], 0
    try:
        while pending:
            name = pending.pop(0)
            if name == "..":
                if missing:
                    missing.pop()
                elif len(fds) == 1:
                    raise outside
                else:
                    os.close(fds.pop())
                    names.pop()
                continue
            if missing:
                missing.append(name)
                continue
            try:
                info = os.stat(name, dir_fd=fds[-1], follow_symlinks=False)
            except FileNotFoundError:
                info = None
            if info is not None and stat.S_ISLNK(info.st_mode):
                links += 1
                if links > MAX_LINKS:
                    raise WorkspaceError("terlalu banyak link: %s" % path)
                try:
                    target = os.readlink(name, dir_fd=fds[-1])
                except OSError:
                    # No longer a link: look again.
                    pending.insert(0, name)
                    continue
                if target.startswith("/"):
                    below = _under(target, roots)
                    if below is None:
                        raise outside
                    while len(fds) > 1:
                        os.close(fds.pop())
                    names.clear()
                    pending[:0] = below
                else:
                    pending[:0] = _components(target)
                continue
            if not pending and not folder:
                return _Place(real_root, fds, names, name, missing)
            if info is None:
                if allow_missing:
                    missing.append(name)
                    continue
                if not create:
                    raise FileNotFoundError(errno.ENOENT, "tidak ada", name)
                with contextlib.suppress(FileExistsError):
                    os.mkdir(name, dir_fd=fds[-1])
            try:
                fds.append(os.open(name, _DIR_FLAGS, dir_fd=fds[-1]))
            except OSError as err:
                if not (err.errno == errno.ELOOP or _is_link(fds[-1], name)
                        or create and isinstance(err, FileNotFoundError)):
                    raise
                # Became a link (or went away) since it was looked at.
                links += 1
                if links > MAX_LINKS:
                    raise WorkspaceError("terlalu banyak link: %s" % path)
                pending.insert(0, name)
                continue
            names.append(name)
        return _Place(real_root, fds, names, None, missing)
    except BaseException:
        for fd in fds:
            os.close(fd)
        raise


def _is_link(dir_fd, name):
    try:
        info = os.stat(name, dir_fd=dir_fd, follow_symlinks=False)
    except OSError:
        return False
    return stat.S_ISLNK(info.st_mode)


def walk_to(root, path):
    """Where path (relative to root) leads now, resolved as the file
    functions resolve it: a _Place to use as a context manager, holding
    open descriptors of the folders from the root down."""
    try:
        return _walk(root, path)
    except FileNotFoundError:
        raise WorkspaceError("path tidak ditemukan: %s" % path) from None
    except OSError as err:
        raise WorkspaceError(_moved(err)) from None


def resolve_inside(root, path):
    """The real absolute path of path (relative to root), kept inside root.

    Links are followed as _walk follows them, so a link that points out of
    the project is refused like a path that does. This is for describing a
    path; the file functions resolve it again when they use it.
    """
    return locate(root, path)[0]


def locate(root, path):
    """(real path, whether a file or folder is there) of path, for the
    description of a change before it is made."""
    try:
        with _walk(root, path, allow_missing=True) as place:
            if place.missing:
                return place.real, False
            if place.name is None:
                return place.real, True
            try:
                os.stat(place.name, dir_fd=place.dir_fd,
                        follow_symlinks=False)
            except FileNotFoundError:
                return place.real, False
            return place.real, True
    except OSError as err:
        raise WorkspaceError(err.strerror or str(err)) from None


def relative(root, real_path):
    rel = os.path.relpath(real_path, os.path.realpath(root))
    return "." if rel == "." else rel


def _same(place, expect):
    if expect is not None and place.real != expect:
        raise WorkspaceError("path berubah sejak diperiksa, tidak dipakai")


@contextlib.contextmanager
def _readable(root, path, expect):
    """The regular file at path, open for reading: resolved inside root
    now, never through a link at the last step, and refused (expect) if
    path now leads anywhere but where the caller described. Why it cannot
    be read, then or while it is read, comes as WorkspaceError."""
    try:
        with _walk(root, path) as place:
            _same(place, expect)
            if place.name is None:
                raise IsADirectoryError
            # Non-blocking, so that a named pipe cannot hold the turn
            # forever.
            fd = os.open(place.name, os.O_RDONLY | os.O_NONBLOCK
                         | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=place.dir_fd)
        with open(fd, "rb") as handle:
            mode = os.fstat(fd).st_mode
            if stat.S_ISDIR(mode):
                raise IsADirectoryError
            if not stat.S_ISREG(mode):
                raise WorkspaceError("bukan file biasa")
            yield handle
    except IsADirectoryError:
        raise WorkspaceError("bukan file, melainkan folder") from None
    except FileNotFoundError:
        raise WorkspaceError("file tidak ditemukan") from None
    except OSError as err:
        raise WorkspaceError(_moved(err)) from None


def read_text(path, limit=MAX_READ_BYTES, strict=False, root="/",
              expect=None):
    """The text of the file at path (at most limit bytes of it) and its
    full size. path is resolved inside root now, as it is read.

    strict refuses text that is not UTF-8 instead of replacing bad bytes,
    for callers that write the text back. expect: the real path the caller
    described; the read is refused if path now leads elsewhere.
    """
    with _readable(root, path, expect) as handle:
        data = handle.read(limit)
        size = os.fstat(handle.fileno()).st_size
    if b"\0" in data[:8192]:
        raise WorkspaceError("file biner tidak ditampilkan")
    try:
        text = data.decode("utf-8", errors="strict" if strict else "replace")
    except UnicodeDecodeError:
        raise WorkspaceError("file bukan teks UTF-8") from None
    return text, max(size, len(data))


def read_lines(path, first, count, root="/", expect=None,
               max_chars=None, token=None):
    """Lines first .. first+count-1 (1-based) of the text file at path,
    without their line breaks, and the file's line count and size; the
    count is a lower bound when read_range's `more` would be set."""
    found = read_range(path, first, count, root, expect, max_chars, token)
    return found.lines, found.total, found.size


class LineRange:
    """What read_range found: the lines kept, the lines counted, the
    file's size, and whether counting stopped at MAX_SCAN_BYTES (the file
    has more than `total` lines then, and a range past them is unread)."""

    def __init__(self, lines, total, size, more):
        self.lines = lines
        self.total = total
        self.size = size
        self.more = more


def read_range(path, first, count, root="/", expect=None, max_chars=None,
               token=None):
    """Lines first .. first+count-1 (1-based) of the text file at path, as
    a LineRange.

    The file is streamed, not read whole, and at most MAX_SCAN_BYTES of it
    are read to reach the range and count the lines after it: a file of
    any size (a sparse one of terabytes, a log that never ends) is
    answered at once. It is confined and checked as read_text does
    (binary when its first 8 KiB hold a NUL byte; bytes that are not UTF-8
    replaced). max_chars cuts each line kept to that many characters and
    marks it. token: an interrupt stops the read (Cancelled).
    """
    with _readable(root, path, expect) as handle:
        if b"\0" in handle.read(8192):
            raise WorkspaceError("file biner tidak ditampilkan")
        handle.seek(0)
        scan = _Scan(token)
        kept, total = _take_lines(handle, first, count, max_chars, scan)
        size = max(os.fstat(handle.fileno()).st_size, handle.tell())
    return LineRange(kept, total, size, scan.more)


# Bytes of a file read_range reads at most to reach a range and count
# lines: a quarter of a second of reading here.
MAX_SCAN_BYTES = 64 << 20
# Lines between two looks at the interrupt.
_CHECK_EVERY = 4096


class _Scan:
    """The read's budget of bytes and its interrupt."""

    def __init__(self, token):
        self.token = token
        self.left = MAX_SCAN_BYTES
        self.more = False

    def spend(self, count):
        """Takes count bytes read; False once the budget is gone."""
        self.left -= count
        if self.token is not None:
            self.token.raise_if_cancelled()
        if self.left <= 0:
            self.more = True
            return False
        return True


def _take_lines(handle, first, count, max_chars, scan):
    """(the lines kept, the number of lines counted)."""
    kept = []
    number = 0
    spent = 0
    # Enough bytes for any kept line to be cut from; the rest of an
    # over-long line is skipped, never held.
    limit = 4 * max_chars + 4 if max_chars else MAX_SCAN_BYTES
    while True:
        raw = handle.readline(limit)
        if not raw:
            return kept, number
        spent += len(raw)
        if len(raw) == limit and not raw.endswith(b"\n"):
            if not _skip_line(handle, scan):
                # The budget ended inside this line: it is not counted.
                return kept, number
        number += 1
        if number % _CHECK_EVERY == 0 or spent >= 1 << 20:
            if not scan.spend(spent):
                return kept, number
            spent = 0
        if number < first:
            continue
        text = raw.rstrip(b"\n").rstrip(b"\r").decode("utf-8",
                                                      errors="replace")
        if max_chars and len(text) > max_chars:
            text = text[:max_chars] + " …"
        kept.append(text)
        if len(kept) == count:
            if not scan.spend(spent):
                return kept, number
            return kept, number + _count_rest(handle, scan)


def _skip_line(handle, scan):
    """Reads to the end of the line; False when the budget ran out."""
    while True:
        more = handle.readline(1 << 16)
        if not scan.spend(len(more)):
            return False
        if not more or more.endswith(b"\n"):
            return True


def _count_rest(handle, scan):
    """Lines left in handle (a last line without a break counts), as far
    as the budget reaches."""
    lines, last = 0, b"\n"
    while True:
        block = handle.read(1 << 20)
        if not block:
            return lines + (0 if last == b"\n" else 1)
        lines += block.count(b"\n")
        last = block[-1:]
        if not scan.spend(len(block)):
            return lines


def _moved(err):
    if err.errno == errno.ELOOP:
        # The last name became a link after the walk looked at it.
        return "path berubah saat dipakai, coba lagi"
    return err.strerror or str(err)


def write_text(path, content, root="/", expect=None):
    """Replaces the content of the file at path (resolved inside root now,
    missing folders made) whole or not at all: a full disk or a daemon
    killed mid-write must not leave the user's file cut short.

    expect: the real path the caller described (and was allowed to
    change); the write is refused if path now leads elsewhere.
    """
    try:
        with _walk(root, path, create=True) as place:
            _same(place, expect)
            if place.name is None:
                raise WorkspaceError("bukan file biasa")
            try:
                old = os.stat(place.name, dir_fd=place.dir_fd,
                              follow_symlinks=False)
            except FileNotFoundError:
                old = None
            if old is not None and stat.S_ISLNK(old.st_mode):
                raise WorkspaceError(_moved(OSError(errno.ELOOP, "")))
            if old is not None and not stat.S_ISREG(old.st_mode):
                raise WorkspaceError("bukan file biasa")
            _replace(place.dir_fd, place.name, content,
                     stat.S_IMODE(old.st_mode) if old else 0o666 & ~_umask())
    except FileNotFoundError:
        raise WorkspaceError("folder tidak ditemukan") from None
    except NotADirectoryError:
        raise WorkspaceError("bukan folder") from None
    except OSError as err:
        raise WorkspaceError(_moved(err)) from None
    return len(content.encode("utf-8"))


def _replace(folder, name, content, mode):
    """Writes a new file beside name in folder and renames it over name."""
    while True:
        temp = ".qv-write-%s" % os.urandom(6).hex()
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL
                         | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600, dir_fd=folder)
            break
        except FileExistsError:
            continue
    try:
        with open(fd, "w", encoding="utf-8", newline="") as handle:
            handle.write(content)
            handle.flush()
            os.fchmod(fd, mode)
            os.fsync(fd)
        os.replace(temp, name, src_dir_fd=folder, dst_dir_fd=folder)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temp, dir_fd=folder)
        raise
    # The rename itself lasts only once the folder is on disk.
    with contextlib.suppress(OSError):
        os.fsync(folder)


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


def list_dir(path, root="/", expect=None):
    """Entries of the folder at path (resolved inside root now), folders
    first, each as (name, is_dir, size)."""
    try:
        with _walk(root, path, folder=True) as place:
            _same(place, expect)
            fd = os.dup(place.dir_fd)
        try:
            names = os.listdir(fd)
            entries = []
            for name in names:
                # As before, an entry that is a link shows what it points
                # at; only the folder itself is reached without links.
                try:
                    info = os.stat(name, dir_fd=fd)
                except OSError:
                    info = None
                is_dir = info is not None and stat.S_ISDIR(info.st_mode)
                size = info.st_size if info is not None and not is_dir else 0
                entries.append((shown_name(name), is_dir, size))
        finally:
            os.close(fd)
    except NotADirectoryError:
        raise WorkspaceError("bukan folder") from None
    except FileNotFoundError:
        raise WorkspaceError("folder tidak ditemukan") from None
    except OSError as err:
        raise WorkspaceError(_moved(err)) from None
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


# Variables a command gets from the daemon's environment (with LC_*), and
# those the settings file adds: a user's environment holds tokens of every
# service they use, and a command needs none of them to build or test.
COMMAND_ENV = ("PATH", "HOME", "LANG", "TERM", "USER", "SHELL", "TMPDIR")


def command_env(root, sandboxed=True):
    """The environment a command in the project root starts with."""
    names = set(COMMAND_ENV) | set(sandbox.extra_env(root))
    # Compared without surrounding white space, as the keys are read.
    env = {name: value for name, value in os.environ.items()
           if (name in names or name.startswith("LC_"))
           and value.strip() not in _secret_values}
    tmp = env.get("TMPDIR")
    if sandboxed and tmp:
        # Inside, /tmp is new and empty and the rest read-only: only /tmp
        # itself or a folder of the project can still be written.
        real = os.path.realpath(tmp)
        project = os.path.realpath(root)
        if real != "/tmp" and not (real == project or real.startswith(
                project.rstrip(os.sep) + os.sep)):
            del env["TMPDIR"]
    env.update(PAGER="cat", GIT_PAGER="cat")
    return env


def run_command(command, cwd, timeout, on_line, token=None, sandboxed=True,
                network=False, writable=()):
    """Runs command with /bin/sh in cwd, calling on_line for each line.

    sandboxed: inside bubblewrap (see sandbox.py), with the network only
    when network is true, and writing the guarded areas named in writable
    (see sandbox.AREAS). The command gets its own process group as well, so
    a timeout or a cancellation kills everything it started; it reads
    nothing from the daemon's input. A sandboxed command has ended with
    everything it started by the time this returns.
    """
    import queue
    import subprocess

    from . import keeper
    outcome = CommandOutcome()
    env = command_env(cwd, sandboxed)
    made = []
    held = None
    if sandboxed:
        held = sandbox.hold()
        info_read, info_write = os.pipe()
        args = sandbox.command_args(command, cwd, network, info_write,
                                    writable, made)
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
            sandbox.tidy(made, held)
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
        sandbox.tidy(made, held)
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
        import select

        # poll: select cannot take a descriptor past FD_SETSIZE.
        waiter = select.poll()
        waiter.register(pidfd, select.POLLIN)
        waiter.poll()
    finally:
        os.close(pidfd)

