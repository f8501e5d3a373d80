"""The unified diff of a file change, as the user sees it before saying yes.

The diff is text for a terminal: file content is untrusted, so control
characters in it never reach the front end raw, and a huge change is cut
to a bounded number of lines.
"""

import collections
import difflib
import re

from . import workspace

CONTEXT = 3
MAX_LINES = 1000
MAX_BYTES = 256 * 1024
NO_NEWLINE = "\\ No newline at end of file"

# text: the diff, each line ending in "\n" ("" when nothing changes);
# added, removed: changed lines of the whole change; omitted: diff lines
# left out of text by the bound.
Diff = collections.namedtuple("Diff", "text added removed omitted")

# Everything a terminal would act on or that would hide what is written:
# C0 and C1 controls except the tab, line and paragraph separators,
# bidirectional overrides and isolates, lone surrogates.
_UNSAFE = re.compile("[\x00-\x08\x0a-\x1f\x7f-\x9f\u2028\u2029"
                     "\u200e\u200f\u202a-\u202e\u2066-\u2069"
                     "\ud800-\udfff]")


def _picture(match):
    char = match.group()
    code = ord(char)
    # Control pictures keep the column a character takes: "\r" is "␍".
    if code < 0x20:
        return chr(0x2400 + code)
    if code == 0x7f:
        return "\u2421"
    if 0xd800 <= code <= 0xdfff:
        return "\ufffd"
    return "\\x%02x" % code if code < 0x100 else "\\u%04x" % code


def _shown(text):
    """A line of file content safe to print."""
    return _UNSAFE.sub(_picture, text)


def _ending(text):
    """The text's line breaks: "crlf" when all are CRLF, "lf" when some
    are not, None when it has none."""
    breaks = text.count("\n")
    if not breaks:
        return None
    return "crlf" if text.count("\r\n") == breaks else "lf"


def _lines(text, separator):
    """The lines of text, each ending in "\\n" where it had the separator,
    so that a last line without a break differs from one with."""
    if not text:
        return []
    parts = text.split(separator)
    lines = [part + "\n" for part in parts[:-1]]
    if parts[-1]:
        lines.append(parts[-1])
    return lines


def _span(start, count):
    # An empty side names the line before it, as patch tools expect.
    return "%d,%d" % (start + 1 if count else start, count)


def _opcodes(a, b):
    """difflib's opcodes from a to b. The lines both share at the start
    and at the end are matched first, so an edit of a large file compares
    only the part that changed."""
    limit = min(len(a), len(b))
    head = 0
    while head < limit and a[head] == b[head]:
        head += 1
    tail = 0
    while tail < limit - head and a[-1 - tail] == b[-1 - tail]:
        tail += 1
    # The middle starts and ends with a change, so no two equal runs meet.
    middle = difflib.SequenceMatcher(None, a[head:len(a) - tail],
                                     b[head:len(b) - tail])
    codes = [("equal", 0, head, 0, head)] if head else []
    codes += [(tag, head + a1, head + a2, head + b1, head + b2)
              for tag, a1, a2, b1, b2 in middle.get_opcodes()]
    if tail:
        codes.append(("equal", len(a) - tail, len(a), len(b) - tail, len(b)))
    return codes


def _hunks(codes):
    """The opcodes grouped into hunks: the changes with CONTEXT equal lines
    around them, one hunk while at most twice that lies between two."""
    hunks, hunk = [], None
    for index, (tag, a1, a2, b1, b2) in enumerate(codes):
        if tag != "equal":
            if hunk is None:
                hunk = []
                if index:
                    _, p1, p2, q1, q2 = codes[index - 1]
                    hunk.append(("equal", max(p1, p2 - CONTEXT), p2,
                                 max(q1, q2 - CONTEXT), q2))
            hunk.append((tag, a1, a2, b1, b2))
        elif hunk is not None:
            if a2 - a1 <= 2 * CONTEXT and index < len(codes) - 1:
                hunk.append((tag, a1, a2, b1, b2))
                continue
            hunk.append((tag, a1, min(a2, a1 + CONTEXT),
                         b1, min(b2, b1 + CONTEXT)))
            hunks.append(hunk)
            hunk = None
    if hunk is not None:
        hunks.append(hunk)
    return hunks


def _body(a, b):
    """Raw diff lines ((prefix, line without break) pairs; a prefix of
    None is the whole line) and the added and removed counts."""
    rows, added, removed = [], 0, 0
    for hunk in _hunks(_opcodes(a, b)):
        first, last = hunk[0], hunk[-1]
        rows.append((None, "@@ -%s +%s @@" % (
            _span(first[1], last[2] - first[1]),
            _span(first[3], last[4] - first[3]))))
        for tag, a1, a2, b1, b2 in hunk:
            if tag == "equal":
                rows += _marked(" ", a[a1:a2])
                continue
            if tag in ("replace", "delete"):
                rows += _marked("-", a[a1:a2])
                removed += a2 - a1
            if tag in ("replace", "insert"):
                rows += _marked("+", b[b1:b2])
                added += b2 - b1
    return rows, added, removed


def _marked(prefix, lines):
    rows = []
    for line in lines:
        if line.endswith("\n"):
            rows.append((prefix, line[:-1]))
        else:
            rows += [(prefix, line), (None, NO_NEWLINE)]
    return rows


def unified(path, old, new):
    """The Diff of a change of the file at path (relative to the project)
    from old (None: the file is new) to new.

    When both sides break lines with CRLF, the diff is of their lines;
    otherwise lines end at LF and a CR left in one shows as "\u240d", so a
    change of line endings is seen.
    """
    endings = {_ending(t) for t in (old, new) if t is not None}
    separator = "\r\n" if "crlf" in endings and "lf" not in endings else "\n"
    a = _lines(old or "", separator)
    b = _lines(new, separator)
    name = workspace.shown_name(path)
    if a == b and old is not None:
        return Diff("", 0, 0, 0)
    rows, added, removed = _body(a, b)
    rows[:0] = [(None, "--- " + ("/dev/null" if old is None
                                 else "a/" + name)),
                (None, "+++ b/" + name)]
    kept, size = [], 0
    for prefix, line in rows:
        text = (line if prefix is None else prefix + _shown(line)) + "\n"
        size += len(text.encode("utf-8"))
        if len(kept) == MAX_LINES or size > MAX_BYTES:
            break
        kept.append(text)
    return Diff("".join(kept), added, removed, len(rows) - len(kept))
