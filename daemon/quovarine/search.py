"""Finding text and files in the project.

Both walk the project the way the file tools reach a path: every folder is
opened relative to the one holding it without following links, from the
root down, so nothing outside the root is listed or read. Links are never
followed, `.git` and `.quovarine` (ours) are skipped at any depth, and so is
whatever the project's `.gitignore` files ignore, the nested ones included.
Hidden files are searched.

Text is searched by ripgrep when it is installed: its regular expressions
run in linear time, and a pattern it refuses (look-around, back-references)
is refused with its reason. Only where ripgrep is missing does Python's
`re` search, and then in a child process that an interrupt or the time
limit of a command kills: `re` holds the interpreter while it backtracks,
so a pattern that backtracks for ever must never run in the daemon. The two
give the same results, except where their regular expressions differ
(Python's has no `[[:alpha:]]` or `\\p{Greek}`; ripgrep matches bytes, the
fallback matches the text decoded as UTF-8 with replacement). ripgrep never
reads a `.gitignore` itself: the walk here decides what is ignored and
gives ripgrep those paths as an ignore file, so that a `.gitignore` that is
a link out of the project, a pipe or a device is never opened, and both
ways ignore exactly the same files.
"""

import array
import heapq
import itertools
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import threading

from . import workspace
from .wire import Cancelled

# Result lines (and found files) kept; the rest are only counted.
MAX_RESULTS = 200
# Characters of a found line that are kept.
MAX_LINE_CHARS = 300
# Entries skipped at any depth: version control, and our own state.
SKIPPED = (".git", ".quovarine")
# A .gitignore larger than this is not read (no real one comes close).
MAX_IGNORE_BYTES = 1 << 20

_FILE_FLAGS = os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC
_DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC

# Tests set this to False to search without ripgrep.
use_ripgrep = True


class SearchError(Exception):
    pass


# Glob patterns, as in .gitignore files.

def _class(pattern, start):
    """The regex of the bracket expression at pattern[start] ("["), and the
    index after it; None when it is not closed."""
    i = start + 1
    negate = i < len(pattern) and pattern[i] in "!^"
    if negate:
        i += 1
    parts = []
    first = True
    while i < len(pattern):
        char = pattern[i]
        if char == "]" and not first:
            body = "".join(parts)
            return ("[^/%s]" % body if negate else "(?!/)[%s]" % body), i + 1
        first = False
        if char == "\\" and i + 1 < len(pattern):
            i += 1
            parts.append(re.escape(pattern[i]))
        elif char == "-" and parts and i + 1 < len(pattern) \
                and pattern[i + 1] != "]":
            parts.append("-")
        else:
            parts.append(re.escape(char))
        i += 1
    return None


def _segment(pattern):
    """The regex of one path segment of a glob.

    Python's re backtracks, and a segment like `*a*a*a*b` against a long
    name would take it minutes. Each star but the last is therefore an
    atomic group that takes the shortest run before the piece that follows
    it: for pieces that each match a fixed number of characters (as a
    glob's do), the leftmost place of a middle piece is always a right
    one, so nothing is lost by never trying another."""
    pieces = [[]]
    i = 0
    while i < len(pattern):
        char = pattern[i]
        if char == "*":
            while i + 1 < len(pattern) and pattern[i + 1] == "*":
                i += 1
            pieces.append([])
        elif char == "?":
            pieces[-1].append("[^/]")
        elif char == "[":
            found = _class(pattern, i)
            if found is None:
                pieces[-1].append(re.escape(char))
            else:
                pieces[-1].append(found[0])
                i = found[1]
                continue
        elif char == "\\" and i + 1 < len(pattern):
            i += 1
            pieces[-1].append(re.escape(pattern[i]))
        else:
            pieces[-1].append(re.escape(char))
        i += 1
    pieces = ["".join(p) for p in pieces]
    if len(pieces) == 1:
        return pieces[0]
    middle = "".join(_atomic("[^/]*?" + p) for p in pieces[1:-1] if p)
    return pieces[0] + middle + "[^/]*" + pieces[-1]


_atomic_names = itertools.count()


def _atomic(regex):
    """regex as an atomic group: its first match is taken, and never
    another. Written as a look-ahead (which Python's re never backtracks
    into) and a reference to what it took, as `(?>...)` needs Python
    3.11."""
    name = "_a%d" % next(_atomic_names)
    return "(?=(?P<%s>%s))(?P=%s)" % (name, regex, name)


