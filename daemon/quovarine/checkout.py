"""Which files of the project git tracks, read from the repository's index.

A saved session that git tracks came with the checkout, so anyone who could
commit to the project may have written it. The index file is read here
rather than by running git: git reads the repository's own configuration,
and a planted one can make even `git ls-files` run a program
(core.fsmonitor). The index formats 2, 3 and 4 are read, with SHA-1 or
SHA-256 object names; anything else reads as "nothing tracked".
"""

import os
import stat
import struct

# An index larger than this is not read (a repository of a million files
# has one of about 100 MiB).
MAX_INDEX_BYTES = 256 << 20
# Folders climbed from the project root to find the repository.
MAX_DEPTH = 64
# Fixed part of an entry: ctime, mtime, dev, ino, mode, uid, gid, size.
_STAT_BYTES = 40
_EXTENDED = 0x4000
_NAME_MASK = 0xFFF


def _git_dir(top):
    """The repository folder of the working tree at top, or None."""
    dot = os.path.join(top, ".git")
    if os.path.isdir(dot):
        return dot
    try:
        with open(dot, "rb") as handle:
            first = handle.read(4096).split(b"\n", 1)[0].strip()
    except OSError:
        return None
    if not first.startswith(b"gitdir:"):
        return None
    target = os.fsdecode(first[len(b"gitdir:"):].strip())
    return os.path.normpath(os.path.join(top, target))


def _repository(project_root):
    """(working tree top, repository folder) holding project_root, or
    None."""
    here = os.path.realpath(project_root)
    for _ in range(MAX_DEPTH):
        if os.path.lexists(os.path.join(here, ".git")):
            git_dir = _git_dir(here)
            return (here, git_dir) if git_dir else None
        parent = os.path.dirname(here)
        if parent == here:
            return None
        here = parent
    return None


def _entries(data, hash_size):
    """The paths of the index data, or None when they do not parse with
    object names of hash_size bytes."""
    if len(data) < 12 or data[:4] != b"DIRC":
        return None
    version, count = struct.unpack(">II", data[4:12])
    if version not in (2, 3, 4):
        return None
    paths = []
    at = 12
    previous = b""
    for _ in range(count):
        start = at
        at += _STAT_BYTES + hash_size
        if at + 2 > len(data):
            return None
        (flags,) = struct.unpack(">H", data[at:at + 2])
        at += 2
        if flags & _EXTENDED:
            if version < 3:
                return None
            at += 2
        if version == 4:
            # The number of bytes to take off the previous path, then the
            # rest of this one.
            strip, at = _varint(data, at)
            if strip is None or strip > len(previous):
                return None
            end = data.find(b"\0", at)
            if end < 0:
                return None
            path = previous[:len(previous) - strip] + data[at:end]
            at = end + 1
        else:
            end = data.find(b"\0", at)
            if end < 0:
                return None
            path = data[at:end]
            # Entries are padded with NULs to a multiple of eight bytes.
            at = start + ((end - start + 8) & ~7)
        length = flags & _NAME_MASK
        if length != _NAME_MASK and length != len(path):
            return None
        paths.append(path)
        previous = path
    return paths


def _varint(data, at):
    if at >= len(data):
        return None, at
    byte = data[at]
    at += 1
    value = byte & 0x7F
    while byte & 0x80:
        if at >= len(data) or value > 1 << 40:
            return None, at
        byte = data[at]
        at += 1
        value = ((value + 1) << 7) | (byte & 0x7F)
    return value, at


def tracked(project_root, prefix):
    """The paths under prefix (relative to project_root, with its slash)
    that the index of the repository holding project_root tracks, relative
    to project_root, as bytes; empty when there is no repository or its
    index cannot be read."""
    found = _repository(project_root)
    if found is None:
        return set()
    top, git_dir = found
    rel = os.path.relpath(os.path.realpath(project_root), top)
    full = os.fsencode(prefix if rel == "." else os.path.join(rel, prefix))
    try:
        fd = os.open(os.path.join(git_dir, "index"),
                     os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return set()
    with open(fd, "rb") as handle:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return set()
        data = handle.read(MAX_INDEX_BYTES + 1)
    if len(data) > MAX_INDEX_BYTES:
        return set()
    for hash_size in (20, 32):
        paths = _entries(data, hash_size)
        if paths is not None:
            cut = len(full) - len(os.fsencode(prefix))
            return {p[cut:] for p in paths if p.startswith(full)}
    return set()