def glob_regex(pattern):
    """The regex (not compiled) of a gitignore-style pattern, matched
    against a whole path relative to the pattern's folder: a pattern
    without a slash (but a trailing one) matches a name at any depth,
    others match from the folder; `**` stands for any folders.

    As with the stars of a segment, each `**` but the last takes the
    shortest run of folders before the segments that follow it, in an
    atomic group, so that no pattern backtracks for long."""
    anchored = "/" in pattern
    segments = pattern.strip("/").split("/") if pattern.strip("/") else [""]
    if not anchored:
        segments = ["**"] + segments
    # Runs of segments between `**`s: [(leading `**`?, [segments])].
    runs = [(False, [])]
    for segment in segments:
        if segment == "**":
            if runs[-1][0] and not runs[-1][1]:
                continue  # `**/**` is one `**`
            runs.append((True, []))
        else:
            runs[-1][1].append(_segment(segment))
    out = []
    for number, (deep, run) in enumerate(runs):
        last = number == len(runs) - 1
        body = "/".join(run)
        if not deep:
            out.append(body + ("/" if run and not last else ""))
        elif last and not run:
            out.append(".*")
        elif last:
            out.append("(?:.*/)?" + body)
        else:
            out.append(_atomic("(?:.*?/)??%s/" % body) if run
                       else "(?:.*/)?")
    return "".join(out)


class _Rule:
    __slots__ = ("negated", "dir_only", "regex")


def _rules(text):
    """The rules of a .gitignore's text, in order."""
    rules = []
    for line in text.split("\n"):
        line = line.rstrip("\r")
        # Trailing spaces do not count unless escaped.
        stripped = line.rstrip(" ")
        if stripped.endswith("\\") and len(stripped) < len(line):
            stripped += " "
        line = stripped
        if not line or line.startswith("#"):
            continue
        rule = _Rule()
        rule.negated = line.startswith("!")
        if rule.negated:
            line = line[1:]
        elif line.startswith("\\"):
            line = line[1:] if line[1:2] in ("!", "#") else line
        rule.dir_only = line.endswith("/")
        line = line.rstrip("/") if rule.dir_only else line
        if not line:
            continue
        rule.regex = glob_regex(line)
        rules.append(rule)
    return rules


class _Ignore:
    """One .gitignore: its folder (relative to the root, "" or ending in
    "/") and its rules as two regexes, for folders and for files. Each is
    an alternation of the rules from the last back, so the first
    alternative that matches is the rule that decides, as the last
    matching line of the file decides."""

    def __init__(self, base, rules):
        self.base = base
        self.folders = self._compile(rules)
        self.files = self._compile([r for r in rules if not r.dir_only])

    @staticmethod
    def _compile(rules):
        if not rules:
            return None
        rules = rules[::-1]
        # Named, as the atomic groups inside the rules are groups too.
        regex = re.compile("|".join("(?P<r%d>%s)" % (n, r.regex)
                                    for n, r in enumerate(rules)),
                           re.DOTALL)
        return regex, [r.negated for r in rules]

    def decide(self, path, is_dir):
        """True: ignored; False: kept by a negation; None: no rule."""
        compiled = self.folders if is_dir else self.files
        if compiled is None or not path.startswith(self.base):
            return None
        regex, negated = compiled
        match = regex.fullmatch(path, len(self.base))
        if match is None:
            return None
        return not negated[int(match.lastgroup[1:])]


def _ignored(levels, path, is_dir):
    # A deeper .gitignore decides before the ones above it.
    for level in reversed(levels):
        decided = level.decide(path, is_dir)
        if decided is not None:
            return decided
    return False


def _read_ignore(dir_fd, base):
    """The _Ignore of the .gitignore in the folder dir_fd, or None. Only a
    regular file is read: never a link, a pipe or a device."""
    try:
        fd = os.open(".gitignore", _FILE_FLAGS, dir_fd=dir_fd)
    except OSError:
        return None
    with open(fd, "rb") as handle:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        data = handle.read(MAX_IGNORE_BYTES)
    rules = _rules(data.decode("utf-8", errors="replace"))
    return _Ignore(base, rules) if rules else None


class Globs:
    """What the caller asked for: a file path (relative to the root)
    matches when any of the patterns does, gitignore-style (a pattern
    without a slash matches the file's name at any depth; a trailing
    slash matches every file under such a folder)."""

    def __init__(self, patterns):
        regexes = []
        for pattern in patterns:
            if pattern.endswith("/"):
                # Every file under such a folder, at any depth when the
                # folder's name has no slash, as in a .gitignore.
                if "/" not in pattern.rstrip("/"):
                    pattern = "**/" + pattern
                pattern += "**"
            regexes.append(glob_regex(pattern))
        self._regex = re.compile("|".join("(?:%s)" % r for r in regexes),
                                 re.DOTALL)

    def match(self, path):
        return self._regex.fullmatch(path) is not None


# The walk.

class _Start:
    """Where a search starts: the folder (an open descriptor), its path
    relative to the root ("" or ending in "/"), the .gitignore files above
    it, or a single file in it (name)."""

    def __init__(self, root, path):
        with workspace.walk_to(root, path) as place:
            levels = []
            base = ""
            for depth, fd in enumerate(place.fds):
                if depth:
                    base += place.names[depth - 1] + "/"
                if depth == len(place.fds) - 1 and place.name is None:
                    break
                level = _read_ignore(fd, base)
                if level is not None:
                    levels.append(level)
            self.levels = levels
            self.prefix = base
            self.name = place.name
            folder = place.dir_fd
            if self.name is not None:
                try:
                    info = os.stat(self.name, dir_fd=folder,
                                   follow_symlinks=False)
                except FileNotFoundError:
                    raise SearchError("path tidak ditemukan: %s"
                                      % path) from None
                if stat.S_ISDIR(info.st_mode):
                    # The folder itself: its own .gitignore is walked.
                    try:
                        self.fd = os.open(self.name, _DIR_FLAGS,
                                          dir_fd=folder)
                    except OSError:
                        raise SearchError("path berubah saat dipakai, "
                                          "coba lagi") from None
                    self.prefix += self.name + "/"
                    self.name = None
                    return
            self.fd = os.dup(folder)

    def close(self):
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _walk(start, token, ignored=None):
    """(folder descriptor, name, path relative to the root, DirEntry) of
    every regular file under the start that is not skipped, a folder at a
    time. ignored, a list, gets the paths (relative to the start) that a
    .gitignore left out."""
    stack = [(os.dup(start.fd), start.prefix, list(start.levels))]
    cut = len(start.prefix)
    try:
        while stack:
            fd, base, levels = stack.pop()
            try:
                if token is not None and token.cancelled:
                    raise Cancelled()
                level = _read_ignore(fd, base)
                if level is not None:
                    levels = levels + [level]
                folders = []
                with os.scandir(fd) as entries:
                    for entry in entries:
                        name = entry.name
                        if name in SKIPPED:
                            continue
                        path = base + name
                        try:
                            is_dir = entry.is_dir(follow_symlinks=False)
                            is_file = not is_dir and entry.is_file(
                                follow_symlinks=False)
                        except OSError:
                            continue
                        if not (is_dir or is_file):
                            continue
                        if levels and _ignored(levels, path, is_dir):
                            if ignored is not None:
                                ignored.append(path[cut:])
                            continue
                        if is_dir:
                            folders.append(name)
                        else:
                            yield fd, name, path, entry
                for name in sorted(folders, reverse=True):
                    try:
                        child = os.open(name, _DIR_FLAGS, dir_fd=fd)
                    except OSError:
                        continue  # gone, or no longer a folder
                    stack.append((child, base + name + "/", levels))
            finally:
                os.close(fd)
    finally:
        for fd, _, _ in stack:
            os.close(fd)


# Searching text.

class _Found:
    """Counts what a search found and keeps the first MAX_RESULTS lines by
    path and line, without holding the rest."""

    def __init__(self, globs):
        self.globs = globs
        self.matches = 0
        self.files = 0
        self._last = None
        self._wanted = True

    def take(self, records):
        """records: (path as bytes, relative to the root; line number;
        text as bytes), each file's lines together and in order."""
        for record in records:
            path = record[0]
            if path != self._last:
                self._last = path
                self._wanted = (self.globs is None or self.globs.match(
                    os.fsdecode(path)))
                if self._wanted:
                    self.files += 1
            if self._wanted:
                self.matches += 1
                yield record


def _kept(found, records):
    return heapq.nsmallest(MAX_RESULTS, found.take(records))


def _show(record):
    path, number, text = record
    text = text.rstrip(b"\r").decode("utf-8", errors="replace")
    if len(text) > MAX_LINE_CHARS:
        text = text[:MAX_LINE_CHARS] + " …"
    return "%s:%d:%s" % (workspace.shown_name(os.fsdecode(path)), number,
                         text)


# The fallback holds a line whole to search it: a longer one is searched in
# its first part only.
MAX_SEARCHED_LINE = 16 << 20
# Bytes of a found line the fallback keeps: enough for what is shown.
MAX_KEPT_LINE = 4 * MAX_LINE_CHARS + 4


def _lines(handle):
    """The lines of a file, each cut to MAX_SEARCHED_LINE bytes; None, and
    no more, at a line holding a NUL byte (a binary file, or a hole)."""
    while True:
        raw = handle.readline(MAX_SEARCHED_LINE)
        if not raw:
            return
        if b"\0" in raw:
            yield None
            return
        if len(raw) == MAX_SEARCHED_LINE and not raw.endswith(b"\n"):
            while True:
                more = handle.readline(1 << 20)
                if b"\0" in more:
                    yield None
                    return
                if not more or more.endswith(b"\n"):
                    break
        yield raw


def _file_lines(dir_fd, name, path, regex):
    """The records of the lines of one file that regex finds; none for a
    binary file (one holding a NUL byte) or one that is not a regular
    file any more. Past the first MAX_RESULTS found lines (the most a
    search shows of one file) only line numbers are held."""
    try:
        fd = os.open(name, _FILE_FLAGS, dir_fd=dir_fd)
    except OSError:
        return []
    found = []
    more = array.array("Q")
    raw_path = os.fsencode(path)
    with open(fd, "rb") as handle:
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                return []
            for number, raw in enumerate(_lines(handle), 1):
                if raw is None:
                    return []
                line = raw[:-1] if raw.endswith(b"\n") else raw
                if regex.search(line.decode("utf-8", errors="replace")):
                    if len(found) < MAX_RESULTS:
                        found.append((raw_path, number,
                                      line[:MAX_KEPT_LINE]))
                    else:
                        more.append(number)
        except OSError:
            return []
    return itertools.chain(found, ((raw_path, n, b"") for n in more))


def _python_records(start, regex, token):
    if start.name is not None:
        yield from _file_lines(start.fd, start.name, start.prefix
                               + start.name, regex)
        return
    for fd, name, path, _ in _walk(start, token):
        yield from _file_lines(fd, name, path, regex)


def ripgrep():
    """The ripgrep program to use, or None."""
    return shutil.which("rg") if use_ripgrep else None


# Characters written as they are in a path of an ignore file; the rest are
# escaped with a backslash.
_PLAIN = re.compile(r"[A-Za-z0-9._/\-\x80-\U0010ffff]")


def _ignore_char(char):
    if char in "\n\r" or "\udc80" <= char <= "\udcff":
        # A line break cannot stand in a line, nor a byte that is not
        # UTF-8 in a glob: "?" takes its place. A sibling that differs
        # only there is ignored too, which is the safe side.
        return "?"
    return char if _PLAIN.match(char) else "\\" + char


def _ignore_line(path):
    """The ignore-file line that ignores path (relative to the search's
    folder)."""
    return "/" + "".join(_ignore_char(c) for c in path)


def _rg_records(rg, start, pattern, ignore_case, token):
    ignored = []
    if start.name is None:
        for _ in _walk(start, token, ignored):
            pass
    ignore = os.memfd_create("qv-ignore", os.MFD_CLOEXEC)
    try:
        os.write(ignore, "".join(_ignore_line(path) + "\n"
                                 for path in ignored)
                 .encode("utf-8", "surrogateescape"))
        return _run_rg(rg, start, pattern, ignore_case, token, ignore)
    finally:
        os.close(ignore)


def _run_rg(rg, start, pattern, ignore_case, token, ignore):
    # No .gitignore is read by ripgrep (--no-ignore); the walk's verdicts
    # come in the ignore file, which --no-ignore leaves in force.
    args = [rg, "--no-config", "--hidden", "--no-ignore",
            "--ignore-file", "/proc/self/fd/%d" % ignore,
            "-g", "!.git", "-g", "!.quovarine", "--null", "--line-number",
            "--with-filename", "--no-heading", "--color", "never",
            "--no-messages", "--max-columns", "4096",
            "--max-columns-preview"]
    if ignore_case:
        args.append("--ignore-case")
    args += ["-e", pattern]
    if start.name is not None:
        # A file named by the caller is searched even where an ignore
        # rule would skip it, as the walk does.
        args += ["--", start.name]
    # The folder opened by the walk is ripgrep's working folder (a link
    # put in its place since cannot redirect it), searched as ".".
    return _Child(args, "/proc/self/fd/%d" % start.fd,
                  {"PATH": os.environ.get("PATH", "/usr/bin:/bin")},
                  (ignore,), token).records(
        start.prefix.encode("utf-8", "surrogateescape"))


# The fallback's child: the daemon's own package, in an isolated
# interpreter (no site folder, no PYTHON* variables, no project folder on
# its path), reading its arguments as JSON on its standard input.
_PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_CHILD_CODE = ("import sys; sys.path.insert(0, sys.argv[1]); "
               "from quovarine import search; search.child_main()")
# What the fallback's child is given of the daemon's environment: the
# locale, so that it decodes names as the daemon does.
_LOCALE = ("LANG", "LC_ALL", "LC_CTYPE")


def _python_child_records(root, path, pattern, ignore_case, token):
    args = json.dumps({"root": root, "path": path, "pattern": pattern,
                       "ignore_case": ignore_case}).encode("ascii")
    env = {k: v for k, v in os.environ.items() if k in _LOCALE}
    child = _Child([sys.executable, "-I", "-c", _CHILD_CODE,
                    _PACKAGE_PARENT], None, env, (), token, stdin=args)
    # It answers 0, or 2 and 3 with a reason; anything else is a fault.
    child.fine = (0, 2, 3)
    return child.records(b"")


def child_main():
    """The fallback's search, in a child process: Python's re holds the
    interpreter while it backtracks, so a pattern that backtracks for ever
    must stall a process that can be killed, never the daemon. Writes
    ripgrep's records (path NUL line ':' text newline); exits 2 with the
    reason on standard error when the pattern is refused."""
    args = json.loads(sys.stdin.buffer.read().decode("ascii"))
    try:
        regex = re.compile(args["pattern"],
                           re.IGNORECASE if args["ignore_case"] else 0)
    except (re.error, OverflowError, RecursionError) as err:
        sys.stderr.write(str(err))
        sys.exit(2)
    out = sys.stdout.buffer
    try:
        with _Start(args["root"], args["path"]) as start:
            for record_path, number, text in _python_records(start, regex,
                                                             None):
                out.write(b"%s\0%d:%s\n" % (record_path, number, text))
    except (SearchError, workspace.WorkspaceError) as err:
        sys.stderr.write(str(err))
        sys.exit(3)
    except OSError as err:
        sys.stderr.write(err.strerror or str(err))
        sys.exit(3)
    out.flush()


class _Child:
    """A search process (ripgrep or the fallback) whose output is read as
    records. It is killed on an interrupt and at the time limit of a
    command."""

    def __init__(self, args, cwd, env, fds, token, stdin=None):
        self.limit = workspace.command_timeout()
        self.timed_out = False
        # Exit codes that are no fault (ripgrep: 1 is "nothing found", 2
        # comes with unreadable files too).
        self.fine = None
        try:
            self.proc = subprocess.Popen(
                args, cwd=cwd, env=env,
                stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                pass_fds=fds)
        except ValueError:
            # An argument holding a NUL byte.
            raise SearchError("pola regex tidak valid: berisi karakter "
                              "NUL") from None
        except OSError as err:
            raise SearchError("pencarian tidak dapat dijalankan: %s"
                              % (err.strerror or err)) from None
        self.errors = []
        self.reader = threading.Thread(target=self._read_errors,
                                       daemon=True)
        self.reader.start()
        self.cancelled = False
        self.forget = (token.on_cancel(self._cancel) if token is not None
                       else None)
        self.timer = threading.Timer(self.limit, self._time_up)
        self.timer.daemon = True
        self.timer.start()
        self.stdin = stdin

    def _cancel(self):
        self.cancelled = True
        self.proc.kill()

    def _time_up(self):
        self.timed_out = True
        self.proc.kill()

    def _read_errors(self):
        # Read to the end, so that the child never waits on a full pipe;
        # the first 64 KiB are enough to tell what went wrong.
        while True:
            block = self.proc.stderr.read1(1 << 16)
            if not block:
                return
            if sum(map(len, self.errors)) < 1 << 16:
                self.errors.append(block)

    def _feed(self):
        # The child reads all of its input before it writes anything.
        try:
            self.proc.stdin.write(self.stdin)
            self.proc.stdin.close()
        except OSError:
            pass

    def records(self, prefix):
        """The records of the output: path NUL line ':' text newline. A
        path may hold newlines; the text never holds one, nor a NUL (a
        file with one is binary and skipped)."""
        proc = self.proc
        try:
            if self.stdin is not None:
                self._feed()
            out = proc.stdout.fileno()
            pending = b""
            while True:
                block = os.read(out, 1 << 20)
                if not block:
                    break
                pending += block
                at = 0
                while True:
                    nul = pending.find(b"\0", at)
                    if nul < 0:
                        break
                    end = pending.find(b"\n", nul)
                    if end < 0:
                        break
                    number, _, text = pending[nul + 1:end].partition(b":")
                    if number.isdigit():
                        yield prefix + pending[at:nul], int(number), text
                    at = end + 1
                pending = pending[at:]
        finally:
            self.timer.cancel()
            if self.forget:
                self.forget()
            proc.kill()
            proc.wait()
            proc.stdout.close()
            self.reader.join()
            proc.stderr.close()
            message = b"".join(self.errors).decode(
                "utf-8", errors="replace").strip()
        if self.timed_out:
            raise SearchError("waktu habis setelah %g detik" % self.limit)
        if proc.returncode == 2 and message:
            raise SearchError("pola regex tidak valid: %s" % message)
        if proc.returncode == 3 and message:
            raise SearchError(message)
        if self.fine is not None and proc.returncode not in self.fine \
                and not self.cancelled:
            lines = message.splitlines()
            raise SearchError("pencarian gagal: %s" % (
                lines[-1] if lines else "kode keluar %d" % proc.returncode))


def search_text(root, path, pattern, glob=None, ignore_case=False,
                token=None):
    """The lines of the project's text files under path that pattern
    finds, as a result dict."""
    globs = Globs([glob]) if glob else None
    try:
        with _Start(root, path) as start:
            found = _Found(globs)
            rg = ripgrep()
            if rg is not None:
                records = _rg_records(rg, start, pattern, ignore_case,
                                      token)
            else:
                records = _python_child_records(root, path, pattern,
                                                ignore_case, token)
            kept = _kept(found, records)
    except OSError as err:
        raise SearchError(err.strerror or str(err)) from None
    if token is not None and token.cancelled:
        raise Cancelled()
    return {"ok": True, "pattern": pattern, "matches": found.matches,
            "files": found.files, "omitted": found.matches - len(kept),
            "results": "\n".join(_show(r) for r in kept)}


def find_files(root, path, patterns, token=None):
    """The project's files under path that match any of patterns, newest
    first, as a result dict."""
    globs = Globs(patterns)
    total = 0

    def matching():
        nonlocal total
        if start.name is not None:
            candidates = [(start.fd, start.name, start.prefix + start.name,
                           None)]
        else:
            candidates = _walk(start, token)
        for fd, name, rel, entry in candidates:
            if not globs.match(rel):
                continue
            try:
                if entry is not None:
                    info = entry.stat(follow_symlinks=False)
                else:
                    info = os.stat(name, dir_fd=fd, follow_symlinks=False)
            except OSError:
                continue
            if not stat.S_ISREG(info.st_mode):
                continue
            total += 1
            yield -info.st_mtime_ns, os.fsencode(rel)

    try:
        with _Start(root, path) as start:
            kept = heapq.nsmallest(MAX_RESULTS, matching())
    except OSError as err:
        raise SearchError(err.strerror or str(err)) from None
    return {"ok": True, "count": total, "omitted": total - len(kept),
            "paths": "\n".join(workspace.shown_name(os.fsdecode(p))
                               for _, p in kept)}
